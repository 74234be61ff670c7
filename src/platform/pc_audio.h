// Capture of the computer's sound: the monitor of the sound server's default output, as 16 kHz
// mono signed 16-bit samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/result.h"

namespace mv::platform {

inline constexpr std::uint32_t kPcAudioRate = 16000;
// About 20 ms a chunk, so a raised stop flag is seen promptly.
inline constexpr std::size_t kPcAudioChunkSamples = 320;

// Takes one chunk; false when nobody wants more.
using PcAudioDeliver = std::function<bool(std::vector<std::int16_t>)>;

// Opens the recording stream before answering (its failure is the sound library's text), then
// delivers chunks from a thread of its own until the flag is raised, delivery is refused or a
// read fails. The thread is joined when the handle is dropped.
Result<std::jthread> start_pc_audio_capture(PcAudioDeliver deliver,
                                            std::shared_ptr<std::atomic<bool>> stop);

}  // namespace mv::platform
