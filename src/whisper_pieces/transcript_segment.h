// One timed sentence piece: what cutting a kept segment's text gives, and what a transcript is
// made of.
#pragma once

#include <string>

namespace mv {

// Seconds from the first sample of the audio.
struct TranscriptSegment {
  double start = 0.0;
  double end = 0.0;
  std::string text;

  bool operator==(const TranscriptSegment&) const = default;
};

}  // namespace mv
