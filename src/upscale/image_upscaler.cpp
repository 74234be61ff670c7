/*
 * Takes one image through the external engine and puts the result in place only once it has proved
 * readable. prepare_upscale_input passes on formats the engine gets directly and has ffmpeg
 * convert the others to PNG. run_image_upscaler then starts the engine with a log file, and that
 * log is the only source of progress: it is reread, its last percentage is taken and scaled into
 * the job's overall range. The engine writes to a temporary, which is decoded and then committed
 * over the output. Paths are made absolute first, because the engine runs in its own folder.
 */
#include "upscale/image_upscaler.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <vector>

#include "core/app.h"
#include "core/messages.h"
#include "core/path_parts.h"
#include "core/text.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "media_convert/image_codec.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"
#include "platform/managed_states.h"
#include "platform/replace_file.h"
#include "upscale/child_supervision.h"
#include "upscale/upscale_commands.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

constexpr Msg kSaveFolder{"Couldn't create the save folder: {}",
                          "保存先フォルダを作成できません: {}"};
constexpr Msg kCannotStartUpscaler{"Couldn't start AI image upscaling: {}",
                                   "画像のAI拡大を開始できません: {}"};
constexpr Msg kResultMissing{"The AI upscaling result file is missing",
                             "AI拡大の結果ファイルがありません"};
constexpr Msg kSaveResult{"Couldn't save the upscaled image: {}",
                          "拡大した画像を保存できません: {}"};
constexpr Msg kUpscalingImage{"Upscaling with AI…", "AIで拡大しています…"};
constexpr Msg kUpscalerTempFolder{"Couldn't create a temporary folder: {}",
                                  "一時フォルダを作成できません: {}"};
constexpr Msg kPrepareStart{"Couldn't start image preparation: {}",
                            "画像の前処理を開始できません: {}"};
constexpr Msg kPrepareFailed{"Image preparation failed: {}", "画像の前処理に失敗しました: {}"};

// The last component ("." components skipped, trailing "/" ignored); none for ".." or none.
std::optional<std::string_view> file_name_of(std::string_view path) {
  // Keeps the latest component that counts: "/a/b/./" gives "b", while "a/.." gives none. At the
  // last component `slash` becomes the path's size, so `i` passes the end and the loop stops.
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const auto part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") last = part;
    i = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// Lower-casing lets "PHOTO.JPG" and "photo.jpg" take the same branch in the callers, which compare
// with lower-case names only.
std::optional<std::string> lower_extension(const std::string& path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  auto ext = name_extension(*name);
  if (!ext) return std::nullopt;
  return ascii_lower(*ext);
}

std::optional<double> parse_percent_line(std::string_view line) {
  // Trimmed again after the "%" signs are gone, so " 40 % " reads as 40.
  std::string text = trim_unicode_whitespace(line);
  while (!text.empty() && text.back() == '%') text.pop_back();
  text = trim_unicode_whitespace(text);
  std::string_view digits = text;
  // std::from_chars accepts no leading plus sign, so one is taken off here.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be a number: "12.50" passes, but "12.50 done" or "12,5" leaves
  // characters over and is refused, which keeps ordinary log lines from passing as progress.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Written as a negated range test so that NaN, which from_chars can produce and which fails
  // every comparison, is refused too.
  if (!(value >= 0 && value <= 100)) return std::nullopt;
  return value;
}

void emit_upscale_percent(App& app, const std::string& log_path) {
  std::optional<double> value;
  // The whole log is read on each call, up to 256 MiB. A log that can't be read or is larger
  // leaves `value` empty, and the event then shows the fixed percentage for an unknown state.
  if (auto read = platform::read_file_limited(log_path, 256ull << 20); read && !read->too_large) {
    value = log_progress_value(lossy_utf8(read->bytes));
  }
  (void)emit_upscale_progress(
      app, IMAGE_UPSCALE_PROGRESS_EVENT,
      UpscaleProgressPayload{
          "upscale", localized(kUpscalingImage), upscale_percent(value), false, {}});
}

}  // namespace

std::string upscale_output_format(const std::string& output) {
  const auto ext = lower_extension(output);
  if (ext && (*ext == "jpg" || *ext == "jpeg")) return "jpg";
  if (ext && *ext == "webp") return "webp";
  return "png";
}

// The stem ends at the last dot, so "/out/cat.v2.png" gives "/out/cat.v2.upscale.log". A name
// whose only dot comes first, such as ".cat", is kept whole, and a stem that isn't valid UTF-8
// falls back to "image".
std::string upscale_log_path(const std::string& output) {
  std::string stem = "image";
  if (auto name = file_name_of(output)) {
    const auto dot = name->rfind('.');
    const std::string_view s =
        (dot == std::string_view::npos || dot == 0) ? *name : name->substr(0, dot);
    if (is_valid_utf8(s)) stem = std::string(s);
  }
  return join_name(path_parent(output).value_or(""), stem + ".upscale.log");
}

std::optional<double> log_progress_value(std::string_view log_text) {
  std::optional<double> value;
  std::size_t start = 0;
  while (start <= log_text.size()) {
    auto end = log_text.find('\n', start);
    if (end == std::string_view::npos) end = log_text.size();
    // A line that isn't a percentage leaves the earlier value standing: "10%", "55.5%", "done"
    // gives 55.5. The empty piece after a final newline is harmless for the same reason.
    if (auto v = parse_percent_line(log_text.substr(start, end - start))) value = v;
    start = end + 1;
  }
  return value;
}

double upscale_percent(std::optional<double> value) {
  // Maps the engine's 0, 50 and 100 to 10, 52.5 and 95, leaving room below for the preparation
  // steps and above for the final event's 100. The limits in the next line matter only for values
  // outside 0 to 100, which the log parser doesn't return.
  const double percent = value ? *value * 0.85 + 10 : 27;
  return std::min(95.0, std::max(10.0, percent));
}

Result<std::string> prepare_upscale_input(const std::string& input, const std::string& job_folder) {
  const auto ext = lower_extension(input);
  // Decided by the extension alone, without opening the file. The path returned here is the user's
  // own file, so callers must not treat the result as a temporary to delete.
  if (ext && (*ext == "jpg" || *ext == "jpeg" || *ext == "png" || *ext == "webp")) return input;

  // Made here as well because the job ignores a failure of its own attempt; this is where such a
  // failure gets reported.
  if (auto made = platform::make_folders(job_folder); !made) {
    return err(localized(kUpscalerTempFolder, made.error()));
  }
  const std::string target = join_name(job_folder, "input.png");
  auto convert = [&](bool single_file_reader) {
    // The log level keeps stderr down to errors, as that text ends up in the failure message. "-y"
    // lets the second attempt overwrite a file left by the first.
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y"};
    if (single_file_reader) args.insert(args.end(), {"-f", "image2", "-pattern_type", "none"});
    // "-frames:v 1" stops after the first frame, and "-update 1" has the image writer use the
    // target as a single file name and not as a numbered sequence.
    args.insert(args.end(), {"-i", media_path_arg(input), "-frames:v", "1", "-update", "1",
                             media_path_arg(target)});
    return run_tool(resolve_ffmpeg_program(), args);
  };
  // ffmpeg's still-image reader takes a "%d" in a path for a frame number. Told to read one
  // file it reads the name as it is, but that reader knows only some formats (and ffmpeg
  // refuses the option for any other), so the other formats are read as usual.
  Result<platform::CapturedRun> ran = err("");
  // `ran` starts as an error, so a path without "%" goes straight to the ordinary reading below.
  // With one, the ordinary reading is the fallback if the first attempt didn't start, failed or
  // left no file.
  if (media_path_arg(input).find('%') != std::string::npos) ran = convert(true);
  if (!ran || !ran->status.success() || !is_regular_file(target)) ran = convert(false);
  if (!ran) return err(localized(kPrepareStart, ran.error()));
  // A zero exit status isn't enough; the file must be there too, or the engine would be handed a
  // path to nothing.
  if (ran->status.success() && is_regular_file(target)) return target;
  return err(localized(kPrepareFailed, lossy_utf8(ran->err)));
}

Status make_save_folder(const std::string& output) {
  // Made absolute first so that a bare "out.png" has a parent to create, namely the current
  // folder.
  if (auto folder = path_parent(absolute_path(output)); folder && !folder->empty()) {
    if (auto made = platform::make_folders(*folder); !made) {
      return err(localized(kSaveFolder, made.error()));
    }
  }
  return ok_status();
}

Status check_save_folder(const std::string& output) {
  // The folder has to exist before writing in it can be tried, hence this order.
  if (auto made = make_save_folder(output); !made) return made;
  const auto folder = path_parent(absolute_path(output));
  if (auto writable = platform::check_folder_writable(folder.value_or(".")); !writable) {
    return err(localized(kSaveFolder, writable.error()));
  }
  return ok_status();
}

Status run_image_upscaler(App& app, UpscaleJobState& state, const ImageUpscaleRun& run) {
  // The child's working folder is the engine's, so a relative output, input or engine path would
  // be resolved there and not where the caller meant.
  const std::string output = absolute_path(run.output);
  if (auto made = make_save_folder(output); !made) return made;
  const std::string engine = absolute_path(run.engine);
  const std::string engine_folder = path_parent(engine).value_or(".");
  const std::string models = join_name(path_parent(engine).value_or(engine), "models");
  const std::string log_path = upscale_log_path(output);
  // Opened before the engine starts, so a log that can't be opened ends the run with nothing
  // launched.
  if (auto opened = open_process_log(log_path); !opened) return opened;
  // The engine writes a temporary beside the output, which replaces it only once it decodes.
  auto out = platform::ReplacementFile::create(output);
  if (!out) return err(localized(kSaveResult, out.error()));

  platform::SpawnOptions command;
  // The format is passed explicitly and taken from the final output's name, since the path given
  // after "-o" is the temporary's.
  command.argv = {engine,
                  "-i",
                  absolute_path(run.input),
                  "-o",
                  out->temp_path(),
                  "-n",
                  run.engine_model,
                  "-s",
                  std::to_string(run.scale),
                  "-t",
                  "200",
                  "-g",
                  "0",
                  "-f",
                  upscale_output_format(output),
                  "-m",
                  models};
  command.cwd = engine_folder.empty() ? "." : engine_folder;
  // Both callbacks refer to locals of this function, such as the log path and the replacement
  // file, so they must not be kept beyond this call. The first reports progress from the log, the
  // second judges the result.
  return run_supervised_child(
      state, std::move(command), log_path, kCannotStartUpscaler,
      [&app, &log_path] { emit_upscale_percent(app, log_path); },
      [&]() -> Status {
        // Tested ahead of decoding, so an engine that wrote nothing gets the "missing" message and
        // not a decoder error.
        if (!out->holds_data()) return err(localized(kResultMissing));
        // A cut-off or damaged image stops here, before the commit, and an existing output file
        // stays as it was.
        if (auto decodes = media::check_image_decodes(out->temp_path()); !decodes) {
          return err(localized(kSaveResult, decodes.error()));
        }
        // The log is removed only after this succeeds; the failure returns above leave it beside
        // the output, where it can still be read.
        if (auto committed = out->commit(); !committed) {
          return err(localized(kSaveResult, committed.error()));
        }
        (void)platform::remove_file(log_path);
        return ok_status();
      });
}

}  // namespace mv
