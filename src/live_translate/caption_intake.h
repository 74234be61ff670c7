// Turns the captions the browser extension posts into new words for the sentence cutter.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "live_translate/sentence_cutter.h"

namespace mv {

// The body of a POST of "/caption".
struct CaptionPayload {
  std::string text;
  std::string video_id;
  bool paused = false;
  std::int64_t epoch = 0;
  bool operator==(const CaptionPayload&) const = default;
};

// One JSON object {text, video_id, paused?, epoch?} or the array [text, video_id, paused?,
// epoch?]; anything else (a repeated member, null, another type, a fractional or out-of-range
// epoch) is refused.
Result<CaptionPayload> read_caption_payload(std::string_view body);

inline constexpr auto CAPTION_QUIET_FLUSH = std::chrono::milliseconds(1200);
inline constexpr std::string_view CUT_MARK = ">>";
// Far above any real sentence: pending caption text beyond it is cut as a sentence of its own.
inline constexpr std::size_t CAPTION_BUFFER_LIMIT = 16 * 1024;

struct CaptionIntake {
  SentenceBuffer buffer{std::nullopt, {}, 0, std::string("youtube")};
  // The words of the last caption taken in, as compared (normalize_caption_word), so each
  // caption's words are normalized once.
  std::vector<std::string> previous_words;
  std::string previous_video_id;
  std::int64_t previous_epoch = -1;
  std::optional<std::chrono::steady_clock::time_point> new_words_at;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

// The word as compared: no leading or trailing characters that are neither alphabetic nor
// numeric, fully lower-cased.
std::string normalize_caption_word(std::string_view word);

// The tail of `current` that the previous caption did not already hold.
std::vector<std::string> caption_new_words(const std::vector<std::string>& previous,
                                           const std::vector<std::string>& current);
// Where that tail starts, for words already normalized: in time linear in the word counts.
std::size_t first_new_word(const std::vector<std::string>& previous,
                           const std::vector<std::string>& current);

void accept_caption(CaptionIntake& intake, const CaptionPayload& caption, App& app,
                    const TranslationSender& sender, CaptionActivity& activity);
// Finalizes pending text once no new words came for CAPTION_QUIET_FLUSH.
void flush_quiet_captions(CaptionIntake& intake, App& app, const TranslationSender& sender);
void flush_captions_at_stop(CaptionIntake& intake, App& app, const TranslationSender& sender);

// Emits "live-translate://bridge" {kind, message}.
void emit_bridge_status(App& app, std::string_view kind, std::string_view message);
std::string bridge_status_json(std::string_view kind, std::string_view message);

}  // namespace mv
