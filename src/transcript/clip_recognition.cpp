/*
 * Turns a short clip of speech samples into text with a whisper model that stays loaded between
 * clips. The command checks the request and cleans the samples, then a blocking function takes the
 * model from the cache, or loads it, under the cache's lock and recognises outside that lock.
 * Filling an empty cache starts a detached thread, which empties it again once the model has gone
 * unused for the idle time. Both sides reach the cache through a shared pointer, so its state
 * outlives whichever finishes first.
 */
#include "transcript/clip_recognition.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "core/dispatcher.h"
#include "core/guarded.h"
#include "core/messages.h"
#include "core/text.h"
#include "platform/managed_states.h"
#include "transcript/model_file.h"
#include "transcript/model_trial.h"
#include "transcript/recognition_messages.h"
#include "transcript/whisper_binding.h"

namespace mv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Msg kScoringWhileRunning{
    "You can't score while a transcription is running. Try again when it finishes",
    "文字起こしの実行中は採点できません。終わってからもう一度試してください"};
constexpr Msg kScoringNeedsModel{
    "Scoring needs the AI model. Run \"Transcribe\" once first",
    "採点にはAIモデルが必要です。先に「文字起こしする」を1回実行してください"};
constexpr const char* kModelLockText = "model lock";

// Paths compare by their components: repeated separators, a trailing separator and "."
// components make no difference. The file system is not asked.
std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> parts;
  // The root counts as a component, so "/a/b" and "a/b" differ, while "/a//./b/" and "/a/b" both
  // give "/", "a", "b". A ".." is kept as it stands.
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

bool same_model_path(const std::string& a, const std::string& b) {
  return a == b || path_components(a) == path_components(b);
}

}  // namespace

struct ClipModelCache::Shared {
  struct LoadedModel {
    std::string path;
    std::shared_ptr<whisper::Context> model;
    // Set when a clip takes the model, not when its recognition ends, so idle time runs from the
    // lookup.
    Clock::time_point last_use;
  };

  explicit Shared(ClipUnloaderTimings t) : timings(t) {}
  ClipUnloaderTimings timings;
  Guarded<std::optional<LoadedModel>> entry;
  std::atomic<int> unloaders{0};
};

namespace {

using LoadedModel = ClipModelCache::Shared::LoadedModel;

// clip_model_unloader: ends after emptying the cache or finding it empty or broken.
void clip_model_unloader(const std::shared_ptr<ClipModelCache::Shared>& shared) {
  for (;;) {
    // Sleeps without the lock. The entry goes at the first tick that finds it idle long enough:
    // with the defaults, roughly 300 to 330 s after its last use.
    std::this_thread::sleep_for(shared->timings.tick);
    const std::optional<bool> keep_going = shared->entry.with([&](std::optional<LoadedModel>& e) {
      if (!e) return false;
      if (Clock::now() - e->last_use >= shared->timings.idle) {
        e.reset();
        return false;
      }
      return true;
    });
    // A broken lock yields no value, which ends the thread just as an empty cache does.
    if (!keep_going.value_or(false)) break;
  }
  // The lock is already released here, so a new clip may have filled the cache and started another
  // thread: the count can briefly read 2.
  shared->unloaders.fetch_sub(1);
}

void start_unloader(const std::shared_ptr<ClipModelCache::Shared>& shared) {
  // Counted before the thread exists, so its own decrement cannot come first; a failed start takes
  // the count back and passes the exception on.
  shared->unloaders.fetch_add(1);
  try {
    std::thread([shared] { clip_model_unloader(shared); }).detach();
  } catch (...) {
    shared->unloaders.fetch_sub(1);
    throw;
  }
}

}  // namespace

ClipModelCache::ClipModelCache(ClipUnloaderTimings timings)
    : shared_(std::make_shared<Shared>(timings)) {}

bool ClipModelCache::holds_model() const {
  return shared_->entry.with([](std::optional<LoadedModel>& e) { return e.has_value(); })
      .value_or(false);
}

int ClipModelCache::unloaders_alive() const {
  return shared_->unloaders.load();
}

void ClipModelCache::mark_lock_broken() {
  shared_->entry.mark_broken();
}

ClipModelCache& clip_model_cache() {
  // Never destroyed: unloader threads and running recognitions may outlive static destruction.
  static ClipModelCache* cache = new ClipModelCache();
  return *cache;
}

std::string join_clip_segment_texts(const std::vector<std::optional<std::string>>& texts) {
  std::string joined;
  for (const auto& text : texts) {
    if (!text) continue;
    // A text that trims to nothing still adds its blank: "a", "", "b" gives "a", two blanks, "b".
    joined += trim_unicode_whitespace(lossy_utf8(*text));
    joined += ' ';
  }
  return trim_unicode_whitespace(joined);
}

whisper_full_params clip_full_params(const char* language) {
  whisper_full_params p = whisper::greedy_full_params();
  p.n_threads = recognition_thread_count();
  p.translate = false;
  p.no_context = true;
  p.no_timestamps = true;
  p.single_segment = true;
  p.language = language;
  p.suppress_blank = true;
  p.greedy.best_of = 1;
  return p;
}

Result<std::string> recognize_clip_blocking(ClipModelCache& cache, const std::string& model_path,
                                            std::vector<float> samples, const char* language,
                                            const std::atomic<bool>* stop) {
  const auto& shared = cache.shared();
  std::shared_ptr<whisper::Context> model;
  std::string load_failure = whisper::kNoContextText;
  // Carried out of the locked section by hand: thrown on the spot, it would land in the outer
  // handler and be reported as a failed model load.
  std::exception_ptr unloader_failure;
  // The lock is held through the whole load, so a second clip arriving meanwhile waits and then
  // finds the model instead of loading it again.
  const bool lock_usable = shared->entry.with([&](std::optional<LoadedModel>& e) {
    try {
      if (e && same_model_path(e->path, model_path)) {
        e->last_use = Clock::now();
        model = e->model;
        return;
      }
      // A file that fails the check never reaches whisper.cpp.
      if (!is_usable_model_file(model_path)) return;
      auto loaded = load_tried_model(model_path, stop);
      if (!loaded) {
        load_failure = loaded.error();
        return;
      }
      // An entry for another path already has its unloader, so replacing it starts no second one.
      // The old entry stays until the new model has loaded, and a failed load leaves it cached.
      const bool was_empty = !e.has_value();
      e = LoadedModel{model_path, *loaded, Clock::now()};
      model = *loaded;
      if (was_empty) {
        try {
          start_unloader(shared);
        } catch (...) {
          // Every filled cache has an unloader: without one the cache stays empty.
          e.reset();
          model.reset();
          unloader_failure = std::current_exception();
        }
      }
    } catch (...) {
      // The exception ends here, and the null model becomes the load-failed answer below.
      model.reset();
    }
  });
  if (!lock_usable) return err(kModelLockText);
  if (unloader_failure) std::rethrow_exception(unloader_failure);
  if (!model) return err(localized(kModelLoadFailed, load_failure));

  // The state belongs to this call, and the lock is free by now, so a long recognition holds up
  // neither other lookups nor the unloader.
  auto state = whisper::State::create(std::move(model));
  if (!state) return err(localized(kStateInitFailed, state.error()));

  // 1,000,000 samples lose their last 40,000; 8,000 gain 9,600 zeros of silence. The upper bound
  // also keeps the count within int for the call below.
  if (samples.size() > kClipMaxSamples) samples.resize(kClipMaxSamples);
  if (samples.size() < kClipMinSamples) samples.resize(kClipMinSamples, 0.0f);
  const whisper_full_params params = clip_full_params(language);
  auto ran = state->full(params, samples.data(), static_cast<int>(samples.size()));
  if (!ran) return err(localized(kTranscriptionFailed, ran.error()));

  std::vector<std::optional<std::string>> texts;
  const int n = state->n_segments();
  for (int i = 0; i < n; ++i) texts.push_back(state->segment_text(i));
  return join_clip_segment_texts(texts);
}

Result<std::string> recognize_speech_clip(Call& call) {
  auto language = check_transcript_language(call.args.text("language"));
  if (!language) return std::move(language).take_error();
  if (call.states().transcript.running.load()) return err(localized(kScoringWhileRunning));
  auto model_path = whisper_model_path(call.app());
  if (!model_path) return std::move(model_path).take_error();
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as no model instead of
  // throwing.
  if (!std::filesystem::is_regular_file(*model_path, ec)) {
    return err(localized(kScoringNeedsModel));
  }
  const std::vector<float>& all = call.args.floats("samples");
  // An empty clip succeeds with empty text and loads nothing, but a missing model is still
  // reported first.
  if (all.empty()) return std::string();
  std::vector<float> samples(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(all.size(), kClipMaxSamples)));
  // Values beyond the f32 range arrive as infinities, which whisper.cpp turns into garbage.
  for (float& sample : samples) {
    // NaN is caught too; a bad sample becomes silence and the rest of the clip is kept.
    if (!std::isfinite(sample)) sample = 0.0f;
  }
  return call.blocking(
      [path = *model_path, samples = std::move(samples), code = *language]() mutable {
        return recognize_clip_blocking(clip_model_cache(), path, std::move(samples), code);
      });
}

void register_clip_commands(CommandTable& table) {
  table.add("recognize_speech_clip", [](Call& call) -> Result<Answer> {
    auto text = recognize_speech_clip(call);
    if (!text) return std::move(text).take_error();
    return json_answer(json(*text));
  });
}

}  // namespace mv
