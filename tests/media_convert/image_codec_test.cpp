#include "media_convert/image_codec.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <malloc.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "media_convert/image_thumbs.h"
#include "media_fixtures.h"

namespace mv::media {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<RgbImage> decode_file(const fs::path& p, ImageFormat format, std::uint32_t max_side) {
  File f(std::fopen(p.c_str(), "rb"));
  if (!f) return err("cannot open");
  AreaDownscaler shrink(max_side);
  if (auto s = decode_image_rows(f.get(), format, shrink); !s) return std::move(s).take_error();
  return shrink.finish();
}

// Feeds a picture straight into the downscaler.
RgbImage shrink(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& gray,
                std::uint32_t max_side) {
  AreaDownscaler d(max_side);
  EXPECT_TRUE(d.begin(w, h).ok());
  std::vector<std::uint8_t> row(w * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::memset(&row[x * 3], gray[y * w + x], 3);
    }
    d.row(row.data());
  }
  return d.finish();
}

TEST(ImageFormat, SniffsTheFirstBytes) {
  struct Case {
    std::string head;
    ImageFormat format;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0", ImageFormat::Jpeg},
      {"\x89PNG\r\n\x1A\n....", ImageFormat::Png},
      {"GIF89a", ImageFormat::Gif},
      {"GIF87a", ImageFormat::Gif},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), ImageFormat::WebP},
      {std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       ImageFormat::Avif},
      {std::string("\0\0\0\x18"
                   "ftypheic",
                   12),
       ImageFormat::Heif},
      {"BM......", ImageFormat::Bmp},
      {"RIFF\0\0\0\0WAVE", ImageFormat::Unknown},
      {"hello", ImageFormat::Unknown},
      {"", ImageFormat::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        sniff_image_format(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size()),
        c.format)
        << c.head;
  }
}

TEST(AreaDownscale, FitsWithin320KeepingTheAspectRatio) {
  struct Case {
    std::uint32_t w, h, ew, eh;
  } cases[] = {{640, 480, 320, 240}, {1000, 10, 320, 3}, {10000, 1, 320, 1}, {320, 200, 320, 200},
               {321, 321, 320, 320}, {1, 5000, 1, 320},  {333, 100, 320, 96}};
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.w, c.h, 320), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
  }
}

TEST(AreaDownscale, AveragesCoveredAreaWithFractionalEdges) {
  // 3 columns into 2: each target covers 1.5 source columns.
  auto a = shrink(3, 1, {0, 90, 180}, 2);
  ASSERT_EQ(a.width, 2u);
  ASSERT_EQ(a.height, 1u);
  EXPECT_EQ(a.pixels[0], 30);   // (0 + 90 * 0.5) / 1.5
  EXPECT_EQ(a.pixels[3], 150);  // (90 * 0.5 + 180) / 1.5
  // 4x4 checks into 2x2: whole 2x2 boxes average.
  auto b = shrink(4, 4,
                  {0, 255, 10, 10,  //
                   255, 0, 10, 10,  //
                   40, 40, 0, 0,    //
                   40, 40, 0, 100},
                  2);
  ASSERT_EQ(b.width, 2u);
  EXPECT_EQ(b.pixels[0], 128);  // 127.5 rounds away from zero
  EXPECT_EQ(b.pixels[3], 10);
  EXPECT_EQ(b.pixels[6], 40);
  EXPECT_EQ(b.pixels[9], 25);
  // A constant picture stays constant however uneven the boxes are.
  auto c = shrink(997, 13, std::vector<std::uint8_t>(997 * 13, 77), 320);
  ASSERT_EQ(c.width, 320u);
  for (auto v : c.pixels) ASSERT_EQ(v, 77);
}

class DecodeFormats : public ::testing::TestWithParam<std::tuple<const char*, ImageFormat>> {};

TEST_P(DecodeFormats, DecodesTheTestPatternAtItsSize) {
  TempDir dir;
  auto [name, format] = GetParam();
  auto p = test::make_image(dir / name, 64, 48);
  auto image = decode_file(p, format, 1000);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
  // The test pattern's top-left corner is not black; a decoder that gave zeros would be.
  int sum = 0;
  for (auto v : image->pixels) sum += v;
  EXPECT_GT(sum, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormats,
                         ::testing::Values(std::make_tuple("p.png", ImageFormat::Png),
                                           std::make_tuple("p.jpg", ImageFormat::Jpeg),
                                           std::make_tuple("p.gif", ImageFormat::Gif),
                                           std::make_tuple("p.webp", ImageFormat::WebP)),
                         [](const auto& info) {
                           return std::string(image_format_name(std::get<1>(info.param)));
                         });

TEST(Decode, AnimationsGiveTheirFirstFrame) {
  TempDir dir;
  // Red for the first frame, then blue.
  for (const char* name : {"anim.gif", "anim.webp"}) {
    const fs::path p = dir / name;
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "color=c=red:size=40x30:rate=2:d=1",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "color=c=blue:size=40x30:rate=2:d=1",
                                     "-filter_complex",
                                     "[0][1]concat=n=2:v=1[v]",
                                     "-map",
                                     "[v]"};
    if (std::string(name).ends_with(".webp")) {
      args.insert(args.end(), {"-c:v", "libwebp_anim", "-lossless", "1", "-loop", "0"});
    }
    args.push_back("file:" + p.string());
    test::make_with_ffmpeg(args);
    auto image = decode_file(
        p, std::string(name).ends_with(".gif") ? ImageFormat::Gif : ImageFormat::WebP, 1000);
    ASSERT_TRUE(image.ok()) << name << ": " << image.error();
    ASSERT_EQ(image->width, 40u) << name;
    const auto* px = &image->pixels[(15 * 40 + 20) * 3];
    EXPECT_GT(px[0], 200) << name;
    EXPECT_LT(px[2], 60) << name;
  }
}

std::string be32(std::uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string le16(std::uint32_t v) {
  return std::string{char(v), char(v >> 8)};
}

std::string le24(std::uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16)};
}

std::string le32(std::uint32_t v) {
  return le24(v) + char(v >> 24);
}

// A PNG made of its signature, an IHDR declaring the size, a few bytes of IDAT and IEND.
std::string png_header_only(std::uint32_t w, std::uint32_t h, int depth = 8, int colour = 2,
                            int interlace = 0) {
  auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(data.size()) + type + data + be32(crc(type + data));
  };
  const std::string ihdr =
      be32(w) + be32(h) + char(depth) + char(colour) + std::string(2, '\0') + char(interlace);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00", 4)) + chunk("IEND", "");
}

// A real interlaced grey PNG of w x h, written by libpng.
std::string interlaced_png(std::uint32_t w, std::uint32_t h) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_byte> pixels(std::size_t{w} * h, 200);
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + std::size_t{y} * w;
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A GIF whose screen is 1x1 and whose first frame declares w x h, cut short after the frame's
// header.
std::string gif_frame_header_only(std::uint32_t w, std::uint32_t h) {
  return "GIF89a" + le16(1) + le16(1) + std::string("\x80\x00\x00", 3) + std::string(6, '\0') +
         "," + le16(0) + le16(0) + le16(w) + le16(h) + std::string("\x00\x08", 2);
}

// A RIFF chunk, padded to an even length.
std::string riff_chunk(const std::string& fourcc, const std::string& payload) {
  return fourcc + le32(payload.size()) + payload + (payload.size() % 2 ? "\0" : "");
}

std::string riff_webp(const std::string& chunks) {
  return "RIFF" + le32(4 + chunks.size()) + "WEBP" + chunks;
}

// A lossless WebP of w x h in one colour: every prefix code holds a single symbol, so the pixels
// take no bits at all. With `sub_images`, the predictor and cross-colour transforms and a map of
// prefix codes each hold a value for every 4x4 block, in no bits either.
std::string lossless_webp_of_one_colour(std::uint32_t w, std::uint32_t h, bool sub_images = false) {
  std::string bytes;
  std::uint64_t bits = 0;
  int used = 0;
  auto put = [&](std::uint64_t value, int n) {
    bits |= value << used;
    used += n;
    while (used >= 8) {
      bytes += char(bits & 0xFF);
      bits >>= 8;
      used -= 8;
    }
  };
  auto single_symbol_codes = [&] {
    for (int code = 0; code < 5; ++code) put(0b0001, 4);  // simple, one 1-bit symbol: 0
  };
  auto sub_image = [&] {
    put(0, 3);  // one value per 4x4 block
    put(0, 1);  // no colour cache
    single_symbol_codes();
  };
  put(0x2F, 8);
  put(w - 1, 14);
  put(h - 1, 14);
  put(0, 1);  // no alpha
  put(0, 3);  // version
  if (sub_images) {
    for (int transform : {0, 1}) {  // predictor, cross-colour
      put(1, 1);
      put(transform, 2);
      sub_image();
    }
  }
  put(0, 1);  // no more transforms
  put(0, 1);  // no colour cache
  put(sub_images, 1);
  if (sub_images) sub_image();  // the map: every block takes the first group of codes
  single_symbol_codes();
  put(0, 8);
  return riff_webp(riff_chunk("VP8L", bytes));
}

// The chunks of a still WebP that draw its picture: after the RIFF header and any VP8X chunk.
std::string picture_chunks(const std::string& still) {
  const std::string chunks = still.substr(12);
  return chunks.starts_with("VP8X") ? chunks.substr(18) : chunks;
}

// An animated WebP whose one frame is the fw x fh still WebP `still`, on a w x h canvas.
std::string animated_webp(std::uint32_t w, std::uint32_t h, const std::string& still,
                          std::uint32_t fw = 12, std::uint32_t fh = 8) {
  const std::string anmf = le24(0) + le24(0) + le24(fw - 1) + le24(fh - 1) + le24(100) + '\0';
  return riff_webp(riff_chunk("VP8X", std::string("\x02\0\0\0", 4) + le24(w - 1) + le24(h - 1)) +
                   riff_chunk("ANIM", std::string(4, '\0') + le16(0)) +
                   riff_chunk("ANMF", anmf + picture_chunks(still)));
}

// A lossy WebP of w x h, as libwebp's encoder writes it with its defaults from a picture whose
// alpha is a soft gradient: the alpha is kept as a lossless picture that decodes to 4 bytes a
// pixel (its fastest method would keep a palette of 1).
std::string webp_with_soft_alpha(int w, int h) {
  WebPConfig config;
  WebPConfigInit(&config);
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = w;
  picture.height = h;
  picture.use_argb = 1;
  EXPECT_TRUE(WebPPictureAlloc(&picture));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t alpha = 255u * (x + y) / (w + h);
      picture.argb[y * picture.argb_stride + x] = alpha << 24 | 0x336699;
    }
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EXPECT_TRUE(WebPEncode(&config, &picture)) << picture.error_code;
  std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return bytes;
}

// The still lossy WebP `still` with its frame header declaring w x h and a first partition of
// one byte, cut short after it.
std::string lossy_webp_header_only(const std::string& still, std::uint32_t w, std::uint32_t h) {
  std::string vp8 = still.substr(20, 10);
  vp8.replace(0, 3, std::string("\x30\0\0", 3));  // a shown key frame
  vp8.replace(6, 4, le16(w) + le16(h));
  return riff_webp(riff_chunk("VP8 ", vp8 + std::string(4, '\0')));
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(Decode, RefusesOversizedImagesFromTheHeaderBeforeAllocating) {
  TempDir dir;
  const long before = peak_rss_kib();
  auto p = dir.write("huge.png", png_header_only(100000, 100000));
  auto image = decode_file(p, ImageFormat::Png, 320);
  ASSERT_FALSE(image.ok());
  EXPECT_NE(image.error().find("limit"), std::string::npos) << image.error();
  // 30 GB of pixels were declared; the process grew by far less than the limit.
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024);

  // Just under and just over the limit by the declared size alone.
  const std::uint64_t limit = 3 * 100 * 100;
  auto small = dir.write("small.png", png_header_only(100, 100));
  File f(std::fopen(small.c_str(), "rb"));
  AreaDownscaler sink(320);
  auto over = decode_image_rows(f.get(), ImageFormat::Png, sink, limit - 1);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("limit"), std::string::npos) << over.error();
}

// A progressive JPEG of 8x8 pixels, every component at full resolution, whose frame header then
// declares w x h: a few hundred bytes whose scans end long before the declared picture does.
std::string progressive_jpeg_declaring(std::uint16_t w, std::uint16_t h, int components,
                                       J_COLOR_SPACE space) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(8 * components, 128);
  for (int y = 0; y < 8; ++y) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  jpeg_destroy_compress(&c);
  const auto sof = bytes.find("\xFF\xC2");
  EXPECT_NE(sof, std::string::npos);
  bytes[sof + 5] = char(h >> 8);
  bytes[sof + 6] = char(h);
  bytes[sof + 7] = char(w >> 8);
  bytes[sof + 8] = char(w);
  return bytes;
}

// A figure of this process's /proc/self/status, in bytes.
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  ADD_FAILURE() << "no " << key << " in /proc/self/status";
  return 0;
}

struct ChildRun {
  int code = -1;
  std::uint64_t peak_growth = 0;  // how far its resident size rose above where it started
};

// Runs body in a forked copy of this process, which may map no more than `limit` beyond what it
// has (and 4 MiB for the decoders' rows and tables): its exit code and peak growth. The copy's
// free heap is given back first, so that reusing it counts as growth too.
ChildRun in_child_within(std::uint64_t limit, const std::function<int()>& body) {
  void* shared = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(shared, MAP_FAILED);
  auto* growth = static_cast<std::uint64_t*>(shared);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    const std::uint64_t start = status_bytes("VmHWM");
    const rlim_t reserve = status_bytes("VmSize") + limit + (4 << 20);
    const rlimit cap{reserve, reserve};
    ::setrlimit(RLIMIT_AS, &cap);
    const int code = body();
    *growth = status_bytes("VmHWM") - start;
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const ChildRun run{WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status), *growth};
  ::munmap(shared, sizeof(std::uint64_t));
  return run;
}

// A progressive JPEG of w x h whose last scan's header is repeated `more` times with no data
// after it: each such scan is a pass over the whole coefficient array.
std::string progressive_jpeg_with_empty_scans(std::uint16_t w, std::uint16_t h, int more) {
  std::string bytes = progressive_jpeg_declaring(w, h, 1, JCS_GRAYSCALE);
  const auto sos = bytes.rfind("\xFF\xDA");
  const std::size_t length = std::uint8_t(bytes[sos + 2]) << 8 | std::uint8_t(bytes[sos + 3]);
  const std::string header = bytes.substr(sos, 2 + length);
  std::string scans;
  for (int i = 0; i < more; ++i) scans += header;
  bytes.insert(bytes.size() - 2, scans);
  return bytes;
}

enum Outcome { kDecoded = 0, kBroken = 1, kOverLimit = 2 };

Outcome outcome_of(const Status& decoded) {
  if (decoded) return kDecoded;
  return decoded.error().find("limit") != std::string::npos ? kOverLimit : kBroken;
}

// Thumbnails of files that declare far more than they hold: each is refused (or decoded) while
// the process stays below the decode limit.
TEST(Decode, CraftedImagesStayWithinTheLimitMeasuredAsPeakMemory) {
  TempDir dir;
  const fs::path small_webp = test::make_image(dir / "small.webp", 12, 8);
  const std::string small_webp_bytes = test::read_file(small_webp);
  std::string riff_over_limit = small_webp_bytes;
  riff_over_limit.replace(4, 4, std::string("\xF0\xFF\xFF\xFF", 4));
  struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome = kOverLimit;
    std::uint64_t zeros_after = 0;  // a sparse tail the file holds beyond its image
  } cases[] = {
      // Every declared picture fits the limit as output pixels; the coefficients don't.
      {"gray.jpg", progressive_jpeg_declaring(22000, 22000, 1, JCS_GRAYSCALE)},
      {"colour.jpg", progressive_jpeg_declaring(12000, 12000, 3, JCS_RGB)},
      {"cmyk.jpg", progressive_jpeg_declaring(10000, 10000, 4, JCS_CMYK)},
      {"small-progressive.jpg", progressive_jpeg_declaring(8, 8, 3, JCS_RGB), kDecoded},
      {"tail.webp", small_webp_bytes, kDecoded, 1536ull << 20},
      {"riff-over-limit.webp", riff_over_limit},
      // An interlaced image is held whole as RGB, 3 bytes a pixel whatever its source holds.
      {"grey-interlaced.png", png_header_only(23170, 23170, 8, 0, 1)},
      {"grey-alpha-interlaced.png", png_header_only(16384, 16384, 8, 4, 1)},
      {"grey-16-bit-interlaced.png", png_header_only(16384, 16384, 16, 0, 1)},
      {"small-interlaced.png", interlaced_png(40, 30), kDecoded},
      // The animation decoder keeps two canvases of 4 bytes a pixel.
      {"canvas.webp", animated_webp(16384, 8192, small_webp_bytes)},
      // Lossless pixels are decoded whole, 4 bytes a pixel, before they become RGB rows.
      {"lossless.webp", lossless_webp_of_one_colour(16383, 10000)},
      {"small-lossless.webp", lossless_webp_of_one_colour(40, 30), kDecoded},
      {"small-canvas.webp", animated_webp(40, 30, small_webp_bytes), kDecoded},
      // Encoders write ten scans or so; each one more is a pass over the whole image.
      {"scans.jpg", progressive_jpeg_with_empty_scans(4096, 4096, 1'000)},
      // Cut short after a header near the limit: refused before the memory is filled.
      {"cut-interlaced.png", png_header_only(13377, 13377, 8, 2, 1), kBroken},
      {"cut-frame.gif", gif_frame_header_only(65535, 8191), kBroken},
      {"cut-lossy.webp", lossy_webp_header_only(small_webp_bytes, 13377, 13377), kBroken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir.write(c.name, c.bytes);
    if (c.zeros_after) fs::resize_file(source, c.bytes.size() + c.zeros_after);
    const fs::path thumbnail = dir / (std::string(c.name) + ".thumb.jpg");
    const ChildRun run = in_child_within(
        kMaxDecodedBytes, [&] { return outcome_of(make_image_thumbnail(source, thumbnail)); });
    EXPECT_EQ(run.code, c.outcome);
    EXPECT_EQ(fs::exists(thumbnail), c.outcome == kDecoded);
    // A checker's own memory grows with the program's.
    if (!test::kUnderChecker) EXPECT_LT(run.peak_growth, kMaxDecodedBytes);
  }
}

// Pictures at limits their decoding would pass were the lossless pictures inside them not
// counted: each is refused within its limit.
TEST(Decode, WebPsCountTheLosslessPicturesInThem) {
  TempDir dir;
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::string soft_alpha = webp_with_soft_alpha(2000, 2000);
  const std::string small_soft_alpha = webp_with_soft_alpha(40, 30);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t limit;
    Outcome outcome = kOverLimit;
  } cases[] = {
      // The encoder keeps a soft alpha gradient as a lossless picture, decoded into 4 bytes a
      // pixel beside the alpha plane's 1 ...
      {"soft-alpha.webp", soft_alpha, 16 * kMiB},
      // ... and beside the animation's two canvases.
      {"soft-alpha-frame.webp", animated_webp(2000, 2000, soft_alpha, 2000, 2000), 40 * kMiB},
      // Two transforms and a map of prefix codes each decode a sub-image of a value a 4x4 block.
      {"sub-images.webp", lossless_webp_of_one_colour(1546, 1546, true), 16 * kMiB},
      {"small-soft-alpha.webp", small_soft_alpha, 16 * kMiB, kDecoded},
      {"small-soft-alpha-frame.webp", animated_webp(40, 30, small_soft_alpha, 40, 30), 16 * kMiB,
       kDecoded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir.write(c.name, c.bytes);
    const ChildRun run = in_child_within(c.limit, [&] {
      File f(std::fopen(source.c_str(), "rb"));
      AreaDownscaler shrink(320);
      return outcome_of(decode_image_rows(f.get(), ImageFormat::WebP, shrink, c.limit));
    });
    EXPECT_EQ(run.code, c.outcome);
    EXPECT_LT(run.peak_growth, c.limit);
  }
}

TEST(Decode, ReportsBrokenDataAndFormatsWithoutADecoder) {
  TempDir dir;
  auto text = dir.write("t.png", "this is not an image at all");
  for (auto format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::WebP,
                      ImageFormat::Bmp, ImageFormat::Unknown}) {
    auto image = decode_file(text, format, 320);
    EXPECT_FALSE(image.ok()) << image_format_name(format);
  }
}

TEST(EncodeJpeg, WritesBaselineQuality82) {
  TempDir dir;
  RgbImage image{33, 17, std::vector<std::uint8_t>(33 * 17 * 3, 128)};
  const fs::path out = dir / "t.jpg";
  {
    File f(std::fopen(out.c_str(), "wb"));
    ASSERT_TRUE(encode_jpeg(image, 82, f.get()).ok());
  }
  const std::string bytes = test::read_file(out);
  EXPECT_NE(bytes.find("\xFF\xC0"), std::string::npos);  // SOF0: baseline
  EXPECT_EQ(bytes.find("\xFF\xC2"), std::string::npos);  // no progressive frame

  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  File f(std::fopen(out.c_str(), "rb"));
  jpeg_stdio_src(&cinfo, f.get());
  jpeg_read_header(&cinfo, TRUE);
  EXPECT_EQ(cinfo.image_width, 33u);
  EXPECT_EQ(cinfo.num_components, 3);
  // The first entries of the standard luminance and chrominance tables are 16 and 17.
  ASSERT_NE(cinfo.quant_tbl_ptrs[0], nullptr);
  EXPECT_EQ(cinfo.quant_tbl_ptrs[0]->quantval[0], (16 * 36 + 50) / 100);
  EXPECT_EQ(cinfo.quant_tbl_ptrs[1]->quantval[0], (17 * 36 + 50) / 100);
  jpeg_destroy_decompress(&cinfo);

  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{70000u, 1u}}) {
    RgbImage bad{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    File g(std::fopen((dir / "bad.jpg").c_str(), "wb"));
    EXPECT_FALSE(encode_jpeg(bad, 82, g.get()).ok()) << w;
  }
}

}  // namespace
}  // namespace mv::media
