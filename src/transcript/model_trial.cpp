#include "transcript/model_trial.h"

#include <fmt/format.h>
#include <whisper.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/program_search.h"
#include "platform/test_settings.h"
#include "transcript/clip_recognition.h"
#include "transcript/model_layout.h"
#include "transcript/trial_record.h"
#include "transcript/whisper_binding.h"

namespace mv {

namespace {

constexpr const char* kCheckFailedText = "Couldn't check the model file: {}";
constexpr const char* kTrialCrashedText = "The model file crashed a trial load ({})";
constexpr const char* kChangedText = "The model file changed while it was checked";
constexpr const char* kCanceledText = "The model check was canceled";
constexpr const char* kTookTooLongText = "The model check took too long (over {} s)";
constexpr const char* kNeedsTooMuchMemoryText =
    "The model needs more memory than a model file of its size should (over {} MB)";
constexpr auto kPoll = std::chrono::milliseconds(100);
// A trial loads the file and runs a short window: 30 s, and a second more for every 10 MB read,
// is many times what it takes on a slow disk. Its memory: the file's weights, the buffers of a
// full window and the fixed tables, which a released model of any size keeps within 1 GiB and
// twice its file.
constexpr long kTrialBaseMs = 30'000;
constexpr std::uint64_t kTrialBytesPerMs = 10'000;
constexpr std::uint64_t kTrialBaseMemoryMb = 1'024;
// Silence recognised with a few tokens takes the decoder through every step; more only repeat
// them.
constexpr int kTrialMaxTokens = 4;
constexpr std::size_t kMaxOutput = 4'096;
// The child's exit code when it loaded nothing; its reason is on its output.
constexpr int kRefusedExit = 3;

std::string format_stamp(const platform::FileStamp& s) {
  return fmt::format("STAMP {} {} {} {} {}\n", s.dev, s.ino, s.size, s.mtime_ns, s.ctime_ns);
}

struct TrialOutput {
  std::optional<platform::FileStamp> stamp;
  bool passed = false;
  std::string reason;  // after "FAIL "
};

TrialOutput parse_output(const std::string& text) {
  TrialOutput out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("STAMP ")) {
      std::istringstream fields(line.substr(6));
      platform::FileStamp s;
      if (fields >> s.dev >> s.ino >> s.size >> s.mtime_ns >> s.ctime_ns) out.stamp = s;
    } else if (line == "OK") {
      out.passed = true;
    } else if (line.starts_with("FAIL ")) {
      out.reason = line.substr(5);
    }
  }
  return out;
}

// Beside this executable (the build folder, or <prefix>/bin once installed); test builds also
// know where the build put it, for test programs that live in a folder of their own.
std::string model_check_program() {
  std::vector<std::string> candidates;
  if (auto exe = platform::current_exe()) {
    candidates.push_back(
        (std::filesystem::path(*exe).parent_path() / kModelCheckProgramName).string());
  }
#ifdef MIRAVANE_TEST_MODEL_CHECK_PATH
  candidates.emplace_back(MIRAVANE_TEST_MODEL_CHECK_PATH);
#endif
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return candidates.empty() ? std::string(kModelCheckProgramName) : candidates.front();
}

enum class ChildEnd { Closed, Stopped, TimedOut };

struct ChildOutput {
  std::string text;  // what it said until then
  ChildEnd end = ChildEnd::Closed;
};

// The child's output, read until it closes it, `stop` is raised or `deadline` passes.
Result<ChildOutput> read_child_output(platform::ChildProcess& child, const std::atomic<bool>* stop,
                                      std::chrono::steady_clock::time_point deadline) {
  ChildOutput output;
  char buffer[1'024];
  for (;;) {
    if (stop != nullptr && stop->load()) {
      output.end = ChildEnd::Stopped;
      return output;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      output.end = ChildEnd::TimedOut;
      return output;
    }
    const auto wait = std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now);
    auto readable = platform::wait_readable(child.stdout_pipe().get(),
                                            std::chrono::ceil<std::chrono::milliseconds>(wait));
    if (!readable) return std::move(readable).take_error();
    if (!*readable) continue;
    auto n = platform::read_some(child.stdout_pipe().get(), buffer, sizeof buffer);
    if (!n) return std::move(n).take_error();
    if (*n == 0) return output;
    // A child that talks on is drained, not kept.
    if (output.text.size() < kMaxOutput) {
      output.text.append(buffer, std::min(*n, kMaxOutput - output.text.size()));
    }
  }
}

Error check_failed(const std::string& cause) {
  return err(fmt::format(fmt::runtime(kCheckFailedText), cause));
}

// The verdict on a child that ended by itself.
Status ended_child_verdict(const platform::ExitStatus& status, const TrialOutput& said) {
  if (status.success() && said.passed) return ok_status();
  if (status.exited && status.code == kRefusedExit && !said.reason.empty()) {
    return err(said.reason);
  }
  if (!status.exited) return err(fmt::format(fmt::runtime(kTrialCrashedText), status.describe()));
  return check_failed(status.describe());
}

}  // namespace

TrialLimits trial_limits(std::uint64_t size) {
  const auto production_ms = kTrialBaseMs + static_cast<long>(size / kTrialBytesPerMs);
  const auto production_mb = static_cast<long>(kTrialBaseMemoryMb + 2 * (size >> 20));
  const long ms = platform::time_limit_ms(production_ms, "MIRAVANE_TEST_MODEL_TRIAL_LIMIT_MS");
  const long mb = platform::test_setting(production_mb, "MIRAVANE_TEST_MODEL_TRIAL_MEMORY_MB");
  return {std::chrono::milliseconds(ms), static_cast<std::uint64_t>(mb) << 20};
}

std::optional<Status> ModelTrials::known(const platform::FileStamp& stamp) {
  std::lock_guard lock(verdicts_mutex_);
  const auto it = verdicts_.find(stamp);
  if (it == verdicts_.end()) return std::nullopt;
  return it->second;
}

bool ModelTrials::lasting(const std::string& path) const {
  return record_ == PassRecord::AppData && platform::change_times_tell(path);
}

bool ModelTrials::recorded(const std::string& path, const platform::FileStamp& stamp) {
  if (!lasting(path)) return false;
  auto record = trial_record_path();
  if (!record || !recorded_pass(*record, stamp)) return false;
  std::lock_guard lock(verdicts_mutex_);
  verdicts_.insert_or_assign(stamp, ok_status());
  return true;
}

void ModelTrials::keep(const std::string& path, const platform::FileStamp& stamp,
                       const Status& verdict) {
  {
    std::lock_guard lock(verdicts_mutex_);
    verdicts_.insert_or_assign(stamp, verdict);
  }
  if (!verdict || !lasting(path)) return;
  // Without the record the pass still holds here; the next run tries the file again.
  if (auto record = trial_record_path()) (void)record_pass(*record, stamp);
}

Status ModelTrials::check(const std::string& path, const platform::FileStamp& stamp,
                          const std::atomic<bool>* stop) {
  if (auto verdict = known(stamp)) return *verdict;
  if (recorded(path, stamp)) return ok_status();
  // A trial of the same file may be running: wait for it, and then take its verdict.
  std::unique_lock lock(trial_, std::defer_lock);
  while (!lock.try_lock_for(kPoll)) {
    if (stop != nullptr && stop->load()) return err(kCanceledText);
  }
  if (auto verdict = known(stamp)) return *verdict;
  if (auto ran = run_trial(path, stamp.size, stop); !ran) return ran;
  if (auto verdict = known(stamp)) return *verdict;
  // The child opened another file than ours: the name was given to a new file meanwhile.
  return err(kChangedText);
}

Status ModelTrials::run_trial(const std::string& path, std::uint64_t size,
                              const std::atomic<bool>* stop) {
  const TrialLimits limits = trial_limits(size);
  platform::SpawnOptions options;
  options.argv = {model_check_program(), path};
  options.out = platform::Stdio::Pipe;
  // ggml otherwise starts a debugger to print its backtrace when it aborts.
  options.env = {{"GGML_NO_BACKTRACE", "1"}};
  options.data_limit = limits.memory_bytes;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return check_failed(child.error());
  started_.fetch_add(1);
  // On a stop, the deadline or a read error the child's handle kills and reaps it on the way
  // out.
  auto output = read_child_output(*child, stop, std::chrono::steady_clock::now() + limits.time);
  if (!output) return check_failed(output.error());
  if (output->end == ChildEnd::Stopped) return err(kCanceledText);
  // A trial that ran out of time may have met a busy machine rather than a bad file: it leaves
  // no verdict, and the next load tries the file again.
  if (output->end == ChildEnd::TimedOut) {
    return err(fmt::format(fmt::runtime(kTookTooLongText),
                           std::chrono::ceil<std::chrono::seconds>(limits.time).count()));
  }
  child->stdout_pipe().reset();
  auto status = child->wait();
  if (!status) return check_failed(status.error());

  const TrialOutput said = parse_output(output->text);
  const Status verdict = ended_child_verdict(*status, said);
  // Without the stamp the child never opened the file: nothing is known of it.
  if (!said.stamp) return verdict ? check_failed(status->describe()) : verdict;
  keep(path, *said.stamp, verdict);
  return ok_status();
}

whisper_full_params trial_full_params(int model_audio_ctx) {
  whisper_full_params params = clip_full_params("en");
  params.temperature_inc = 0.0f;
  params.max_tokens = kTrialMaxTokens;
  params.audio_ctx = std::min(kTrialAudioCtx, model_audio_ctx);
  return params;
}

ModelTrials& model_trials() {
  // Never destroyed: loads on pool threads may outlive static destruction.
  static ModelTrials* trials = new ModelTrials();
  return *trials;
}

Result<std::shared_ptr<whisper::Context>> load_tried_model(const std::string& path,
                                                           const std::atomic<bool>* stop) {
  auto file = platform::open_regular_file(path);
  if (!file) return err(whisper::kNoContextText);
  // A file the layout check refuses needs no child to be refused.
  if (auto layout = check_whisper_model_layout(file->fd.get(), file->size); !layout) {
    return std::move(layout).take_error();
  }
  auto stamp = platform::file_stamp(file->fd.get());
  if (!stamp) return check_failed(stamp.error());
  if (auto tried = model_trials().check(path, *stamp, stop); !tried) {
    return std::move(tried).take_error();
  }
  return whisper::Context::load(*file, whisper::recognition_context_params(), stop);
}

int run_model_trial_child(const std::string& path) {
  auto say = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  };
  auto refuse = [&](const std::string& reason) {
    say("FAIL " + reason + "\n");
    return kRefusedExit;
  };
  auto file = platform::open_regular_file(path);
  if (!file) return refuse(file.error());
  auto stamp = platform::file_stamp(file->fd.get());
  if (!stamp) return refuse(stamp.error());
  say(format_stamp(*stamp));
  auto context = whisper::Context::load(*file, whisper::recognition_context_params());
  if (!context) return refuse(context.error());
#ifdef MIRAVANE_TEST_HOOKS
  // Stand in for a file that passes the layout check and still brings whisper.cpp down, or
  // keeps it busy for good.
  if (const char* crash = std::getenv("MIRAVANE_TEST_MODEL_TRIAL_CRASH"); crash && *crash) {
    std::abort();
  }
  if (const char* hang = std::getenv("MIRAVANE_TEST_MODEL_TRIAL_HANG"); hang && *hang) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
#endif
  const int model_audio_ctx = whisper_model_n_audio_ctx((*context)->get());
  // The state holds the buffers of a full window: under the trial's memory limit they are what
  // fails for a model that needs far more than its size.
  auto state = whisper::State::create(std::move(*context));
  if (!state) {
    return refuse(fmt::format(fmt::runtime(kNeedsTooMuchMemoryText),
                              trial_limits(file->size).memory_bytes >> 20));
  }
  // A failure code or an exception is answered in-process as well; only surviving counts.
  const std::vector<float> silence(kClipMinSamples, 0.0f);
  const whisper_full_params params = trial_full_params(model_audio_ctx);
  (void)state->full(params, silence.data(), static_cast<int>(silence.size()));
  say("OK\n");
  return 0;
}

}  // namespace mv
