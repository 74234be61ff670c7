// Rewrites recognised or captioned English before translation: hesitation words go, whole
// numbers with quarters and halves become decimals, white space becomes single blanks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mv {

std::string normalize_source_text(std::string_view text);

// The next word at or after `pos` (a byte offset, advanced past it) that is not a filler.
std::optional<std::string> next_spoken_word(std::string_view text, std::size_t& pos);

// {core, trailing punctuation}; together they make the word.
std::pair<std::string, std::string> split_trailing_punctuation(std::string_view word);

// Two decimals, then trailing zeros and a trailing point removed: 2.5, 0.25, 12.75, 7.
std::string format_decimal(double value);

}  // namespace mv
