// Media fixtures made at test time with Debian's ffmpeg, and environment overrides.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mv::test {

// Runs /usr/bin/ffmpeg -v error -y <args>; fails the test when it does not succeed.
bool make_media(const std::vector<std::string>& args);

// A mono 32-bit float WAV file at the given rate, holding exactly `samples`.
void write_float_wav(const std::string& path, int rate, const std::vector<float>& samples);

// A transcript of realistic subtitle text at `path`: `count` cues `step` seconds apart, cycling
// through tests/support/dialogue_cues.txt (tests/support/long_srt.py writes it; `options` are
// its own: "--film" for a film's file with its mark, CR LF and tags).
bool make_long_srt(const std::string& path, int count, double step,
                   const std::vector<std::string>& options = {});
// The cues of that file, each with its lines joined by one space, as the transcript reader
// gives them.
std::vector<std::string> long_srt_texts();
// The text of cue `index` (from 0) of such a file as it reads now, in the same form; none when the
// file has no such cue.
std::optional<std::string> long_srt_cue_text(const std::string& srt, int index);

// A concat list beside `clip` that plays it `times` times over: hours of media made in a
// moment, for work that must still be running when a test ends it. Answers the list's path.
std::string write_repeating_list(const std::string& clip, int times);

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sets (or, with nullopt, removes) environment variables until destroyed.
class ScopedEnv {
 public:
  explicit ScopedEnv(EnvList values);
  ScopedEnv(std::string name, std::optional<std::string> value)
      : ScopedEnv(EnvList{{std::move(name), std::move(value)}}) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace mv::test
