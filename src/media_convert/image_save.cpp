/*
 * Converts one picture to JPEG, PNG, WebP or AVIF by running ffmpeg, and separately saves
 * ready-made image bytes under a given path. A conversion first checks the kinds and paths, then
 * builds the arguments, runs the tool against a temporary name beside the output, and commits only
 * a result that holds data and passes the decode check. Saving shares the tests for a missing file
 * name and a missing folder. The path header decoder stands apart and answers with none instead of
 * an error. Failures come back as localized messages, and no state is kept here between calls.
 */
#include "media_convert/image_save.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/messages.h"
#include "core/text.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "file_browser/media_kinds.h"
#include "media_convert/image_codec.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"
#include "platform/process.h"
#include "platform/replace_file.h"

namespace mv::media {

namespace fs = std::filesystem;

namespace {

constexpr Msg kSourceNotFound = kSourceImageNotFound;
constexpr Msg kSourceKinds{"Only JPEG / PNG / WebP / AVIF can be converted",
                           "JPEG / PNG / WebP / AVIF のみ変換できます"};
constexpr Msg kUnsupportedFormat{"Unsupported format", "未対応の形式です"};
constexpr Msg kSaveFolderNotFound{"Save folder not found", "保存先フォルダが見つかりません"};
constexpr Msg kSameFile{"The output must be a different file from the input",
                        "出力先は入力と別のファイルにしてください"};
constexpr Msg kConvertNoFfmpeg{"ffmpeg not found", "ffmpeg が見つかりません"};
constexpr Msg kInvalidPath = kInvalidImagePath;
constexpr Msg kConvertStartFailed{"Couldn't start image conversion: {}",
                                  "画像変換を開始できません: {}"};
constexpr Msg kConversionFailed{"Image conversion failed: {}", "画像変換に失敗しました: {}"};
constexpr Msg kNoOutput{"Couldn't create the output file", "出力ファイルを作成できませんでした"};
constexpr Msg kEmptyData{"The image data is empty", "画像データが空です"};
constexpr Msg kSaveFailed = kImageSaveFailed;
constexpr Msg kNoFileName{"Enter a file name before the extension",
                          "拡張子の前にファイル名を入力してください"};

// A path whose folder part is present, not empty and unreadable has no folder to write into.
bool folder_missing(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  // A bare file name has no folder part and is taken relative to the working directory.
  if (folder.empty()) return false;
  std::error_code ec;
  const auto st = fs::status(folder, ec);
  return ec || st.type() == fs::file_type::not_found;
}

// A name with nothing before its extension: ".png", or "..png" when a typed dot replaced the
// suggested name in the save dialog. Either would be a hidden file nobody meant to make.
bool lacks_file_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const auto dot = name.find_last_of('.');
  // "photo" has no extension and "photo." has nothing after the dot, so neither counts as lacking
  // a name. For "dir/..png" the last dot leaves the stem ".", which does.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const std::string_view stem = name.substr(0, dot);
  return stem.empty() || stem == ".";
}

bool is_absent_or_regular(const std::string& path) {
  const auto kind = platform::kind_following_links(path);
  return kind == platform::FileKind::Missing || kind == platform::FileKind::Regular;
}

}  // namespace

// Maps quality onto ffmpeg's inverted 1..31 scale, where lower is better: 100 gives 1, 50 gives 15
// + 1 = 16, and 1 gives 31. The 100.0 keeps the subtraction in floating point, so a q above 100
// goes negative and is clamped instead of wrapping around.
int jpeg_qscale_for(std::uint32_t q) {
  const long v = std::lround(30.0 * (100.0 - q) / 99.0) + 1;
  return static_cast<int>(std::clamp(v, 1l, 31l));
}

// The same inversion onto 0..63: 100 gives 0, 50 gives 31.8 rounded to 32, and 1 gives 63.
int avif_crf_for(std::uint32_t q) {
  const long v = std::lround(63.0 * (100.0 - q) / 99.0);
  return static_cast<int>(std::clamp(v, 0l, 63l));
}

std::vector<std::string> image_conversion_args(const std::string& input_arg,
                                               const std::string& input_ext,
                                               const std::string& output_arg,
                                               const std::string& format, std::uint32_t q) {
  // Without -y ffmpeg asks before it overwrites a file that already exists.
  std::vector<std::string> a = {"-y"};
  // ffmpeg hands a still-image name holding "%" to its image2 reader, which would take "%d" as
  // a numbered sequence: read it as one literal file. Other names keep ffmpeg's choice by
  // content, so a PNG named .jpg still converts.
  if (input_ext != "avif" && input_arg.find('%') != std::string::npos) {
    // ffmpeg applies options to the next file named, so these must come before -i. AVIF is exempt
    // because ffmpeg reads it through its MP4-family demuxer, not image2.
    a.insert(a.end(), {"-f", "image2", "-pattern_type", "none"});
  }
  a.insert(a.end(), {"-i", input_arg});
  if (format == "jpeg") {
    // Chroma is stored at half size in 4:2:0, so odd sides are cut to even ones: 641x481 becomes
    // 640x480.
    a.insert(a.end(), {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuvj420p", "-c:v", "mjpeg",
                       "-q:v", std::to_string(jpeg_qscale_for(q)), "-frames:v", "1"});
  } else if (format == "png") {
    a.insert(a.end(), {"-c:v", "png", "-frames:v", "1"});
  } else if (format == "webp") {
    // libwebp's quality already runs upwards to 100, so q is passed on unmapped.
    a.insert(a.end(), {"-c:v", "libwebp", "-quality", std::to_string(q), "-compression_level", "4",
                       "-frames:v", "1"});
  } else {
    // Any other format name lands here; convert_image_file has narrowed it to "avif" by then.
    a.insert(a.end(), {"-c:v", "libaom-av1", "-still-picture", "1", "-crf",
                       std::to_string(avif_crf_for(q)), "-cpu-used", "6", "-frames:v", "1"});
  }
  // One picture written to exactly this name, never a numbered sequence.
  a.insert(a.end(), {"-update", "1", output_arg});
  return a;
}

// The temporary file is made only after every check on the input, output and tool has passed. The
// input's kind is judged by its extension alone, and sameness of input and output by file
// identity, so a link to the input is refused as well.
Status convert_image_file(const std::string& input, const std::string& output,
                          const std::string& format, std::uint32_t quality) {
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return err(localized(kSourceNotFound));
  const std::string ext = ascii_lower(path_extension(input).value_or(""));
  if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "webp" && ext != "avif") {
    return err(localized(kSourceKinds));
  }
  // "jpg" and "jpeg" become one name here because image_conversion_args knows only "jpeg".
  std::string target = ascii_lower(format);
  if (target == "jpg") target = "jpeg";
  if (target != "jpeg" && target != "png" && target != "webp" && target != "avif") {
    return err(localized(kUnsupportedFormat));
  }
  if (lacks_file_name(output)) return err(localized(kNoFileName));
  if (folder_missing(output)) return err(localized(kSaveFolderNotFound));
  // ffmpeg would wait forever opening a pipe there, or write into a device.
  if (!is_absent_or_regular(output)) return err(localized(kNoOutput));
  // ffmpeg would truncate the input while still reading it.
  if (fs::equivalent(input, output, ec) && !ec) return err(localized(kSameFile));
  const std::string program = resolve_ffmpeg_program();
  if (!tool_runs(program)) return err(localized(kConvertNoFfmpeg));
  // The scale mappings count on this range: 0 becomes 1 and 250 becomes 100.
  const std::uint32_t q = std::clamp<std::uint32_t>(quality, 1, 100);
  // A path that lossy_utf8 would alter is not valid UTF-8; it is refused here rather than passed
  // on in a changed form.
  if (lossy_utf8(input) != input || lossy_utf8(output) != output) {
    return err(localized(kInvalidPath));
  }

  // ffmpeg writes a temporary beside the output, which replaces it only once it decodes.
  auto out = platform::ReplacementFile::create(output);
  if (!out) return err(localized(kConversionFailed, out.error()));
  std::vector<std::string> argv = {program};
  auto args = image_conversion_args(media_path_arg(input), ext, media_path_arg(out->temp_path()),
                                    target, q);
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_captured(argv);
  // Noted before any result is examined, so failed starts and failed runs are reported too.
  note_tool_run(program, run);
  if (!run) return err(localized(kConvertStartFailed, run.error()));
  // ffmpeg's own error text becomes the detail, made valid UTF-8 since it can repeat arbitrary
  // bytes.
  if (!run->status.success()) return err(localized(kConversionFailed, lossy_utf8(run->err)));
  // A zero exit status alone is not taken as proof that a picture was written.
  if (!out->holds_data()) return err(localized(kNoOutput));
  // The check picks its decoder from the name's extension; AVIF is not among the formats it reads.
  if (auto decodes = check_image_decodes(out->temp_path()); !decodes) {
    return err(localized(kConversionFailed, decodes.error()));
  }
  if (auto committed = out->commit(); !committed) {
    return err(localized(kConversionFailed, committed.error()));
  }
  return ok_status();
}

// Works in two passes: the raw header must be plain ASCII, then the decoded bytes are judged as a
// whole. A null pointer stands for an absent header.
std::optional<std::string> decode_save_path_header(const std::string* header) {
  if (!header) return std::nullopt;
  for (unsigned char c : *header) {
    // Names outside ASCII have to arrive percent-encoded, as "%C3%A9" does for one accented
    // letter.
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  std::string decoded;
  const std::string& v = *header;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      decoded.push_back(v[i]);
      continue;
    }
    // Both hex digits must be present: in "a%4" i is 1 and 1 + 2 reaches the size 3, so it is
    // refused. "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= v.size()) return std::nullopt;
    const int hi = hex_digit_value(v[i + 1]), lo = hex_digit_value(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    // The loop's own increment steps over the third character of the escape.
    i += 2;
  }
  // Checked only after decoding, since one UTF-8 character can span several escapes.
  if (lossy_utf8(decoded) != decoded) return std::nullopt;
  // The system would save to the name cut at a NUL.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  // Trimming serves this test only; the path is returned with its spaces intact.
  if (trim_unicode_whitespace(decoded).empty()) return std::nullopt;
  return decoded;
}

// The bytes are written as they come, with no check that they form a picture or match the
// extension.
Status save_image_to_path(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return err(localized(kEmptyData));
  if (lacks_file_name(path)) return err(localized(kNoFileName));
  if (folder_missing(path)) return err(localized(kSaveFolderNotFound));
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto w = platform::replace_file_contents(path, data); !w) {
    return err(localized(kSaveFailed, w.error()));
  }
  return ok_status();
}

}  // namespace mv::media
