// The blocks extracted audio is read into, and their joining.
#include "transcript/sample_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mv {
namespace {

// Fills `buffer` with the floats 0, 1, 2, ... up to `count`, in reads of an odd size.
void fill(SampleBuffer& buffer, std::size_t count) {
  std::size_t next = 0;
  while (next < count) {
    char* tail = buffer.reserve_tail(999'999 * 4);
    const std::size_t n = std::min(buffer.room() / 4, count - next);
    for (std::size_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(next + i);
      std::memcpy(tail + 4 * i, &v, 4);
    }
    buffer.commit(n * 4);
    next += n;
  }
}

// A cancel raised while the blocks are joined is seen at the next block: nothing comes back.
TEST(SampleBuffer, ACancelWhileTheBlocksAreJoinedGivesNothing) {
  constexpr std::size_t kCount = 3 * SampleBuffer::kBlockBytes / 4;
  SampleBuffer whole;
  fill(whole, kCount);
  auto samples = whole.take([] { return false; });
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), kCount);
  EXPECT_EQ((*samples)[kCount - 1], static_cast<float>(kCount - 1));

  SampleBuffer cut;
  fill(cut, kCount);
  int asked = 0;
  EXPECT_FALSE(cut.take([&] { return ++asked > 1; }));  // after the first block's join
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace mv
