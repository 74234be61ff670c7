#include "ffmpeg/waveform.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/messages.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "platform/c_file.h"
#include "platform/process.h"
#include "platform/program_search.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kGroupSize = 32;
// ffmpeg is told not to flush after every packet, so the pipe delivers large blocks; a large
// pipe lets it decode on while this thread waits for a processor.
constexpr std::size_t kPipeSize = 1 << 20;
constexpr std::size_t kReadSize = 1 << 20;
// Each read waits for the pipe to be half full (or this long), so a short file costs a few
// dozen wake-ups where a read per 32 KiB write would cost hundreds. The other half keeps
// ffmpeg writing while this thread sleeps; a pipe left at its default size has no such room.
constexpr std::chrono::milliseconds kFillWait{40};

constexpr Msg kAudioNotFound = kAudioFileNotFound;
constexpr Msg kCannotStart{"Couldn't start waveform analysis: {}", "波形解析を開始できません: {}"};
constexpr Msg kNoOutput{"Couldn't get the waveform output", "波形出力を取得できません"};
constexpr Msg kReadFailed{"Couldn't read waveform data: {}",
                          "波形データの読み込みに失敗しました: {}"};
constexpr Msg kWaitFailed{"Failed while waiting for waveform analysis: {}",
                          "波形解析の終了待ちに失敗しました: {}"};
constexpr Msg kAnalysisFailed{"Waveform analysis failed", "波形解析に失敗しました"};
constexpr Msg kCheckFailed{"Couldn't check the audio file: {}", "音声ファイルを確認できません: {}"};
constexpr Msg kFileReadFailed{"Couldn't read the audio file: {}", "音声ファイルを読めません: {}"};

bool is_regular_file_at(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

}  // namespace

// A magnitude's bits order as its value, and NaN and infinity are the bits from kInfinityBits up:
// a group's peak is an integer maximum, which the compiler turns into vector code.
void GroupPeaks::add_samples(const char* data, std::size_t count) {
  constexpr std::int32_t kInfinityBits = 0x7f800000;
  while (count > 0) {
    const std::size_t n = std::min(count, kGroupSize - in_group_);
    std::int32_t largest = std::bit_cast<std::int32_t>(current_);
    for (std::size_t k = 0; k < n; ++k) {
      std::int32_t bits;
      std::memcpy(&bits, data + 4 * k, 4);
      const std::int32_t magnitude = bits & 0x7fffffff;
      // NaN (and, so the answer stays a number, infinity) does not count.
      largest = std::max(largest, magnitude < kInfinityBits ? magnitude : 0);
    }
    current_ = std::bit_cast<float>(largest);
    data += 4 * n;
    count -= n;
    in_group_ += n;
    if (in_group_ == kGroupSize) {
      peaks_.push_back(current_);
      current_ = 0;
      in_group_ = 0;
    }
  }
}

void GroupPeaks::feed(const char* data, std::size_t size) {
  static_assert(std::endian::native == std::endian::little);
  std::size_t i = 0;
  while (pending_size_ > 0 && pending_size_ < 4 && i < size) pending_[pending_size_++] = data[i++];
  if (pending_size_ == 4) {
    add_samples(pending_, 1);
    pending_size_ = 0;
  }
  const std::size_t whole = (size - i) / 4;
  add_samples(data + i, whole);
  for (i += 4 * whole; i < size; ++i) pending_[pending_size_++] = data[i];
}

std::vector<float> GroupPeaks::finish() {
  if (in_group_ > 0) peaks_.push_back(current_);
  in_group_ = 0;
  current_ = 0;
  pending_size_ = 0;
  return std::move(peaks_);
}

std::vector<float> reduce_peaks(const std::vector<float>& group_peaks, std::uint64_t m) {
  std::vector<float> buckets(m, 0.0f);
  const std::uint64_t h = group_peaks.size();
  if (h > 0) {
    for (std::uint64_t i = 0; i < m; ++i) {
      const std::uint64_t start = i * h / m;
      std::uint64_t end = (i + 1) * h / m;
      end = std::min(std::max(end, start + 1), h);
      float peak = 0;
      for (std::uint64_t k = start; k < end; ++k) peak = std::max(peak, group_peaks[k]);
      buckets[i] = peak;
    }
  }
  const float largest = buckets.empty() ? 0.0f : *std::max_element(buckets.begin(), buckets.end());
  if (largest > 0) {
    for (auto& v : buckets) v = std::min(v / largest, 1.0f);
  }
  return buckets;
}

std::string peaks_json(const std::vector<float>& peaks) {
  std::string out = "[";
  char buf[64];
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (i > 0) out += ',';
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, peaks[i]);
    out.append(buf, ec == std::errc() ? end : buf);
  }
  out += ']';
  return out;
}

Result<std::vector<float>> compute_audio_peaks(const std::string& path, std::uint64_t peak_count) {
  if (!is_regular_file_at(path)) return err(localized(kAudioNotFound));
  auto program = program_file(resolve_ffmpeg_program());
  if (!program) return err(localized(kCannotStart, program.error()));
  platform::SpawnOptions options;
  options.argv = {*program, "-v", "error", "-i", media_path_arg(path), "-ac", "1", "-vn",
                  "-filter:a", "aresample=8000", "-f", "f32le",
                  // Without this a pipe gets one write per packet (under 1 KiB for MP3).
                  "-flush_packets", "0", "pipe:1"};
  options.out = platform::Stdio::Pipe;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    note_tool_not_started(*program);
    return err(localized(kCannotStart, child.error()));
  }
  if (!child->stdout_pipe().valid()) return err(localized(kNoOutput));
  platform::enlarge_pipe(child->stdout_pipe().get(), kPipeSize);
  const std::size_t capacity = platform::pipe_capacity(child->stdout_pipe().get()).value_or(0);
  const bool fill_first = capacity >= kPipeSize;

  GroupPeaks groups;
  std::vector<char> buffer(kReadSize);
  for (;;) {
    if (fill_first) platform::wait_pipe_fill(child->stdout_pipe().get(), capacity / 2, kFillWait);
    auto n = platform::read_some(child->stdout_pipe().get(), buffer.data(), buffer.size());
    if (!n) {
      // The child is killed and reaped when its handle goes.
      return err(localized(kReadFailed, n.error()));
    }
    if (*n == 0) break;
    groups.feed(buffer.data(), *n);
  }
  std::vector<float> group_peaks = groups.finish();
  child->stdout_pipe().reset();
  auto status = child->wait();
  if (!status) return err(localized(kWaitFailed, status.error()));
  note_tool_run(*program, status);
  if (!status->success()) return err(localized(kAnalysisFailed));
  return reduce_peaks(group_peaks, peak_count);
}

Result<Bytes> read_waveform_file(const std::string& path, std::uint64_t max_bytes) {
  if (!is_regular_file_at(path)) return err(localized(kAudioNotFound));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return err(localized(kCheckFailed, os_error_text(ec.value())));
  if (size > max_bytes) return err("waveform file too large");
  CFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return err(localized(kFileReadFailed, os_error_text(errno)));
  // Read one byte past the limit so a file that grew since its size was taken still obeys it.
  Bytes bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_bytes) + 1));
  std::size_t got = 0;
  while (got < bytes.size()) {
    std::size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file.get());
    if (n == 0) {
      if (std::ferror(file.get())) return err(localized(kFileReadFailed, os_error_text(errno)));
      break;
    }
    got += n;
  }
  if (got > max_bytes) return err("waveform file too large");
  bytes.resize(got);
  return bytes;
}

}  // namespace mv
