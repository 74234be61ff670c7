/*
 * Reads the arguments of an invoke request and settles its answer. take_command_arg looks a key up
 * in the JSON body, convert turns the value into the wanted kind, and a reader's complaint travels
 * back up to be wrapped with the key and command. The answer goes through a Resolver, whose
 * callback is given up on first use, so a request is settled at most once. A Resolver destroyed or
 * overwritten while still holding its callback rejects the request.
 */
#include "core/ipc.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "core/strict_json.h"

namespace mv {

Resolver::Resolver(Settle settle) : settle_(std::move(settle)) {}

Resolver::Resolver(Resolver&& other) noexcept : settle_(std::move(other.settle_)) {
  // A moved-from std::function has an unspecified state, so it is emptied explicitly; otherwise
  // the old object's destructor might settle the request as well.
  other.settle_ = nullptr;
}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    // The request held so far is about to lose its callback, so it is rejected first. The
    // self-assignment test keeps a resolver from rejecting its own request.
    if (settle_) reject(kDroppedRequestMessage);
    settle_ = std::move(other.settle_);
    other.settle_ = nullptr;
  }
  return *this;
}

// A handler that drops its request still produces an answer. The callback must not throw here, as
// an exception leaving a destructor ends the program.
Resolver::~Resolver() {
  if (settle_) reject(kDroppedRequestMessage);
}

void Resolver::resolve(Answer answer) {
  if (!settle_) return;
  // The member is emptied before the call, so a callback that gets back to this resolver finds
  // nothing left to settle.
  auto settle = std::move(settle_);
  settle_ = nullptr;
  settle(std::move(answer));
}

void Resolver::reject(std::string message) {
  if (!settle_) return;
  auto settle = std::move(settle_);
  settle_ = nullptr;
  settle(err(std::move(message)));
}

// Lowers the wanted name, so it finds a header just when the map's keys are lower case. The
// pointer refers into headers and is null when there is no match.
const std::string* InvokeRequest::header(const std::string& name) const {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = headers.find(lower);
  return it == headers.end() ? nullptr : &it->second;
}

namespace {

// How the JSON reader describes a value it did not expect.
std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: {
      double d = v.get<double>();
      // Whole floats keep one decimal, so 3.0 reads "3.0" and can't be mistaken for an integer.
      // From 1e16 up the default format is used, which avoids long runs of digits.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
        return fmt::format("floating point `{:.1f}`", d);
      }
      return fmt::format("floating point `{}`", d);
    }
    case json::value_t::string:
      return fmt::format("string {}", v.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(v), expected);
}

std::string invalid_value(const json& v, const char* expected) {
  return fmt::format("invalid value: {}, expected {}", describe_value(v), expected);
}

// A whole number within [0, max], or the reason it is not.
Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, const char* expected) {
  // Must come before the signed test: is_number_integer is also true for unsigned values, and one
  // above the int64 range would be misread there. With a maximum of 255, 300 is an invalid value,
  // while 2.0 is an invalid type because it is stored as a float.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return err(invalid_value(v, expected));
    return n;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return err(invalid_value(v, expected));
    return static_cast<std::uint64_t>(n);
  }
  return err(invalid_type(v, expected));
}

// The first item that can't be read fails the whole list with that item's reason; an empty array
// gives an empty list.
template <class T, class ReadOne>
Result<ArgValue> read_list(const json& v, ReadOne read_one) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto one = read_one(item);
    if (!one) return std::move(one).take_error();
    out.push_back(std::move(*one));
  }
  return ArgValue{std::move(out)};
}

Result<std::string> read_string(const json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Optional kinds share the readers of the required ones, as take_command_arg has already dealt
// with null and missing values for them.
Result<ArgValue> convert(const json& v, ArgKind kind, ArgCheck check) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: {
      auto s = read_string(v);
      if (!s) return std::move(s).take_error();
      return ArgValue{std::move(*s)};
    }
    case ArgKind::U64: {
      auto n = read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
      if (!n) return std::move(n).take_error();
      return ArgValue{*n};
    }
    case ArgKind::U32: {
      auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
      if (!n) return std::move(n).take_error();
      // The range is that of 32 bits, but the number passed on is still a 64-bit one.
      return ArgValue{*n};
    }
    case ArgKind::F64:
      // Integers pass too: 3 becomes 3.0.
      if (!v.is_number()) return err(invalid_type(v, "f64"));
      return ArgValue{v.get<double>()};
    case ArgKind::Bool:
    case ArgKind::OptionalBool:
      if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
      return ArgValue{v.get<bool>()};
    case ArgKind::TextList:
      return read_list<std::string>(v, read_string);
    case ArgKind::F32List:
      return read_list<float>(v, [](const json& item) -> Result<float> {
        if (!item.is_number()) return err(invalid_type(item, "f32"));
        // Beyond the f32 range a value becomes an infinity of its sign, never an undefined cast.
        const double d = item.get<double>();
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
          const float inf = std::numeric_limits<float>::infinity();
          return d > 0 ? inf : -inf;
        }
        return static_cast<float>(d);
      });
    case ArgKind::ByteValues:
      // A byte array the body reader already turned into bytes.
      if (v.is_binary()) return ArgValue{Bytes(v.get_binary().begin(), v.get_binary().end())};
      return read_list<std::uint8_t>(v, [](const json& item) -> Result<std::uint8_t> {
        auto n = read_unsigned(item, 255, "u8");
        if (!n) return std::move(n).take_error();
        return static_cast<std::uint8_t>(*n);
      });
    // Takes the value as it is, null included; a missing key is still an error, since this kind is
    // not optional.
    case ArgKind::JsonValue:
      return ArgValue{v};
    case ArgKind::OptionalRecord:
      if (!v.is_object()) return err(invalid_type(v, "a map"));
      return ArgValue{v};
    case ArgKind::OptionalCheckedValue: {
      if (!check) return err("no reader for this value");
      // The check just accepts or refuses; the value itself is passed on unchanged.
      if (auto checked = check(v); !checked) return std::move(checked).take_error();
      return ArgValue{v};
    }
  }
  return err("unknown argument kind");
}

// A new optional kind must be added here as well as in convert, or a missing key will be reported
// as an error.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalBool ||
         kind == ArgKind::OptionalRecord || kind == ArgKind::OptionalCheckedValue;
}

}  // namespace

std::string json_type_error(const json& v, const char* expected) {
  return invalid_type(v, expected);
}

Result<ArgValue> take_command_arg(const InvokeRequest& request, const std::string& command,
                                  const std::string& key, ArgKind kind, ArgCheck check) {
  auto fail = [&](const std::string& reason) {
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
  };
  if (std::holds_alternative<Bytes>(request.body)) {
    // Bytes have no keys to look up, so this fails for optional kinds as well.
    return fail(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key));
  }
  const json& body = std::get<json>(request.body);
  const json* value = nullptr;
  // A body that is not an object counts as lacking the key: optional kinds answer an empty value,
  // the others fail.
  if (body.is_object()) {
    if (auto it = body.find(key); it != body.end()) value = &*it;
  }
  if (!value) {
    if (is_optional(kind)) return ArgValue{};
    return fail(fmt::format("command {} missing required key {}", command, key));
  }
  // An object with the mark as its sole member stands for a field given twice and holds that
  // field's name. It is caught before convert, where the kinds that accept objects could take it
  // for real data.
  if (value->is_object() && value->size() == 1) {
    auto mark = value->find(std::string(DUPLICATE_MEMBER_MARK));
    if (mark != value->end() && mark->is_string()) {
      return fail(fmt::format("duplicate field `{}`", mark->get<std::string>()));
    }
  }
  // Must precede convert, which would refuse null for OptionalText as "invalid type: null,
  // expected a string".
  if (value->is_null() && is_optional(kind)) return ArgValue{};
  auto converted = convert(*value, kind, check);
  if (!converted) return fail(converted.error());
  return converted;
}

// Just the error's message reaches the caller. On a request already settled this does nothing.
void respond_to_invoke(InvokeRequest& request, Result<Answer> result) {
  if (result) {
    request.resolver.resolve(std::move(*result));
  } else {
    request.resolver.reject(std::move(result).take_error().message);
  }
}

}  // namespace mv
