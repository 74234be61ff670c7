/*
 * Makes JPEG thumbnails in-process, keeps them in a cache directory per source folder and picks
 * the file that represents a folder. image_thumbnail builds the cache name from the source's path,
 * modification time and size, and on a miss decodes rows straight into the downscaler before the
 * finished file is renamed into place. The folder preview finds the first visible file in one pass
 * and asks image_thumbnail for its picture, falling back to the image itself. A path answered as a
 * picture to show has been granted through the app beforehand.
 */
#include "media_convert/image_thumbs.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/messages.h"
#include "core/text.h"
#include "file_browser/browser.h"
#include "file_browser/media_kinds.h"
#include "file_browser/name_order.h"
#include "media_convert/cache_keys.h"
#include "media_convert/image_codec.h"
#include "platform/c_file.h"
#include "platform/temp_names.h"

namespace mv::media {

namespace fs = std::filesystem;

namespace {

constexpr Msg kImageNotFound = kImageFileNotFound;
constexpr Msg kCannotThumbnail{"This image format can't be thumbnailed",
                               "この画像形式のサムネイルは作れません"};
constexpr Msg kFileInfo{"Couldn't read file information: {}", "ファイル情報を読めません: {}"};
constexpr Msg kCacheDir{"Couldn't get the cache folder: {}",
                        "キャッシュフォルダを取得できません: {}"};
constexpr Msg kCreateCacheDir{"Couldn't create the cache folder: {}",
                              "キャッシュフォルダを作成できません: {}"};
constexpr Msg kOpenImage{"Couldn't open the image: {}", "画像を開けません: {}"};
constexpr Msg kDetectFormat{"Couldn't detect the image format: {}", "画像形式を判定できません: {}"};
constexpr Msg kReadImage{"Couldn't read the image: {}", "画像を読み込めません: {}"};
constexpr Msg kWriteThumb{"Couldn't write the thumbnail: {}", "サムネイルを書き出せません: {}"};

constexpr std::uint32_t kThumbSide = 320;
constexpr int kThumbQuality = 82;

std::string thumbnail_write_error(const std::string& cause) {
  return localized(kWriteThumb, cause);
}

bool thumbnailable_extension(const fs::path& path) {
  auto ext = path_extension(path.string());
  if (!ext) return false;
  const std::string e = ascii_lower(*ext);
  return e == "jpg" || e == "jpeg" || e == "png" || e == "gif" || e == "webp";
}

// Writes the picture to a private temporary name, then renames it over the thumbnail.
Status write_thumbnail(const RgbImage& picture, const fs::path& thumbnail) {
  std::error_code ec;
  fs::create_directories(thumbnail.parent_path(), ec);
  if (ec) return err(localized(kCreateCacheDir, os_error_text(ec.value())));
  // The temporary sits in the thumbnail's own folder because a rename can replace a file in one
  // step only within a file system.
  const fs::path temp =
      platform::unique_temp_path(thumbnail.parent_path(), thumbnail.stem().string(), "tmp", "jpg");
  CFile out(std::fopen(temp.c_str(), "wb"));
  if (!out) return err(thumbnail_write_error(os_error_text(errno)));
  Status written = encode_jpeg(picture, kThumbQuality, out.get());
  // Buffered bytes may fail to reach the disk only now, so a full disk shows up here or at the
  // close and not in the encoder's result.
  if (written && std::fflush(out.get()) != 0) written = err(os_error_text(errno));
  // fclose stands first in the condition so the file is closed even after an earlier error, while
  // that first error is the one kept. release() stops the CFile from closing it a second time.
  if (std::fclose(out.release()) != 0 && written) written = err(os_error_text(errno));
  if (written) {
    fs::rename(temp, thumbnail, ec);
    if (ec) written = err(os_error_text(ec.value()));
  }
  if (!written) {
    // Reusing ec loses nothing: the rename's error text is already in written.
    fs::remove(temp, ec);
    return err(thumbnail_write_error(written.error()));
  }
  return ok_status();
}

}  // namespace

Status make_image_thumbnail(const fs::path& source, const fs::path& thumbnail) {
  CFile in(std::fopen(source.c_str(), "rb"));
  if (!in) return err(localized(kOpenImage, os_error_text(errno)));
  std::uint8_t head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, in.get());
  // A file shorter than 16 bytes is fine, as got carries the real count; only a true read error
  // ends here.
  if (std::ferror(in.get())) return err(localized(kDetectFormat, os_error_text(errno)));
  // The decoder reads from the current position, so the bytes taken for recognition must be given
  // back.
  if (std::fseek(in.get(), 0, SEEK_SET) != 0) {
    return err(localized(kDetectFormat, os_error_text(errno)));
  }
  ImageFormat format = sniff_image_format(head, got);
  if (format == ImageFormat::Unknown) {
    // The extension is consulted only when the first bytes name no format.
    format = image_format_from_extension(ascii_lower(path_extension(source.string()).value_or("")));
  }
  // Receives the rows during decoding, so the full-size picture need not be kept here. finish() is
  // valid only after the last row, hence after the decoder has reported success.
  AreaDownscaler shrink(kThumbSide);
  if (auto decoded = decode_image_rows(in.get(), format, shrink); !decoded) {
    return err(localized(kReadImage, decoded.error()));
  }
  in.reset();
  return write_thumbnail(shrink.finish(), thumbnail);
}

Result<std::string> image_thumbnail(App& app, const std::string& image_path) {
  const fs::path source(image_path);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return err(localized(kImageNotFound));
  if (!thumbnailable_extension(source)) return err(localized(kCannotThumbnail));

  const auto size = fs::file_size(source, ec);
  if (ec) return err(localized(kFileInfo, os_error_text(ec.value())));
  const std::uint64_t modified = modified_millis(source);

  auto cache = app.app_cache_dir();
  if (!cache) return err(localized(kCacheDir, cache.error()));
  const fs::path parent = source.parent_path();
  // A bare file name has no parent, so the image path itself then keys the cache folder.
  const std::string folder_text = parent.empty() ? image_path : parent.string();
  const fs::path folder = fs::path(*cache) / "folder-thumbs" / folder_thumb_key(folder_text);
  fs::create_directories(folder, ec);
  if (ec) return err(localized(kCreateCacheDir, os_error_text(ec.value())));

  // Size and time are part of the key, so an edited picture is looked up under a new name instead
  // of getting its old thumbnail.
  const fs::path thumbnail = folder / (thumbnail_cache_key(image_path, modified, size) + ".jpg");
  if (!is_cached_thumbnail(thumbnail)) {
    // The new file replaces the old by a rename, so a concurrent reader never sees it missing.
    if (auto made = make_image_thumbnail(source, thumbnail); !made) {
      // A failed attempt leaves no unusable file behind (a good one made meanwhile stays).
      if (!is_cached_thumbnail(thumbnail)) fs::remove(thumbnail, ec);
      return std::move(made).take_error();
    }
  }
  // Asked for on a cache hit as well as after a fresh thumbnail.
  if (auto granted = app.allow_asset_file(thumbnail.string()); !granted) {
    return std::move(granted).take_error();
  }
  return lossy_utf8(thumbnail.string());
}

// Keeps the smallest name seen so far instead of collecting and sorting the folder.
Result<nlohmann::ordered_json> get_folder_preview_image(App& app, const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  // A folder that can't be read answers null like one with no suitable file, not an error.
  if (ec) return nlohmann::ordered_json(nullptr);
  std::optional<std::string> best_name;
  fs::path best_path;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error midway ends the scan, but the best file found until then still counts.
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (is_hidden_name(name)) continue;
    const fs::path path = it->path();
    if (!is_browser_file(path)) continue;
    if (!best_name || natural_name_less(name, *best_name)) {
      best_name = name;
      best_path = path;
    }
  }
  if (!best_name) return nlohmann::ordered_json(nullptr);

  nlohmann::ordered_json answer;
  answer["path"] = lossy_utf8(best_path.string());
  answer["name"] = lossy_utf8(*best_name);
  // Stays null for files that are not images, and for an image without a thumbnail whose path is
  // not valid UTF-8.
  answer["image"] = nullptr;
  const auto ext = path_extension(best_path.string());
  // A failed thumbnail is not reported; the original takes its place. For other kinds of file the
  // grant is still requested, but its failure is ignored.
  if (ext && is_image_extension(*ext)) {
    auto thumb = image_thumbnail(app, best_path.string());
    if (thumb) {
      answer["image"] = *thumb;
    } else if (is_valid_utf8(best_path.native())) {
      // The image itself only by a path that names it: replaced bytes could name another file.
      if (auto granted = app.allow_asset_file(best_path.string()); !granted) {
        return std::move(granted).take_error();
      }
      answer["image"] = lossy_utf8(best_path.string());
    }
  } else {
    (void)app.allow_asset_file(best_path.string());
  }
  return answer;
}

}  // namespace mv::media
