/*
 * Collects raw audio bytes in fixed blocks and hands them back as floats; each write goes through
 * reserve_tail, then commit with at most room() bytes.
 */
#include "transcript/sample_buffer.h"

#include <algorithm>

namespace mv {

char* SampleBuffer::reserve_tail(std::size_t size) {
  if (blocks_.empty() || used_ == kBlockBytes) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    used_ = 0;
  }
  room_ = std::min(size, kBlockBytes - used_);
  return blocks_.back().get() + used_;
}

void SampleBuffer::commit(std::size_t size) {
  used_ += size;
  bytes_ += size;
}

std::optional<std::vector<float>> SampleBuffer::take(const std::function<bool()>& stopped) {
  std::vector<float> samples;
  samples.reserve(bytes_ / 4);
  std::size_t left = bytes_ / 4 * 4;
  for (auto& block : blocks_) {
    if (stopped()) return std::nullopt;
    // Every block but the last is full, so 8 MiB + 6 bytes give 2097152 floats from the first
    // block and 1 from the second, and 2 bytes are dropped.
    const std::size_t n = std::min(left, kBlockBytes);
    const auto* first = reinterpret_cast<const float*>(block.get());
    samples.insert(samples.end(), first, first + n / 4);
    left -= n;
    block.reset();
  }
  return samples;
}

}  // namespace mv
