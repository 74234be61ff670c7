#include "transcript/model_trial.h"

#include <fmt/format.h>
#include <whisper.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/program_search.h"
#include "transcript/clip_recognition.h"
#include "transcript/model_layout.h"
#include "transcript/whisper_binding.h"

namespace mv {

namespace {

constexpr const char* kCheckFailedText = "Couldn't check the model file: {}";
constexpr const char* kTrialCrashedText = "The model file crashed a trial load ({})";
constexpr const char* kChangedText = "The model file changed while it was checked";
constexpr const char* kCanceledText = "The model check was canceled";
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr std::size_t kMaxOutput = 4'096;
// The child's exit code when it loaded nothing; its reason is on its output.
constexpr int kRefusedExit = 3;

std::string format_stamp(const platform::FileStamp& s) {
  return fmt::format("STAMP {} {} {} {}\n", s.dev, s.ino, s.size, s.mtime_ns);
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
      if (fields >> s.dev >> s.ino >> s.size >> s.mtime_ns) out.stamp = s;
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

// The child's output, read until it closes it; none when `stop` was raised first.
Result<std::optional<std::string>> read_child_output(platform::ChildProcess& child,
                                                     const std::atomic<bool>* stop) {
  std::string output;
  char buffer[1'024];
  for (;;) {
    if (stop != nullptr && stop->load()) return std::optional<std::string>();
    auto readable = platform::wait_readable(child.stdout_pipe().get(), kPoll);
    if (!readable) return std::move(readable).take_error();
    if (!*readable) continue;
    auto n = platform::read_some(child.stdout_pipe().get(), buffer, sizeof buffer);
    if (!n) return std::move(n).take_error();
    if (*n == 0) return std::optional<std::string>(std::move(output));
    // A child that talks on is drained, not kept.
    if (output.size() < kMaxOutput) output.append(buffer, std::min(*n, kMaxOutput - output.size()));
  }
}

Error check_failed(const std::string& cause) {
  return err(fmt::format(fmt::runtime(kCheckFailedText), cause));
}

}  // namespace

std::optional<Status> ModelTrials::known(const platform::FileStamp& stamp) {
  std::lock_guard lock(verdicts_mutex_);
  const auto it = verdicts_.find(stamp);
  if (it == verdicts_.end()) return std::nullopt;
  return it->second;
}

Status ModelTrials::check(const std::string& path, const platform::FileStamp& stamp,
                          const std::atomic<bool>* stop) {
  if (auto verdict = known(stamp)) return *verdict;
  // A trial of the same file may be running: wait for it, and then take its verdict.
  std::unique_lock lock(trial_, std::defer_lock);
  while (!lock.try_lock_for(kPoll)) {
    if (stop != nullptr && stop->load()) return err(kCanceledText);
  }
  if (auto verdict = known(stamp)) return *verdict;
  if (auto ran = run_trial(path, stop); !ran) return ran;
  if (auto verdict = known(stamp)) return *verdict;
  // The child opened another file than ours: the name was given to a new file meanwhile.
  return err(kChangedText);
}

Status ModelTrials::run_trial(const std::string& path, const std::atomic<bool>* stop) {
  platform::SpawnOptions options;
  options.argv = {model_check_program(), path};
  options.out = platform::Stdio::Pipe;
  // ggml otherwise starts a debugger to print its backtrace when it aborts.
  options.env = {{"GGML_NO_BACKTRACE", "1"}};
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return check_failed(child.error());
  started_.fetch_add(1);
  // On a stop or a read error the child's handle kills and reaps it on the way out.
  auto output = read_child_output(*child, stop);
  if (!output) return check_failed(output.error());
  if (!*output) return err(kCanceledText);
  child->stdout_pipe().reset();
  auto status = child->wait();
  if (!status) return check_failed(status.error());

  const TrialOutput said = parse_output(**output);
  Status verdict = ok_status();
  if (status->success() && said.passed) {
    verdict = ok_status();
  } else if (status->exited && status->code == kRefusedExit && !said.reason.empty()) {
    verdict = err(said.reason);
  } else if (!status->exited) {
    verdict = err(fmt::format(fmt::runtime(kTrialCrashedText), status->describe()));
  } else {
    verdict = check_failed(status->describe());
  }
  // Without the stamp the child never opened the file: nothing is known of it.
  if (!said.stamp) return verdict ? check_failed(status->describe()) : verdict;
  std::lock_guard lock(verdicts_mutex_);
  verdicts_.insert_or_assign(*said.stamp, verdict);
  return ok_status();
}

whisper_full_params trial_full_params() {
  // A few tokens without temperature fallbacks take the decoder through every step; more only
  // repeat them.
  whisper_full_params params = clip_full_params("en");
  params.temperature_inc = 0.0f;
  params.max_tokens = 16;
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
  // Stands in for a file that passes the layout check and still brings whisper.cpp down.
  if (const char* crash = std::getenv("MIRAVANE_TEST_MODEL_TRIAL_CRASH"); crash && *crash) {
    std::abort();
  }
#endif
  auto state = whisper::State::create(std::move(*context));
  if (!state) return refuse(state.error());
  // A failure code or an exception is answered in-process as well; only surviving counts.
  const std::vector<float> silence(kClipMinSamples, 0.0f);
  const whisper_full_params params = trial_full_params();
  (void)state->full(params, silence.data(), static_cast<int>(silence.size()));
  say("OK\n");
  return 0;
}

}  // namespace mv
