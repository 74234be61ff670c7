// Capture of the computer's sound from a private sound server's default output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "core/messages.h"
#include "live_translate/live_session.h"
#include "support/pulse_fixture.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

// Totals over the drained audio, plus the channel state that ended the draining. With no samples
// the level is 0, which avoids dividing by zero.
struct Captured {
  std::size_t samples = 0;
  double sum_squares = 0;
  ChannelState end = ChannelState::Item;
  double rms() const { return samples ? std::sqrt(sum_squares / samples) : 0; }
};

// Reads until no chunk is returned, leaving the reason in `end`. An empty but open channel also
// stops the loop, so the count is complete only once the sending side has finished.
Captured drain(AudioReceiver& audio) {
  Captured out;
  while (auto chunk = audio.try_recv(out.end)) {
    out.samples += chunk->size();
    // Squares are summed as double because a few loud 16-bit samples would overflow an int.
    for (std::int16_t s : *chunk) out.sum_squares += double(s) * s;
  }
  return out;
}

TEST(PcAudioCapture, RecordsWhatPlaysOnTheDefaultOutputUntilStopped) {
  test::PrivatePulse pulse;
  if (!pulse.running()) GTEST_SKIP() << pulse.why_not();
  TempDir dir;
  double seconds = 0;
  auto wav = test::write_speech_wav(dir, "Good morning everyone, this is a test.", seconds);
  ASSERT_TRUE(wav.ok()) << wav.error();
  ASSERT_GT(seconds, 1.5);

  auto [sender, audio] = make_channel<AudioChunk>();
  const SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  // Capture starts before playback so that the beginning of the clip is not missed. The sender
  // moves in, leaving the test with only the receiving end.
  auto capture = capture_pc_audio(std::move(sender), stop);
  ASSERT_TRUE(capture.ok()) << capture.error();
  ASSERT_TRUE(pulse.play(*wav).ok());
  stop->store(true);
  // A hang guard: the thread ends once it sees the flag.
  auto joined = std::async(std::launch::async, [&] { capture->join(); });
  ASSERT_EQ(joined.wait_for(30s), std::future_status::ready);

  const Captured got = drain(audio);
  // At 16000 samples per second, a 2-second clip must yield at least 28800; the remaining tenth is
  // tolerance.
  EXPECT_GE(got.samples, static_cast<std::size_t>(0.9 * seconds * 16000));
  // A silent recording could satisfy the length check alone, so some sound is required too.
  EXPECT_GT(got.rms(), 0);
  // The thread's end closed the channel.
  EXPECT_EQ(got.end, ChannelState::Closed);
}

TEST(PcAudioCapture, WithoutASoundServerTheStartFails) {
  TempDir dir;
  // The address names a socket that does not exist, and autospawn is turned off so that the client
  // library cannot start a server of its own.
  ScopedEnv env{{{"PULSE_SERVER", "unix:" + (dir / "missing").string()},
                 {"PULSE_CLIENTCONFIG", dir.write("client.conf", "autospawn = no\n").string()}}};
  auto [sender, audio] = make_channel<AudioChunk>();
  auto capture = capture_pc_audio(std::move(sender), std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error(),
            format_message(english_ui(),
                           Msg{"Couldn't capture the PC audio: {}", "PC音声を取り込めません: {}"},
                           "Connection refused"));
  // Nobody holds the sender any more.
  ChannelState state = ChannelState::Item;
  // Only the state matters here, so the returned chunk is ignored.
  audio.try_recv(state);
  EXPECT_EQ(state, ChannelState::Closed);
}

}  // namespace
}  // namespace mv
