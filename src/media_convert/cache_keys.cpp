/*
 * Derives cache file names from a source's path, size and modification time, so a changed file
 * gets a new name instead of a stale copy. The key functions join these values into one byte
 * string, hash it with siphash13 and print the digest through hex_key. Field order, widths and the
 * 0xFF separator are part of the key: changing any of them makes existing cached files unfindable.
 */
#include "media_convert/cache_keys.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "core/text.h"

namespace mv::media {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Reads n bytes, at most 8, lowest first: the bytes 01 02 give 0x0201. With n = 0 the result is 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

void append_le(std::string& out, std::uint64_t v, int bytes) {
  // Shifting a 64-bit value by 64 or more is undefined, so bytes from the ninth on are written as
  // zero; that widens a value to 16 bytes.
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>(i < 8 ? (v >> (8 * i)) & 0xFF : 0));
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;  // the key is zero, so the initial words are the constants themselves
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.compress(load_le(p + i, 8));
  // The last word holds the 0 to 7 leftover bytes, with the length modulo 256 in its top byte. For
  // 10 bytes, two are left and the top byte is 10. It is compressed even when nothing is left
  // over.
  s.compress(load_le(p + i, n - i) | (std::uint64_t{n & 0xFF} << 56));
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string hex_key(std::uint64_t digest) {
  return fmt::format("{:016x}", digest);
}

std::uint64_t modified_millis(const std::filesystem::path& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string thumbnail_cache_key(std::string_view path_text, std::uint64_t modified_ms,
                                std::uint64_t size) {
  // Valid UTF-8 never contains 0xFF, so after this replacement the separator marks the end of the
  // path unmistakably.
  std::string data = lossy_utf8(path_text);
  data.push_back('\xFF');
  append_le(data, modified_ms, 16);
  append_le(data, size, 8);
  return hex_key(siphash13(data));
}

std::string playable_cache_key(std::string_view path_text, std::uint64_t size,
                               std::uint64_t modified_ms) {
  std::string data(path_text);
  data.push_back('\xFF');
  // Size comes before time here, the reverse of thumbnail_cache_key, so the two calls aren't
  // interchangeable.
  append_le(data, size, 8);
  append_le(data, modified_ms, 16);
  return hex_key(siphash13(data));
}

std::string folder_thumb_key(std::string_view folder_text) {
  std::string data = lossy_utf8(folder_text);
  data.push_back('\xFF');
  return hex_key(siphash13(data));
}

bool is_cached_thumbnail(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  // On failure file_size returns the largest possible value, which would pass the size test, so ec
  // is checked first.
  return !ec && size > 64;
}

}  // namespace mv::media
