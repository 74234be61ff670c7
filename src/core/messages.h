// The back end's message language (chosen once per process) and bilingual messages.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mv {

// An English and a Japanese template with the same "{}" placeholders in the same order.
struct Msg {
  const char* en;
  const char* ja;
};

// True selects English: false only when the first preferred language starts with "ja".
bool detect_english_ui(const std::vector<std::string>& preferred_languages);

// ENGLISH_UI: computed once, on first read, from the system's preferred languages (defined by
// the platform layer, which reads them).
bool english_ui();

// Formats only the template `english` selects; causes passed as arguments stay as they are.
template <class... Args>
std::string format_message(bool english, const Msg& msg, const Args&... args) {
  return fmt::format(fmt::runtime(english ? msg.en : msg.ja), args...);
}

// The message in the language ENGLISH_UI selects.
template <class... Args>
std::string localized(const Msg& msg, const Args&... args) {
  return format_message(english_ui(), msg, args...);
}

// A path from the system that isn't valid UTF-8: as text it could name another file.
inline constexpr Msg kInvalidPath{"Invalid path", "パスが不正です"};

// A path from the system as text; when it isn't valid UTF-8, nothing, and "Invalid path" with
// its lossy text on the standard error.
std::optional<std::string> path_as_text(std::string_view path);

// A path whose text may also stand for a name beside it that isn't valid UTF-8.
inline constexpr Msg kNameNotText{"This name isn't valid text",
                                  "この名前は正しい文字列ではありません"};

// An operating-system error as "<description> (os error N)".
std::string os_error_text(int code);

// The same as an error value.
inline Error os_err(int code) {
  return err(os_error_text(code));
}

}  // namespace mv
