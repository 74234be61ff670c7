// The back end's message language (chosen once per process) and bilingual messages.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace mv {

// An English and a Japanese template with the same "{}" placeholders in the same order.
struct Msg {
  const char* en;
  const char* ja;
};

// True selects English: false only when the first preferred language starts with "ja".
bool detect_english_ui(const std::vector<std::string>& preferred_languages);

// ENGLISH_UI: computed once, on first read, from the system's preferred languages.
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

// An operating-system error as "<description> (os error N)".
std::string os_error_text(int code);

// The same as an error value.
inline Error os_err(int code) {
  return err(os_error_text(code));
}

}  // namespace mv
