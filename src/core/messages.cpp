/*
 * Picks the message language from the preferred languages and turns error codes and path bytes
 * into text.
 */
#include "core/messages.h"

#include <unicode/unistr.h>

#include <cstdio>
#include <cstring>

#include "core/text.h"

namespace mv {

bool detect_english_ui(const std::vector<std::string>& preferred_languages) {
  if (preferred_languages.empty()) return true;
  std::string lower;
  // Lower-cased first, so "JA-JP" becomes "ja-jp" and matches.
  icu::UnicodeString::fromUTF8(preferred_languages.front()).toLower().toUTF8String(lower);
  return !(lower.size() >= 2 && lower.compare(0, 2, "ja") == 0);
}

std::string os_error_text(int code) {
  char buf[256];
  // This is the GNU form of strerror_r: the text it returns may lie outside buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

std::optional<std::string> path_as_text(std::string_view path) {
  if (is_valid_utf8(path)) return std::string(path);
  std::fprintf(stderr, "miravane: %s: %s\n", localized(kInvalidPath).c_str(),
               lossy_utf8(path).c_str());
  return std::nullopt;
}

}  // namespace mv
