// Image conversion through ffmpeg and saving of image bytes the page has encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/result.h"

namespace mv::media {

// The answers for an unusable input, output or save path.
inline constexpr Msg kSourceImageNotFound{"Source image not found", "変換元の画像が見つかりません"};
inline constexpr Msg kInvalidImagePath = kInvalidPath;
inline constexpr Msg kImageSaveFailed{"Couldn't save the image: {}",
                                      "画像の保存に失敗しました: {}"};

// The quality mappings of the conversion targets (q already clamped to 1..100).
int jpeg_qscale_for(std::uint32_t q);
int avif_crf_for(std::uint32_t q);

// The ffmpeg arguments after the program for one conversion (paths already in ffmpeg's form).
std::vector<std::string> image_conversion_args(const std::string& input_arg,
                                               const std::string& input_ext,
                                               const std::string& output_arg,
                                               const std::string& format, std::uint32_t q);

Status convert_image_file(const std::string& input, const std::string& output,
                          const std::string& format, std::uint32_t quality);

// Percent-decodes the "X-Path" header; none when it is missing, malformed or blank.
std::optional<std::string> decode_save_path_header(const std::string* header);

Status save_image_to_path(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace mv::media
