/*
 * Splits a segment's text at sentence marks, glues one-word pieces to a neighbour, and divides the
 * time span among the results. Each inner boundary is first estimated from character counts, then
 * moved to the quietest nearby frame and clamped. The boundaries are found from left to right,
 * since each search starts from the end of the piece before. Pieces therefore follow each other
 * without gaps or overlaps, from the given start to the given end.
 */
#include "whisper_pieces/sentence_pieces.h"

#include <algorithm>
#include <cfloat>

#include "whisper_pieces/unicode_text.h"

namespace mv {

namespace {

bool is_sentence_end(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?';
}

bool may_start_sentence(char32_t c) {
  return is_uppercase(c) || (c >= U'0' && c <= U'9') || c == U'"' || c == U'\u201C' || c == U'\'';
}

// The last word before the trailing sentence-end marks, lower-cased, is an abbreviation.
bool ends_with_abbreviation(std::u32string_view current) {
  std::size_t end = current.size();
  while (end > 0 && is_sentence_end(current[end - 1])) --end;
  while (end > 0 && is_white_space(current[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_white_space(current[begin - 1])) --begin;
  // Only trailing marks were removed, so "e.g." is looked up as "e.g" with its inner stop.
  const std::string word = encode_utf8(full_lower(current.substr(begin, end - begin)));
  return std::find(std::begin(SENTENCE_ABBREVIATIONS), std::end(SENTENCE_ABBREVIATIONS), word) !=
         std::end(SENTENCE_ABBREVIATIONS);
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view text) {
  const std::u32string chars = decode_utf8(text);
  const std::size_t len = chars.size();
  std::vector<std::string> pieces;
  std::u32string current;
  for (std::size_t i = 0; i < len; ++i) {
    const char32_t c = chars[i];
    current.push_back(c);
    // The mark needs a white-space character and then a likely opening character: "Go. Now" is
    // cut, "3.5" and "Dr. Lee" are not. A mark at the very end makes no cut; that text becomes the
    // rest.
    const bool cut = is_sentence_end(c) && i + 2 < len && is_white_space(chars[i + 1]) &&
                     may_start_sentence(chars[i + 2]) &&
                     (c != U'.' || !ends_with_abbreviation(current));
    if (cut) {
      pieces.push_back(encode_utf8(trim_white_space(current)));
      current.clear();
    }
  }
  std::u32string rest = trim_white_space(current);
  if (!rest.empty()) pieces.push_back(encode_utf8(rest));
  return pieces;
}

std::vector<std::string> merge_short_pieces(const std::vector<std::string>& pieces) {
  std::string carry;
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    // "No.", "Wait.", "Come here." gives "No. Wait." and "Come here.": the carry grows until it
    // holds two words.
    std::string s = carry.empty() ? p : carry + " " + p;
    if (count_words(s) < 2) {
      carry = std::move(s);
    } else {
      carry.clear();
      out.push_back(std::move(s));
    }
  }
  if (!carry.empty()) {
    if (!out.empty()) {
      out.back() += " " + carry;
    } else {
      out.push_back(std::move(carry));
    }
  }
  return out;
}

std::vector<TranscriptSegment> time_sentence_pieces(const std::string& text, double start,
                                                    double end, const VoiceProfile& profile) {
  const std::vector<std::string> pieces = merge_short_pieces(split_sentences(text));
  const std::size_t m = pieces.size();
  if (m < 2) return {TranscriptSegment{start, end, text}};
  const double dur = max_ignoring_nan(end - start, 0.0);
  // Each piece needs 0.2 s on average; five pieces in 0.9 s stay one segment.
  if (static_cast<double>(m) * 0.2 > dur) return {TranscriptSegment{start, end, text}};

  std::vector<std::size_t> lengths;
  std::size_t total = 0;
  for (const auto& p : pieces) {
    lengths.push_back(decode_utf8(p).size());
    total += lengths.back();
  }
  total = std::max<std::size_t>(total, 1);

  std::vector<TranscriptSegment> out;
  out.reserve(m);
  const std::uint64_t k = profile.frame_count();
  double cursor = start;
  std::size_t cum = 0;
  for (std::size_t piece = 0; piece + 1 < m; ++piece) {
    cum += lengths[piece];
    // With lengths 30 and 10 over 8 s from 0, the first boundary is expected at 8 * 30 / 40 = 6 s.
    const double ideal = start + dur * static_cast<double>(cum) / static_cast<double>(total);
    const double lo = max_ignoring_nan(ideal - 0.8, cursor + 0.2);
    const double hi = min_ignoring_nan(ideal + 0.8, end - 0.2);
    const std::uint64_t first = floor_to_index(lo * 10.0);
    const std::uint64_t stop = std::min(ceil_to_index(hi * 10.0), k);
    // The estimate stands when the search range holds no frame, as when it lies past the profile's
    // end.
    double cut = ideal;
    float best = FLT_MAX;
    for (std::uint64_t j = first; j < stop; ++j) {
      if (profile.frame_rms[j] < best) {
        best = profile.frame_rms[j];
        // The cut goes to the middle of the frame: frame 57 gives 5.75 s. Of equally quiet frames
        // the first wins.
        cut = static_cast<double>(j) / 10.0 + 0.05;
      }
    }
    // The lower bound is capped at the end and the upper one is never below it, so the clamp
    // cannot put a boundary past the end or before the cursor.
    const double lower = min_ignoring_nan(cursor + 0.1, end);
    const double upper = max_ignoring_nan(end - 0.1, lower);
    double piece_end = cut;
    if (piece_end < lower) {
      piece_end = lower;
    } else if (piece_end > upper) {
      piece_end = upper;
    }
    out.push_back(TranscriptSegment{cursor, piece_end, pieces[piece]});
    cursor = piece_end;
  }
  out.push_back(TranscriptSegment{cursor, end, pieces[m - 1]});
  return out;
}

}  // namespace mv
