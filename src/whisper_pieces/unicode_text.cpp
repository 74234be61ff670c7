/*
 * Turns UTF-8 into code points and back, so that the text rules test whole characters, and asks
 * ICU for their properties. Counting and trimming share one white-space test and so agree on where
 * words end. Lower-casing takes a detour through UTF-16, the form ICU's string functions work on.
 * Malformed input is replaced rather than reported.
 */
#include "whisper_pieces/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <vector>

namespace mv {

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    UChar32 c;
    // U8_NEXT advances i itself and makes c negative for an ill-formed sequence.
    U8_NEXT(bytes, i, size, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    std::uint8_t buf[4];
    std::int32_t len = 0;
    UBool error = false;
    // Surrogates and values above U+10FFFF set the error flag and are written as the three bytes
    // of U+FFFD.
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    if (error) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_uppercase(char32_t c) {
  return u_isUUppercase(static_cast<UChar32>(c));
}

std::size_t count_words(std::u32string_view chars) {
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : chars) {
    const bool space = is_white_space(c);
    // A word is counted at its first character, so punctuation standing alone counts too: "- yes"
    // is two words.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::size_t count_words(std::string_view utf8) {
  return count_words(decode_utf8(utf8));
}

std::u32string trim_white_space(std::u32string_view chars) {
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  return std::u32string(chars.substr(begin, end - begin));
}

std::u32string full_lower(std::u32string_view chars) {
  std::u16string utf16;
  utf16.reserve(chars.size());
  for (char32_t c : chars) {
    if (c <= 0xFFFF) {
      utf16.push_back(static_cast<char16_t>(c));
    } else {
      // Characters above U+FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
      utf16.push_back(static_cast<char16_t>(U16_LEAD(c)));
      utf16.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  // Full mappings can grow the text (U+0130 becomes two characters).
  std::vector<UChar> lower(utf16.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t len = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()),
                                        reinterpret_cast<const UChar*>(utf16.data()),
                                        static_cast<std::int32_t>(utf16.size()), "", &status);
  // If ICU fails, the caller gets the text with its case unchanged.
  if (U_FAILURE(status)) return std::u32string(chars);
  std::u32string out;
  out.reserve(static_cast<std::size_t>(len));
  for (std::int32_t i = 0; i < len;) {
    UChar32 c;
    // Rejoins surrogate pairs into single characters and moves i past them.
    U16_NEXT(lower.data(), i, len, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace mv
