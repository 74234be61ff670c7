/*
 * Turns repeated, overlapping caption snapshots into a stream of new words and cuts that stream
 * into segments for translation. A request body is parsed into a payload, its words are compared
 * in normalized form with the previous caption's, and the unseen ones are appended to the sentence
 * buffer. Video changes, cut marks, a quiet spell and the stop each force out what is still
 * pending. Segments and requests are collected first and dispatched together at the end of each
 * entry point. The intake state is changed without a lock, so its calls must not overlap.
 */
#include "live_translate/caption_intake.h"

#include <unicode/uchar.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/messages.h"
#include "core/strict_json.h"
#include "whisper_pieces/unicode_text.h"

namespace mv {

namespace {

using json = nlohmann::json;

constexpr Msg kCaptionMessage{"Receiving YouTube captions", "YouTube字幕を受け取っています"};

// The type is tested first because get throws on a mismatch; out then keeps its earlier value.
bool read_text(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_flag(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// A whole number written without fraction or exponent, within the signed 64-bit range.
bool read_epoch(const json& v, std::int64_t& out) {
  // Must come before the signed test, since the library counts unsigned values as integers too.
  // 9223372036854775808 is refused here instead of turning negative, and -5 takes the signed path
  // below.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}

bool is_word_char(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : decode_utf8(text)) {
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(encode_utf8(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(encode_utf8(word));
  return words;
}

// Gives exactly one entry per word, even an empty one, so an index into the result also fits the
// original words.
std::vector<std::string> normalized(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& word : words) out.push_back(normalize_caption_word(word));
  return out;
}

// A final from everything pending, then the buffer emptied; the id stays as the cut left it.
void finalize_all(SentenceBuffer& buffer, TranslationRequests& requests,
                  SegmentPayloads& payloads) {
  finalize_pending_segment(buffer, buffer.text.size(), requests, payloads);
  buffer.text.clear();
  // An offset into text, so it must go back to 0 whenever the text is emptied; the quiet flush
  // would otherwise take a substring past the end.
  buffer.consumed = 0;
}

void cut_piece(SentenceBuffer& buffer, std::string& piece, TranslationRequests& requests,
               SegmentPayloads& payloads) {
  // Nothing gathered, as between two cut marks in a row, leaves the buffer alone.
  if (piece.empty()) return;
  auto made = append_and_cut_sentences(buffer, piece, payloads);
  requests.insert(requests.end(), made.begin(), made.end());
  piece.clear();
}

// A stream that never pauses keeps its cut-off text until the quiet flush: it is dropped once
// the buffer passes the limit (nothing pending changes), and pending text still beyond the
// limit is cut as a sentence.
void bound_buffer(SentenceBuffer& buffer, TranslationRequests& requests,
                  SegmentPayloads& payloads) {
  if (buffer.text.size() <= CAPTION_BUFFER_LIMIT) return;
  // Removes only what was already cut off, then moves the offset to the new start so that the same
  // text stays pending.
  buffer.text.erase(0, buffer.consumed);
  buffer.consumed = 0;
  if (buffer.text.size() > CAPTION_BUFFER_LIMIT) finalize_all(buffer, requests, payloads);
}

}  // namespace

// Accepts an object with named members or an array in the order text, video_id, paused, epoch,
// such as ["hi", "v1", false, 7]. Absent optional values keep the payload's defaults, while a
// present value of the wrong type, null included, refuses the whole caption. Other object members
// are ignored.
Result<CaptionPayload> read_caption_payload(std::string_view body) {
  auto parsed = read_strict_json(body);
  if (!parsed) return err(parsed.error());
  const json& v = *parsed;
  CaptionPayload caption;
  if (v.is_object()) {
    const auto text = v.find("text"), video = v.find("video_id");
    if (text == v.end() || video == v.end()) return err("text and video_id are required");
    if (!read_text(*text, caption.text) || !read_text(*video, caption.video_id)) {
      return err("text and video_id must be strings");
    }
    if (auto paused = v.find("paused"); paused != v.end() && !read_flag(*paused, caption.paused)) {
      return err("paused must be a boolean");
    }
    if (auto epoch = v.find("epoch"); epoch != v.end() && !read_epoch(*epoch, caption.epoch)) {
      return err("epoch must be a signed 64-bit integer");
    }
    return caption;
  }
  if (v.is_array()) {
    if (v.size() < 2 || v.size() > 4) return err("the array form holds 2 to 4 values");
    // The size tests must stand before v[2] and v[3], because indexing a const array past its end
    // is undefined.
    if (!read_text(v[0], caption.text) || !read_text(v[1], caption.video_id) ||
        (v.size() > 2 && !read_flag(v[2], caption.paused)) ||
        (v.size() > 3 && !read_epoch(v[3], caption.epoch))) {
      return err("a value of the wrong type");
    }
    return caption;
  }
  return err("not an object or an array");
}

// Strips characters that are neither letters nor numbers from both ends and lower-cases the rest,
// so "(Hello," and "hello" compare equal while the apostrophe in "don't" stays. A word of
// punctuation alone becomes empty.
std::string normalize_caption_word(std::string_view word) {
  std::u32string chars = decode_utf8(word);
  std::size_t first = 0, last = chars.size();
  while (first < last && !is_word_char(chars[first])) ++first;
  while (last > first && !is_word_char(chars[last - 1])) --last;
  return encode_utf8(full_lower(std::u32string_view(chars).substr(first, last - first)));
}

// Returns the index in current where unseen words begin; current.size() means there are none. With
// previous "a b c" and current "a b x y" the shared start is long enough, so the result is 3 and
// only "y" is new: the revised "x" is not sent again. With previous "a b c d" and current "c d e"
// the overlap is "c d" and the result is 2.
std::size_t first_new_word(const std::vector<std::string>& previous,
                           const std::vector<std::string>& current) {
  const std::size_t p = previous.size(), n = current.size();
  if (p == 0) return 0;
  const std::size_t m = std::min(n, p);
  std::size_t i = 0;
  while (i < m && previous[i] == current[i]) ++i;
  // The same caption, perhaps revised in its last words and perhaps extended.
  if (i >= 1 && i + 2 >= p) return m;
  // Scrolled on: the longest tail of the previous words that starts the current ones (at most
  // m long), found by running the first m current words as a pattern over the last m previous
  // ones (Knuth-Morris-Pratt). None: every word is new.
  std::vector<std::size_t> border(m, 0);
  // border[q] is the length of the longest proper prefix of the current words that also ends at q,
  // which tells the scan below how far to fall back after a mismatch.
  for (std::size_t q = 1, k = 0; q < m; ++q) {
    while (k > 0 && current[q] != current[k]) k = border[k - 1];
    if (current[q] == current[k]) ++k;
    border[q] = k;
  }
  std::size_t k = 0;
  // Starts m words before the end, since a longer overlap could not fit. The k left after the last
  // word is the overlap, because it ends exactly where previous ends.
  for (std::size_t t = p - m; t < p; ++t) {
    while (k > 0 && (k == m || previous[t] != current[k])) k = border[k - 1];
    if (previous[t] == current[k]) ++k;
  }
  return k;
}

// Compares normalized words but returns the originals, with their case and punctuation.
std::vector<std::string> caption_new_words(const std::vector<std::string>& previous,
                                           const std::vector<std::string>& current) {
  const std::size_t first = first_new_word(normalized(previous), normalized(current));
  return std::vector<std::string>(
      current.begin() + static_cast<std::ptrdiff_t>(std::min(first, current.size())),
      current.end());
}

void accept_caption(CaptionIntake& intake, const CaptionPayload& caption, App& app,
                    const TranslationSender& sender, CaptionActivity& activity) {
  SegmentPayloads payloads;
  TranslationRequests requests;
  // A paused caption counts as empty text: it clears the remembered words but leaves pending text
  // for the quiet flush.
  const std::string text = caption.paused ? std::string() : caption.text;

  if (!trim_white_space(decode_utf8(text)).empty()) {
    const auto now = intake.clock();
    activity.with([&](std::optional<std::chrono::steady_clock::time_point>& at) { at = now; });
    emit_bridge_status(app, "caption", localized(kCaptionMessage));
  }

  // Done before the new words are added, so text from two videos or epochs never shares a segment.
  // Forgetting the previous words makes the whole caption new.
  if (caption.video_id != intake.previous_video_id || caption.epoch != intake.previous_epoch) {
    finalize_all(intake.buffer, requests, payloads);
    intake.previous_words.clear();
    intake.previous_video_id = caption.video_id;
    intake.previous_epoch = caption.epoch;
  }

  std::vector<std::string> words = split_words(text);
  if (words.empty()) {
    // After a blank caption, the same words shown again count as new.
    intake.previous_words.clear();
  } else {
    std::vector<std::string> keys = normalized(words);
    const std::size_t first = first_new_word(intake.previous_words, keys);
    // Stored even when nothing is new, so the next caption is compared with the latest revision.
    intake.previous_words = std::move(keys);
    if (first < words.size()) {
      // Moved only by new words, so a caption sent again unchanged does not put off the quiet
      // flush.
      intake.new_words_at = intake.clock();
      std::string piece;
      for (std::size_t w = first; w < words.size(); ++w) {
        const std::string& word = words[w];
        if (word == CUT_MARK) {
          // Words before the mark go in first, then everything pending is closed, so no sentence
          // runs across the mark.
          cut_piece(intake.buffer, piece, requests, payloads);
          finalize_all(intake.buffer, requests, payloads);
        } else {
          piece += ' ';
          piece += word;
        }
      }
      // Adds the words after the last mark; a caption that ends with a mark leaves nothing here.
      cut_piece(intake.buffer, piece, requests, payloads);
      bound_buffer(intake.buffer, requests, payloads);
    }
  }
  dispatch_segments(app, payloads, requests, sender);
}

void flush_quiet_captions(CaptionIntake& intake, App& app, const TranslationSender& sender) {
  SegmentPayloads payloads;
  TranslationRequests requests;
  // Empty until the first new words arrive, so there is nothing to time before then.
  if (intake.new_words_at) {
    const auto now = intake.clock();
    // A time point after now counts as no time passed.
    const bool quiet =
        now >= *intake.new_words_at && now - *intake.new_words_at >= CAPTION_QUIET_FLUSH;
    const auto pending = std::string_view(intake.buffer.text).substr(intake.buffer.consumed);
    // The time stays set after a flush; the emptied buffer is what keeps later ticks from sending
    // the text again.
    if (quiet && !trim_white_space(decode_utf8(pending)).empty()) {
      finalize_all(intake.buffer, requests, payloads);
    }
  }
  dispatch_segments(app, payloads, requests, sender);
}

// Unlike the quiet flush, takes what is pending without waiting, as no later tick will come.
void flush_captions_at_stop(CaptionIntake& intake, App& app, const TranslationSender& sender) {
  SegmentPayloads payloads;
  TranslationRequests requests;
  finalize_all(intake.buffer, requests, payloads);
  dispatch_segments(app, payloads, requests, sender);
}

std::string bridge_status_json(std::string_view kind, std::string_view message) {
  auto quoted = [](std::string_view s) {
    // Invalid UTF-8 is replaced, where the library's default handler would throw.
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  return "{" + quoted("kind") + ":" + quoted(kind) + "," + quoted("message") + ":" +
         quoted(message) + "}";
}

// Also catches a failure while the JSON is built, so a status event cannot end the serving loop
// that raised it.
void emit_bridge_status(App& app, std::string_view kind, std::string_view message) {
  try {
    app.emit_all("live-translate://bridge", bridge_status_json(kind, message));
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

}  // namespace mv
