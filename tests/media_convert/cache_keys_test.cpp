/*
 * Checks the hex keys made from paths, sizes and times, and the file checks that go with them. The
 * hash is first held against fixed digests; the key functions are then compared with that hash
 * over byte strings assembled by hand, so a change of field order, width or separator fails. The
 * file checks run on real files in a temporary directory.
 */
#include "media_convert/cache_keys.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mv::media {
namespace {

std::string le(std::uint64_t v, int bytes) {
  std::string out;
  // Lowest byte first: 1234 is 0x04D2, so le(1234, 8) is D2 04 and six zeros. Bytes past the
  // eighth are set to zero because shifting a 64-bit value by 64 or more is undefined.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(i < 8 ? (v >> (8 * i)) : 0));
  return out;
}

// Digests computed independently: CPython's bytes hash with PYTHONHASHSEED=0 is SipHash-1-3
// with a zero key.
TEST(SipHash13, MatchesIndependentlyComputedDigests) {
  std::string range64;
  for (int i = 0; i < 64; ++i) range64.push_back(static_cast<char>(i));
  const std::string keyed = std::string("/tmp/x.mp4\xff") + le(1234, 8) + le(1700000000123, 16);
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"a", "407448d2b89b1813"},           {"abc", "c03bc3a0042630f2"},
      {"hello world", "b1b1f2e707e4ac8a"}, {range64, "75e05fd5bbc870c6"},
      {keyed, "d8e1344b6b63191f"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_key(siphash13(c.input)), c.hex) << c.input.size();
  EXPECT_EQ(hex_key(0x1), "0000000000000001");
}

TEST(CacheKeys, OrderTheirFieldsAsEachUseNeeds) {
  // The playable key hashes the size before the time; the thumbnail key the time first.
  EXPECT_EQ(playable_cache_key("/tmp/x.mp4", 1234, 1700000000123), "d8e1344b6b63191f");
  EXPECT_EQ(
      thumbnail_cache_key("/tmp/x.mp4", 1700000000123, 1234),
      hex_key(siphash13(std::string("/tmp/x.mp4\xff") + le(1700000000123, 16) + le(1234, 8))));
  // Here the numbers stand in the same positions. The thumbnail key writes them in 16 and 8 bytes,
  // the playable key in 8 and 16, so the widths alone keep the keys apart.
  EXPECT_NE(thumbnail_cache_key("/tmp/x.mp4", 1234, 1700000000123),
            playable_cache_key("/tmp/x.mp4", 1234, 1700000000123));
  // Invalid UTF-8 in a thumbnail path is hashed as U+FFFD.
  EXPECT_EQ(thumbnail_cache_key("/a\xff.png", 0, 1),
            thumbnail_cache_key("/a\xef\xbf\xbd.png", 0, 1));
  EXPECT_EQ(folder_thumb_key("/photos"), hex_key(siphash13("/photos\xff")));
}

TEST(CacheKeys, CachedThumbnailNeedsMoreThan64Bytes) {
  test::TempDir dir;
  EXPECT_FALSE(is_cached_thumbnail(dir / "missing.jpg"));
  EXPECT_FALSE(is_cached_thumbnail(dir.write("64.jpg", std::string(64, 'x'))));
  EXPECT_TRUE(is_cached_thumbnail(dir.write("65.jpg", std::string(65, 'x'))));
  std::filesystem::create_directory(dir / "folder.jpg");
  EXPECT_FALSE(is_cached_thumbnail(dir / "folder.jpg"));
  std::filesystem::create_symlink(dir / "65.jpg", dir / "link.jpg");
  EXPECT_TRUE(is_cached_thumbnail(dir / "link.jpg"));
}

TEST(CacheKeys, ModifiedMillisIsZeroBeforeTheEpochOrWhenMissing) {
  test::TempDir dir;
  auto p = dir.write("f", "x");
  using namespace std::chrono;
  // The file clock may count from another epoch than the system clock, hence the conversion.
  std::filesystem::last_write_time(
      p, file_clock::from_sys(sys_time<milliseconds>(milliseconds(1700000000123))));
  EXPECT_EQ(modified_millis(p), 1700000000123u);
  std::filesystem::last_write_time(p, file_clock::from_sys(sys_time<seconds>(seconds(-10))));
  EXPECT_EQ(modified_millis(p), 0u);
  // Zero therefore doesn't tell a missing file from an old one.
  EXPECT_EQ(modified_millis(dir / "none"), 0u);
}

}  // namespace
}  // namespace mv::media
