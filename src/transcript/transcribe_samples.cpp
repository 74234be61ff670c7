#include "transcript/transcribe_samples.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/runtime.h"
#include "platform/managed_states.h"
#include "transcript/model_file.h"
#include "transcript/model_trial.h"
#include "transcript/run_companions.h"
#include "transcript/whisper_binding.h"

namespace mv {

namespace {

constexpr const char* kLoadCanceledText = "The model load was canceled";
// How often a wait for the keeper looks at the cancel flag, which nothing notifies.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

std::atomic<int> g_keepers_alive{0};

// The run's model and state, made, used and freed on a thread of their own. A cancel is answered
// at once: what can't be stopped part-way (a trial child's end, the rest of a weight, the state's
// buffers, the graph node in progress, handing back hundreds of megabytes) finishes on that
// thread after the answer.
class ModelKeeper {
 public:
  static constexpr const char* kThreadName = "model-keeper";

  // Starts the thread, which loads `path` and then makes a state; throws when none starts.
  static std::shared_ptr<ModelKeeper> start(const std::string& path) {
    auto keeper = std::make_shared<ModelKeeper>();
    g_keepers_alive.fetch_add(1);
    try {
      std::thread([keeper, path] {
        // Named, as are the workers whisper starts from it: each is seen until it ends.
        name_current_thread(kThreadName);
        keeper->keep(path);
        g_keepers_alive.fetch_sub(1);
      }).detach();
    } catch (...) {
      g_keepers_alive.fetch_sub(1);
      throw;
    }
    return keeper;
  }

  // The load's outcome; gives up once `stop` reads true, and so does the load.
  Status wait_loaded(const std::atomic<bool>* stop) { return wait_for(loaded_, stop); }

  // Waits for the state made after the load; gives up as wait_loaded does.
  Status wait_state(const std::atomic<bool>* stop) { return wait_for(made_, stop); }

  // One chunk recognised on the keeper's thread, from a copy of its samples (the caller's may be
  // gone before an abandoned recognition ends). Gives up once `stop` says so, and so does the
  // recognition, at its next graph node.
  Result<std::vector<RecognizedSegment>> recognize(std::span<const float> chunk,
                                                   const std::string& language,
                                                   const std::function<bool()>& stop) {
    {
      std::lock_guard lock(mutex_);
      task_.emplace(Task{std::vector<float>(chunk.begin(), chunk.end()), language});
      recognized_.reset();
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    while (!recognized_) {
      if (stop()) {
        stop_.store(true);
        return err(kRecognitionStoppedText);
      }
      changed_.wait_for(lock, kStopPoll);
    }
    auto out = std::move(*recognized_);
    recognized_.reset();
    return out;
  }

  // The run is done with the model: the thread stops what it is doing, frees the state, then
  // the model, and ends.
  void release() {
    stop_.store(true);
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  static constexpr const char* kRecognitionStoppedText = "The recognition was stopped";

  struct Task {
    std::vector<float> samples;
    std::string language;
  };

  Status wait_for(const std::optional<Status>& outcome, const std::atomic<bool>* stop) {
    std::unique_lock lock(mutex_);
    while (!outcome) {
      if (stop != nullptr && stop->load()) {
        stop_.store(true);
        return err(kLoadCanceledText);
      }
      changed_.wait_for(lock, kStopPoll);
    }
    return *outcome;
  }

  void publish(std::optional<Status>& outcome, Status value) {
    {
      std::lock_guard lock(mutex_);
      outcome = std::move(value);
    }
    changed_.notify_all();
  }

  static bool stop_requested(void* keeper) {
    return static_cast<ModelKeeper*>(keeper)->stop_.load();
  }

  Result<std::vector<RecognizedSegment>> run_task(whisper::State& state, const Task& task) {
    whisper_full_params params =
        transcript_full_params(task.language.c_str(), recognition_thread_count(), nullptr);
    params.abort_callback = stop_requested;
    params.abort_callback_user_data = this;
    if (auto done = state.full(params, task.samples.data(), static_cast<int>(task.samples.size()));
        !done) {
      return std::move(done).take_error();
    }
    std::vector<RecognizedSegment> segments;
    const int n = state.n_segments();
    segments.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      segments.push_back(
          RecognizedSegment{state.segment_t0(i), state.segment_t1(i), state.segment_text(i)});
    }
    return segments;
  }

  void keep(const std::string& path) {
    std::optional<whisper::State> state;
    Status made = err(kLoadCanceledText);
    try {
      auto model = load_tried_model(path, &stop_);
      publish(loaded_, model ? ok_status() : Status(std::move(model).take_error()));
      if (model && !stop_.load()) {
        auto created = whisper::State::create(std::move(*model));
        if (created) {
          state.emplace(std::move(*created));
          made = ok_status();
        } else {
          made = std::move(created).take_error();
        }
      }
    } catch (...) {
      made = err(describe_task_failure(std::current_exception()));
    }
    std::unique_lock lock(mutex_);
    if (!loaded_) loaded_ = made;  // the load itself threw
    made_ = std::move(made);
    changed_.notify_all();
    for (;;) {
      changed_.wait(lock, [this] { return released_ || task_; });
      if (released_) break;
      Task task = std::move(*task_);
      task_.reset();
      lock.unlock();
      Result<std::vector<RecognizedSegment>> out = err(whisper::kNoContextText);
      try {
        if (state) out = run_task(*state, task);
      } catch (...) {
        out = err(describe_task_failure(std::current_exception()));
      }
      lock.lock();
      recognized_ = std::move(out);
      changed_.notify_all();
    }
    lock.unlock();
    state.reset();  // the state, then its model
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Status> loaded_;
  std::optional<Status> made_;
  std::optional<Task> task_;
  std::optional<Result<std::vector<RecognizedSegment>>> recognized_;
  bool released_ = false;
};

class WhisperChunkRecognizer final : public ChunkRecognizer {
 public:
  WhisperChunkRecognizer(std::string model_path, const std::atomic<bool>* stop)
      : model_path_(std::move(model_path)), stop_(stop) {}

  ~WhisperChunkRecognizer() override {
    if (keeper_) keeper_->release();
  }

  Status load_model() override {
    // whisper.cpp loads files cut short and then throws or computes on garbage.
    if (!is_usable_model_file(model_path_)) return err(whisper::kNoContextText);
    try {
      keeper_ = ModelKeeper::start(model_path_);
    } catch (const std::system_error& e) {
      return err(e.what());
    }
    return keeper_->wait_loaded(stop_);
  }

  Status init_state() override { return keeper_->wait_state(stop_); }

  Result<std::vector<RecognizedSegment>> recognize(std::span<const float> chunk,
                                                   const std::string& language,
                                                   RecognitionRunSignals& signals) override {
    return keeper_->recognize(chunk, language,
                              [&signals] { return whisper_abort_callback(&signals); });
  }

 private:
  std::string model_path_;
  const std::atomic<bool>* stop_;
  std::shared_ptr<ModelKeeper> keeper_;
};

}  // namespace

int model_keepers_alive() {
  return g_keepers_alive.load();
}

bool whisper_abort_callback(void* user_data) {
  const auto* signals = static_cast<const RecognitionRunSignals*>(user_data);
  // The job's own flag too: the watcher sees it only at its next poll.
  return signals->abort.load() || (signals->cancel != nullptr && signals->cancel->load());
}

whisper_full_params transcript_full_params(const char* language, int n_threads,
                                           RecognitionRunSignals* signals) {
  whisper_full_params p = whisper::greedy_full_params();
  p.greedy.best_of = 5;
  p.n_threads = n_threads;
  p.translate = false;
  p.no_context = true;
  p.suppress_nst = true;
  p.language = language;
  p.abort_callback = whisper_abort_callback;
  p.abort_callback_user_data = signals;
  return p;
}

std::unique_ptr<ChunkRecognizer> make_whisper_recognizer(const std::string& model_path,
                                                         const std::atomic<bool>* stop) {
  return std::make_unique<WhisperChunkRecognizer>(model_path, stop);
}

Result<std::vector<TranscriptSegment>> transcribe_samples(App& app, TranscriptJobState& job,
                                                          const std::string& model_path,
                                                          std::span<const float> samples,
                                                          const std::string& language,
                                                          const ChunkObserver& observer) {
  const auto recognizer = make_whisper_recognizer(model_path, &job.cancel_requested);
  return run_recognition(app, job, *recognizer, samples, language, observer);
}

}  // namespace mv
