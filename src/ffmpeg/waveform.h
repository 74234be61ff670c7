// Waveform peaks computed from ffmpeg's decoded sound, and the raw bytes of a media file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ipc.h"
#include "core/messages.h"
#include "core/result.h"

namespace mv {

// The answer for an audio path that names no file.
inline constexpr Msg kAudioFileNotFound{"Audio file not found", "音声ファイルが見つかりません"};

inline constexpr std::uint64_t kMaxPeakCount = 8192;
inline constexpr std::uint64_t kMaxWaveformBytes = 67108864;

// Turns little-endian f32 samples, arriving in pieces of any size, into one peak per 32
// samples (the largest magnitude; non-finite samples do not count).
class GroupPeaks {
 public:
  void feed(const char* data, std::size_t size);
  // Closes a last, shorter group; a trailing partial sample is dropped.
  std::vector<float> finish();

 private:
  void add_samples(const char* data, std::size_t count);
  char pending_[4] = {};
  std::size_t pending_size_ = 0;
  std::size_t in_group_ = 0;
  float current_ = 0;
  std::vector<float> peaks_;
};

// m buckets over the group peaks, each the largest of its run, divided by the largest bucket.
std::vector<float> reduce_peaks(const std::vector<float>& group_peaks, std::uint64_t m);

// A JSON array with each value as the shortest text that reads back as the same float.
std::string peaks_json(const std::vector<float>& peaks);

// The blocking body of get_audio_peaks.
Result<std::vector<float>> compute_audio_peaks(const std::string& path, std::uint64_t peak_count);

// The blocking body of read_waveform_bytes.
Result<Bytes> read_waveform_file(const std::string& path, std::uint64_t max_bytes);

}  // namespace mv
