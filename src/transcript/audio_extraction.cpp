#include "transcript/audio_extraction.h"

#include <bit>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <system_error>
#include <thread>

#include "core/messages.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "platform/managed_states.h"
#include "platform/process.h"
#include "platform/program_search.h"
#include "transcript/job_messages.h"
#include "transcript/sample_buffer.h"

namespace mv {

namespace {

static_assert(std::endian::native == std::endian::little, "ffmpeg's f32le is read in place");

// Large reads from a large pipe: ffmpeg decodes on while this thread waits for a processor.
constexpr std::size_t kExtractPipeSize = 1 << 20;
constexpr std::size_t kExtractReadSize = 1 << 20;
// A cancel is seen within this while ffmpeg is slow to write (a slow disk, a long probe).
constexpr std::chrono::milliseconds kCancelPoll{20};

constexpr Msg kCannotStartExtraction{"Couldn't start audio extraction: {}",
                                     "音声抽出を開始できません: {}"};
constexpr Msg kNoAudioOutput{"Couldn't get the audio output", "音声出力を取得できません"};
constexpr Msg kReadAudioFailed{"Couldn't read the audio: {}", "音声の読み込みに失敗しました: {}"};
constexpr Msg kExtractWaitFailed{"Failed while waiting for audio extraction: {}",
                                 "音声抽出の終了待ちに失敗しました: {}"};
constexpr Msg kAudioExtractionFailed{"Audio extraction failed", "音声抽出に失敗しました"};
constexpr Msg kAudioEmpty{"The audio data is empty", "音声データが空です"};

// Hundreds of megabytes are handed back on a thread of their own, so a cancel is answered first.
void free_aside(SampleBuffer&& buffer) {
  try {
    std::thread([dropped = std::move(buffer)] {}).detach();
  } catch (const std::system_error&) {
    // No thread: freed here, late but whole.
  }
}

// Kills ffmpeg and reaps it; failures of either are of no further use to the caller.
void stop_child(platform::ChildProcess& child) {
  (void)child.kill(SIGKILL);
  child.stdout_pipe().reset();
  (void)child.wait();
}

}  // namespace

Result<std::vector<float>> extract_audio_samples(TranscriptJobState& job,
                                                 const std::string& input) {
  auto program = program_file(resolve_ffmpeg_program());
  if (!program) return err(localized(kCannotStartExtraction, program.error()));
  platform::SpawnOptions options;
  // "-flush_packets 0": without it a pipe gets one small write per packet.
  options.argv = {*program, "-v",    "error", "-i",    media_path_arg(input), "-ac", "1",
                  "-ar",    "16000", "-f",    "f32le", "-flush_packets",      "0",   "pipe:1"};
  options.out = platform::Stdio::Pipe;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    note_tool_not_started(*program);
    return err(localized(kCannotStartExtraction, child.error()));
  }
  if (!child->stdout_pipe().valid()) return err(localized(kNoAudioOutput));
  platform::enlarge_pipe(child->stdout_pipe().get(), kExtractPipeSize);

  SampleBuffer buffer;
  for (;;) {
    if (job.cancel_requested.load()) {
      stop_child(*child);
      free_aside(std::move(buffer));
      return err(localized(kJobCanceled));
    }
    auto readable = platform::wait_readable(child->stdout_pipe().get(), kCancelPoll);
    if (readable && !*readable) continue;
    char* tail = buffer.reserve_tail(kExtractReadSize);
    auto n = readable ? platform::read_some(child->stdout_pipe().get(), tail, buffer.room())
                      : Result<std::size_t>(std::move(readable).take_error());
    if (!n) {
      // Not left behind as a zombie or an orphan still decoding.
      stop_child(*child);
      return err(localized(kReadAudioFailed, n.error()));
    }
    if (*n == 0) break;
    buffer.commit(*n);
  }

  child->stdout_pipe().reset();
  auto status = child->wait();
  if (!status) return err(localized(kExtractWaitFailed, status.error()));
  if (job.cancel_requested.load()) {
    free_aside(std::move(buffer));
    return err(localized(kJobCanceled));
  }
  note_tool_run(*program, status);
  if (!status->success()) return err(localized(kAudioExtractionFailed));
  if (buffer.bytes() < 4) return err(localized(kAudioEmpty));
  auto samples = buffer.take([&job] { return job.cancel_requested.load(); });
  if (!samples) {
    free_aside(std::move(buffer));
    return err(localized(kJobCanceled));
  }
  return std::move(*samples);
}

}  // namespace mv
