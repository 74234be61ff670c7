/*
 * Records through PulseAudio's blocking simple interface. The stream is opened on the caller's
 * thread, so that failure can be answered, then moved into a new thread that reads and delivers
 * chunks and frees the stream when its loop ends.
 */
#include "platform/pc_audio.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace mv::platform {

namespace {

struct SimpleStreamClose {
  void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};
using SimpleStream = std::unique_ptr<pa_simple, SimpleStreamClose>;

void capture_loop(SimpleStream stream, const PcAudioDeliver& deliver,
                  const std::shared_ptr<std::atomic<bool>>& stop) {
  while (!stop->load()) {
    std::vector<std::int16_t> chunk(kPcAudioChunkSamples);
    int error = 0;
    if (pa_simple_read(stream.get(), chunk.data(), chunk.size() * sizeof(std::int16_t), &error) <
        0) {
      return;
    }
    // The flag may have been raised while the read blocked; that chunk is then dropped.
    if (stop->load() || !deliver(std::move(chunk))) return;
  }
}

}  // namespace

Result<std::jthread> start_pc_audio_capture(PcAudioDeliver deliver,
                                            std::shared_ptr<std::atomic<bool>> stop) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kPcAudioRate, 1};
  pa_buffer_attr attr{};
  // The value -1 leaves a field to the server's default. Only the fragment size is chosen: 320
  // samples * 2 bytes = 640 bytes.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(kPcAudioChunkSamples * sizeof(std::int16_t));
  int error = 0;
  // The server (PULSE_SERVER or the session's own) converts to the rate and layout asked for.
  SimpleStream stream(pa_simple_new(nullptr, "Miravane", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                    "PC audio", &spec, nullptr, &attr, &error));
  if (!stream) return err(pa_strerror(error));
  return std::jthread(
      [stream = std::move(stream), deliver = std::move(deliver), stop = std::move(stop)]() mutable {
        // The loop watches `stop`, not the jthread's own stop request, so raise the flag before
        // dropping the handle or the join keeps waiting.
        capture_loop(std::move(stream), deliver, stop);
      });
}

}  // namespace mv::platform
