/*
 * Tests the decoder that turns an ICO or CUR file into PNG bytes, the command that reads such a
 * file from disk, and the RGBA PNG encoder. Input is built byte by byte: bitmap() lays out one
 * image, container() puts images behind a directory, and decode() runs the decoder and expands its
 * PNG through libpng so that single pixels can be compared. Broken input comes from changing a
 * Bitmap's fields or patching finished bytes, so the byte offsets used in the tests depend on the
 * layout these builders write.
 */
#include "file_browser/cursor_preview.h"

#include <gtest/gtest.h>
#include <png.h>

#include <functional>

#include "core/messages.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;
using namespace std::string_literals;

// Low byte first, as the format stores numbers: 0x0102 becomes 02 01. Bits above the lowest
// sixteen are dropped.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Image {
  uint8_t w, h;  // directory sizes (0 means 256)
  // Either bitmap() output or raw bytes that start like a PNG. Its real size needn't agree with w
  // and h, which lets a test tell the directory's claim from the image's own header.
  std::string data;
};

// An ICO/CUR container: header, directory, then every image's data in order.
std::string container(const std::vector<Image>& images, uint32_t type = 2,
                      std::optional<uint32_t> count = std::nullopt) {
  std::string out;
  put16(out, 0);
  put16(out, type);
  // A given count changes only this field; the entries written and the offsets still follow
  // images.size(), so the header can promise more than the file holds.
  put16(out, count.value_or(static_cast<uint32_t>(images.size())));
  // The first image starts after the 6-byte header and 16 bytes per entry: at 38 for two images.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& img : images) {
    out += static_cast<char>(img.w);
    out += static_cast<char>(img.h);
    // The s suffix keeps both zero bytes; as a plain literal this would append nothing and shift
    // every later field.
    out += "\0\0"s;
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<uint32_t>(img.data.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(img.data.size());
  }
  for (const auto& img : images) out += img.data;
  return out;
}

struct Bitmap {
  int32_t width = 2, height = 2;
  uint32_t bpp = 32;
  std::vector<uint32_t> table;  // 0xRRGGBB
  // Written as given, never derived from the table's size. 0 means the full table for the depth,
  // two colours at 1 bit.
  uint32_t colours_used = 0;
  uint32_t compression = 0;
  // Replaces the height in the header only; the rows written still follow height.
  std::optional<int32_t> stored_height;
  // Pixel value at (x, y), top row first: an index, or 0xAARRGGBB for 24/32 bits.
  std::function<uint32_t(int, int)> pixel = [](int, int) { return 0u; };
  std::function<bool(int, int)> masked = [](int, int) { return false; };
};

std::string bitmap(const Bitmap& b) {
  std::string out;
  put32(out, 40);
  put32(out, static_cast<uint32_t>(b.width));
  // An icon's header counts the colour rows and the mask rows together, hence twice the height.
  put32(out, static_cast<uint32_t>(b.stored_height.value_or(b.height * 2)));
  put16(out, 1);
  put16(out, b.bpp);
  put32(out, b.compression);
  for (int i = 0; i < 3; ++i) put32(out, 0);
  put32(out, b.colours_used);
  put32(out, 0);
  for (uint32_t c : b.table) put32(out, c);
  // Rows are padded to whole groups of 4 bytes. Three pixels of 24 bits are 72 bits, so (72 + 31)
  // / 32 * 4 = 12 bytes, of which 9 carry pixels.
  const size_t row = (b.bpp * b.width + 31) / 32 * 4, mask_row = (b.width + 31) / 32 * 4;
  for (int y = b.height - 1; y >= 0; --y) {
    std::string r(row, '\0');
    for (int x = 0; x < b.width; ++x) {
      uint32_t v = b.pixel(x, y);
      switch (b.bpp) {
        case 1:
          // The leftmost pixel is the highest bit: x = 0 sets bit 7 of the first byte, x = 8 bit 7
          // of the second.
          r[x / 8] = static_cast<char>(r[x / 8] | ((v & 1) << (7 - x % 8)));
          break;
        case 4:
          // Even columns take the high half of the byte, odd ones the low half.
          r[x / 2] = static_cast<char>(r[x / 2] | ((v & 15) << (x % 2 ? 0 : 4)));
          break;
        case 8:
          r[x] = static_cast<char>(v);
          break;
        case 24:
          r[3 * x] = static_cast<char>(v), r[3 * x + 1] = static_cast<char>(v >> 8),
                r[3 * x + 2] = static_cast<char>(v >> 16);
          break;
        default:
          r[4 * x] = static_cast<char>(v), r[4 * x + 1] = static_cast<char>(v >> 8),
                r[4 * x + 2] = static_cast<char>(v >> 16),
                r[4 * x + 3] = static_cast<char>(v >> 24);
      }
    }
    out += r;
  }
  // The mask follows the colour rows, also bottom row first, with one bit per pixel whatever the
  // colour depth; a set bit makes the pixel transparent.
  for (int y = b.height - 1; y >= 0; --y) {
    std::string r(mask_row, '\0');
    for (int x = 0; x < b.width; ++x) {
      if (b.masked(x, y)) r[x / 8] = static_cast<char>(r[x / 8] | (1 << (7 - x % 8)));
    }
    out += r;
  }
  return out;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // 0xRRGGBBAA of pixel (x, y).
  uint32_t at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(y * width + x) * 4];
    // The first byte is widened before the shift, as 0xFF << 24 doesn't fit a signed int.
    return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }
};

Decoded decode_png(const std::vector<uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return out;
  }
  // Until the next line replaces it, format describes the stored file, so this is the place to see
  // that the PNG itself has an alpha channel.
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  // The size is computed from the format, width and height, so the format must be set first.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
  return out;
}

// A refusal is recorded as a test failure and answers an empty image, whose width and height are
// 0.
Decoded decode(const std::string& file) {
  auto png = decode_cursor_image(file);
  if (!png) {
    ADD_FAILURE() << png.error();
    return {};
  }
  return decode_png(*png);
}

std::string format_failure() {
  return localized({"Couldn't read the cursor", "カーソルを読めません"});
}

TEST(CursorDecode, PicksTheLastOfTheLargestEntries) {
  // Every bitmap is really 2 x 2, so only the directory's sizes can decide, and the colour tells
  // which entry was taken.
  auto solid = [](uint32_t colour) {
    Bitmap b;
    b.width = b.height = 2;
    b.bpp = 24;
    b.pixel = [colour](int, int) { return colour; };
    return bitmap(b);
  };
  auto d = decode(
      container({{16, 16, solid(0x0000FF)}, {32, 32, solid(0x00FF00)}, {32, 32, solid(0xFF0000)}}));
  EXPECT_EQ(d.width, 2u);
  EXPECT_EQ(d.at(0, 0), 0xFF0000FFu);

  // Width and height 0 stand for 256 and win over 48 x 48; an embedded PNG comes back as stored.
  const std::string png = "\x89PNG\r\n\x1a\nrest-is-not-examined";
  auto chosen =
      decode_cursor_image(container({{48, 48, solid(0)}, {0, 0, png}, {16, 16, solid(0)}}));
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(std::string(chosen->begin(), chosen->end()), png);
}

TEST(CursorDecode, ReadsOnlyDirectoryEntriesThatLieInsideTheFile) {
  const std::string small = "\x89PNG", large = "\x89PNGlarge";
  // Count 5, two whole entries: the rest would run past the end and is not read.
  auto file = container({{16, 16, small}, {32, 32, large}}, 1, 5);
  // The file is 38 bytes of header and entries plus 4 + 9 bytes of data, 51 in all; a third entry
  // would end at 54.
  ASSERT_LT(file.size(), 6u + 3 * 16);
  auto r = decode_cursor_image(file);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::string(r->begin(), r->end()), large);
  // A third entry that fits is read: all zeros means 256 x 256 with no data.
  r = decode_cursor_image(file + std::string(16, '\0'));
  // Now 67 bytes long, the file has room for a third entry at bytes 38 to 53, but not for a
  // fourth, which would end at 70. The third covers the 13 bytes of image data, so its size field
  // runs far past the end; the file is refused instead of falling back to the second image.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), format_failure());
}

TEST(CursorDecode, OneBitWithDefaultTableAndMask) {
  Bitmap b;
  b.width = 9;  // a row spans two bytes of bits
  b.height = 2;
  b.bpp = 1;
  b.table = {0x102030, 0xA0B0C0};
  b.pixel = [](int x, int y) { return uint32_t((x + y) % 2); };
  // Column 8 lies in the second byte of a mask row, and (0, 1) is masked while (0, 0) isn't, so a
  // mask read upside down shows.
  b.masked = [](int x, int y) { return x == 8 || (x == 0 && y == 1); };
  auto d = decode(container({{9, 2, bitmap(b)}}));
  ASSERT_EQ(d.width, 9u);
  ASSERT_EQ(d.height, 2u);
  EXPECT_EQ(d.at(0, 0), 0x102030FFu);
  EXPECT_EQ(d.at(1, 0), 0xA0B0C0FFu);
  EXPECT_EQ(d.at(0, 1) & 0xFF, 0u);
  EXPECT_EQ(d.at(7, 1), 0x102030FFu);
  EXPECT_EQ(d.at(8, 0) & 0xFF, 0u);
}

TEST(CursorDecode, FourAndEightBitIndexesAndOutOfTableIndexes) {
  Bitmap b;
  b.width = 3;
  b.height = 1;
  b.bpp = 4;
  b.table = {0x000001, 0x000002, 0x000003};
  b.colours_used = 3;
  // Index 9 lies past the three colours and comes out as opaque black, not as an error.
  b.pixel = [](int x, int) { return std::vector<uint32_t>{2, 1, 9}[x]; };
  auto d = decode(container({{3, 1, bitmap(b)}}));
  EXPECT_EQ(d.at(0, 0), 0x000003FFu);
  EXPECT_EQ(d.at(1, 0), 0x000002FFu);
  EXPECT_EQ(d.at(2, 0), 0x000000FFu);

  b.bpp = 8;
  b.table = {0x112233, 0x445566, 0x778899, 0xAABBCC};
  b.colours_used = 4;
  b.pixel = [](int x, int) { return std::vector<uint32_t>{3, 200, 0}[x]; };
  d = decode(container({{3, 1, bitmap(b)}}));
  EXPECT_EQ(d.at(0, 0), 0xAABBCCFFu);
  EXPECT_EQ(d.at(1, 0), 0x000000FFu);
  EXPECT_EQ(d.at(2, 0), 0x112233FFu);
}

TEST(CursorDecode, TwentyFourBitRowsArePaddedAndStoredBottomUp) {
  Bitmap b;
  b.width = 3;
  b.height = 2;
  b.bpp = 24;
  // The value holds both coordinates, (1, 1) being 0x200001, so flipped rows or padding read as
  // pixels would show.
  b.pixel = [](int x, int y) { return uint32_t(0x100000 * (y + 1) + x); };
  b.masked = [](int x, int y) { return x == 2 && y == 0; };
  auto d = decode(container({{3, 2, bitmap(b)}}));
  EXPECT_EQ(d.at(0, 0), 0x100000FFu);
  EXPECT_EQ(d.at(1, 1), 0x200001FFu);
  // A masked pixel keeps its colour and only loses its alpha.
  EXPECT_EQ(d.at(2, 0), 0x10000200u);
}

TEST(CursorDecode, ThirtyTwoBitUsesAlphaOrElseTheMask) {
  Bitmap b;
  b.width = 2;
  b.height = 1;
  b.bpp = 32;
  b.masked = [](int x, int) { return x == 1; };
  // Every alpha byte is 0 here, which counts as having no alpha, so the mask decides.
  b.pixel = [](int x, int) { return x == 0 ? 0x00112233u : 0x00445566u; };
  auto d = decode(container({{2, 1, bitmap(b)}}));
  EXPECT_EQ(d.at(0, 0), 0x112233FFu);
  EXPECT_EQ(d.at(1, 0), 0x44556600u);

  // Real alpha: the mask is ignored even where it disagrees.
  b.pixel = [](int x, int) { return x == 0 ? 0x80112233u : 0xFF445566u; };
  d = decode(container({{2, 1, bitmap(b)}}));
  EXPECT_EQ(d.at(0, 0), 0x11223380u);
  EXPECT_EQ(d.at(1, 0), 0x445566FFu);
}

TEST(CursorDecode, LargestBitmapIsAccepted) {
  Bitmap b;
  b.width = 1024;
  b.height = 1024;
  b.bpp = 32;
  b.pixel = [](int x, int y) { return 0xFF000000u | uint32_t(x * 7 + y); };
  // A directory byte can't hold 1024, so the entry says 0 and the real size comes from the
  // bitmap's header.
  auto d = decode(container({{0, 0, bitmap(b)}}));
  EXPECT_EQ(d.width, 1024u);
  EXPECT_EQ(d.at(1023, 1023), ((uint32_t(1023 * 7 + 1023) & 0xFFFFFF) << 8) | 0xFF);
}

TEST(CursorDecode, RefusesBrokenFiles) {
  Bitmap good;
  good.bpp = 8;
  good.table = {0};
  good.colours_used = 1;
  // 60 bytes: a 40-byte header, one colour of 4, two colour rows and two mask rows of 4 each.
  const std::string ok_data = bitmap(good);
  auto with = [&](std::function<void(Bitmap&)> change) {
    Bitmap b = good;
    change(b);
    return container({{2, 2, bitmap(b)}});
  };
  std::string header_39 = ok_data;
  header_39[0] = 39;
  std::string header_past = ok_data;
  header_past[1] = 0x10;  // 4136 bytes of header in a short image
  std::string huge_table = ok_data;
  // Bytes 32 to 35 hold the number of colours used.
  huge_table[32] = huge_table[33] = huge_table[34] = huge_table[35] = '\xFF';
  auto good_file = container({{2, 2, ok_data}});
  std::string bad_reserved = good_file, bad_type = good_file, zero_count = good_file;
  bad_reserved[0] = 1;
  bad_type[2] = 3;
  zero_count[4] = 0;
  std::string past_end = good_file;
  // An entry's size field starts at its byte 8. The data begins at 22 in a file of 82 bytes, so 61
  // is one too many.
  past_end[6 + 8] = static_cast<char>(ok_data.size() + 1);  // size runs one byte past the end
  std::string zero_size = good_file;
  zero_size[6 + 8] = 0;

  // Limits are met from just outside: a height of 2050 means 1025 rows, and 21 bytes are one short
  // of the header and a single entry.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"compression 3", with([](Bitmap& b) { b.compression = 3; })},
      {"16 bits", with([](Bitmap& b) { b.bpp = 16; })},
      {"negative height", with([](Bitmap& b) { b.stored_height = -4; })},
      {"odd height", with([](Bitmap& b) { b.stored_height = 3; })},
      {"height 2050", with([](Bitmap& b) { b.stored_height = 2050; })},
      {"width 0", with([](Bitmap& b) { b.width = 0; })},
      {"width 1025", with([](Bitmap& b) { b.width = 1025; })},
      {"header 39", container({{2, 2, header_39}})},
      {"header past data", container({{2, 2, header_past}})},
      {"table beyond data", container({{2, 2, huge_table}})},
      {"mask cut short", container({{2, 2, ok_data.substr(0, ok_data.size() - 1)}})},
      {"data under 4 bytes", container({{2, 2, "\x89PN"}})},
      {"offset past end", past_end},
      {"size 0", zero_size},
      {"reserved", bad_reserved},
      {"type 3", bad_type},
      {"count 0", zero_count},
      {"short file", good_file.substr(0, 21)},
      {"empty", ""},
  };
  for (const auto& [name, file] : cases) {
    auto r = decode_cursor_image(file);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), format_failure()) << name;
  }
  // The unchanged file decodes, so each refusal above comes from its own change.
  EXPECT_TRUE(decode_cursor_image(good_file).ok());
}

TEST(ReadCursorPng, ChecksNameKindAndSize) {
  TempDir dir;
  Harness h;
  const std::string png = "\x89PNG-data";
  const std::string file = container({{32, 32, png}});
  // The content is valid in each of them, so only the name can be the reason for a refusal. A bare
  // ".cur" has no extension.
  for (const char* name : {"a.ico", "a", "a.cur.bak", ".cur"}) dir.write(name, file);
  fs::create_directory(dir / "d.cur");
  const std::string not_found =
      localized({"Cursor file not found", "カーソルファイルが見つかりません"});
  for (const char* name : {"a.ico", "a", "a.cur.bak", ".cur", "d.cur", "missing.cur"}) {
    auto r = h.invoke("read_cursor_png", {{"path", (dir / name).string()}});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), not_found) << name;
  }
  // The extension matches in either case.
  dir.write("A.CUR", file);
  auto r = h.invoke("read_cursor_png", {{"path", (dir / "A.CUR").string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer is a JSON array of byte values, 137 being 0x89.
  EXPECT_EQ(std::get<JsonAnswer>(*r).text, "[137,80,78,71,45,100,97,116,97]");

  // The limit is on the file, trailing bytes included.
  dir.write("big.cur", file + std::string(kCursorFileLimit - file.size(), '\0'));
  EXPECT_TRUE(read_cursor_png((dir / "big.cur").string()).ok());
  dir.write("big.cur", file + std::string(kCursorFileLimit - file.size() + 1, '\0'));
  auto big = read_cursor_png((dir / "big.cur").string());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), localized({"Cursor file is too large", "カーソルファイルが大きすぎます"}));
}

TEST(EncodeRgbaPng, WritesAnEightBitRgbaImage) {
  std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto png = encode_rgba_png(3, 1, px);
  ASSERT_TRUE(png.ok()) << png.error();
  // The signature takes 8 bytes and the IHDR chunk 25, so the fixed positions read below exist.
  ASSERT_GT(png->size(), 33u);
  // IHDR's fields start at byte 16: four bytes of width, four of height, then the depth at 24.
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 6);  // colour type RGBA
  EXPECT_EQ((*png)[28], 0);  // not interlaced
  auto d = decode_png(*png);
  // Colours come back exactly even under low alpha values such as 4, so they weren't multiplied by
  // it.
  EXPECT_EQ(d.rgba, px);
}

}  // namespace
}  // namespace mv
