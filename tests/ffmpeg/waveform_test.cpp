/*
 * Checks how audio samples become the bars of a waveform: raw float bytes are reduced to one peak
 * for each 32 samples, those peaks are gathered into the requested number of buckets and scaled so
 * the loudest is 1, and the result is written as JSON. The first tests take these stages one by
 * one on made-up data, with fixed random seeds so runs repeat. The WaveformCommands tests send
 * whole files through the dispatcher, where limits, messages and ffmpeg's lifetime matter too.
 */
#include "ffmpeg/waveform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

#include "core/messages.h"
#include "platform/process.h"
#include "support/child_processes.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv::test {
namespace {

namespace fs = std::filesystem;

// Gives the samples in the machine's own byte order, four bytes each, which is the form
// GroupPeaks::feed takes.
std::string as_bytes(const std::vector<float>& samples) {
  std::string out(samples.size() * 4, '\0');
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// Each group's peak is its largest finite magnitude, however the bytes arrive.
TEST(GroupPeaks, SamplesSplitAcrossReadsGiveTheSamePeaks) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> samples(1000);
  for (auto& s : samples) s = dist(rng);
  // Values that are not numbers or not finite count as nothing, whatever their sign.
  samples[5] = std::nanf("");
  // The minus sign sets the sign bit of the NaN, so the same value is tried in both signs.
  samples[6] = -std::nanf("");
  samples[40] = -INFINITY;
  samples[41] = INFINITY;
  // Indices 64 to 95 are group 2. Its zeros alternate in sign, and the peak must still come out as
  // positive zero.
  for (int i = 64; i < 96; ++i) samples[i] = i % 2 ? -0.0f : 0.0f;  // a silent group
  // Index 100 falls in group 3. The largest finite float is negative here, so the peak has to use
  // the magnitude and must not overflow.
  samples[100] = -std::numeric_limits<float>::max();
  samples[130] = std::numeric_limits<float>::denorm_min();
  // Apart from index 130, group 4 is all negative zero, so its peak is the smallest positive
  // float. Arithmetic that flushes such tiny values to zero would lose it.
  for (int i = 128; i < 160; ++i) samples[i] = i == 130 ? samples[i] : -0.0f;
  // The 1000 samples take 4000 bytes. The two bytes after them never complete a sample and must
  // not change any peak.
  const std::string bytes = as_bytes(samples) + "\x01\x02";  // and a partial sample

  // A plain loop over the same groups of 32 serves as the reference, so the group size here has to
  // match the one in GroupPeaks.
  std::vector<float> reference;
  for (size_t start = 0; start < samples.size(); start += 32) {
    float peak = 0;
    for (size_t i = start; i < std::min(start + 32, samples.size()); ++i) {
      if (std::isfinite(samples[i])) peak = std::max(peak, std::fabs(samples[i]));
    }
    reference.push_back(peak);
  }
  ASSERT_EQ(reference.size(), 32u);  // 31 full groups and one of 8
  EXPECT_EQ(reference[2], 0.0f);
  EXPECT_EQ(reference[3], std::numeric_limits<float>::max());
  EXPECT_EQ(reference[4], std::numeric_limits<float>::denorm_min());

  // The odd sizes aren't multiples of four, so samples are split between calls and the leftover
  // bytes have to be carried over. 4096 exceeds the 4002 bytes and delivers everything in one
  // call.
  for (size_t piece : {1u, 3u, 5u, 7u, 4096u}) {
    GroupPeaks split;
    for (size_t off = 0; off < bytes.size(); off += piece) {
      split.feed(bytes.data() + off, std::min(piece, bytes.size() - off));
    }
    const auto peaks = split.finish();
    EXPECT_EQ(peaks, reference) << "pieces of " << piece;
    // Equality treats -0.0 and 0.0 as the same, so the sign is checked separately.
    for (float p : peaks) EXPECT_FALSE(std::signbit(p)) << "pieces of " << piece;
  }
}

struct ReduceCase {
  const char* name;
  std::vector<float> groups;
  std::uint64_t m;
  std::vector<float> expected;
};
void PrintTo(const ReduceCase& c, std::ostream* os) {
  *os << c.name;
}

class ReducePeaks : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReducePeaks, BucketsAndNormalises) {
  EXPECT_EQ(reduce_peaks(GetParam().groups, GetParam().m), GetParam().expected);
}

// In Divide the largest peak is 0.5, so 0.5 and 0.25 become 1 and 0.5. In Runs, five groups in two
// buckets split at 5 / 2 = 2: the maxima are 0.2 and 0.4, which scale to 0.5 and 1. Silence and
// NoSamples have no peak to divide by and must give zeros, not NaN, still with one value per
// bucket.
INSTANTIATE_TEST_SUITE_P(Cases, ReducePeaks,
                         ::testing::Values(
                             // Fewer group peaks than buckets: neighbours repeat them.
                             ReduceCase{"Repeat",
                                        {0.5f, 0.25f, 1.0f, 0.125f},
                                        8,
                                        {0.5f, 0.5f, 0.25f, 0.25f, 1, 1, 0.125f, 0.125f}},
                             ReduceCase{"Divide", {0.5f, 0.25f}, 2, {1, 0.5f}},
                             ReduceCase{"Silence", {0, 0, 0}, 4, {0, 0, 0, 0}},
                             ReduceCase{"NoSamples", {}, 3, {0, 0, 0}},
                             ReduceCase{"Runs", {0.1f, 0.2f, 0.4f, 0.3f, 0.2f}, 2, {0.5f, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReducePeaks, ThousandGroupsInThreeBucketsSplitAt333And666) {
  // The bucket edges are 1000 / 3 = 333 and 2000 / 3 = 666, rounded down. The loud group is put on
  // both sides of each edge and at both ends, so an edge that is off by one shows up as a peak in
  // the wrong bucket.
  for (int loud : {0, 332, 333, 665, 666, 999}) {
    std::vector<float> groups(1000, 0.5f);
    groups[loud] = 1.0f;
    auto got = reduce_peaks(groups, 3);
    const int bucket = loud < 333 ? 0 : loud < 666 ? 1 : 2;
    for (int b = 0; b < 3; ++b) EXPECT_EQ(got[b], b == bucket ? 1.0f : 0.5f) << loud;
  }
}

TEST(PeaksJson, ShortestTextThatReadsBackAsTheSameFloat) {
  EXPECT_EQ(peaks_json({0.7f, 1.0f, 0.0f, 0.1f}), "[0.7,1,0,0.1]");
  EXPECT_EQ(peaks_json({}), "[]");
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(0, 1);
  for (int i = 0; i < 2000; ++i) {
    // The first value is far smaller than the random ones are likely to be, which brings in text
    // with an exponent or many leading zeros.
    const float v = i == 0 ? 1e-7f : dist(rng);
    std::string text = peaks_json({v});
    text = text.substr(1, text.size() - 2);
    // -1 lies outside the tested range, so text that can't be read leaves a value that fails the
    // comparison.
    float back = -1;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, v) << text;
    // from_chars accepts some forms that JSON forbids, such as .5, so the text also goes through
    // the JSON parser.
    auto parsed = json::parse(text);  // valid JSON
    EXPECT_EQ(static_cast<float>(parsed.get<double>()), v);
  }
}

// Commands run through the dispatcher with ffmpeg found only where the test says.
class WaveformCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "data");
    // The data folder starts empty, so no managed ffmpeg is found unless a test writes one. PATH
    // is left alone here, which lets the system's ffmpeg serve the other tests.
    env = std::make_unique<ScopedEnv>(EnvList{{"XDG_DATA_HOME", (dir / "data").string()}});
  }
  fs::path tools() const { return dir / "data" / "com.quobrel.tarnelo" / "ffmpeg"; }

  TempDir dir;
  std::unique_ptr<ScopedEnv> env;
  Harness h;
};

TEST_F(WaveformCommands, HandMadeWavIsBucketedExactly) {
  // 100 samples at 8 kHz: groups of 32, 32, 32 and 4 with known peaks.
  std::vector<float> samples(100, 0.0f);
  samples[3] = 0.25f;
  samples[40] = -0.5f;
  samples[70] = 0.125f;
  samples[99] = -0.8f;
  const auto wav = dir / "tone.wav";
  write_float_wav(wav.string(), 8000, samples);

  auto eight =
      Harness::json_of(h.invoke("get_audio_peaks", {{"path", wav.string()}, {"peakCount", 8}}));
  // The largest magnitude, 0.8, comes from a negative sample and scales to 1. The other quotients
  // round to 0.3125, 0.625 and 0.15625, which are exact in binary, so comparing the parsed doubles
  // for equality works.
  const float g[4] = {0.25f / 0.8f, 0.5f / 0.8f, 0.125f / 0.8f, 1.0f};
  ASSERT_EQ(eight.size(), 8u);
  // Four groups spread over eight buckets appear twice each, hence i / 2.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(eight[i].get<double>(), static_cast<double>(g[i / 2])) << i;

  auto two =
      Harness::json_of(h.invoke("get_audio_peaks", {{"path", wav.string()}, {"peakCount", 2}}));
  ASSERT_EQ(two.size(), 2u);
  // Bucket 0 covers the first two groups, with peaks 0.25 and 0.5, and bucket 1 the last two, with
  // 0.125 and 0.8.
  EXPECT_EQ(two[0].get<double>(), static_cast<double>(0.5f / 0.8f));
  EXPECT_EQ(two[1].get<double>(), 1.0);
}

TEST_F(WaveformCommands, SineOfTenSecondsPeaksAtExactlyOne) {
  const auto wav = dir / "sine.mp3";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=10", wav.string()}));
  auto peaks =
      Harness::json_of(h.invoke("get_audio_peaks", {{"path", wav.string()}, {"peakCount", 8192}}));
  ASSERT_EQ(peaks.size(), 8192u);
  double largest = 0;
  for (const auto& p : peaks) {
    EXPECT_GE(p.get<double>(), 0.0);
    EXPECT_LE(p.get<double>(), 1.0);
    largest = std::max(largest, p.get<double>());
  }
  // Lossy encoding changes the amplitude, but the largest peak is divided by itself and so gives
  // exactly 1.
  EXPECT_EQ(largest, 1.0);
}

TEST_F(WaveformCommands, ResolutionOutsideTheRangeStartsNothing) {
  // A managed ffmpeg that leaves a mark when it runs.
  const auto mark = dir / "ran";
  fs::create_directories(tools());
  dir.write("data/com.quobrel.tarnelo/ffmpeg/ffmpeg", "#!/bin/sh\ntouch '" + mark.string() + "'\n",
            true);
  const auto wav = dir.write("a.wav", "x");
  // These are the values just outside the accepted range of 1 to 8192.
  for (int count : {0, 8193}) {
    auto r = h.invoke("get_audio_peaks", {{"path", wav.string()}, {"peakCount", count}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), localized({"Invalid waveform resolution", "波形の解像度が不正です"}));
  }
  // This has to be checked before the valid request below, which makes the same mark.
  EXPECT_FALSE(fs::exists(mark));
  // 8192 passes the check and reaches the (marking) program.
  auto r = h.invoke("get_audio_peaks", {{"path", wav.string()}, {"peakCount", 8192}});
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_TRUE(r.ok());  // it exited 0 with no samples: all zeros
  EXPECT_EQ(Harness::json_of(r), json(std::vector<int>(8192, 0)));
}

TEST_F(WaveformCommands, FailuresAreToldApart) {
  const auto video = dir / "silent.mp4";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-pix_fmt",
                          "yuv420p", video.string()}));
  // The file exists and ffmpeg starts, but there is no audio stream to decode, so the failure
  // comes from the run itself.
  auto no_audio = h.invoke("get_audio_peaks", {{"path", video.string()}, {"peakCount", 4}});
  ASSERT_FALSE(no_audio.ok());
  EXPECT_EQ(no_audio.error(), localized({"Waveform analysis failed", "波形解析に失敗しました"}));

  auto folder = h.invoke("get_audio_peaks", {{"path", dir.path().string()}, {"peakCount", 4}});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), localized({"Audio file not found", "音声ファイルが見つかりません"}));

  fs::create_directories(dir / "empty-bin");
  // The override lasts to the end of the test, so the clip has to be made before it.
  ScopedEnv path(EnvList{{"PATH", (dir / "empty-bin").string()}});
  auto no_ffmpeg = h.invoke("get_audio_peaks", {{"path", video.string()}, {"peakCount", 4}});
  ASSERT_FALSE(no_ffmpeg.ok());
  EXPECT_EQ(no_ffmpeg.error(),
            localized({"Couldn't start waveform analysis: {}", "波形解析を開始できません: {}"},
                      os_error_text(ENOENT)));
  EXPECT_FALSE(fs::exists(tools()));  // nothing was installed
}

TEST_F(WaveformCommands, LiteralNamesAreNotProtocolsOrOptions) {
  // ffmpeg would take a bare name starting with concat: as its protocol for joining files.
  const auto wav = dir / "concat:a.wav|b.wav";
  write_float_wav(wav.string(), 8000, std::vector<float>(64, 0.5f));
  const auto old = fs::current_path();
  // The name has to be passed as a relative path, since a leading folder would hide the concat:
  // prefix. The working directory belongs to the whole process, so it is put back before any
  // check.
  fs::current_path(dir.path());
  auto r = h.invoke("get_audio_peaks", {{"path", "concat:a.wav|b.wav"}, {"peakCount", 2}});
  fs::current_path(old);
  EXPECT_EQ(Harness::json_of(r), json::parse("[1,1]"));
}

TEST_F(WaveformCommands, WaveformBytesObeyTheLimit) {
  const std::string content(1000, 'w');
  const auto file = dir.write("a.mp3", content);
  auto exact = h.invoke("read_waveform_bytes", {{"path", file.string()}, {"maxBytes", 1000}});
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(std::get<Bytes>(*exact), Bytes(content.begin(), content.end()));

  auto over = h.invoke("read_waveform_bytes", {{"path", file.string()}, {"maxBytes", 999}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "waveform file too large");

  // 67108865 is one byte more than 64 MiB (64 * 1024 * 1024 = 67108864). The limit itself is
  // refused here, before the file's size comes into play.
  for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{67108865}}) {
    auto r = h.invoke("read_waveform_bytes", {{"path", file.string()}, {"maxBytes", bad}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), localized({"Invalid waveform file size limit",
                                    "波形ファイルのサイズ上限が不正です"}));
  }
  auto folder = h.invoke("read_waveform_bytes", {{"path", dir.path().string()}, {"maxBytes", 10}});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), localized({"Audio file not found", "音声ファイルが見つかりません"}));
}

TEST(WaveformTool, PrintsTheResolutionMessage) {
  // No file named x is set up, yet the expected message is about the resolution: the count is
  // checked before the path.
  auto run = run_invoke_tool({"get_audio_peaks", R"({"path":"x","peakCount":0})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines(), std::vector<std::string>{"ERR " + localized({"Invalid waveform resolution",
                                                                      "波形の解像度が不正です"})});
}

TEST_F(WaveformCommands, TheInvokeToolEndedBySigtermLeavesNoFfmpegRunning) {
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=d=2", "-ar", "8000", wav.string()}));
  // Hours of audio: the analysis still runs whenever the signal comes.
  const std::string source = write_repeating_list(wav.string(), 20000);
  auto tool =
      platform::ChildProcess::spawn({.argv = {MIRAVANE_INVOKE_PATH, "get_audio_peaks",
                                              json{{"path", source}, {"peakCount", 8}}.dump()},
                                     .out = platform::Stdio::Pipe,
                                     .env = {{"XDG_DATA_HOME", (dir / "data").string()}}});
  ASSERT_TRUE(tool.ok()) << tool.error();
  std::vector<pid_t> analysing;
  // Polls for up to 1200 * 25 ms = 30 seconds and stops as soon as ffmpeg shows up below the tool.
  for (int i = 0; i < 1200 && analysing.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    analysing = processes_named(tool->pid(), "ffmpeg");
  }
  ASSERT_FALSE(analysing.empty()) << "the analysis never started";
  // Stopped, a child left behind stays until it is killed: nothing ends it by chance.
  for (pid_t pid : analysing) ::kill(pid, SIGSTOP);
  // Only the tool gets the signal. A stopped process doesn't act on SIGTERM until it is continued,
  // while SIGKILL ends it at once, so the tool has to kill its child outright.
  ASSERT_TRUE(tool->kill(SIGTERM).ok());
  auto status = tool->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  // The tool has to end by the signal itself, not turn it into an ordinary exit code.
  EXPECT_EQ(status->signal, SIGTERM) << status->describe();
  // Reaped before the tool ended, not left running under init.
  for (pid_t pid : analysing) {
    // The test stopped these processes itself, so it kills a survivor rather than leave it behind
    // suspended.
    if (process_running(pid)) {
      ADD_FAILURE() << "ffmpeg " << pid << " outlived its parent";
      ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace mv::test
