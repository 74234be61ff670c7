// Characters of UTF-8 text with the Unicode properties the transcript rules use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mv {

// The text's Unicode scalar values (invalid bytes become U+FFFD).
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view chars);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Unicode Uppercase (the binary property, wider than the letter category Lu).
bool is_uppercase(char32_t c);

// Maximal runs of characters that are not white space.
std::size_t count_words(std::u32string_view chars);
std::size_t count_words(std::string_view utf8);

std::u32string trim_white_space(std::u32string_view chars);

// Full, locale-independent Unicode lower-casing.
std::u32string full_lower(std::u32string_view chars);

}  // namespace mv
