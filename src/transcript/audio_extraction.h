// Decoding a media file's audio to the samples whisper.cpp takes: 16 kHz mono 32-bit floats.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace mv {

struct TranscriptJobState;

// Runs ffmpeg on `input` and reads its raw output straight into the samples, one per whole
// little-endian 4-byte group (1-3 trailing bytes are ignored). Once the job's cancel flag is
// raised ffmpeg is killed and reaped. Blocking: run it on the blocking pool.
Result<std::vector<float>> extract_audio_samples(TranscriptJobState& job, const std::string& input);

}  // namespace mv
