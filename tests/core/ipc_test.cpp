/*
 * Checks how take_command_arg reads one named argument out of an invoke request, and how a
 * Resolver reports its outcome. The table-driven part parses a JSON body, asks for one key as a
 * given ArgKind and compares either success or the full error text. Later tests cover a bytes
 * body, the C++ type held by the returned variant, and values that a caller's check function
 * decides.
 */
#include "core/ipc.h"

#include <gtest/gtest.h>

#include <limits>

namespace mv {
namespace {

// The resolver gets an empty callback, since these tests look only at what take_command_arg
// returns.
InvokeRequest request_with(Body body) {
  return InvokeRequest{.command = "cmd", .body = std::move(body), .resolver = Resolver({})};
}

struct ArgCase {
  // Becomes the last part of the test's name through the generator below, so it must be unique in
  // the table and hold only letters, digits and underscores.
  const char* name;
  std::string body;  // JSON text
  ArgKind kind;
  std::string error;  // empty: read succeeds
};

class TakeCommandArg : public testing::TestWithParam<ArgCase> {};

TEST_P(TakeCommandArg, AnswersTheReasonOfItsKind) {
  const auto& c = GetParam();
  auto request = request_with(json::parse(c.body));
  auto value = take_command_arg(request, "cmd", "k", c.kind);
  if (c.error.empty()) {
    EXPECT_TRUE(value.ok()) << value.error();
  } else {
    ASSERT_FALSE(value.ok());
    // The table holds only the reason, and the prefix with key and command is added here. A
    // missing key therefore names the command twice in the full text.
    EXPECT_EQ(value.error(), "invalid args `k` for command `cmd`: " + c.error);
  }
}

// Several rows pin the edges. 4294967295 is the largest 32-bit value and passes as U32, while
// 4294967296 is refused as a bad value, not a bad type. 2.0 is refused for U64 although it is
// whole, yet the integer 3 is accepted for F64. A null counts as absent for an optional kind but
// as present for JsonValue.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TakeCommandArg,
    testing::Values(ArgCase{"NullForRequiredText", R"({"k":null})", ArgKind::Text,
                            "invalid type: null, expected a string"},
                    ArgCase{"MissingText", R"({})", ArgKind::Text,
                            "command cmd missing required key k"},
                    ArgCase{"ArrayBodyIsMissingKey", R"([1,2])", ArgKind::Text,
                            "command cmd missing required key k"},
                    ArgCase{"NegativeUnsigned", R"({"k":-1})", ArgKind::U64,
                            "invalid value: integer `-1`, expected u64"},
                    ArgCase{"FractionForUnsigned", R"({"k":1.5})", ArgKind::U64,
                            "invalid type: floating point `1.5`, expected u64"},
                    ArgCase{"WholeFloatForUnsigned", R"({"k":2.0})", ArgKind::U64,
                            "invalid type: floating point `2.0`, expected u64"},
                    ArgCase{"Above32Bits", R"({"k":4294967296})", ArgKind::U32,
                            "invalid value: integer `4294967296`, expected u32"},
                    ArgCase{"Max32Bits", R"({"k":4294967295})", ArgKind::U32, ""},
                    ArgCase{"Max64Bits", R"({"k":18446744073709551615})", ArgKind::U64, ""},
                    ArgCase{"StringForBool", R"({"k":"yes"})", ArgKind::Bool,
                            "invalid type: string \"yes\", expected a boolean"},
                    ArgCase{"NullOptionalText", R"({"k":null})", ArgKind::OptionalText, ""},
                    ArgCase{"MissingOptionalBool", R"({})", ArgKind::OptionalBool, ""},
                    ArgCase{"WrongOptionalText", R"({"k":5})", ArgKind::OptionalText,
                            "invalid type: integer `5`, expected a string"},
                    ArgCase{"IntegerForFloat", R"({"k":3})", ArgKind::F64, ""},
                    ArgCase{"TextListWithNumber", R"({"k":["a",1]})", ArgKind::TextList,
                            "invalid type: integer `1`, expected a string"},
                    ArgCase{"ByteOutOfRange", R"({"k":[0,256]})", ArgKind::ByteValues,
                            "invalid value: integer `256`, expected u8"},
                    ArgCase{"MapForFloats", R"({"k":{}})", ArgKind::F32List,
                            "invalid type: map, expected a sequence"},
                    ArgCase{"NullJsonValueIsPresent", R"({"k":null})", ArgKind::JsonValue, ""},
                    ArgCase{"MissingJsonValue", R"({})", ArgKind::JsonValue,
                            "command cmd missing required key k"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TakeCommandArgBytes, ABytesBodyAnswersTheBytesPayloadReason) {
  auto request = request_with(Bytes{1, 2, 3});
  // A bytes body has no keys to look up, so its reason differs from the missing-key one that an
  // array body gets.
  auto value = take_command_arg(request, "cmd", "path", ArgKind::Text);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(),
            "invalid args `path` for command `cmd`: command cmd expected a value for key path "
            "but the IPC call used a bytes payload");
}

TEST(TakeCommandArgValues, ConvertsToTheKindsValue) {
  auto request =
      request_with(json::parse(R"({"n":7,"f":[0.5,2,1e39,-1e39],"b":[0,255],"o":null,"x":1})"));
  // A U32 argument comes back as a 64-bit integer: the kind limits the range, not the type held.
  EXPECT_EQ(std::get<std::uint64_t>(*take_command_arg(request, "c", "n", ArgKind::U32)), 7u);
  // Beyond the f32 range: infinities of the value's sign.
  const float inf = std::numeric_limits<float>::infinity();
  // The largest finite float is about 3.4e38, so 1e39 doesn't fit. The whole number 2 in the list
  // is converted too.
  EXPECT_EQ(std::get<std::vector<float>>(*take_command_arg(request, "c", "f", ArgKind::F32List)),
            (std::vector<float>{0.5f, 2.0f, inf, -inf}));
  EXPECT_EQ(std::get<Bytes>(*take_command_arg(request, "c", "b", ArgKind::ByteValues)),
            (Bytes{0, 255}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      *take_command_arg(request, "c", "o", ArgKind::OptionalRecord)));
}

Status refuse_arrays(const json& value) {
  if (value.is_array()) return err("no arrays here");
  return ok_status();
}

TEST(TakeCommandArgChecked, TheTablesCheckDecidesAndNoCheckRefuses) {
  auto request = request_with(json::parse(R"({"o":{"a":1},"l":[1],"n":null})"));
  // The object gets past refuse_arrays, so the parsed JSON comes back unchanged.
  auto o = take_command_arg(request, "c", "o", ArgKind::OptionalCheckedValue, &refuse_arrays);
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(std::get<json>(*o), json::parse(R"({"a":1})"));
  EXPECT_EQ(
      take_command_arg(request, "c", "l", ArgKind::OptionalCheckedValue, &refuse_arrays).error(),
      "invalid args `l` for command `c`: no arrays here");
  // A value no subsystem reads never passes unread.
  EXPECT_EQ(take_command_arg(request, "c", "o", ArgKind::OptionalCheckedValue).error(),
            "invalid args `o` for command `c`: no reader for this value");
  // No check is passed here either, yet there is no error: a null or missing member is settled as
  // absent before the lack of a reader matters.
  for (const char* absent : {"n", "missing"}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        *take_command_arg(request, "c", absent, ArgKind::OptionalCheckedValue)));
  }
}

TEST(ResolverTest, SettlesOnceAndRejectsWhenDropped) {
  std::vector<std::string> seen;
  {
    Resolver r([&](Result<Answer> a) { seen.push_back(a ? "ok" : a.error()); });
    r.resolve(null_answer());
    // The request is already settled, so this call must add nothing to seen.
    r.reject("late");
  }
  {
    // Never settled by hand; going out of scope is what makes it reject.
    Resolver dropped([&](Result<Answer> a) { seen.push_back(a ? "ok" : a.error()); });
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ok", kDroppedRequestMessage}));
}

}  // namespace
}  // namespace mv
