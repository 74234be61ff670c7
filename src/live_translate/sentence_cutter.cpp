#include "live_translate/sentence_cutter.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "whisper_pieces/unicode_text.h"

namespace mv {

namespace {

constexpr const char* kSegmentEvent = "live-translate://segment";

// One character of UTF-8 text with its byte span; an invalid sequence counts as one U+FFFD.
struct Char {
  char32_t c;
  std::size_t begin, end;
};

std::vector<Char> chars_of(std::string_view text, std::size_t base) {
  std::vector<Char> out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    out.push_back({c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), base + start, base + i});
  }
  return out;
}

// The text without Unicode white space at either end.
std::string trimmed(std::string_view text) {
  auto chars = chars_of(text, 0);
  std::size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first].c)) ++first;
  while (last > first && is_white_space(chars[last - 1].c)) --last;
  if (first == last) return {};
  return std::string(text.substr(chars[first].begin, chars[last - 1].end - chars[first].begin));
}

bool is_sentence_mark(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?';
}

// The pending text of one append, decoded once, and where the rules cut it. Within one append
// the text stays as it is while the cuts move the start forward, so no rule needs a walk over
// the whole rest again: a search for a sentence end that found none finds none from any later
// start either (fewer words stand before each mark), the last ", " is found once, and the word
// counts stop once they decide a rule.
class CutScan {
 public:
  explicit CutScan(const SentenceBuffer& buffer)
      : text_(buffer.text),
        chars_(chars_of(std::string_view(buffer.text).substr(buffer.consumed), buffer.consumed)),
        last_comma_(text_.rfind(", ")) {}

  // Where the rules cut the text from `consumed` on, or none.
  std::optional<std::size_t> next(std::size_t consumed) {
    const std::size_t start = index_of(consumed);

    // Sentence: the first mark followed by white space with at least 2 words up to it.
    if (!no_sentence_) {
      std::size_t words = 0;
      bool in_word = false;
      for (std::size_t i = start; i < chars_.size(); ++i) {
        const bool space = is_white_space(chars_[i].c);
        if (!space && !in_word) ++words;
        in_word = !space;
        if (!is_sentence_mark(chars_[i].c)) continue;
        if (i + 1 == chars_.size()) break;
        if (is_white_space(chars_[i + 1].c) && words >= SENTENCE_MIN_WORDS) return chars_[i].end;
      }
      no_sentence_ = true;
    }
    const std::size_t words = words_between(start, chars_.size(), WORD_LIMIT + 1);

    // Comma: only the last ", ", with enough words before it.
    if (words >= COMMA_MIN_WORDS && last_comma_ != std::string::npos && last_comma_ >= consumed &&
        words_between(start, index_of(last_comma_), COMMA_MIN_WORDS_BEFORE) >=
            COMMA_MIN_WORDS_BEFORE) {
      return last_comma_ + 1;
    }

    // Word limit: at the white space that ends the 24th word.
    if (words > WORD_LIMIT) {
      std::size_t ended = 0;
      bool in_word = false;
      for (std::size_t i = start; i < chars_.size(); ++i) {
        const bool space = is_white_space(chars_[i].c);
        if (space && in_word && ++ended == WORD_LIMIT_CUT) return chars_[i].begin;
        in_word = !space;
      }
    }
    return std::nullopt;
  }

 private:
  // The first character at or after the byte offset (cuts fall on character boundaries).
  std::size_t index_of(std::size_t offset) const {
    return static_cast<std::size_t>(
        std::lower_bound(chars_.begin(), chars_.end(), offset,
                         [](const Char& ch, std::size_t at) { return ch.begin < at; }) -
        chars_.begin());
  }

  // The words of the characters [first, last), counted up to `cap`.
  std::size_t words_between(std::size_t first, std::size_t last, std::size_t cap) const {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = first; i < last && words < cap; ++i) {
      const bool space = is_white_space(chars_[i].c);
      if (!space && !in_word) ++words;
      in_word = !space;
    }
    return words;
  }

  const std::string& text_;
  const std::vector<Char> chars_;  // the pending text when the append began
  const std::size_t last_comma_;
  bool no_sentence_ = false;
};

}  // namespace

void finalize_pending_segment(SentenceBuffer& buffer, std::size_t position,
                              TranslationRequests& requests, SegmentPayloads& payloads) {
  std::string text =
      trimmed(std::string_view(buffer.text).substr(buffer.consumed, position - buffer.consumed));
  buffer.consumed = position;
  // A blank piece keeps the id, so the next segment reuses the one a preview may have shown.
  if (text.empty()) return;
  const std::uint64_t id = buffer.id ? *buffer.id : next_segment_id();
  buffer.id.reset();
  payloads.push_back({id, buffer.origin, text, std::nullopt, true});
  requests.push_back({RequestKind::Final, id, std::move(text)});
}

TranslationRequests append_and_cut_sentences(SentenceBuffer& buffer, std::string_view piece,
                                             SegmentPayloads& payloads) {
  TranslationRequests requests;
  if (piece.empty()) return requests;
  buffer.text.append(piece);
  CutScan scan(buffer);
  while (auto cut = scan.next(buffer.consumed)) {
    finalize_pending_segment(buffer, *cut, requests, payloads);
  }

  std::string rest = trimmed(std::string_view(buffer.text).substr(buffer.consumed));
  if (rest.empty()) return requests;
  if (!buffer.id) buffer.id = next_segment_id();
  payloads.push_back({*buffer.id, buffer.origin, rest, std::nullopt, false});
  requests.push_back({RequestKind::Preview, *buffer.id, std::move(rest)});
  return requests;
}

void dispatch_segments(App& app, const SegmentPayloads& payloads,
                       const TranslationRequests& requests, const TranslationSender& sender) {
  for (const auto& payload : payloads) emit_live_segment(app, payload);
  for (const auto& request : requests) sender.send(request);
}

void flush_speech_buffer(App& app, SentenceBuffer& buffer, const TranslationSender& sender) {
  TranslationRequests requests;
  SegmentPayloads payloads;
  finalize_pending_segment(buffer, buffer.text.size(), requests, payloads);
  buffer.text.clear();
  buffer.consumed = 0;
  dispatch_segments(app, payloads, requests, sender);
}

std::string live_segment_json(const LiveTranslateSegmentPayload& payload) {
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  out["id"] = payload.id;
  out["origin"] = text_or_null(payload.origin);
  out["source"] = text_or_null(payload.source);
  out["translation"] = text_or_null(payload.translation);
  out["isFinal"] = payload.is_final;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool emit_live_segment(App& app, const LiveTranslateSegmentPayload& payload) {
  try {
    app.emit_all(kSegmentEvent, live_segment_json(payload));
    return false;
  } catch (...) {
    return true;
  }
}

std::uint64_t SegmentIdCounter::next() {
  std::call_once(seeded_, [this] {
    using namespace std::chrono;
    const auto since_epoch = clock_().time_since_epoch();
    const auto ms = since_epoch.count() < 0 ? 0 : duration_cast<milliseconds>(since_epoch).count();
    value_.store(static_cast<std::uint64_t>(ms) * 1000);
  });
  return value_.fetch_add(1);
}

std::uint64_t next_segment_id() {
  static SegmentIdCounter counter([] { return std::chrono::system_clock::now(); });
  return counter.next();
}

bool captions_recently_active(CaptionActivity& activity,
                              std::chrono::steady_clock::time_point now) {
  auto last =
      activity.with([](std::optional<std::chrono::steady_clock::time_point>& at) { return at; });
  if (!last || !*last) return false;
  // A time point after now counts as no time elapsed.
  return now < **last + CAPTIONS_ACTIVE_WINDOW;
}

}  // namespace mv
