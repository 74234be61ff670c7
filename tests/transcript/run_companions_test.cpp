/*
 * Runs the progress ticker and the cancel watcher of a recognition run on the test's own thread,
 * with a clock that moves only when told to. Each sleep calls a step function that can change the
 * RecognitionRunSignals, so a test decides after which sleep progress, abort or finish shows up.
 * EventLog collects the payloads the ticker sends, to be checked against hand-computed values. The
 * last two tests use real threads instead.
 */
#include "transcript/run_companions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "core/messages.h"
#include "platform/managed_states.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Time that moves only when a companion sleeps; each sleep may change the run's signals.
class FakeClock : public CompanionClock {
 public:
  using Step = std::function<void(int sleeps, RecognitionRunSignals&)>;
  explicit FakeClock(Step step) : step_(std::move(step)) {}
  time_point now() const override { return now_; }
  // Time moves before the step runs, so a step acts at the wake-up time and the companion sees its
  // changes at the next check. The state is mutable because the interface's methods are const.
  void sleep(std::chrono::milliseconds period, RecognitionRunSignals& signals) const override {
    now_ += period;
    step_(++sleeps_, signals);
  }
  // Moves time without a sleep (a companion that was descheduled).
  void jump(std::chrono::milliseconds by) const { now_ += by; }
  int sleeps() const { return sleeps_; }

 private:
  Step step_;
  mutable time_point now_{};
  mutable int sleeps_ = 0;
};

struct EventLog {
  HeadlessApp app{[this](const std::string&, const std::string& event, const std::string& p) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(event, "transcript-progress");
    payloads.push_back(nlohmann::json::parse(p));
  }};
  std::mutex mutex;
  std::vector<nlohmann::json> payloads;
};

std::string transcribing(int shown, const std::string& elapsed) {
  return english_ui() ? fmt::format("Transcribing… {}% ({} elapsed)", shown, elapsed)
                      : fmt::format("文字起こし中… {}%（経過 {}）", shown, elapsed);
}

TEST(ProgressTicker, FirstEventComesAtOnceAtFortyFive) {
  EventLog log;
  RecognitionRunSignals signals;
  FakeClock clock([](int, RecognitionRunSignals& s) { s.finish(); });
  transcript_progress_ticker(log.app, signals, 100.0, clock);
  ASSERT_EQ(log.payloads.size(), 1u);  // finished during the sleep: nothing after it
  const auto& e = log.payloads[0];
  EXPECT_EQ(e.dump(), nlohmann::ordered_json::parse(e.dump()).dump());
  EXPECT_EQ(e["phase"], "transcribe");
  EXPECT_EQ(e["message"], transcribing(0, "0:00"));
  // The bar is 45 + 0.55 × the estimate, and the estimate starts at 0.
  EXPECT_EQ(e["percent"], 45.0);
  EXPECT_EQ(e["done"], false);
  EXPECT_TRUE(e["error"].is_null());
  EXPECT_TRUE(e["segments"].is_null());
}

// Either flag, set before the start, must stop the ticker ahead of its first event, which
// otherwise goes out without a sleep.
TEST(ProgressTicker, EndsAtOnceWhenAlreadyFinishedOrAborted) {
  for (bool abort : {false, true}) {
    EventLog log;
    RecognitionRunSignals signals;
    (abort ? signals.abort : signals.finished).store(true);
    FakeClock clock([](int, RecognitionRunSignals&) {});
    transcript_progress_ticker(log.app, signals, 100.0, clock);
    EXPECT_TRUE(log.payloads.empty());
  }
}

// One event goes out before each sleep, so the abort raised in the third sleep prevents a fourth
// event.
TEST(ProgressTicker, AbortEndsTheTickerAtItsNextPass) {
  EventLog log;
  RecognitionRunSignals signals;
  FakeClock clock([](int sleeps, RecognitionRunSignals& s) {
    if (sleeps == 3) s.abort.store(true);
  });
  transcript_progress_ticker(log.app, signals, 100.0, clock);
  EXPECT_EQ(log.payloads.size(), 3u);
}

TEST(ProgressTicker, SingleChunkClimbsTowardsNinetyAndJumpsWithRealProgress) {
  // 30 s of audio: step 100. Real progress stays 0 for 20 s, then the chunk is done.
  EventLog log;
  RecognitionRunSignals signals;
  // Sleeps last 500 ms, so payload i is sent after i sleeps: number 40 at 20 s and number 41 at
  // 20.5 s, the first to see the real value of 100.
  FakeClock clock([](int sleeps, RecognitionRunSignals& s) {
    if (sleeps == 41) s.real_percent.store(100);
    if (sleeps == 42) s.finish();
  });
  transcript_progress_ticker(log.app, signals, 100.0, clock);
  ASSERT_EQ(log.payloads.size(), 42u);
  double previous = 0;
  for (int i = 0; i < 41; ++i) {
    const double percent = log.payloads[i]["percent"];
    EXPECT_GE(percent, previous);
    previous = percent;
  }
  // After 20 s with tau 20 s: 90 × (1 - e^-1), shown as 56 (about 57).
  const double est20 = 90.0 * (1.0 - std::exp(-1.0));
  // The estimate is 56.9. The bar uses it with its fraction, 56.9 × 0.55 + 45 = 76.3, while the
  // message cuts it to 56.
  EXPECT_NEAR(log.payloads[40]["percent"].get<double>(), est20 * 0.55 + 45.0, 1e-9);
  EXPECT_EQ(log.payloads[40]["message"], transcribing(56, "0:20"));
  // Real progress 100: the estimate is capped at 99, the bar at 99.45.
  EXPECT_NEAR(log.payloads[41]["percent"].get<double>(), 99.45, 1e-9);
  EXPECT_EQ(log.payloads[41]["message"], transcribing(99, "0:20"));
}

TEST(ProgressTicker, RealJumpSetsTauFromTheTimePerChunk) {
  // 120 s of audio: step 25. After 60 s real progress jumps from 0 to 80 (3.2 chunks' worth):
  // tau = 60 / 3.2 = 18.75 s and the estimate restarts from 80.
  EventLog log;
  RecognitionRunSignals signals;
  // The step has to move the clock it is built into, so it reads this pointer, which must be set
  // before the ticker starts.
  const FakeClock* self = nullptr;
  FakeClock clock([&self](int sleeps, RecognitionRunSignals& s) {
    if (sleeps == 1) {
      self->jump(59'500ms);
      s.real_percent.store(80);
    }
    if (sleeps == 2) self->jump(18'250ms);  // 18.75 s after the rise
    if (sleeps == 3) s.finish();
  });
  self = &clock;
  transcript_progress_ticker(log.app, signals, 25.0, clock);
  ASSERT_EQ(log.payloads.size(), 3u);
  EXPECT_NEAR(log.payloads[1]["percent"].get<double>(), 80 * 0.55 + 45.0, 1e-9);
  EXPECT_EQ(log.payloads[1]["message"], transcribing(80, "1:00"));
  // One tau has passed since the rise, so the estimate is 80 + 18 × 0.632 = 91.4. The 20 left up
  // to 100 limits the amplitude, not the step of 25.
  const double est = 80.0 + 18.0 * (1.0 - std::exp(-1.0));  // amp = min(25, 20) × 0.9
  EXPECT_NEAR(log.payloads[2]["percent"].get<double>(), est * 0.55 + 45.0, 1e-9);
  EXPECT_EQ(log.payloads[2]["message"], transcribing(91, "1:18"));
}

// The estimate restarts from the real value when that rises, even if it lies below what was shown.
// The bar drops back to 10 × 0.55 + 45 = 50.5, so it does not only grow.
TEST(ProgressTicker, ShorterChunkFallsBackToTheRealValue) {
  // The estimate ran ahead of a small real advance: the shown value is the new real value.
  EventLog log;
  RecognitionRunSignals signals;
  FakeClock clock([](int sleeps, RecognitionRunSignals& s) {
    if (sleeps == 61) s.real_percent.store(10);
    if (sleeps == 62) s.finish();
  });
  transcript_progress_ticker(log.app, signals, 25.0, clock);
  ASSERT_EQ(log.payloads.size(), 62u);
  EXPECT_GT(log.payloads[60]["percent"].get<double>(), 10 * 0.55 + 45.0);
  EXPECT_NEAR(log.payloads[61]["percent"].get<double>(), 10 * 0.55 + 45.0, 1e-9);
}

TEST(ElapsedText, MinutesAreNotWrappedIntoHours) {
  EXPECT_EQ(elapsed_text(0), "0:00");
  EXPECT_EQ(elapsed_text(65), "1:05");
  EXPECT_EQ(elapsed_text(3725), "62:05");
}

// 120 s holds four 30 s chunks, so each is 25. For 20 s the share would be 150 and is capped at
// 100; no samples also give 100, without a division by zero.
TEST(ChunkStep, IsTheShareOfOneThirtySecondChunk) {
  EXPECT_EQ(chunk_step_percent(0), 100.0);
  EXPECT_EQ(chunk_step_percent(16'000 * 20), 100.0);
  EXPECT_EQ(chunk_step_percent(16'000 * 120), 25.0);
}

// The request made in the third sleep is seen at the very next check, so there is no fourth sleep.
TEST(CancelWatcher, RaisesAbortOnACancelRequest) {
  TranscriptJobState job;
  RecognitionRunSignals signals;
  FakeClock clock([&job](int sleeps, RecognitionRunSignals&) {
    if (sleeps == 3) job.cancel_requested.store(true);
  });
  transcript_cancel_watcher(&job, signals, clock);
  EXPECT_TRUE(signals.abort.load());
  EXPECT_EQ(clock.sleeps(), 3);
}

TEST(CancelWatcher, EndsWithoutAbortWhenFinishedOrWithoutJobState) {
  TranscriptJobState job;
  RecognitionRunSignals signals;
  FakeClock clock([](int sleeps, RecognitionRunSignals& s) {
    if (sleeps == 2) s.finish();
  });
  transcript_cancel_watcher(&job, signals, clock);
  EXPECT_FALSE(signals.abort.load());
  EXPECT_EQ(clock.sleeps(), 2);

  RecognitionRunSignals orphan;
  // The step calls finish only at sleep 2, already past, so a watcher that kept waiting here would
  // never return: without a job it has to end by itself.
  transcript_cancel_watcher(nullptr, orphan, clock);
  EXPECT_FALSE(orphan.abort.load());
}

TEST(CancelWatcher, RealClockWatcherSeesACancelFromAnotherThread) {
  TranscriptJobState job;
  RecognitionRunSignals signals;
  std::thread watcher([&] { transcript_cancel_watcher(&job, signals); });
  // The request may land before the watcher's first check or during a sleep, and abort must follow
  // either way.
  job.cancel_requested.store(true);
  watcher.join();
  EXPECT_TRUE(signals.abort.load());
}

TEST(RunSignals, FinishWakesASleeper) {
  RecognitionRunSignals signals;
  std::thread sleeper([&] { signals.sleep_unless_finished(std::chrono::hours(1)); });
  // This can run before the sleeper has begun to wait, so finish has to leave a lasting flag as
  // well as wake a waiter.
  signals.finish();
  sleeper.join();  // would hang for an hour if finish did not wake it
  EXPECT_TRUE(signals.finished.load());
}

}  // namespace
}  // namespace mv
