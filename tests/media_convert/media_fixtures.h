// Fixtures made at test time: media clips and images from ffmpeg's lavfi sources, and a cache
// folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace mv::test {

// Runs ffmpeg with the arguments (quiet, overwriting) and fails the test when it fails.
inline void make_with_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_captured(argv);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->err;
}

// An image of the given size from the test pattern, in the format the name's extension picks.
inline std::filesystem::path make_image(const std::filesystem::path& path, int w, int h,
                                        const std::vector<std::string>& extra = {}) {
  std::filesystem::create_directories(path.parent_path());
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-frames:v", "1", "-update", "1", "file:" + path.string()});
  make_with_ffmpeg(args);
  return path;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Points the application's cache folder at a temporary folder for the test's lifetime.
class CacheHome {
 public:
  CacheHome() { setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1); }
  ~CacheHome() { unsetenv("XDG_CACHE_HOME"); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Width and height of an image or the first video stream, as ffprobe reports them.
inline std::pair<int, int> probe_size(const std::filesystem::path& p) {
  auto run =
      platform::run_captured({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", "file:" + p.string()});
  if (!run || !run->status.success()) return {-1, -1};
  int w = -1, h = -1;
  std::sscanf(run->out.c_str(), "%d,%d", &w, &h);
  return {w, h};
}

// The codec names of every stream, comma separated.
inline std::string probe_codecs(const std::filesystem::path& p) {
  auto run = platform::run_captured({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                     "-of", "csv=p=0", "file:" + p.string()});
  if (!run || !run->status.success()) return "?";
  std::string out;
  for (char c : run->out) out += c == '\n' ? ',' : c;
  if (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

}  // namespace mv::test
