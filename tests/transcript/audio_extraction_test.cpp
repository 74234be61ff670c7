// Audio extraction with Debian's ffmpeg, and with stand-ins where an exact output is needed.
#include "transcript/audio_extraction.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/managed_states.h"
#include "support/child_processes.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Each test gets its own data folder, so the managed ffmpeg is the test's own (or none).
class AudioExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<test::ScopedEnv>(
        test::EnvList{{"XDG_DATA_HOME", (dir / "data").string()}, {"LANGUAGE", "en"}});
  }
  // A stand-in "ffmpeg" in the managed tools folder.
  void use_stand_in(const std::string& script) {
    dir.write("data/com.quobrel.tarnelo/ffmpeg/ffmpeg", "#!/bin/sh\n" + script, true);
  }

  TempDir dir;
  std::unique_ptr<test::ScopedEnv> env;
  TranscriptJobState job;
};

TEST_F(AudioExtraction, OneSecondGivesSixteenThousandSamples) {
  for (int rate : {16000, 22050, 44100, 48000}) {
    SCOPED_TRACE(rate);
    const std::string wav = (dir / ("tone-" + std::to_string(rate) + ".wav")).string();
    ASSERT_TRUE(test::make_media(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=" + std::to_string(rate),
         "-ac", "2", wav}));
    auto samples = extract_audio_samples(job, wav);
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(samples->size(), 16000u);
    float peak = 0;
    for (float s : *samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 1.0f);
  }
  EXPECT_TRUE(test::child_processes_named("ffmpeg").empty());
}

TEST_F(AudioExtraction, UnreadableInputsFail) {
  const std::string silent_video = (dir / "video-only.mp4").string();
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=5", "-an", silent_video}));
  const std::string junk = dir.write("junk.wav", "not audio at all").string();
  for (const std::string& input :
       {(dir / "missing.wav").string(), silent_video, junk, std::string("-i")}) {
    SCOPED_TRACE(input);
    auto samples = extract_audio_samples(job, input);
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error(), "Audio extraction failed");
  }
}

// The byte rules, the command line and stdin seen through a stand-in that prints exact bytes.
TEST_F(AudioExtraction, StandInOutputsFollowTheByteRules) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::vector<float>> samples;
    std::string error;
  };
  // 1.0f and -0.5f little-endian, then 3 stray bytes.
  const std::string seven = "printf '\\000\\000\\200\\077\\000\\000\\000\\277\\001\\002\\003'\n";
  const std::vector<Case> cases = {
      {"two samples and three stray bytes", seven, std::vector<float>{1.0f, -0.5f}, ""},
      {"one sample and three stray bytes", "printf '\\000\\000\\200\\077abc'\n",
       std::vector<float>{1.0f}, ""},
      {"three bytes", "printf 'abc'\n", std::nullopt, "The audio data is empty"},
      {"no output", "exit 0\n", std::nullopt, "The audio data is empty"},
      {"output then failure", seven + "exit 1\n", std::nullopt, "Audio extraction failed"},
      {"ended by a signal", "kill -9 $$\n", std::nullopt, "Audio extraction failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_stand_in(c.script);
    auto samples = extract_audio_samples(job, "in.wav");
    if (c.samples) {
      ASSERT_TRUE(samples) << samples.error();
      EXPECT_EQ(*samples, *c.samples);
    } else {
      ASSERT_FALSE(samples);
      EXPECT_EQ(samples.error(), c.error);
    }
  }
}

// Audio longer than one of the reader's 8 MB blocks (about 131 s): every sample comes back in
// its place across the joins, and stray bytes at the end are dropped. Written in pieces of an
// odd size, so reads end short of a block's end and the next would run past it.
TEST_F(AudioExtraction, AudioLongerThanABlockComesBackWhole) {
  constexpr std::size_t kCount = 2 * (8u << 20) / 4 + 12'345;  // two blocks and part of a third
  std::string bytes(kCount * 4, '\0');
  for (std::size_t i = 0; i < kCount; ++i) {
    const float v = static_cast<float>(i);
    std::memcpy(bytes.data() + 4 * i, &v, 4);
  }
  const fs::path raw = dir.write("samples.raw", bytes + "xyz");
  use_stand_in("dd bs=99991 status=none if='" + raw.string() + "'\n");
  auto samples = extract_audio_samples(job, "in.wav");
  ASSERT_TRUE(samples) << samples.error();
  ASSERT_EQ(samples->size(), kCount);
  std::size_t misplaced = 0;
  for (std::size_t i = 0; i < kCount; ++i) misplaced += (*samples)[i] != static_cast<float>(i);
  EXPECT_EQ(misplaced, 0u);
}

TEST_F(AudioExtraction, CommandLineAndStandardInput) {
  const fs::path log = dir / "argv.txt";
  use_stand_in("for a in \"$@\"; do echo \"$a\"; done > '" + log.string() +
               "'\nreadlink /proc/self/fd/0 >> '" + log.string() + "'\nprintf 'abcd'\n");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  auto samples = extract_audio_samples(job, "-weird name.wav");
  fs::current_path(old_cwd);
  ASSERT_TRUE(samples) << samples.error();
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      "-v",
      "error",
      "-i",
      "file:" + (dir / "-weird name.wav").string(),
      "-ac",
      "1",
      "-ar",
      "16000",
      "-f",
      "f32le",
      "-flush_packets",
      "0",
      "pipe:1",
      "/dev/null",  // the stand-in's own standard input
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(AudioExtraction, MissingProgramCannotStart) {
  // A managed entry that is a folder names no program to run.
  fs::create_directories(dir / "data/com.quobrel.tarnelo/ffmpeg/ffmpeg");
  auto samples = extract_audio_samples(job, "in.wav");
  ASSERT_FALSE(samples);
  EXPECT_TRUE(samples.error().starts_with("Couldn't start audio extraction: ")) << samples.error();
}

TEST_F(AudioExtraction, CancelRaisedBeforeTheStartKillsFfmpegAtOnce) {
  const std::string wav = (dir / "tone.wav").string();
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=duration=5", wav}));
  job.cancel_requested.store(true);
  auto samples = extract_audio_samples(job, wav);
  ASSERT_FALSE(samples);
  EXPECT_EQ(samples.error(), "Canceled");
  EXPECT_TRUE(test::child_processes_named("ffmpeg").empty());
}

TEST_F(AudioExtraction, CancelDuringDecodingKillsAndReapsFfmpeg) {
  // The input is a FIFO fed piece by piece, so ffmpeg is still decoding when the cancel comes.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string fifo = (dir / "live.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> finished{false};
  std::atomic<int> pieces_written{0};
  std::thread feeder([&] {
    int fd = -1;
    while (!finished.load() && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      std::this_thread::sleep_for(10ms);
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    // A 16 kHz mono float WAV header announcing far more data than will ever come.
    std::string header = "RIFF\xff\xff\xff\x7fWAVEfmt ";
    auto put32 = [&](std::uint32_t v) { header.append(reinterpret_cast<char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { header.append(reinterpret_cast<char*>(&v), 2); };
    put32(16), put16(3), put16(1), put32(16000), put32(64000), put16(4), put16(32);
    header += "data";
    put32(0x7fff0000);
    std::string piece(6400, '\0');  // 0.1 s
    for (std::size_t i = 0; i < piece.size(); i += 4) {
      float v = 0.25f * std::sin(static_cast<float>(i) / 40.0f);
      std::memcpy(piece.data() + i, &v, 4);
    }
    bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    while (ok && !finished.load()) {
      ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
      if (++pieces_written == 20) job.cancel_requested.store(true);
      std::this_thread::sleep_for(10ms);
    }
    ::close(fd);
  });
  auto samples = extract_audio_samples(job, fifo);
  finished.store(true);
  feeder.join();
  ASSERT_FALSE(samples);
  EXPECT_EQ(samples.error(), "Canceled");
  EXPECT_GE(pieces_written.load(), 20);
  EXPECT_TRUE(test::child_processes_named("ffmpeg").empty());
}

}  // namespace
}  // namespace mv
