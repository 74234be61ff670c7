/*
 * Tests a JSON reader that is stricter than the usual DOM parser, and a depth check for values
 * already built in memory. Both allow 32 levels of nesting and refuse 33 with the same message.
 * The reader also refuses repeated member names, and its errors give line and column without
 * quoting long input.
 */
#include "core/strict_json.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mv {
namespace {

TEST(ReadStrictJson, KeepsWhatTheDomParserWouldAndNumberKinds) {
  auto v =
      read_strict_json(" \t\r\n{\"a\":[1,-2,3.5,1e2,18446744073709551615],\"b\":{\"c\":null}}\n");
  ASSERT_TRUE(v.ok()) << v.error();
  const auto& a = (*v)["a"];
  // The number kinds must survive reading: 1 is unsigned, -2 signed, and 1e2 a float although its
  // value is whole.
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_FALSE(a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(a[4].is_number_unsigned());
  EXPECT_TRUE((*v)["b"]["c"].is_null());
  // The same member name in different objects is fine.
  EXPECT_TRUE(read_strict_json(R"([{"k":1},{"k":2},{"x":{"k":3}}])").ok());
}

TEST(ReadStrictJson, RefusesRepeatedMembersBadTextAndDeepNesting) {
  // The two texts sit on either side of the limit, so a limit off by one fails either the check
  // below or the "33 levels" row.
  const std::string nested32 = std::string(32, '[') + std::string(32, ']');
  const std::string nested33 = std::string(33, '[') + std::string(33, ']');
  EXPECT_TRUE(read_strict_json(nested32).ok());
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"top-level duplicate", R"({"a":1,"a":1})"},
      {"nested duplicate", R"({"x":{"a":1,"b":2,"a":3}})"},
      {"duplicate inside an array", R"([1,{"k":true,"k":false}])"},
      {"33 levels", nested33},
      {"60 KiB of brackets", std::string(60 * 1024, '[')},
      {"trailing text", R"({"a":1} x)"},
      {"two values", "{} {}"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"comment", "{} // c"},
      {"invalid UTF-8 in a string", "[\"\xC3\x28\"]"},
      {"empty", ""},
      {"non-JSON white space around", "\x0B{}"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_strict_json(c.text).ok()) << c.name;
  }
}

TEST(ReadStrictJson, SyntaxErrorsNameTheirPlaceAndQuoteOnlyAShortPiece) {
  // The second line starts with two spaces, so the brace is column 3, the key takes columns 4 to
  // 6, and the digit found instead of a colon is column 8.
  EXPECT_EQ(read_strict_json("[\n  {\"a\" 1}]").error(),
            "syntax error while parsing object separator - unexpected number literal; expected ':' "
            "at line 2 column 8");
  // An unterminated string of a megabyte: the reader's text would quote all of it.
  const auto open = read_strict_json("\"" + std::string(1 << 20, 'a'));
  // The text is one quote and 1048576 letters, 1048577 characters in all, which is the column
  // reported at its end.
  ASSERT_FALSE(open.ok());
  EXPECT_LT(open.error().size(), 1100u);
  EXPECT_TRUE(open.error().ends_with(" at line 1 column 1048577")) << open.error();
}

TEST(CheckJsonDepth, RefusesWhatTheReaderWouldWithoutRecursing) {
  const auto nested = [](std::size_t levels) {
    nlohmann::json value = "leaf";
    // Wraps the value from the inside out in a loop, so building 200000 levels needs no recursion
    // either.
    for (std::size_t i = 0; i < levels; ++i) value = nlohmann::json::array({std::move(value)});
    return value;
  };
  EXPECT_TRUE(check_json_depth(nested(32)).ok());
  EXPECT_TRUE(check_json_depth(nlohmann::json("text")).ok());
  // The object is a level too: around 31 arrays it makes 32 and passes, around 32 it makes 33 and
  // fails.
  EXPECT_TRUE(check_json_depth(nlohmann::json{{"a", nested(31)}}).ok());
  EXPECT_EQ(check_json_depth(nlohmann::json{{"a", nested(32)}}).error(),
            read_strict_json(std::string(33, '[') + std::string(33, ']')).error());
  // Deep enough that a recursive look would run out of stack.
  EXPECT_FALSE(check_json_depth(nested(200000)).ok());
}

}  // namespace
}  // namespace mv
