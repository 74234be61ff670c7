// Where extracted audio bytes land while ffmpeg writes them: blocks of a fixed size, so growing
// never copies what was read (an hour of audio is hundreds of megabytes, and a copy of it on a
// busy machine would keep a cancel waiting). The samples are joined into one list at the end,
// a block at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mv {

class SampleBuffer {
 public:
  static constexpr std::size_t kBlockBytes = 8 << 20;

  // Room for up to `size` more bytes; fewer at the end of a block (see room()).
  char* reserve_tail(std::size_t size);
  // How many bytes the last reserve_tail gave: a read never goes past its block's end.
  std::size_t room() const { return room_; }
  void commit(std::size_t size);
  std::size_t bytes() const { return bytes_; }

  // The samples as one list (1-3 trailing bytes dropped), or nothing once `stopped` answers
  // true between two blocks. Blocks joined are freed as it goes.
  std::optional<std::vector<float>> take(const std::function<bool()>& stopped);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t room_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace mv
