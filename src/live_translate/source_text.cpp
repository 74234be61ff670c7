/*
 * Tidies a text by dropping filler words and writing certain fractions as decimals. The text is
 * first split at Unicode white space into words without fillers; a left-to-right pass then tries
 * three fraction patterns at each word and copies the word unchanged when none fits. The results
 * are joined with single spaces, so the original spacing and line breaks are lost.
 */
#include "live_translate/source_text.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "whisper_pieces/unicode_text.h"

namespace mv {
namespace {

constexpr std::array<std::string_view, 6> FILLER_WORDS = {"um", "uh", "er", "mm", "erm", "hmm"};

struct FractionToken {
  std::string_view text;
  double value;
};
// Matched as exact text, so other fractions such as "1/3" or "2/4" stay as they were.
constexpr std::array<FractionToken, 3> FRACTION_TOKENS = {
    {{"1/4", 0.25}, {"1/2", 0.5}, {"3/4", 0.75}}};

std::optional<double> fraction_value(std::string_view text) {
  for (const auto& f : FRACTION_TOKENS) {
    if (f.text == text) return f.value;
  }
  return std::nullopt;
}

bool is_trailing_punctuation(char c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

// Digits with an optional leading "+", within the unsigned 32-bit range.
std::optional<std::uint32_t> whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The value is at most UINT32_MAX before each step, so this cannot overflow 64 bits before the
    // range check below.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Ignores one trailing comma and the case of the first letter only: "Um," is a filler, while "ER"
// is kept because of its later capital, and "um." because of its full stop.
bool is_filler(std::string_view word) {
  if (word == ",") return false;
  if (word.size() > 1 && word.back() == ',') word.remove_suffix(1);
  const std::u32string chars = decode_utf8(word);
  if (chars.empty()) return false;
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (is_uppercase(chars[i])) return false;
  }
  std::u32string folded = full_lower(chars.substr(0, 1));
  folded.append(chars.substr(1));
  const std::string candidate = encode_utf8(folded);
  for (auto filler : FILLER_WORDS) {
    if (candidate == filler) return true;
  }
  return false;
}

// The next maximal run of non-white-space characters, or none.
std::optional<std::string> next_word(std::string_view text, std::size_t& pos) {
  std::size_t start = std::string_view::npos;
  std::size_t i = pos;
  while (i < text.size()) {
    // Decode one UTF-8 sequence to test it for white space.
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0x80    ? 1
                            : lead >= 0xF0 ? 4
                            : lead >= 0xE0 ? 3
                            : lead >= 0xC0 ? 2
                                           : 1;
    // Clamped so that a sequence cut short at the end of the text is not read past it.
    const std::size_t n = std::min(len, text.size() - i);
    const std::u32string c = decode_utf8(text.substr(i, n));
    const bool space = c.size() == 1 && is_white_space(c[0]);
    if (start == std::string_view::npos) {
      if (!space) start = i;
    } else if (space) {
      // Left on the white space that ended the word; the next call skips it.
      pos = i;
      return std::string(text.substr(start, i - start));
    }
    i += n;
  }
  pos = text.size();
  if (start == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start));
}

// A prefix test that ignores ASCII case, so "Percent," and "percentage" match too.
bool starts_with_percent(std::string_view word) {
  if (word.size() < 7) return false;
  for (std::size_t i = 0; i < 7; ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "percent"[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> next_spoken_word(std::string_view text, std::size_t& pos) {
  // Fillers go before any pattern is tried, so "2 um and 1/2" still becomes 2.5.
  while (auto word = next_word(text, pos)) {
    if (!is_filler(*word)) return word;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> split_trailing_punctuation(std::string_view word) {
  std::size_t end = word.size();
  while (end > 0 && is_trailing_punctuation(word[end - 1])) --end;
  return {std::string(word.substr(0, end)), std::string(word.substr(end))};
}

// Two decimals hold quarters exactly; then trailing zeros and a bare point go: 2.50 gives "2.5"
// and 3.00 gives "3".
std::string format_decimal(double value) {
  std::string text = fmt::format("{:.2f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string normalize_source_text(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (auto word = next_spoken_word(text, pos)) words.push_back(std::move(*word));

  std::vector<std::string> pieces;
  pieces.reserve(words.size());
  for (std::size_t i = 0; i < words.size();) {
    const auto [core, punctuation] = split_trailing_punctuation(words[i]);
    // "2 and 1/2" -> 2.5
    if (i + 2 < words.size()) {
      // Tests the whole word, not its core, so punctuation after the number, as in "2, and 1/2",
      // prevents the merge. Punctuation after the fraction is kept.
      const auto n = whole_number(words[i]);
      const auto [fraction_core, fraction_punctuation] = split_trailing_punctuation(words[i + 2]);
      const auto f = fraction_value(fraction_core);
      if (n && words[i + 1] == "and" && f) {
        pieces.push_back(format_decimal(*n + *f) + fraction_punctuation);
        i += 3;
        continue;
      }
    }
    // "2-1/2" -> 2.5
    if (const auto dash = core.find('-'); dash != std::string::npos) {
      // A leading dash leaves no digits before it, so "-1/2" is not taken as a mixed number.
      const auto n = whole_number(std::string_view(core).substr(0, dash));
      const auto f = fraction_value(std::string_view(core).substr(dash + 1));
      if (n && f) {
        pieces.push_back(format_decimal(*n + *f) + punctuation);
        ++i;
        continue;
      }
    }
    // "1/2%" or "1/2 percent" -> 0.5
    {
      std::string_view bare = core;
      const bool had_percent = !bare.empty() && bare.back() == '%';
      if (had_percent) bare.remove_suffix(1);
      const auto f = fraction_value(bare);
      // A lone fraction is converted only next to a percentage, so "1/2 cup" keeps its form.
      if (f && (had_percent || (i + 1 < words.size() && starts_with_percent(words[i + 1])))) {
        pieces.push_back(format_decimal(*f) + (had_percent ? "%" : "") + punctuation);
        // Only the fraction is consumed: a following "percent" is copied on the next round, so
        // "1/2 percent" ends as "0.5 percent", and "1/2%," as "0.5%,".
        ++i;
        continue;
      }
    }
    pieces.push_back(words[i]);
    ++i;
  }

  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

}  // namespace mv
