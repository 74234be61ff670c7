#include "transcript/transcribe_samples.h"

#include <optional>

#include "platform/managed_states.h"
#include "transcript/model_file.h"
#include "transcript/model_trial.h"
#include "transcript/run_companions.h"
#include "transcript/whisper_binding.h"

namespace mv {

namespace {

class WhisperChunkRecognizer final : public ChunkRecognizer {
 public:
  WhisperChunkRecognizer(std::string model_path, const std::atomic<bool>* stop)
      : model_path_(std::move(model_path)), stop_(stop) {}

  ~WhisperChunkRecognizer() override {
    state_.reset();    // the state first,
    context_.reset();  // then the model
  }

  Status load_model() override {
    // whisper.cpp loads files cut short and then throws or computes on garbage.
    if (!is_usable_model_file(model_path_)) return err(whisper::kNoContextText);
    auto context = load_tried_model(model_path_, stop_);
    if (!context) return std::move(context).take_error();
    context_ = std::move(*context);
    return ok_status();
  }

  Status init_state() override {
    auto state = whisper::State::create(context_);
    if (!state) return std::move(state).take_error();
    state_.emplace(std::move(*state));
    return ok_status();
  }

  Result<std::vector<RecognizedSegment>> recognize(std::span<const float> chunk,
                                                   const std::string& language,
                                                   RecognitionRunSignals& signals) override {
    const whisper_full_params params =
        transcript_full_params(language.c_str(), recognition_thread_count(), &signals);
    if (auto done = state_->full(params, chunk.data(), static_cast<int>(chunk.size())); !done) {
      return std::move(done).take_error();
    }
    std::vector<RecognizedSegment> segments;
    const int n = state_->n_segments();
    segments.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      segments.push_back(
          RecognizedSegment{state_->segment_t0(i), state_->segment_t1(i), state_->segment_text(i)});
    }
    return segments;
  }

 private:
  std::string model_path_;
  const std::atomic<bool>* stop_;
  std::shared_ptr<whisper::Context> context_;
  std::optional<whisper::State> state_;
};

}  // namespace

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
