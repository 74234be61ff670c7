#include "support/media_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "platform/process.h"

namespace mv::test {

namespace {

// Media made from lavfi sources alone into one file is the same every time: it is made once per
// build folder and copied from there, since fixtures make the same clips for each of their tests.
// Answers where such media is kept; nothing for a run that reads a file or writes several.
std::optional<std::filesystem::path> kept_media_path(const std::vector<std::string>& args) {
  if (args.empty() || !args.back().starts_with('/') || args.back().find('%') != std::string::npos) {
    return std::nullopt;
  }
  std::string key;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i].starts_with('/')) return std::nullopt;
    if (args[i] == "-i" && !(i >= 2 && args[i - 2] == "-f" && args[i - 1] == "lavfi")) {
      return std::nullopt;
    }
    key += args[i] + '\x1f';
  }
  const std::filesystem::path out = args.back();
  return std::filesystem::path(MIRAVANE_TEST_MEDIA_CACHE) /
         (fmt::format("{:016x}", std::hash<std::string>{}(key)) + out.extension().string());
}

bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_captured(argv);
  if (!run) {
    ADD_FAILURE() << "ffmpeg did not start: " << run.error();
    return false;
  }
  if (!run->status.success()) {
    ADD_FAILURE() << "ffmpeg failed: " << run->err;
    return false;
  }
  return true;
}

}  // namespace

bool make_media(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  const auto kept = kept_media_path(args);
  std::error_code ec;
  // A copy counts only when whole: a full disk once left an empty clip kept, which every later
  // run in that build folder copied.
  const auto copied_whole = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return false;
    const auto size = fs::file_size(from, ec);
    return !ec && size > 0 && fs::file_size(to, ec) == size && !ec;
  };
  if (kept && copied_whole(*kept, args.back())) return true;
  if (!run_ffmpeg(args)) return false;
  if (kept) {
    // Written beside and renamed: tests running side by side may make the same media at once.
    fs::create_directories(kept->parent_path(), ec);
    const fs::path beside = kept->string() + "." + std::to_string(std::random_device{}()) + ".part";
    if (copied_whole(args.back(), beside)) fs::rename(beside, *kept, ec);
    fs::remove(beside, ec);
  }
  return true;
}

namespace {

std::string support_file(const std::string& name) {
  return std::string(MIRAVANE_SOURCE_DIR) + "/tests/support/" + name;
}

}  // namespace

bool make_long_srt(const std::string& path, int count, double step,
                   const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"/usr/bin/python3", support_file("long_srt.py"), path,
                                   std::to_string(count), std::to_string(step)};
  argv.insert(argv.end(), options.begin(), options.end());
  auto run = platform::run_captured(argv);
  if (!run || !run->status.success()) {
    ADD_FAILURE() << "long_srt.py failed: " << (run ? run->err : run.error());
    return false;
  }
  return true;
}

namespace {

// A cue's text with its lines ("|" or a line break between them) joined by one space and its
// tags (italics only) left out.
std::string plain_cue_text(std::string text, char between) {
  for (auto bar = text.find(between); bar != std::string::npos; bar = text.find(between, bar))
    text[bar] = ' ';
  for (auto open = text.find('<'); open != std::string::npos; open = text.find('<', open)) {
    text.erase(open, text.find('>', open) - open + 1);
  }
  return text;
}

}  // namespace

std::vector<std::string> long_srt_texts() {
  std::ifstream in(support_file("dialogue_cues.txt"));
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    texts.push_back(plain_cue_text(line, '|'));
  }
  return texts;
}

std::optional<std::string> long_srt_cue_text(const std::string& srt, int index) {
  const std::string head = "\n\n" + std::to_string(index + 1) + "\n";
  const auto at = index == 0 && srt.starts_with("1\n") ? 0 : srt.find(head);
  if (at == std::string::npos) return std::nullopt;
  const auto time_line = srt.find('\n', at == 0 ? 0 : at + 2);
  const auto text = srt.find('\n', time_line + 1);
  if (time_line == std::string::npos || text == std::string::npos) return std::nullopt;
  const auto end = srt.find("\n\n", text + 1);
  const auto until = end == std::string::npos ? srt.size() : end;
  std::string lines = srt.substr(text + 1, until - text - 1);
  if (lines.ends_with('\n')) lines.pop_back();
  return plain_cue_text(lines, '\n');
}

std::string write_repeating_list(const std::string& clip, int times) {
  const std::string list = clip + ".ffconcat";
  const auto slash = clip.rfind('/');
  const std::string name = slash == std::string::npos ? clip : clip.substr(slash + 1);
  std::ofstream out(list);
  // ffmpeg recognises the list by its first line; entries are names beside it.
  out << "ffconcat version 1.0\n";
  for (int i = 0; i < times; ++i) out << "file '" << name << "'\n";
  return list;
}

void write_float_wav(const std::string& path, int rate, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t data_size = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  u32(4 + 8 + 16 + 8 + data_size);
  out.write("WAVE", 4);
  out.write("fmt ", 4);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate) * 4);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(data_size);
  out.write(reinterpret_cast<const char*>(samples.data()), data_size);
}

ScopedEnv::ScopedEnv(EnvList values) {
  for (auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

}  // namespace mv::test
