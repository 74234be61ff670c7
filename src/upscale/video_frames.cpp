/*
 * Runs the child processes that turn a video into numbered JPEG frames, enlarge them, and encode
 * them back into a video with the source's audio. The steps pass their work along through folders:
 * the extract folder is the engine's input, and the upscaled folder feeds the join. They follow
 * one shape: open a log, build the command line, then hand it to the child supervisor with one
 * callback that reports progress and another that judges the result. Progress for the first two
 * steps comes from counting JPEG files on disk. The frame rate is read separately from ffmpeg's
 * description of the source.
 */
#include "upscale/video_frames.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/path_parts.h"
#include "core/text.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "platform/fs_ops.h"
#include "platform/replace_file.h"
#include "upscale/child_supervision.h"

namespace mv {

namespace {

constexpr Msg kExtracting{"Extracting frames… ({})", "フレームを抽出しています… ({})"};
constexpr Msg kTempFolder{"Couldn't create a temporary folder: {}",
                          "一時フォルダを作成できません: {}"};
constexpr Msg kExtractStart{"Couldn't start frame extraction: {}",
                            "フレーム抽出を開始できません: {}"};
constexpr Msg kNoFrames{"Couldn't extract frames", "フレームを抽出できませんでした"};
constexpr Msg kUpscaling{"Upscaling… ({}/{})", "超解像処理中… ({}/{})"};
constexpr Msg kOutputFolder{"Couldn't create the output folder: {}",
                            "出力フォルダを作成できません: {}"};
constexpr Msg kUpscaleStart{"Couldn't start upscaling: {}", "高画質化を開始できません: {}"};
constexpr Msg kEmptyResult{"The upscaling result is empty", "超解像結果が空です"};
constexpr Msg kJoining{"Joining video…", "動画を結合しています…"};
constexpr Msg kJoinStart{"Couldn't start joining: {}", "結合を開始できません: {}"};
constexpr Msg kNoFrameOutput{"Couldn't create the output file",
                             "出力ファイルを作成できませんでした"};
constexpr Msg kSaveVideo{"Couldn't save the video: {}", "動画を保存できません: {}"};

constexpr double kDefaultFps = 30;

// A piece "<number> fps" read as its number when finite and above 0.
std::optional<double> fps_piece(std::string_view piece) {
  // The piece arrives with the space that followed the comma; trimming leaves "23.98 fps", and
  // cutting the suffix leaves "23.98".
  std::string text = trim_unicode_whitespace(piece);
  constexpr std::string_view suffix = " fps";
  if (text.size() < suffix.size() ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix.data(), suffix.size()) != 0) {
    return std::nullopt;
  }
  text = trim_unicode_whitespace(std::string_view(text).substr(0, text.size() - suffix.size()));
  std::string_view digits = text;
  // std::from_chars doesn't accept a leading plus sign, so it is dropped first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must use up the whole text: "25x" stops at the "x" and is refused, not read as 25.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // std::from_chars also reads "inf" and "nan", which would be useless as a frame rate.
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// ffmpeg reads "%%" in a frame pattern as one literal percent sign.
std::string double_percent_signs(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

UpscaleProgressPayload step_event(const char* phase, std::string message, double percent) {
  return {phase, std::move(message), percent, false, std::nullopt};
}

void emit_step(App& app, const UpscaleProgressPayload& payload) {
  (void)emit_upscale_progress(app, UPSCALE_PROGRESS_EVENT, payload);
}

}  // namespace

// Lines without "Video:" are skipped and the others are split at commas. From "Stream #0:0: Video:
// h264, yuv420p, 640x360, 25 fps, 25 tbr", the first three pieces fail the suffix test and the
// fourth gives 25. A video line without a usable rate doesn't end the search; the next one is
// tried.
double fps_from_stream_description(std::string_view description) {
  std::size_t start = 0;
  // The last line needs no newline: its end becomes the text's size, and start then moves one past
  // that, which ends the loop. The inner loop over the commas ends the same way.
  while (start <= description.size()) {
    auto end = description.find('\n', start);
    if (end == std::string_view::npos) end = description.size();
    std::string_view line = description.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (line.find("Video:") == std::string_view::npos) continue;
    std::size_t from = 0;
    while (from <= line.size()) {
      auto comma = line.find(',', from);
      if (comma == std::string_view::npos) comma = line.size();
      if (auto fps = fps_piece(line.substr(from, comma - from))) return *fps;
      from = comma + 1;
    }
  }
  return kDefaultFps;
}

double probe_video_fps(const std::string& source) {
  // No output is named: ffmpeg prints the description and ends; its status says nothing here.
  auto ran = run_tool(resolve_ffmpeg_program(), {"-hide_banner", "-i", media_path_arg(source)});
  if (!ran) return kDefaultFps;
  // ffmpeg prints the description to stderr, and its bytes may not be valid UTF-8, as with old
  // metadata tags, hence the lossy conversion.
  return fps_from_stream_description(lossy_utf8(ran->err));
}

// Only the folder goes through the doubling: "/a/50%" with the default name gives
// "/a/50%%/%08d.jpg". Doubling after the join would also turn the placeholder into literal text.
std::string frame_pattern(const std::string& folder, std::string_view name) {
  return join_name(double_percent_signs(absolute_path(folder)), name);
}

UpscaleProgressPayload extraction_progress(std::uint64_t frames, bool english) {
  // The total isn't known yet, so the bar moves one percent per frame and then waits: 0 frames
  // give 5, 10 give 15, and 30 or more give 35, where the upscaling step takes over.
  const double percent = static_cast<double>(std::min<std::uint64_t>(frames, 30)) + 5;
  return step_event("extract", format_message(english, kExtracting, frames), percent);
}

// This step covers 35 to 85 percent: 30 of 120 frames give 35 + 50 × 30 / 120 = 47.5. A total of 0
// stays at 35, which avoids the division.
UpscaleProgressPayload frame_upscale_progress(std::uint64_t done, std::uint64_t total,
                                              bool english) {
  // No cap: an engine that writes more files than there were frames goes past 85.
  const double percent =
      total == 0 ? 35 : 35 + 50 * static_cast<double>(done) / static_cast<double>(total);
  return step_event("upscale", format_message(english, kUpscaling, done, total), percent);
}

UpscaleProgressPayload join_progress(double percent, bool english) {
  return step_event("mux", format_message(english, kJoining), percent);
}

Result<std::uint64_t> extract_video_frames(App& app, UpscaleJobState& state,
                                           const std::string& source,
                                           const std::string& extract_folder) {
  if (auto made = platform::make_folders(extract_folder); !made) {
    return err(localized(kTempFolder, made.error()));
  }
  const std::string log_path = join_name(extract_folder, "extract.log");
  if (auto opened = open_process_log(log_path); !opened) return std::move(opened).take_error();

  platform::SpawnOptions command;
  // "passthrough" keeps ffmpeg from repeating or dropping frames to even out their timing, and
  // "-qscale:v 2" asks for high JPEG quality. "-y" keeps ffmpeg from stopping to ask about a file
  // that already exists.
  command.argv = {resolve_ffmpeg_program(),
                  "-hide_banner",
                  "-loglevel",
                  "error",
                  "-y",
                  "-i",
                  media_path_arg(source),
                  "-qscale:v",
                  "2",
                  "-fps_mode",
                  "passthrough",
                  frame_pattern(extract_folder)};
  return run_supervised_child(
      state, std::move(command), log_path, kExtractStart,
      [&] { emit_step(app, extraction_progress(count_jpg_files(extract_folder))); },
      [&]() -> Result<std::uint64_t> {
        const std::uint64_t frames = count_jpg_files(extract_folder);
        // A run that leaves no frames is an error here, so on success the count handed to the
        // upscaling step is at least 1.
        if (frames == 0) return err(localized(kNoFrames));
        return frames;
      });
}

Status upscale_video_frames(App& app, UpscaleJobState& state, const VideoFramesRun& run) {
  if (auto made = platform::make_folders(run.upscaled_folder); !made) {
    return err(localized(kOutputFolder, made.error()));
  }
  // The child runs in the engine's own folder, so relative paths would be looked up from there;
  // the program, input and output paths are made absolute first.
  const std::string engine = absolute_path(run.engine);
  const std::string engine_folder = path_parent(engine).value_or(".");
  const std::string log_path = join_name(run.upscaled_folder, "upscale.log");
  if (auto opened = open_process_log(log_path); !opened) return opened;

  platform::SpawnOptions command;
  command.argv = {engine,
                  "-i",
                  absolute_path(run.extract_folder),
                  "-o",
                  absolute_path(run.upscaled_folder),
                  "-n",
                  run.engine_model,
                  "-s",
                  std::to_string(run.scale),
                  "-t",
                  "200",
                  "-g",
                  "0",
                  "-f",
                  "jpg",
                  "-m",
                  join_name(engine_folder, "models")};
  // An empty parent is replaced by ".", because an empty string doesn't name a folder to run in.
  command.cwd = engine_folder.empty() ? "." : engine_folder;
  return run_supervised_child(
      state, std::move(command), log_path, kUpscaleStart,
      [&] {
        emit_step(app, frame_upscale_progress(count_jpg_files(run.upscaled_folder), run.total));
      },
      [&]() -> Status {
        // The check asks for at least one JPEG, not for as many as were extracted.
        if (count_jpg_files(run.upscaled_folder) == 0) return err(localized(kEmptyResult));
        return ok_status();
      });
}

// Input 0 is the frames and input 1 the source, so the order of the two "-i" options must match
// the "-map" numbers. The "?" in "1:a?" lets a source without audio through. A rate of 29.97 is
// written as "29.970", and "-framerate" must stand before the first "-i" to apply to the frames.
// "-shortest" ends the output with the shorter of picture and sound.
std::vector<std::string> join_arguments(const std::string& source,
                                        const std::string& upscaled_folder,
                                        const std::string& output, double fps) {
  return {"-hide_banner", "-loglevel",
          "error",        "-y",
          "-framerate",   fmt::format("{:.3f}", fps),
          "-i",           frame_pattern(upscaled_folder),
          "-i",           media_path_arg(source),
          "-map",         "0:v:0",
          "-map",         "1:a?",
          "-c:v",         "libx264",
          "-pix_fmt",     "yuv420p",
          "-crf",         "18",
          "-c:a",         "copy",
          "-shortest",    media_path_arg(output)};
}

Status join_upscaled_frames(App& app, UpscaleJobState& state, const std::string& source,
                            const std::string& upscaled_folder, const std::string& output,
                            double fps) {
  // The join isn't measured: 90 is sent before the child starts, and the progress callback then
  // repeats 95.
  emit_step(app, join_progress(90));
  const std::string log_path = join_name(upscaled_folder, "mux.log");
  if (auto opened = open_process_log(log_path); !opened) return opened;

  // The video goes to a temporary beside the output, which replaces it only once complete: a
  // cancel, failure or quit during the join leaves the old file.
  auto out = platform::ReplacementFile::create(absolute_path(output));
  if (!out) return err(localized(kSaveVideo, out.error()));
  platform::SpawnOptions command;
  // ffmpeg writes to the temporary path, so its "-y" can't touch the user's existing file.
  command.argv = join_arguments(source, upscaled_folder, out->temp_path(), fps);
  // join_arguments leaves the program out, so it is put in front here as argv's first element.
  command.argv.insert(command.argv.begin(), resolve_ffmpeg_program());
  return run_supervised_child(
      state, std::move(command), log_path, kJoinStart, [&] { emit_step(app, join_progress(95)); },
      [&]() -> Status {
        // This must come before the commit, which would otherwise put an empty temporary in place
        // of the old output.
        if (!out->holds_data()) return err(localized(kNoFrameOutput));
        if (auto committed = out->commit(); !committed) {
          return err(localized(kSaveVideo, committed.error()));
        }
        return ok_status();
      });
}

}  // namespace mv
