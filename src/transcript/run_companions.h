// The two threads beside a recognition run: the cancel watcher, which turns the job's cancel
// request into the abort signal whisper polls, and the progress ticker, which eases an estimate
// between the run's real per-chunk advances.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace mv {

class App;
struct TranscriptJobState;

struct RecognitionRunSignals {
  std::atomic<bool> abort{false};
  std::atomic<bool> finished{false};
  std::atomic<std::int32_t> real_percent{0};
  // The job's cancel flag, read by the abort callback as well as by the watcher.
  const std::atomic<bool>* cancel = nullptr;

  // Sets finished and wakes the companions from their sleeps.
  void finish();
  // Sleeps for the period, resuming after spurious wake-ups; ends early once finished is set.
  void sleep_unless_finished(std::chrono::nanoseconds period);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
};

// Time as the companions see it; tests replace it.
class CompanionClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~CompanionClock() = default;
  virtual time_point now() const = 0;
  virtual void sleep(std::chrono::milliseconds period, RecognitionRunSignals& signals) const = 0;
};
const CompanionClock& steady_companion_clock();

inline constexpr std::chrono::milliseconds CANCEL_WATCH_PERIOD{100};
inline constexpr std::chrono::milliseconds PROGRESS_TICK_PERIOD{500};

// Ends at the first of finished, no job state, or a cancel request (which raises abort).
void transcript_cancel_watcher(const TranscriptJobState* job, RecognitionRunSignals& signals,
                               const CompanionClock& clock = steady_companion_clock());

// Sends "transcribe" events until abort or finished; step is the percent one 30 s chunk is of
// the whole audio.
void transcript_progress_ticker(App& app, RecognitionRunSignals& signals, double step,
                                const CompanionClock& clock = steady_companion_clock());

// The share of the audio one 30 s chunk covers, in percent (100 for 30 s or less).
double chunk_step_percent(std::uint64_t sample_count);

// Whole seconds as minutes (not wrapped into hours), a colon and two-digit seconds.
std::string elapsed_text(std::uint64_t seconds);

}  // namespace mv
