/*
 * Picks one image out of an icon or cursor container and returns it as PNG bytes.
 * decode_cursor_image chooses the directory entry with the largest area; an embedded PNG is
 * returned at once, other data goes to decode_bitmap, which unpacks the colour rows to RGBA,
 * applies the mask where needed and hands the pixels to encode_rgba_png. The little-endian readers
 * check nothing, so offsets are compared with the data's size first.
 */
#include <png.h>

#include "core/messages.h"
#include "file_browser/cursor_preview.h"

namespace mv {

namespace {

constexpr Msg kCantReadCursor{"Couldn't read the cursor: {}", "カーソルを読めません: {}"};
constexpr Msg kCantReadCursorBare{"Couldn't read the cursor", "カーソルを読めません"};

Error format_failure() {
  return err(localized(kCantReadCursorBare));
}

// Little-endian reads; callers have checked the bounds.
std::uint32_t u16_at(std::string_view d, std::uint64_t at) {
  return static_cast<std::uint8_t>(d[at]) | (static_cast<std::uint8_t>(d[at + 1]) << 8);
}
std::uint32_t u32_at(std::string_view d, std::uint64_t at) {
  return u16_at(d, at) | (u16_at(d, at + 2) << 16);
}
std::int32_t i32_at(std::string_view d, std::uint64_t at) {
  return static_cast<std::int32_t>(u32_at(d, at));
}

struct CursorPixel {
  std::uint8_t r, g, b, a;
};

// A bitmap image of the container: header, colour table, colour rows, mask rows.
Result<std::vector<std::uint8_t>> decode_bitmap(std::string_view data) {
  const std::uint64_t size = data.size();
  if (size < 40) return format_failure();
  const std::uint64_t header_size = u32_at(data, 0);
  if (header_size < 40 || header_size > size) return format_failure();
  const std::int32_t width = i32_at(data, 4);
  const std::int32_t stored_height = i32_at(data, 8);
  const std::uint32_t bpp = u16_at(data, 14);
  const std::uint32_t compression = u32_at(data, 16);
  const std::uint32_t colours_used = u32_at(data, 32);
  if (width < 1 || width > 1024) return format_failure();
  // The stored height counts colour rows and mask rows together, so it must be even: 64 means an
  // image 32 pixels high. These limits keep the output within 1024 x 1024 x 4 bytes, 4 MiB.
  if (stored_height < 2 || stored_height > 2048 || stored_height % 2 != 0) {
    return format_failure();
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return format_failure();
  if (compression != 0) return format_failure();
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  const std::uint64_t h = static_cast<std::uint64_t>(stored_height) / 2;

  std::uint64_t table_len = 0;
  // Zero colours used means a full table, 256 entries at 8 bits; 24 and 32 bits have none.
  if (bpp <= 8) table_len = colours_used == 0 ? (1ull << bpp) : colours_used;
  // Rows are padded to 4-byte units: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 units, 12
  // bytes.
  const std::uint64_t row_size = (bpp * w + 31) / 32 * 4;
  const std::uint64_t mask_row_size = (w + 31) / 32 * 4;
  const std::uint64_t table_at = header_size;
  const std::uint64_t rows_at = table_at + table_len * 4;
  const std::uint64_t mask_at = rows_at + row_size * h;
  // All in 64 bits: colours_used can be up to 2^32, nothing here can wrap.
  if (mask_at + mask_row_size * h > size) return format_failure();

  // Allocated after the size check, so a huge colour count can't ask for more memory than the
  // data's own size.
  std::vector<CursorPixel> table(table_len);
  for (std::uint64_t i = 0; i < table_len; ++i) {
    const std::uint64_t at = table_at + i * 4;
    // Stored as blue, green, red; the fourth byte is ignored.
    table[i] = {static_cast<std::uint8_t>(data[at + 2]), static_cast<std::uint8_t>(data[at + 1]),
                static_cast<std::uint8_t>(data[at]), 255};
  }
  auto indexed = [&](std::uint32_t index) -> CursorPixel {
    // A pixel can point past a short table, such as index 20 with 16 colours; it becomes opaque
    // black.
    return index < table_len ? table[index] : CursorPixel{0, 0, 0, 255};
  };

  std::vector<std::uint8_t> pixels(w * h * 4);
  bool any_alpha = false;
  for (std::uint64_t r = 0; r < h; ++r) {
    // Rows are stored bottom first, so output row 0 comes from stored row h - 1.
    const auto* row =
        reinterpret_cast<const std::uint8_t*>(data.data() + rows_at + (h - 1 - r) * row_size);
    std::uint8_t* out = pixels.data() + r * w * 4;
    for (std::uint64_t x = 0; x < w; ++x) {
      CursorPixel px{};
      switch (bpp) {
        case 1:
          // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5.
          px = indexed((row[x / 8] >> (7 - x % 8)) & 1);
          break;
        case 4:
          px = indexed(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
          break;
        case 8:
          px = indexed(row[x]);
          break;
        case 24:
          px = {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
          break;
        default:
          px = {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]};
          // One nonzero alpha anywhere makes the alpha channel count for the whole image, and the
          // mask goes unused.
          if (px.a != 0) any_alpha = true;
          break;
      }
      out[4 * x] = px.r;
      out[4 * x + 1] = px.g;
      out[4 * x + 2] = px.b;
      out[4 * x + 3] = px.a;
    }
  }

  if (!(bpp == 32 && any_alpha)) {
    for (std::uint64_t r = 0; r < h; ++r) {
      const auto* mask = reinterpret_cast<const std::uint8_t*>(data.data() + mask_at +
                                                               (h - 1 - r) * mask_row_size);
      std::uint8_t* out = pixels.data() + r * w * 4;
      for (std::uint64_t x = 0; x < w; ++x) {
        // A 32-bit image without alpha is opaque wherever the mask allows.
        if (bpp == 32) out[4 * x + 3] = 255;
        if ((mask[x / 8] >> (7 - x % 8)) & 1) out[4 * x + 3] = 0;
      }
    }
  }
  return encode_rgba_png(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), pixels);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                  const std::vector<std::uint8_t>& rgba) {
  // The writer gets a stride of 0, meaning tightly packed rows, and can't see the buffer's length.
  if (rgba.size() != static_cast<std::uint64_t>(width) * height * 4) {
    return err(localized(kCantReadCursor, "the pixel buffer does not match the image size"));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer this call only finds the size; the second call writes the file.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return err(localized(kCantReadCursor, message));
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return err(localized(kCantReadCursor, message));
  }
  out.resize(size);
  return out;
}

Result<std::vector<std::uint8_t>> decode_cursor_image(std::string_view file) {
  const std::uint64_t size = file.size();
  // A 6-byte header and one 16-byte entry, so the first area() stays in bounds.
  if (size < 22) return format_failure();
  const std::uint32_t reserved = u16_at(file, 0), type = u16_at(file, 2), count = u16_at(file, 4);
  if (reserved != 0 || (type != 1 && type != 2) || count < 1) return format_failure();

  auto area = [&](std::uint64_t entry) {
    const std::uint64_t w = static_cast<std::uint8_t>(file[entry]);
    const std::uint64_t h = static_cast<std::uint8_t>(file[entry + 1]);
    // A side is one byte, where 0 stands for 256: 0 x 0 gives 65536 and beats 128 x 128.
    return (w == 0 ? 256 : w) * (h == 0 ? 256 : h);
  };
  std::uint64_t chosen = 6;
  std::uint64_t best = area(chosen);
  for (std::uint32_t i = 1; i < count; ++i) {
    const std::uint64_t entry = 6 + 16ull * i;
    // A count beyond the end of the file stops the search; the best entry so far stands.
    if (entry + 16 > size) break;
    // Ties go to the later entry.
    if (std::uint64_t a = area(entry); a >= best) {
      best = a;
      chosen = entry;
    }
  }
  const std::uint64_t data_size = u32_at(file, chosen + 8);
  const std::uint64_t offset = u32_at(file, chosen + 12);
  // Both values are 32-bit numbers held in 64 bits, so the sum can't wrap.
  if (data_size == 0 || offset + data_size > size) return format_failure();
  std::string_view data = file.substr(offset, data_size);
  if (data.size() < 4) return format_failure();
  if (data.substr(0, 4) == "\x89PNG") return std::vector<std::uint8_t>(data.begin(), data.end());
  return decode_bitmap(data);
}

}  // namespace mv
