/*
 * Connects command names to the media work on ffmpeg, waveforms, key frames and trimming. Each
 * handler copies its arguments out of the call, refuses a bad count or limit where it takes one,
 * and runs the slow part through call.blocking. A failure's error is moved on to the caller
 * unchanged; a success becomes JSON, raw bytes or a null answer. The handlers share no state
 * except the ready flag, which ensure_ffmpeg alone uses here.
 */
#include "ffmpeg/media_tool_commands.h"

#include "ffmpeg/ffmpeg_installer.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "ffmpeg/keyframes.h"
#include "ffmpeg/waveform.h"
#include "platform/managed_states.h"

namespace mv {

namespace {

constexpr Msg kLockBroken{"Couldn't lock internal state", "内部状態をロックできません"};
constexpr Msg kSetupFailed{"Couldn't set up FFmpeg: {}", "FFmpeg の準備に失敗しました: {}"};
constexpr Msg kFfmpegNotFound{"ffmpeg not found", "ffmpeg が見つかりません"};
constexpr Msg kInvalidResolution{"Invalid waveform resolution", "波形の解像度が不正です"};
constexpr Msg kInvalidSizeLimit{"Invalid waveform file size limit",
                                "波形ファイルのサイズ上限が不正です"};

Result<Answer> ensure_ffmpeg(Call& call) {
  auto& state = call.states().ffmpeg_ready.ready;
  // The flag alone is not enough: a program that worked earlier is run again, so one that has
  // since gone leads back to installation. While the flag is false, the probe is skipped.
  auto ready = state.with([](bool& r) { return r && tool_runs(resolve_ffmpeg_program()); });
  if (!ready) return err(localized(kLockBroken));
  if (*ready) return null_answer();

  auto installed = call.blocking([]() -> Status {
    auto done = ensure_ffmpeg_installed();
    if (!done) return err(localized(kSetupFailed, done.error()));
    // An install that reports success still counts as failed unless the resolved program runs.
    if (!tool_runs(resolve_ffmpeg_program())) return err(localized(kFfmpegNotFound));
    return ok_status();
  });
  if (!installed) return std::move(installed).take_error();
  // Set only after that check, so a failed setup leaves the flag as it was and the next call tries
  // again.
  if (!state.with([](bool& r) { r = true; })) return err(localized(kLockBroken));
  return null_answer();
}

Result<Answer> get_audio_peaks(Call& call) {
  const std::string path = call.args.text("path");
  const std::uint64_t count = call.args.u64("peakCount");
  // Accepts 1 to 8192; 0 or 8193 is refused before ffmpeg starts. The count becomes the length of
  // the answer's array.
  if (count < 1 || count > kMaxPeakCount) return err(localized(kInvalidResolution));
  auto peaks = call.blocking([path, count] { return compute_audio_peaks(path, count); });
  if (!peaks) return std::move(peaks).take_error();
  return Answer(JsonAnswer{peaks_json(*peaks)});
}

Result<Answer> read_waveform_bytes(Call& call) {
  const std::string path = call.args.text("path");
  const std::uint64_t max_bytes = call.args.u64("maxBytes");
  // The limit also bounds memory, since the reader allocates at most one byte more than it.
  if (max_bytes < 1 || max_bytes > kMaxWaveformBytes) return err(localized(kInvalidSizeLimit));
  auto bytes = call.blocking([path, max_bytes] { return read_waveform_file(path, max_bytes); });
  if (!bytes) return std::move(bytes).take_error();
  return Answer(std::move(*bytes));
}

Result<Answer> get_keyframes(Call& call) {
  const std::string path = call.args.text("path");
  auto times = call.blocking([path] { return find_keyframes(path); });
  if (!times) return std::move(times).take_error();
  return json_answer(json(*times));
}

Result<Answer> trim_video(Call& call) {
  const std::string input = call.args.text("input");
  const std::string output = call.args.text("output");
  const double start = call.args.f64("start");
  const double end = call.args.f64("end");
  auto trimmed = call.blocking([=] { return trim_video_file(input, output, start, end); });
  if (!trimmed) return std::move(trimmed).take_error();
  return null_answer();
}

}  // namespace

void register_media_tool_commands(CommandTable& table) {
  table.add("ensure_ffmpeg", ensure_ffmpeg);
  table.add("get_audio_peaks", get_audio_peaks);
  table.add("read_waveform_bytes", read_waveform_bytes);
  table.add("get_keyframes", get_keyframes);
  table.add("trim_video", trim_video);
  // The keys must match the argument names the handlers read.
  table.refuse_nul_paths("get_audio_peaks", {{"path", kAudioFileNotFound}});
  table.refuse_nul_paths("read_waveform_bytes", {{"path", kAudioFileNotFound}});
  table.refuse_nul_paths("get_keyframes", {{"path", kKeyframeVideoNotFound}});
  table.refuse_nul_paths("trim_video",
                         {{"input", kTrimInputNotFound}, {"output", kTrimOutputNotCreated}});
}

}  // namespace mv
