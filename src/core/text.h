// Small text helpers shared by the commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

// The text itself when it has at most n characters (code points), else its first n - 1 and
// "…".
std::string truncate_chars(std::string_view text, std::size_t n);

// How many characters of a peer's text (a server's error answer, a reason phrase) a message
// quotes: enough for what a server says went wrong, never the whole of what a peer may send.
inline constexpr std::size_t kPeerTextQuote = 1000;

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are UTF-8 text as they are (lossy_utf8 would change nothing).
bool is_valid_utf8(std::string_view bytes);

// Bytes in a legacy code page as UTF-8 text; none when they are not valid in it (an unmapped
// byte or an unfinished double-byte character). "windows-31j" is Japanese Windows' code page
// (CP932), "ibm-437" the original PC's (CP437), where every byte is a character.
std::optional<std::string> code_page_to_utf8(std::string_view bytes, const char* code_page);

// Bytes in a legacy code page as UTF-8 text, each invalid or unmapped sequence replaced by
// U+FFFD, and how many were; none when the code page is unknown.
struct LossyText {
  std::string text;
  std::size_t replaced = 0;
};
std::optional<LossyText> code_page_to_utf8_lossy(std::string_view bytes, const char* code_page);

// Whether UTF-8 text holds a character only Japanese writes: kana (hiragana, katakana, their
// half-width forms) or a CJK ideograph.
bool holds_japanese(std::string_view text);

// Whether UTF-8 text holds a full-width kana (hiragana or katakana). Japanese text always does;
// a Western code page's bytes read as CP932 hardly ever give one (their accented letters read as
// half-width katakana and kanji).
bool holds_kana(std::string_view text);

// How many full-width kana the text holds, counted up to `enough` at most.
std::size_t count_kana(std::string_view text, std::size_t enough);

// ASCII-only character tests and case folding: whatever the locale, every other byte (UTF-8
// included) stays as it is.
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text);

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// Each character by its simple Unicode upper case (one character for one, as file systems that
// ignore case compare names); invalid UTF-8 bytes stay as they are.
std::string simple_upper_case(std::string_view text);

// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace mv
