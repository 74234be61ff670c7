// The verdict on one recognised segment: dropped, kept with times tightened to its voice, or
// (when long for its words) cut to its first run of voice or thrown away.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "whisper_pieces/voice_activity.h"

namespace mv {

struct SegmentDrop {
  bool operator==(const SegmentDrop&) const = default;
};
// Times in seconds from the first sample.
struct SegmentKeep {
  double start = 0.0, end = 0.0;
  bool operator==(const SegmentKeep&) const = default;
};
struct SegmentLongKeep {
  double start = 0.0, end = 0.0;
  bool operator==(const SegmentLongKeep&) const = default;
};
// Resume point in seconds from the chunk start.
struct SegmentLongDrop {
  double resume = 0.0;
  bool operator==(const SegmentLongDrop&) const = default;
};

using SegmentVerdict = std::variant<SegmentDrop, SegmentKeep, SegmentLongKeep, SegmentLongDrop>;

// text: repaired and trimmed; t0, t1: hundredths of a second from the chunk start; start: the
// chunk's first sample; n: samples of the whole audio.
SegmentVerdict judge_segment(std::string_view text, std::int64_t t0, std::int64_t t1,
                             std::uint64_t start, std::uint64_t n, const VoiceProfile& profile);

}  // namespace mv
