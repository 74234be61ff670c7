// Still-image codecs for thumbnails: format recognition, JPEG/PNG/GIF/WebP decoding into 8-bit
// RGB rows within a memory limit, an area-average downscale and a baseline JPEG encoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mv::media {

enum class ImageFormat { Unknown, Jpeg, Png, Gif, WebP, Bmp, Tiff, Ico, Avif, Heif, Qoi };

// Decoded pixels may need at most this many bytes; larger images are refused from the header.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

// The format named by a file's first bytes (up to 16), Unknown when they name none.
ImageFormat sniff_image_format(const std::uint8_t* head, std::size_t size);
// The format an extension names (lower-case, without the dot).
ImageFormat image_format_from_extension(std::string_view extension);
const char* image_format_name(ImageFormat format);

// Receives a decoded picture top to bottom as 8-bit RGB rows (alpha dropped, not blended).
class RgbRowSink {
 public:
  virtual ~RgbRowSink() = default;
  // Called once before the first row; an error stops the decoding.
  virtual Status begin(std::uint32_t width, std::uint32_t height) = 0;
  virtual void row(const std::uint8_t* rgb) = 0;
};

// Decodes the first still picture of the file (read from its current position). The decoded
// size is checked against the limit before the pixels are allocated.
Status decode_image_rows(std::FILE* file, ImageFormat format, RgbRowSink& sink,
                         std::uint64_t max_decoded_bytes = kMaxDecodedBytes);

struct RgbImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3
};

// The size that fits within max_side x max_side with the same aspect ratio (each side rounded,
// at least 1); the size itself when it already fits.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side);

// Shrinks rows as they arrive by area averaging: each target pixel is the mean of the source
// area its box covers, source pixels cut by the box's edges weighted by the part covered.
class AreaDownscaler : public RgbRowSink {
 public:
  // The target size is chosen from the source size once begin() knows it.
  explicit AreaDownscaler(std::uint32_t max_side) : max_side_(max_side) {}
  Status begin(std::uint32_t width, std::uint32_t height) override;
  void row(const std::uint8_t* rgb) override;
  // The shrunk picture; call after the last row.
  RgbImage finish();

 private:
  void flush_row();

  std::uint32_t max_side_;
  std::uint32_t src_w_ = 0, src_h_ = 0, dst_w_ = 0, dst_h_ = 0;
  std::uint32_t src_y_ = 0, dst_y_ = 0;
  bool copy_ = false;
  // Horizontal spans: for target column x, source columns [first, last] with weights.
  std::vector<std::uint32_t> span_first_;
  std::vector<std::vector<float>> span_weights_;
  std::vector<float> hrow_;    // one source row reduced horizontally
  std::vector<double> accum_;  // the target row being summed
  RgbImage out_;
};

// Decodes the whole file as the format its name's extension names, where these decoders read
// that format (JPEG, PNG, GIF, WebP): a writer's output is checked before it replaces anything.
// A file of another format passes unread.
Status check_image_decodes(const std::string& path);

// Encodes RGB pixels as a baseline JPEG of the given quality (1..100) into an open file.
Status encode_jpeg(const RgbImage& image, int quality, std::FILE* file);

}  // namespace mv::media
