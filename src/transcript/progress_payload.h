// The `transcript-progress` event: its payload, with the timed sentence pieces it carries, and the
// one emitter every transcription phase reports through.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "whisper_pieces/transcript_segment.h"

namespace mv {

class App;

struct TranscriptProgressPayload {
  std::string phase;
  std::string message;
  double percent = 0.0;
  bool done = false;
  std::optional<std::string> error;
  std::optional<std::vector<TranscriptSegment>> segments;
};

inline constexpr const char* TRANSCRIPT_PROGRESS_EVENT = "transcript-progress";

// The payload as JSON text, keys in member order.
std::string transcript_progress_json(const TranscriptProgressPayload& payload);

// Sends the payload to every window; a failed emission is ignored.
void emit_transcript_progress(App& app, const TranscriptProgressPayload& payload);

}  // namespace mv
