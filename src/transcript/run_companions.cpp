/*
 * Runs the watcher and ticker loops and the signals that end them. The recognition thread stores
 * real_percent and calls finish(), the watcher turns a cancel request into abort, and the ticker
 * stops on either signal. Both loops sleep through the clock, whose steady version waits on the
 * signals so that finish() cuts the sleep short.
 */
#include "transcript/run_companions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/messages.h"
#include "platform/managed_states.h"
#include "transcript/progress_payload.h"

namespace mv {

namespace {

constexpr Msg TRANSCRIBING_MSG{"Transcribing… {}% ({} elapsed)", "文字起こし中… {}%（経過 {}）"};

class SteadyClock final : public CompanionClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds period, RecognitionRunSignals& signals) const override {
    signals.sleep_unless_finished(period);
  }
};

double seconds_between(CompanionClock::time_point from, CompanionClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void RecognitionRunSignals::finish() {
  {
    // Setting the flag under the mutex keeps it from falling between a sleeper's check and its
    // wait, where the wake-up would be lost and the sleep run its full period.
    std::lock_guard lock(mutex_);
    finished.store(true);
  }
  wake_.notify_all();
}

void RecognitionRunSignals::sleep_unless_finished(std::chrono::nanoseconds period) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, period, [this] { return finished.load(); });
}

const CompanionClock& steady_companion_clock() {
  static const SteadyClock clock;
  return clock;
}

void transcript_cancel_watcher(const TranscriptJobState* job, RecognitionRunSignals& signals,
                               const CompanionClock& clock) {
  while (true) {
    if (signals.finished.load()) return;
    if (job == nullptr) return;
    if (job->cancel_requested.load()) {
      signals.abort.store(true);
      return;
    }
    clock.sleep(CANCEL_WATCH_PERIOD, signals);
  }
}

void transcript_progress_ticker(App& app, RecognitionRunSignals& signals, double step,
                                const CompanionClock& clock) {
  const auto t0 = clock.now();
  auto t_rise = t0;
  std::int32_t last = 0;
  double tau = 20.0;
  if (signals.finished.load()) return;
  while (true) {
    if (signals.abort.load()) return;
    const auto now = clock.now();
    const std::int32_t p = std::min(signals.real_percent.load(), 100);
    const double real = static_cast<double>(std::max(p, 0));
    if (real > static_cast<double>(last)) {
      const double k = real / step;
      // The average time per chunk step so far: 20% real at a 10% step after 60 s gives 30 s. The
      // floor of 1 s keeps the division below from blowing up.
      if (k > 0.0) tau = std::max(seconds_between(t0, now) / k, 1.0);
      t_rise = now;
      last = p;
    }
    const double since = std::max(seconds_between(t_rise, now), 0.0);
    const double amp = std::min(step, std::max(100.0 - real, 0.0)) * 0.9;
    // Eases towards nine tenths of a step past the real value. With real 20, step 10 and tau 30,
    // 30 s after the rise gives about 25.7, shown as 25 and sent as about 59.1 percent.
    const double est = std::clamp(real + amp * (1.0 - std::exp(-since / tau)), 0.0, 99.0);
    const auto shown = static_cast<std::int64_t>(std::floor(est));
    const auto elapsed = static_cast<std::uint64_t>(std::max(seconds_between(t0, now), 0.0));

    TranscriptProgressPayload payload;
    payload.phase = "transcribe";
    payload.message = localized(TRANSCRIBING_MSG, shown, elapsed_text(elapsed));
    payload.percent = est * 0.55 + 45.0;
    emit_transcript_progress(app, payload);

    clock.sleep(PROGRESS_TICK_PERIOD, signals);
    // Checked straight after the sleep, so a ticker woken by finish() sends nothing more.
    if (signals.finished.load()) return;
  }
}

double chunk_step_percent(std::uint64_t sample_count) {
  const double d = static_cast<double>(sample_count) / 16'000.0;
  return d > 0.0 ? std::min(30.0 / d * 100.0, 100.0) : 100.0;
}

std::string elapsed_text(std::uint64_t seconds) {
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

}  // namespace mv
