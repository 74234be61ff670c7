// Cuts a stream of recognised or caption text into sentence segments with process-wide ids,
// and sends them out as segment events and translation requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "live_translate/channel.h"

namespace mv {

class App;

struct SentenceBuffer {
  std::optional<std::uint64_t> id;  // the segment being built; none: the next text starts one
  std::string text;                 // everything appended since the owner last emptied it
  std::size_t consumed = 0;         // bytes of text already cut off as finals
  std::optional<std::string> origin;
};

enum class RequestKind { Final, Preview };

struct TranslationRequest {
  RequestKind kind = RequestKind::Final;
  std::uint64_t id = 0;
  std::string text;
  bool operator==(const TranslationRequest&) const = default;
};

using TranslationSender = ChannelSender<TranslationRequest>;
using TranslationReceiver = ChannelReceiver<TranslationRequest>;

struct LiveTranslateSegmentPayload {
  std::uint64_t id = 0;
  std::optional<std::string> origin;
  std::optional<std::string> source;
  std::optional<std::string> translation;
  bool is_final = false;
  bool operator==(const LiveTranslateSegmentPayload&) const = default;
};

using SegmentPayloads = std::vector<LiveTranslateSegmentPayload>;
using TranslationRequests = std::vector<TranslationRequest>;

// When a caption with text last arrived, on the monotonic clock.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using CaptionActivity = Guarded<std::optional<std::chrono::steady_clock::time_point>>;

inline constexpr std::size_t SENTENCE_MIN_WORDS = 2;
inline constexpr std::size_t COMMA_MIN_WORDS = 25;
inline constexpr std::size_t COMMA_MIN_WORDS_BEFORE = 8;
inline constexpr std::size_t WORD_LIMIT = 32;
inline constexpr std::size_t WORD_LIMIT_CUT = 24;
inline constexpr auto CAPTIONS_ACTIVE_WINDOW = std::chrono::seconds(5);

// Appends the piece, makes every cut the rules allow, then the preview of the rest. Payloads
// go to the caller's list; the requests are answered, in the order they were made.
TranslationRequests append_and_cut_sentences(SentenceBuffer& buffer, std::string_view piece,
                                             SegmentPayloads& payloads);

// Cuts the buffer at a byte position (from the consumed offset to the text's end, on a
// character boundary): a non-blank piece becomes a final under the buffer's id.
void finalize_pending_segment(SentenceBuffer& buffer, std::size_t position,
                              TranslationRequests& requests, SegmentPayloads& payloads);

// Emits every payload, then queues every request; failures and a closed channel are dropped.
void dispatch_segments(App& app, const SegmentPayloads& payloads,
                       const TranslationRequests& requests, const TranslationSender& sender);

// Cuts whatever the buffer still holds as a final, dispatches it and starts the buffer afresh.
void flush_speech_buffer(App& app, SentenceBuffer& buffer, const TranslationSender& sender);

// Emits "live-translate://segment"; answers whether the emit failed.
bool emit_live_segment(App& app, const LiveTranslateSegmentPayload& payload);
std::string live_segment_json(const LiveTranslateSegmentPayload& payload);

// Process-wide unique, increasing ids, seeded on first use with the Unix time in milliseconds
// times 1000 (0 before 1970).
std::uint64_t next_segment_id();

// The same counter with its wall clock supplied, for callers that need a known seed.
class SegmentIdCounter {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  explicit SegmentIdCounter(WallClock clock) : clock_(std::move(clock)) {}
  std::uint64_t next();

 private:
  WallClock clock_;
  std::once_flag seeded_;
  std::atomic<std::uint64_t> value_{0};
};

// True when a caption with text arrived less than 5 s before `now`.
bool captions_recently_active(CaptionActivity& activity, std::chrono::steady_clock::time_point now =
                                                             std::chrono::steady_clock::now());

}  // namespace mv
