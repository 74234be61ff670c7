// The speech model runs in this process, where an assert or a fault in whisper.cpp ends the whole
// app. A model file whose layout passes the check is therefore first loaded, and a second of
// silence recognised, by a child process; only a file that child survived is loaded here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/file_access.h"

struct whisper_full_params;

namespace mv {

namespace whisper {
class Context;
}

// The trial program, installed beside the app's executables.
inline constexpr const char* kModelCheckProgramName = "miravane-model-check";

// The audio positions the trial encodes (of a full window's 1,500): its second of silence and no
// more, so the trial costs a small part of one encoder pass.
inline constexpr int kTrialAudioCtx = 64;

// What one trial of a model file may take: a released model of the same size loads and runs
// well within both. A trial past its time is ended; an allocation past its memory fails.
struct TrialLimits {
  std::chrono::milliseconds time;
  std::uint64_t memory_bytes;
};

// The limits for a model file of `size` bytes. Test builds read
// MIRAVANE_TEST_MODEL_TRIAL_LIMIT_MS and MIRAVANE_TEST_MODEL_TRIAL_MEMORY_MB in their place.
TrialLimits trial_limits(std::uint64_t size);

// Where passed trials are also kept: in the app's data folder (trial_record.h), read and
// written at each use, or nowhere beyond this process.
enum class PassRecord { AppData, None };

// Verdicts of the trials this process ran, by file stamp: a file replaced, rewritten or touched
// is tried again. A pass is also recorded for later runs where the file's stamp tells every
// rewrite; a failure holds while this process runs. Only one trial runs at a time, so two first
// loads of a file start one child.
class ModelTrials {
 public:
  explicit ModelTrials(PassRecord record = PassRecord::AppData) : record_(record) {}

  // Whether the file at `path` (whose open file has `stamp`) survived a trial; runs the trial
  // when this stamp has no verdict here and no recorded pass. A raised `stop` ends a running
  // trial (the child is killed) and fails without a verdict; so does a trial past its time
  // limit, which says nothing about the file.
  Status check(const std::string& path, const platform::FileStamp& stamp,
               const std::atomic<bool>* stop);

  // Children started so far (for tests).
  int children_started() const { return started_.load(); }

 private:
  // Runs one child; a verdict, once the child said which file it tried, is kept.
  Status run_trial(const std::string& path, std::uint64_t size, const std::atomic<bool>* stop);
  std::optional<Status> known(const platform::FileStamp& stamp);
  // Whether a pass of the file at `path` may be recorded for later runs: not where its file
  // system's times can't tell a rewrite that put the date back.
  bool lasting(const std::string& path) const;
  bool recorded(const std::string& path, const platform::FileStamp& stamp);
  void keep(const std::string& path, const platform::FileStamp& stamp, const Status& verdict);

  const PassRecord record_;
  std::timed_mutex trial_;  // held while a child runs
  std::mutex verdicts_mutex_;
  std::map<platform::FileStamp, Status> verdicts_;
  std::atomic<int> started_{0};
};

// The process-wide trials every in-process load goes through.
ModelTrials& model_trials();

// The load every recogniser of this process uses: the file opened (a regular file only), its
// layout checked, its trial passed, then loaded by whisper.cpp from the same open file with the
// recognition context parameters. Errors are the placeholder of the load failure message.
Result<std::shared_ptr<whisper::Context>> load_tried_model(const std::string& path,
                                                           const std::atomic<bool>* stop = nullptr);

// What the trial recognises with: the clip's parameters in English, a few tokens, no fallbacks,
// and a window of kTrialAudioCtx positions (or the model's own when that is shorter).
whisper_full_params trial_full_params(int model_audio_ctx);

// The trial program's work for `path`: prints the stamp of the file it opened, loads it,
// recognises a second of silence and prints the outcome; answers its exit code. It runs under
// the memory limit of trial_limits, so a state it can't create is a model that needs too much.
int run_model_trial_child(const std::string& path);

}  // namespace mv
