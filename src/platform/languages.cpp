/*
 * Derives the user's languages from the environment, in order of preference, for the English
 * interface flag.
 */
#include "platform/languages.h"

#include <cstdlib>
#include <sstream>

#include "core/messages.h"

namespace mv::platform {

namespace {

// The prefix test also rejects forms such as C.UTF-8.
bool names_a_language(const std::string& value) {
  return !value.empty() && value != "C" && value != "POSIX" && value.rfind("C.", 0) != 0;
}

}  // namespace

std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::stringstream parts(language);
    for (std::string part; std::getline(parts, part, ':');) {
      if (names_a_language(part)) out.push_back(part);
    }
    if (!out.empty()) return out;
  }
  // The first variable that is set and not empty decides, even if it names no language: LC_ALL=C
  // with LANG=ja_JP.UTF-8 gives an empty list.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (names_a_language(value)) out.emplace_back(value);
    return out;
  }
  return out;
}

}  // namespace mv::platform

namespace mv {

// Environment changes after the first call have no effect.
bool english_ui() {
  // A function-local static gives the once-only initialisation the flag needs.
  static const bool flag = detect_english_ui(platform::preferred_languages());
  return flag;
}

}  // namespace mv
