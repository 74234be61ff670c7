/*
 * Turns a video path into the path of a small cached JPEG and starts the ffmpeg conversion only
 * when no usable picture is cached. A request checks the path, builds a cache key from path,
 * modification time and size, and on a miss has the picture written under a temporary name and
 * renamed into place. The generator works through alternative argument sets until one leaves a
 * usable file. Cached and fresh pictures alike go through the app's asset permission before their
 * path is returned.
 */
#include "media_convert/video_thumbs.h"

#include "core/messages.h"
#include "core/text.h"
#include "ffmpeg/ffmpeg_installer.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "file_browser/media_kinds.h"
#include "media_convert/cache_keys.h"
#include "platform/process.h"
#include "platform/temp_names.h"

namespace mv::media {

namespace fs = std::filesystem;

namespace {

constexpr Msg kVideoNotFound = kThumbnailVideoNotFound;
constexpr Msg kNotVideo{"Not a video file", "動画ファイルではありません"};
constexpr Msg kVideoThumbFileInfo{"Couldn't read file information: {}",
                                  "ファイル情報を読めません: {}"};
constexpr Msg kVideoThumbCacheDir{"Couldn't get the cache folder: {}",
                                  "キャッシュフォルダを取得できません: {}"};
constexpr Msg kVideoThumbCreateCacheDir{"Couldn't create the cache folder: {}",
                                        "キャッシュフォルダを作成できません: {}"};
constexpr Msg kThumbSetupFailed{"Couldn't set up FFmpeg: {}", "FFmpeg の準備に失敗しました: {}"};
constexpr Msg kNoFfmpeg{"ffmpeg not found", "ffmpeg が見つかりません"};
constexpr Msg kNotCreated{"Couldn't create the thumbnail", "サムネイルを作成できませんでした"};
constexpr Msg kGenerateFailed{"Couldn't generate the thumbnail: {}",
                              "サムネイル生成に失敗しました: {}"};
constexpr Msg kEmpty{"The thumbnail file is empty", "サムネイルファイルが空です"};

}  // namespace

std::vector<std::vector<std::string>> thumbnail_argument_sets(const std::string& in,
                                                              const std::string& out) {
  const std::string scale = "scale=160:-2:flags=fast_bilinear";
  // The position of -ss matters: after -i, ffmpeg decodes and drops everything before 0.5 s;
  // before -i, it seeks in the input to 1 s. A clip shorter than the offset yields no frame, so
  // the later sets don't seek. Height -2 keeps the aspect ratio but rounds to an even number,
  // while the last set's -1 doesn't: 1280x714 becomes 160x90 with the first and 160x89 with the
  // second.
  std::vector<std::vector<std::string>> middles = {
      {"-i", in, "-ss", "0.5", "-map", "0:v:0", "-an", "-frames:v", "1", "-vf", scale},
      {"-ss", "1", "-i", in, "-map", "0:v:0", "-an", "-frames:v", "1", "-vf", scale},
      {"-i", in, "-map", "0:v:0", "-an", "-frames:v", "1", "-vf", scale},
      {"-i", in, "-map", "0:v:0", "-an", "-vf", "thumbnail," + scale, "-frames:v", "1"},
      {"-i", in, "-an", "-frames:v", "1", "-vf", "scale=160:-1"},
  };
  std::vector<std::vector<std::string>> sets;
  for (auto& middle : middles) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), middle.begin(), middle.end());
    // The output path must come last, since ffmpeg applies options to the file named after them;
    // -q:v placed behind it would not reach the JPEG.
    args.insert(args.end(), {"-q:v", "5", out});
    sets.push_back(std::move(args));
  }
  return sets;
}

// Returns at the first set that works. Each failed try overwrites `pending`, so after the last set
// the caller gets the final failure, and no file stays at `thumbnail`. When ffmpeg doesn't run at
// all, the file there is not touched.
Status generate_video_thumbnail(const fs::path& source, const fs::path& thumbnail) {
  const std::string program = resolve_ffmpeg_program();
  if (!tool_runs(program)) return err(localized(kNoFfmpeg));
  std::string pending = localized(kNotCreated);
  std::error_code ec;
  for (auto& args : thumbnail_argument_sets(media_path_arg(source.string()),
                                            media_path_arg(thumbnail.string()))) {
    // Clears what an earlier try left, so the check after the run judges this run's output alone.
    fs::remove(thumbnail, ec);
    args.insert(args.begin(), program);
    auto run = platform::run_captured(args);
    note_tool_run(program, run);
    if (!run) {
      pending = localized(kGenerateFailed, run.error());
      continue;
    }
    if (!run->status.success()) {
      // With -loglevel error, stderr holds little but the reason for the failure, so it serves as
      // the message; a silent failure gets the general text.
      const std::string text = trim_unicode_whitespace(lossy_utf8(run->err));
      pending = text.empty() ? localized(kNotCreated) : text;
      continue;
    }
    // A zero exit status is not enough: ffmpeg can succeed without writing a frame, for instance
    // when the seek goes past the end.
    if (is_cached_thumbnail(thumbnail)) return ok_status();
    pending = localized(kEmpty);
  }
  fs::remove(thumbnail, ec);
  return err(pending);
}

// Cheap refusals come first: a missing file or a non-video extension is answered before the cache
// folder is created or ffmpeg is looked for. The extension alone decides what counts as a video;
// the contents are not read here.
Result<std::string> get_video_thumbnail(App& app, const std::string& path) {
  const fs::path source(path);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return err(localized(kVideoNotFound));
  auto ext = path_extension(source.string());
  if (!ext || !is_video_extension(*ext)) return err(localized(kNotVideo));

  const auto size = fs::file_size(source, ec);
  if (ec) return err(localized(kVideoThumbFileInfo, os_error_text(ec.value())));
  const std::uint64_t modified = modified_millis(source);

  auto cache = app.app_cache_dir();
  if (!cache) return err(localized(kVideoThumbCacheDir, cache.error()));
  const fs::path folder = fs::path(*cache) / "video-thumbs";
  fs::create_directories(folder, ec);
  if (ec) return err(localized(kVideoThumbCreateCacheDir, os_error_text(ec.value())));

  const std::string key = thumbnail_cache_key(path, modified, size);
  const fs::path thumbnail = folder / (key + ".jpg");
  if (!is_cached_thumbnail(thumbnail)) {
    // Installs only on a cache miss, so cached pictures are served without ffmpeg.
    // generate_video_thumbnail resolves the program again, after any install done here.
    if (!tool_runs(resolve_ffmpeg_program())) {
      if (auto installed = ensure_ffmpeg_installed(); !installed) {
        return err(localized(kThumbSetupFailed, installed.error()));
      }
    }
    // ffmpeg writes a private name that is renamed into place, so a request for the same
    // video at the same moment never sees a partial or deleted file.
    const fs::path temp = platform::unique_temp_path(folder, key, "tmp", "jpg");
    if (auto made = generate_video_thumbnail(source, temp); !made) {
      // A failed attempt leaves no unusable file behind (a good one made meanwhile stays).
      if (!is_cached_thumbnail(thumbnail)) fs::remove(thumbnail, ec);
      return std::move(made).take_error();
    }
    // Both names are in the same folder, so the rename stays on one file system and replaces a
    // picture that another request finished meanwhile.
    fs::rename(temp, thumbnail, ec);
    if (ec) {
      fs::remove(temp, ec);
      return err(localized(kGenerateFailed, os_error_text(ec.value())));
    }
  }
  if (auto granted = app.allow_asset_file(thumbnail.string()); !granted) {
    return std::move(granted).take_error();
  }
  return lossy_utf8(thumbnail.string());
}

}  // namespace mv::media
