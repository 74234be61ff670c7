/*
 * Decodes JPEG, PNG, GIF and WebP files to 8-bit RGB rows, shrinks rows by area averaging, and
 * writes RGB images as JPEG. decode_image_rows picks the decoder; each one weighs the declared
 * size against the byte limit, calls the sink's begin, then passes rows from top to bottom. A JPEG
 * or PNG failure can therefore follow rows already delivered. AreaDownscaler takes the same
 * sequence of begin and rows, after which finish hands over the picture. libjpeg and libpng report
 * errors by longjmp, so the state of those runs lives in heap structs owned by the calling
 * function.
 */
#include "media_convert/image_codec.h"

// clang-format off
#include <csetjmp>
#include <jpeglib.h>
// clang-format on
#include <fmt/format.h>
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/messages.h"
#include "core/text.h"
#include "file_browser/media_kinds.h"
#include "platform/c_file.h"
#include "platform/file_io.h"

namespace mv::media {

namespace {

// The length test comes first, so a head too short for the magic simply doesn't match: "WEBP" at
// offset 8 needs 12 bytes. The explicit n lets a magic contain zero bytes.
bool starts_with(const std::uint8_t* head, std::size_t size, std::size_t at, const char* magic,
                 std::size_t n) {
  return size >= at + n && std::memcmp(head + at, magic, n) == 0;
}

Error too_large(std::uint64_t width, std::uint64_t height, std::uint64_t need,
                std::uint64_t limit) {
  return err(fmt::format("the image ({}x{}) would need {} bytes decoded, more than the limit of {}",
                         width, height, need, limit));
}

// A zeroed buffer whose pages the system commits as they are first written: a picture cut
// short costs the rows that arrived, not the size its header declared.
class LazyBuffer {
 public:
  // False when the memory can't be had.
  bool allocate(std::size_t size) {
    // calloc may answer null for a size of zero, which would read as a lack of memory, so at least
    // one byte is requested.
    data_.reset(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(size, 1), 1)));
    return data_ != nullptr;
  }
  std::uint8_t* data() const { return data_.get(); }

 private:
  // Memory from calloc has to go back through free; the default deleter of unique_ptr would use
  // delete.
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
};

Status out_of_memory() {
  return err("not enough memory to decode the image");
}

// Checks the decoded size from the header, before any pixel buffer exists.
Status check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                          std::uint64_t limit) {
  if (width == 0 || height == 0) return err("the image has no pixels");
  // Both factors fit in 32 bits, so the product of three small numbers cannot overflow 64 bits
  // before the comparison; guard anyway for wide pixels.
  const std::uint64_t pixels = width * height;
  // Dividing the limit avoids a second multiplication before the test. With a limit of 100 and 3
  // bytes a pixel, 33 pixels pass (99 bytes) and 34 are refused. bytes_per_pixel must not be zero.
  if (pixels > limit / bytes_per_pixel) {
    return too_large(width, height, pixels * bytes_per_pixel, limit);
  }
  return ok_status();
}

// ---- JPEG ----

struct JpegError {
  // Has to stay the first member: jpeg_fail gets a pointer to this field and casts it to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit doesn't return. The message is formatted first, since the
// setjmp branch of the running decode or encode turns it into the status.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Drops libjpeg's warnings, which would otherwise go to stderr. A file that ends early is only a
// warning to libjpeg's stdio source, so such a picture can still decode successfully, with filler
// for the part that is absent.
void jpeg_quiet(j_common_ptr) {}

// A progressive or multi-scan image is decoded into a coefficient array for the whole image
// (a block of 64 coefficients per 8x8 pixels of each component, rounded up to whole units)
// before its first row comes out: checked from the header, before that array exists. Answers
// the array's size (0 for a single scan).
Result<std::uint64_t> check_coefficient_size(jpeg_decompress_struct& cinfo, std::uint64_t limit) {
  if (!jpeg_has_multiple_scans(&cinfo)) return std::uint64_t{0};
  std::uint64_t need = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    const std::uint64_t wide = c.width_in_blocks, high = c.height_in_blocks;
    const std::uint64_t h = c.h_samp_factor, v = c.v_samp_factor;
    // Block counts are rounded up to a multiple of the sampling factors. For a 100x100 image with
    // 2x2 luma sampling, luma is 13 blocks a side, rounded to 14: 196 blocks of 128 bytes make
    // 25088. Each 1x1 chroma component has 7 by 7 blocks, 6272 bytes, so three components need
    // 37632.
    need += (wide + h - 1) / h * h * ((high + v - 1) / v * v) * sizeof(JBLOCK);
    if (need > limit) return too_large(cinfo.image_width, cinfo.image_height, need, limit);
  }
  return need;
}

// Each scan of a multi-scan image is a pass over its whole coefficient array, even one with no
// data: encoders write ten or so, and a file of a few kilobytes can hold thousands. Past a few
// hundred, or past the passes that would move 64 arrays of the largest size the limit allows,
// the image is refused.
constexpr int kMaxJpegScans = 300;
constexpr std::uint64_t kMaxJpegScanPasses = 64;

// The scans allowed for a coefficient array of `array_bytes`.
int jpeg_scan_limit(std::uint64_t array_bytes, std::uint64_t limit) {
  // Zero marks a single-scan image, and returning here also keeps it out of the division below.
  if (array_bytes == 0) return kMaxJpegScans;
  // An array as large as the limit gets 64 scans, one of 40% of the limit gets 160, and small
  // arrays stop at 300.
  const std::uint64_t passes = kMaxJpegScanPasses * limit / array_bytes;
  return static_cast<int>(
      std::min<std::uint64_t>(kMaxJpegScans, std::max<std::uint64_t>(passes, 1)));
}

// cinfo points back into this struct through err, client_data and progress, so it must stay at one
// address while a decode runs.
struct JpegDecode {
  jpeg_decompress_struct cinfo;
  JpegError error;
  jpeg_progress_mgr progress;
  int max_scans = kMaxJpegScans;
  std::vector<std::uint8_t> row, rgb;
  Status status = ok_status();
};

// Called as the input is taken in, at least once per row of blocks of each scan.
void jpeg_watch_scans(j_common_ptr cinfo) {
  // Relies on client_data having been set before any input is consumed. The refusal uses the same
  // message buffer and jump target as a libjpeg error, so the setjmp branch handles both alike.
  auto* d = static_cast<JpegDecode*>(cinfo->client_data);
  if (d->cinfo.input_scan_number <= d->max_scans) return;
  std::snprintf(d->error.message, sizeof d->error.message,
                "the JPEG image has more scans than the limit of %d", d->max_scans);
  std::longjmp(d->error.jump, 1);
}

// All state lives in *d so nothing on this frame changes between setjmp and a longjmp.
bool jpeg_decode_run(JpegDecode* d, std::FILE* file, RgbRowSink& sink, std::uint64_t limit) {
  d->cinfo.err = jpeg_std_error(&d->error.mgr);
  d->error.mgr.error_exit = jpeg_fail;
  d->error.mgr.output_message = jpeg_quiet;
  // Any libjpeg error below comes back here with a nonzero value. The jump target must be armed
  // before the create call, which can itself fail. The branch reads nothing but *d, because locals
  // changed after setjmp would have unreliable values.
  if (setjmp(d->error.jump)) {
    d->status = err(d->error.message);
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  jpeg_create_decompress(&d->cinfo);
  // Whatever the count below misses, the decoder's own allocations stay within the limit.
  d->cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(limit, LONG_MAX));
  // The create call clears the struct apart from err and client_data, so the memory cap, the
  // progress hook and the source have to be set after it.
  d->cinfo.client_data = d;
  d->progress.progress_monitor = jpeg_watch_scans;
  d->cinfo.progress = &d->progress;
  jpeg_stdio_src(&d->cinfo, file);
  jpeg_read_header(&d->cinfo, TRUE);
  // libjpeg converts YCCK to CMYK but neither of them to RGB, so those images come out with four
  // components and are turned into RGB by the loop below.
  const bool cmyk = d->cinfo.jpeg_color_space == JCS_CMYK || d->cinfo.jpeg_color_space == JCS_YCCK;
  d->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  const unsigned comps = cmyk ? 4 : 3;
  // The whole picture is weighed although rows are decoded one at a time. 4000x3000 counts as
  // 36,000,000 bytes in RGB and 48,000,000 in CMYK; a one-component image counts 12,000,000, even
  // though its rows leave as RGB.
  d->status = check_decoded_size(d->cinfo.image_width, d->cinfo.image_height,
                                 d->cinfo.num_components == 1 ? 1 : comps, limit);
  if (d->status.ok()) {
    auto coefficients = check_coefficient_size(d->cinfo, limit);
    if (coefficients) {
      d->max_scans = jpeg_scan_limit(*coefficients, limit);
    } else {
      d->status = std::move(coefficients).take_error();
    }
  }
  // Nothing reaches the sink until both size checks have passed. If it refuses, its error becomes
  // the result of the decode.
  if (d->status.ok()) d->status = sink.begin(d->cinfo.image_width, d->cinfo.image_height);
  if (!d->status.ok()) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  jpeg_start_decompress(&d->cinfo);
  const std::size_t w = d->cinfo.output_width;
  d->row.resize(w * comps);
  if (cmyk) d->rgb.resize(w * 3);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    JSAMPROW rows[1] = {d->row.data()};
    jpeg_read_scanlines(&d->cinfo, rows, 1);
    if (!cmyk) {
      sink.row(d->row.data());
      continue;
    }
    // Adobe writes inverted CMYK; the product with K gives the visible colour.
    for (std::size_t x = 0; x < w; ++x) {
      // Stored values are inverted, so 255 means no ink. A stored cyan of 200 with K 128 gives 200
      // * 128 / 255 = 100 for red, and K 0 gives black whatever the other inks are.
      const unsigned k = d->row[x * 4 + 3];
      for (int c = 0; c < 3; ++c) d->rgb[x * 3 + c] = d->row[x * 4 + c] * k / 255;
    }
    sink.row(d->rgb.data());
  }
  jpeg_finish_decompress(&d->cinfo);
  jpeg_destroy_decompress(&d->cinfo);
  return true;
}

Status decode_jpeg(std::FILE* file, RgbRowSink& sink, std::uint64_t limit) {
  // make_unique zeroes the struct before applying the member defaults, so the cleanup in the
  // setjmp branch finds null pointers even if the create call fails early. The bool result isn't
  // needed here, as status carries the outcome.
  auto d = std::make_unique<JpegDecode>();
  jpeg_decode_run(d.get(), file, sink, limit);
  return std::move(d->status);
}

// ---- PNG ----

struct PngDecode {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string message;
  std::vector<std::uint8_t> row;
  LazyBuffer pixels;
  std::vector<png_bytep> rows;
  Status status = ok_status();
  // Runs when decode_png drops its pointer, which is why the early returns and the setjmp branch
  // of png_decode_run free nothing themselves. info is still null if creating it failed.
  ~PngDecode() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// The text is copied before the jump because libpng may have built it in a stack buffer that the
// jump abandons.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  static_cast<PngDecode*>(png_get_error_ptr(png))->message = message ? message : "PNG error";
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

bool png_decode_run(PngDecode* d, std::FILE* file, RgbRowSink& sink, std::uint64_t limit) {
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, png_fail, png_quiet);
  if (!d->png) {
    d->status = err("the PNG decoder could not start");
    return false;
  }
  d->info = png_create_info_struct(d->png);
  if (!d->info) {
    d->status = err("the PNG decoder could not start");
    return false;
  }
  // Later libpng errors return here. Buffers that need destructors are members of *d rather than
  // locals, so a jump skips no cleanup.
  if (setjmp(png_jmpbuf(d->png))) {
    d->status = err(d->message);
    return false;
  }
  png_init_io(d->png, file);
  png_read_info(d->png, d->info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(d->png, d->info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
  // Counts the channels of the source, not of the RGB output: a palette counts as 3, and alpha or
  // a tRNS chunk adds one. A 16-bit RGBA image thus weighs 8 bytes a pixel, and an interlaced
  // 8-bit grey one is raised from 1 to 3.
  unsigned channels = (color & PNG_COLOR_MASK_COLOR) || color == PNG_COLOR_TYPE_PALETTE ? 3 : 1;
  if ((color & PNG_COLOR_MASK_ALPHA) || png_get_valid(d->png, d->info, PNG_INFO_tRNS)) ++channels;
  // An interlaced image is held whole as the RGB rows it becomes.
  const unsigned source_bytes = channels * (depth == 16 ? 2 : 1);
  const unsigned held_bytes =
      interlace != PNG_INTERLACE_NONE ? std::max(source_bytes, 3u) : source_bytes;
  d->status = check_decoded_size(width, height, held_bytes, limit);
  if (d->status.ok()) d->status = sink.begin(width, height);
  if (!d->status.ok()) return false;

  // Together these bring each PNG colour type to 8-bit RGB: expand unpacks palettes, small grey
  // depths and tRNS, the strips drop the low bytes and the alpha, and grey is tripled. They must
  // be set before png_read_update_info, which works out the new row size.
  png_set_expand(d->png);
  png_set_strip_16(d->png);
  png_set_strip_alpha(d->png);
  png_set_gray_to_rgb(d->png);
  const int passes = png_set_interlace_handling(d->png);
  png_read_update_info(d->png, d->info);
  const std::size_t stride = png_get_rowbytes(d->png, d->info);
  // The row buffers use stride while a sink reads width * 3 bytes from each row, so the two have
  // to agree before anything is read.
  if (stride != std::size_t{width} * 3) {
    d->status = err("unexpected PNG row layout");
    return false;
  }
  // An interlaced image has no finished rows until its last pass, so it is read whole before the
  // first row goes out. A read error in it therefore comes after begin but before any row.
  if (passes > 1) {
    if (!d->pixels.allocate(stride * height)) {
      d->status = out_of_memory();
      return false;
    }
    d->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) d->rows[y] = d->pixels.data() + y * stride;
    png_read_image(d->png, d->rows.data());
    for (png_uint_32 y = 0; y < height; ++y) sink.row(d->rows[y]);
  } else {
    d->row.resize(stride);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(d->png, d->row.data(), nullptr);
      sink.row(d->row.data());
    }
  }
  return true;
}

Status decode_png(std::FILE* file, RgbRowSink& sink, std::uint64_t limit) {
  auto d = std::make_unique<PngDecode>();
  png_decode_run(d.get(), file, sink, limit);
  return std::move(d->status);
}

// ---- GIF ----

int gif_read(GifFileType* gif, GifByteType* buf, int n) {
  // A short count is how giflib learns of the end of input. UserData is the FILE that decode_gif
  // passed to DGifOpen.
  return static_cast<int>(std::fread(buf, 1, n, static_cast<std::FILE*>(gif->UserData)));
}

struct GifCloser {
  // Frees giflib's state but leaves the FILE open, since DGifOpen was given a read callback and
  // not a file of its own.
  void operator()(GifFileType* gif) const {
    int e = 0;
    DGifCloseFile(gif, &e);
  }
};

Status gif_error(int code) {
  // GifErrorString answers null for a code it doesn't know, hence the fallback text.
  const char* text = GifErrorString(code);
  return err(text ? text : "GIF error");
}

// The first frame drawn on a canvas of the logical screen's size; uncovered and transparent
// pixels stay black.
Status decode_gif(std::FILE* file, RgbRowSink& sink, std::uint64_t limit) {
  int code = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(file, gif_read, &code));
  if (!gif) return gif_error(code);
  const std::uint32_t cw = gif->SWidth, ch = gif->SHeight;
  // Weighs the canvas only. The frame has dimensions of its own and is checked separately once its
  // descriptor has been read.
  if (auto s = check_decoded_size(cw, ch, 4, limit); !s) return s;
  // Matches no colour index, so without a graphics control block no pixel counts as transparent. A
  // block read before the image replaces it.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return err("the GIF holds no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int fn = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &fn, &ext) == GIF_ERROR) return gif_error(gif->Error);
      // ext[0] is the length of the sub-block and its data starts at ext + 1; the transparent
      // index is taken only when at least 4 bytes are there.
      if (fn == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read to the end, or the next record type would be taken
      // from the middle of this extension.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gif_error(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return err("the GIF has no colour table");
    const std::uint32_t fw = desc.Width, fh = desc.Height;
    if (fw == 0 || fh == 0) return err("the GIF frame has no pixels");
    if (auto s = check_decoded_size(fw, fh, 1, limit); !s) return s;
    LazyBuffer frame;
    if (!frame.allocate(std::size_t{fw} * fh)) return out_of_memory();
    if (desc.Interlace) {
      // Lines are stored in four passes. For a frame 10 lines high the file order is 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9; each is written straight to its final place.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < fh; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), frame.data() + y * fw, fw) == GIF_ERROR) {
            return gif_error(gif->Error);
          }
        }
      }
    } else {
      for (std::uint32_t y = 0; y < fh; ++y) {
        if (DGifGetLine(gif.get(), frame.data() + y * fw, fw) == GIF_ERROR) {
          return gif_error(gif->Error);
        }
      }
    }
    // The frame is fully decoded by now, so damaged pixel data fails before the sink has been
    // started.
    if (auto s = sink.begin(cw, ch); !s) return s;
    std::vector<std::uint8_t> row(std::size_t{cw} * 3);
    // Signed 64-bit positions let the frame lie partly outside the canvas. With top at 10, canvas
    // row 4 gives fy = -6 and stays black; frame pixels beyond the canvas are never visited.
    const std::int64_t left = desc.Left, top = desc.Top;
    for (std::uint32_t y = 0; y < ch; ++y) {
      std::fill(row.begin(), row.end(), 0);
      const std::int64_t fy = std::int64_t{y} - top;
      if (fy >= 0 && fy < fh) {
        for (std::uint32_t x = 0; x < cw; ++x) {
          const std::int64_t fx = std::int64_t{x} - left;
          if (fx < 0 || fx >= fw) continue;
          const int index = frame.data()[fy * fw + fx];
          // An index past the end of the colour table is left black instead of reading beyond
          // Colors.
          if (index == transparent || index >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[index];
          row[x * 3] = c.Red;
          row[x * 3 + 1] = c.Green;
          row[x * 3 + 2] = c.Blue;
        }
      }
      sink.row(row.data());
    }
    return ok_status();
  }
}

// ---- WebP ----

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Reads four bytes, lowest first: 16, 1, 0, 0 gives 16 + 256 = 272. The top byte is widened to
// unsigned before its shift, so it can't land in an int's sign bit.
std::uint32_t le32_at(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

// The file up to the end its RIFF header declares: whatever follows is never read, and a file
// declaring more than the limit is refused before its body is read.
Result<std::vector<std::uint8_t>> read_webp_file(std::FILE* file, std::uint64_t limit) {
  std::vector<std::uint8_t> data(12);
  // Shrinks the buffer to what was really read, so the size test below also catches a file shorter
  // than the header.
  data.resize(std::fread(data.data(), 1, data.size(), file));
  if (std::ferror(file)) return err("read error");
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
      std::memcmp(data.data() + 8, "WEBP", 4) != 0) {
    return err("not a valid WebP image");
  }
  // The RIFF size leaves out its own 8-byte tag and length: a field of 100 means a file of 108
  // bytes. The sum is done in 64 bits so the largest field can't wrap.
  const std::uint64_t declared = std::uint64_t{le32_at(data.data() + 4)} + 8;
  if (declared > limit) {
    return err(
        fmt::format("the WebP file declares {} bytes, more than the limit of {}", declared, limit));
  }
  std::uint8_t buf[65536];
  while (data.size() < declared) {
    const std::size_t want = std::min<std::uint64_t>(sizeof buf, declared - data.size());
    const std::size_t n = std::fread(buf, 1, want, file);
    data.insert(data.end(), buf, buf + n);
    // A file shorter than declared isn't an error at this point; what arrived goes to the decoder.
    // Reading in pieces lets the buffer grow with the actual data, not with the declared size.
    if (n < want) break;
  }
  if (std::ferror(file)) return err("read error");
  return data;
}

// A WebP's pixel data is lossy (1) or lossless (2). A lossless picture is decoded whole into
// 4 bytes a pixel before it becomes rows, beside the sub-images its transforms and prefix-code
// map may add (up to 3/4 of a byte a pixel, at no cost in the file): 5 counted.
constexpr int kWebPLossless = 2;
constexpr std::uint64_t kWebPLosslessBytesPerPixel = 5;
// A lossy picture's alpha chunk starts with its compression: raw bytes (0) or a lossless
// picture (1), decoded as such before it fills the alpha plane.
constexpr std::uint8_t kWebPAlphaLossless = 1;

// Whether an alpha chunk among the chunks before the picture's own is lossless. libwebp takes
// the last one it meets; any one that is counts.
bool webp_alpha_is_lossless(const std::uint8_t* chunks, std::size_t size) {
  std::uint64_t at = 0;
  while (at + 8 <= size) {
    const std::uint8_t* chunk = chunks + at;
    if (std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "VP8L", 4) == 0) break;
    const std::uint64_t payload = le32_at(chunk + 4);
    if (std::memcmp(chunk, "ALPH", 4) == 0 && payload > 0 && at + 8 < size &&
        (chunk[8] & 3) == kWebPAlphaLossless) {
      return true;
    }
    // Steps over the 8-byte chunk header, the payload and the pad byte that keeps chunks even: a
    // 5-byte payload moves on by 14. The 64-bit offset can't wrap, so a huge length just ends the
    // loop.
    at += 8 + payload + (payload & 1);
  }
  return false;
}

// What libwebp allocates a pixel, beside the output it is handed, as it decodes the picture in
// `chunks` (the chunks of a still file or of an animation frame).
std::uint64_t webp_decoding_bytes_per_pixel(const WebPBitstreamFeatures& f,
                                            const std::uint8_t* chunks, std::size_t size) {
  if (f.format == kWebPLossless) return kWebPLosslessBytesPerPixel;
  if (!f.has_alpha) return 0;
  // One byte for the alpha plane, plus 5 if that plane is itself a lossless picture. A lossy still
  // image with such alpha is then charged 3 + 6 = 9 bytes a pixel in decode_webp.
  return 1 + (webp_alpha_is_lossless(chunks, size) ? kWebPLosslessBytesPerPixel : 0);
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The animation decoder keeps two canvases of 4 bytes a pixel, reserved as it is made, and
// decodes the first frame beside them: checked from the file before the decoder exists.
Status check_animation_size(const WebPData& data, std::uint64_t limit) {
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return err("not a valid animated WebP image");
  const std::uint64_t cw = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint64_t ch = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  // Weighs the canvases alone first, which also ensures that the product used in the final sum
  // can't overflow.
  if (auto s = check_decoded_size(cw, ch, 8, limit); !s) return s;
  std::uint64_t frame = 0;
  WebPIterator iter;
  // Frames are numbered from 1. The first is the only one weighed, as decode_webp_animation
  // decodes no other.
  if (WebPDemuxGetFrame(demux.get(), 1, &iter)) {
    const WebPData& f = iter.fragment;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(f.bytes, f.size, &features) == VP8_STATUS_OK) {
      frame = std::uint64_t(features.width) * features.height *
              webp_decoding_bytes_per_pixel(features, f.bytes, f.size);
    }
    WebPDemuxReleaseIterator(&iter);
  }
  // A 1000x1000 canvas whose first frame is lossless and of the same size needs 8,000,000 +
  // 5,000,000 bytes.
  const std::uint64_t need = cw * ch * 8 + frame;
  if (need > limit) return too_large(cw, ch, need, limit);
  return ok_status();
}

Status decode_webp_animation(const std::vector<std::uint8_t>& data, RgbRowSink& sink,
                             std::uint64_t limit) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return err("the WebP decoder could not start");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData wd{data.data(), data.size()};
  if (auto s = check_animation_size(wd, limit); !s) return s;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> dec(WebPAnimDecoderNew(&wd, &options));
  if (!dec) return err("not a valid animated WebP image");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return err("not a valid animated WebP image");
  // Points into the decoder's own canvas, so dec must live until the last row has been copied, and
  // nothing here frees it.
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &canvas, &timestamp)) {
    return err("the animated WebP image could not be decoded");
  }
  if (auto s = sink.begin(info.canvas_width, info.canvas_height); !s) return s;
  std::vector<std::uint8_t> row(std::size_t{info.canvas_width} * 3);
  for (std::uint32_t y = 0; y < info.canvas_height; ++y) {
    const std::uint8_t* src = canvas + std::size_t{y} * info.canvas_width * 4;
    for (std::uint32_t x = 0; x < info.canvas_width; ++x) {
      // Takes red, green and blue from each 4-byte RGBA pixel and leaves the alpha behind.
      std::memcpy(&row[x * 3], src + x * 4, 3);
    }
    sink.row(row.data());
  }
  return ok_status();
}

Status decode_webp(std::FILE* file, RgbRowSink& sink, std::uint64_t limit) {
  auto read = read_webp_file(file, limit);
  if (!read) return std::move(read).take_error();
  std::vector<std::uint8_t> data = std::move(*read);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
    return err("not a valid WebP image");
  }
  if (features.has_animation) return decode_webp_animation(data, sink, limit);
  const std::uint32_t w = features.width, h = features.height;
  // The chunk walk must begin at the first chunk, just past the 12-byte RIFF header.
  // read_webp_file guarantees at least that many bytes, so the subtraction below can't wrap.
  constexpr std::size_t kRiffHeader = 12;
  const std::uint64_t decoding =
      webp_decoding_bytes_per_pixel(features, data.data() + kRiffHeader, data.size() - kRiffHeader);
  if (auto s = check_decoded_size(w, h, 3 + decoding, limit); !s) return s;
  LazyBuffer pixels;
  const std::size_t size = std::size_t{w} * h * 3;
  if (!pixels.allocate(size)) return out_of_memory();
  // The picture is decoded whole before the sink's begin, so a damaged still image delivers no
  // rows.
  if (!WebPDecodeRGBInto(data.data(), data.size(), pixels.data(), size, static_cast<int>(w * 3))) {
    return err("the WebP image could not be decoded");
  }
  data = {};
  if (auto s = sink.begin(w, h); !s) return s;
  for (std::uint32_t y = 0; y < h; ++y) sink.row(pixels.data() + std::size_t{y} * w * 3);
  return ok_status();
}

// ---- JPEG encoder ----

struct JpegEncode {
  jpeg_compress_struct cinfo;
  JpegError error;
  Status status = ok_status();
};

bool jpeg_encode_run(JpegEncode* e, const RgbImage& image, int quality, std::FILE* file) {
  e->cinfo.err = jpeg_std_error(&e->error.mgr);
  e->error.mgr.error_exit = jpeg_fail;
  e->error.mgr.output_message = jpeg_quiet;
  // Same arrangement as in jpeg_decode_run: a libjpeg error, a failed write included, lands here
  // and becomes the status.
  if (setjmp(e->error.jump)) {
    e->status = err(e->error.message);
    jpeg_destroy_compress(&e->cinfo);
    return false;
  }
  jpeg_create_compress(&e->cinfo);
  jpeg_stdio_dest(&e->cinfo, file);
  e->cinfo.image_width = image.width;
  e->cinfo.image_height = image.height;
  e->cinfo.input_components = 3;
  e->cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and resets the compression settings, so the quality
  // has to follow it. jpeg_set_quality itself brings values outside 1 to 100 into that range.
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  jpeg_start_compress(&e->cinfo, TRUE);
  const std::size_t stride = std::size_t{image.width} * 3;
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    JSAMPROW rows[1] = {
        const_cast<JSAMPLE*>(image.pixels.data() + e->cinfo.next_scanline * stride)};
    jpeg_write_scanlines(&e->cinfo, rows, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  jpeg_destroy_compress(&e->cinfo);
  return true;
}

}  // namespace

ImageFormat sniff_image_format(const std::uint8_t* head, std::size_t size) {
  if (starts_with(head, size, 0, "\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
  if (starts_with(head, size, 0, "\x89PNG\r\n\x1A\n", 8)) return ImageFormat::Png;
  if (starts_with(head, size, 0, "GIF87a", 6) || starts_with(head, size, 0, "GIF89a", 6)) {
    return ImageFormat::Gif;
  }
  // RIFF is a container shared with other kinds of file such as WAV, so the form type at offset 8
  // decides.
  if (starts_with(head, size, 0, "RIFF", 4) && starts_with(head, size, 8, "WEBP", 4)) {
    return ImageFormat::WebP;
  }
  if (starts_with(head, size, 0, "MM\x00\x2A", 4) || starts_with(head, size, 0, "II\x2A\x00", 4)) {
    return ImageFormat::Tiff;
  }
  if (starts_with(head, size, 0, "BM", 2)) return ImageFormat::Bmp;
  if (starts_with(head, size, 0, "\x00\x00\x01\x00", 4)) return ImageFormat::Ico;
  if (starts_with(head, size, 0, "qoif", 4)) return ImageFormat::Qoi;
  // The first four bytes hold the box length, so the match starts at offset 4 with "ftyp" and the
  // major brand. Compatible brands listed after it aren't consulted.
  if (starts_with(head, size, 4, "ftypavif", 8) || starts_with(head, size, 4, "ftypavis", 8)) {
    return ImageFormat::Avif;
  }
  for (const char* brand : {"ftypheic", "ftypheix", "ftypmif1", "ftyphevc"}) {
    if (starts_with(head, size, 4, brand, 8)) return ImageFormat::Heif;
  }
  return ImageFormat::Unknown;
}

// Expects lower case without the dot; "JPG" or ".jpg" gives Unknown.
ImageFormat image_format_from_extension(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
  if (ext == "png") return ImageFormat::Png;
  if (ext == "gif") return ImageFormat::Gif;
  if (ext == "webp") return ImageFormat::WebP;
  if (ext == "bmp") return ImageFormat::Bmp;
  if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
  if (ext == "ico") return ImageFormat::Ico;
  if (ext == "avif") return ImageFormat::Avif;
  if (ext == "heic" || ext == "heif") return ImageFormat::Heif;
  if (ext == "qoi") return ImageFormat::Qoi;
  return ImageFormat::Unknown;
}

const char* image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Ico:
      return "ICO";
    case ImageFormat::Avif:
      return "AVIF";
    case ImageFormat::Heif:
      return "HEIF";
    case ImageFormat::Qoi:
      return "QOI";
    case ImageFormat::Unknown:
      break;
  }
  return "unknown";
}

Status decode_image_rows(std::FILE* file, ImageFormat format, RgbRowSink& sink,
                         std::uint64_t max_decoded_bytes) {
  switch (format) {
    case ImageFormat::Jpeg:
      return decode_jpeg(file, sink, max_decoded_bytes);
    case ImageFormat::Png:
      return decode_png(file, sink, max_decoded_bytes);
    case ImageFormat::Gif:
      return decode_gif(file, sink, max_decoded_bytes);
    case ImageFormat::WebP:
      return decode_webp(file, sink, max_decoded_bytes);
    case ImageFormat::Unknown:
      return err("the image format could not be determined");
    // Reached by formats that can be recognised but have no decoder here, such as TIFF or AVIF, so
    // the error can name them.
    default:
      return err(fmt::format("the image format {} is not supported", image_format_name(format)));
  }
}

namespace {

// Takes rows and keeps none: for a decode that only checks the data.
class DiscardRows : public RgbRowSink {
 public:
  Status begin(std::uint32_t, std::uint32_t) override { return ok_status(); }
  void row(const std::uint8_t*) override {}
};

}  // namespace

// Goes by the extension and not by the content: PNG data named .jpg is given to the JPEG decoder
// and fails. A file with any other extension is reported as ok without being opened.
Status check_image_decodes(const std::string& path) {
  const ImageFormat format =
      image_format_from_extension(ascii_lower(path_extension(path).value_or("")));
  if (format != ImageFormat::Jpeg && format != ImageFormat::Png && format != ImageFormat::Gif &&
      format != ImageFormat::WebP) {
    return ok_status();
  }
  auto opened = platform::open_regular_file(path);
  if (!opened) return std::move(opened).take_error();
  CFile file(::fdopen(opened->fd.get(), "rb"));
  if (!file) return os_err(errno);
  // Once fdopen succeeds the FILE owns the descriptor, so it is released here to prevent a second
  // close. If fdopen fails, opened still holds it.
  opened->fd.release();
  DiscardRows discard;
  return decode_image_rows(file.get(), format, discard);
}

// Scales by the tighter of the two ratios and never enlarges. 4000x3000 within 1000 uses 0.25 and
// gives 1000x750; 5000x1 would round to a height of 0, which is raised to 1.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side) {
  if (width <= max_side && height <= max_side) return {width, height};
  const double r = std::min(double(max_side) / width, double(max_side) / height);
  auto side = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * r)));
  };
  return {side(width), side(height)};
}

Status AreaDownscaler::begin(std::uint32_t width, std::uint32_t height) {
  src_w_ = width;
  src_h_ = height;
  std::tie(dst_w_, dst_h_) = fit_within(width, height, max_side_);
  // When nothing shrinks, row copies bytes straight through and the weight tables below aren't
  // built.
  copy_ = dst_w_ == src_w_ && dst_h_ == src_h_;
  out_ = RgbImage{dst_w_, dst_h_, std::vector<std::uint8_t>(std::size_t{dst_w_} * dst_h_ * 3)};
  src_y_ = dst_y_ = 0;
  if (copy_) return ok_status();
  // Positions in units of 1/dst_w of a source column: target x spans [x*src_w, (x+1)*src_w),
  // source column i spans [i*dst_w, (i+1)*dst_w).
  span_first_.assign(dst_w_, 0);
  span_weights_.assign(dst_w_, {});
  for (std::uint32_t x = 0; x < dst_w_; ++x) {
    const std::uint64_t lo = std::uint64_t{x} * src_w_, hi = lo + src_w_;
    // For 5 columns shrunk to 2, target 0 spans [0, 5) and takes columns 0, 1 and 2 with weights
    // 2/5, 2/5 and 1/5; target 1 starts at column 5 / 2 = 2 with 1/5, 2/5 and 2/5. Weights of one
    // target add up to 1, so brightness is kept.
    const std::uint32_t first = static_cast<std::uint32_t>(lo / dst_w_);
    span_first_[x] = first;
    for (std::uint64_t i = first; i < src_w_ && i * dst_w_ < hi; ++i) {
      const std::uint64_t a = std::max(lo, i * dst_w_), b = std::min(hi, (i + 1) * dst_w_);
      span_weights_[x].push_back(static_cast<float>(b - a) / src_w_);
    }
  }
  // hrow_ holds the current source row shrunk sideways; accum_ gathers such rows for the target
  // row in progress and must start at zero.
  hrow_.assign(std::size_t{dst_w_} * 3, 0);
  accum_.assign(std::size_t{dst_w_} * 3, 0);
  return ok_status();
}

void AreaDownscaler::row(const std::uint8_t* rgb) {
  // Rows beyond the height given to begin are ignored, which keeps the writes inside out_.
  if (src_y_ >= src_h_) return;
  if (copy_) {
    std::memcpy(out_.pixels.data() + std::size_t{src_y_} * src_w_ * 3, rgb,
                std::size_t{src_w_} * 3);
    ++src_y_;
    return;
  }
  for (std::uint32_t x = 0; x < dst_w_; ++x) {
    const std::uint8_t* p = rgb + std::size_t{span_first_[x]} * 3;
    float r = 0, g = 0, b = 0;
    for (float w : span_weights_[x]) {
      r += w * p[0];
      g += w * p[1];
      b += w * p[2];
      p += 3;
    }
    hrow_[x * 3] = r;
    hrow_[x * 3 + 1] = g;
    hrow_[x * 3 + 2] = b;
  }
  // Rows in units of 1/dst_h of a source row, as for the columns.
  const std::uint64_t y_lo = std::uint64_t{src_y_} * dst_h_, y_hi = y_lo + dst_h_;
  // One source row can finish a target row and start the next. For 5 rows shrunk to 2, source row
  // 2 spans [4, 6): it adds 1/5 to target 0, which ends at 5 and is flushed, then 1/5 to target 1,
  // which ends at 10 and stays open.
  while (dst_y_ < dst_h_) {
    const std::uint64_t t_lo = std::uint64_t{dst_y_} * src_h_, t_hi = t_lo + src_h_;
    const std::uint64_t a = std::max(y_lo, t_lo), b = std::min(y_hi, t_hi);
    if (b > a) {
      const double w = double(b - a) / src_h_;
      for (std::size_t i = 0; i < accum_.size(); ++i) accum_[i] += w * hrow_[i];
    }
    // Equal ends don't break, so the last source row also flushes the last target row and finish
    // has nothing left to write.
    if (t_hi > y_hi) break;
    flush_row();
  }
  ++src_y_;
}

void AreaDownscaler::flush_row() {
  std::uint8_t* out = out_.pixels.data() + std::size_t{dst_y_} * dst_w_ * 3;
  for (std::size_t i = 0; i < accum_.size(); ++i) {
    // Rounds to the nearest value; the clamp catches sums that float error pushes outside 0 to
    // 255. Clearing the accumulator prepares it for the next target row.
    out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(accum_[i]), 0l, 255l));
    accum_[i] = 0;
  }
  ++dst_y_;
}

// Moves the picture out, so begin must run again before the object is reused. If fewer rows came
// than announced, the target rows not yet completed keep the zeros from begin and are black.
RgbImage AreaDownscaler::finish() {
  return std::move(out_);
}

Status encode_jpeg(const RgbImage& image, int quality, std::FILE* file) {
  // JPEG stores each side in 16 bits, hence 65535.
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
    return err(fmt::format("a JPEG cannot be {}x{} pixels", image.width, image.height));
  }
  // The encoder walks the buffer by raw pointer using width and height alone, so a shorter buffer
  // would be read past its end.
  if (image.pixels.size() != std::size_t{image.width} * image.height * 3) {
    return err("the pixel buffer does not match the image size");
  }
  auto e = std::make_unique<JpegEncode>();
  jpeg_encode_run(e.get(), image, quality, file);
  return std::move(e->status);
}

}  // namespace mv::media
