// One IPC request from a page: its body, headers, caller and the resolver that answers it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace mv {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// A command's success: JSON text (already serialised) or raw bytes.
struct JsonAnswer {
  std::string text;
};
using Answer = std::variant<JsonAnswer, Bytes>;

// Serialises any JSON value (ordered or not) into an answer.
template <class J>
Answer json_answer(const J& value) {
  return JsonAnswer{value.dump(-1, ' ', false, json::error_handler_t::replace)};
}
inline Answer null_answer() {
  return JsonAnswer{"null"};
}

// Settles the page's promise exactly once; one dropped unsettled rejects.
class Resolver {
 public:
  using Settle = std::function<void(Result<Answer>)>;
  explicit Resolver(Settle settle);
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  Resolver(const Resolver&) = delete;
  ~Resolver();

  void resolve(Answer answer);
  void reject(std::string message);
  bool settled() const { return !settle_; }

 private:
  Settle settle_;
};

inline constexpr const char* kDroppedRequestMessage = "the command ended without an answer";

using Body = std::variant<json, Bytes>;

struct InvokeRequest {
  std::string command;
  Body body = json::object();
  std::map<std::string, std::string> headers = {};  // names lower-cased
  std::string window_label = "main";
  std::string webview_label = "main";
  Resolver resolver;

  const std::string* header(const std::string& name) const;
};

enum class ArgKind {
  Text,
  OptionalText,
  U64,
  U32,
  F64,
  Bool,
  OptionalBool,
  TextList,
  F32List,
  ByteValues,
  JsonValue,
  OptionalRecord,
  // A value read by the reader of the subsystem that owns the command (translation options):
  // the command table's check for the argument passes it, and without a check it is refused.
  OptionalCheckedValue,
};

// A value read by take_command_arg; monostate is an absent optional argument.
using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, double, bool,
                              std::vector<std::string>, std::vector<float>, Bytes, json>;

// The JSON reader's type error: "invalid type: integer `5`, expected a string".
std::string json_type_error(const json& v, const char* expected);

// The check of an OptionalCheckedValue argument; the error is the reason it is refused.
using ArgCheck = Status (*)(const json& value);

// Reads one argument; the error is the whole "invalid args ..." text.
Result<ArgValue> take_command_arg(const InvokeRequest& request, const std::string& command,
                                  const std::string& key, ArgKind kind, ArgCheck check = nullptr);

// Answers the request once: success resolves, a message rejects.
void respond_to_invoke(InvokeRequest& request, Result<Answer> result);

}  // namespace mv
