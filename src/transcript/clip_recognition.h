// Speaking-practice clip recognition: the command, the recognition with a process-wide model
// cache, and the idle unloader that frees the cached model.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

struct whisper_full_params;

namespace mv {

class CommandTable;
class Call;

inline constexpr std::size_t kClipMaxSamples = 960'000;  // 60 s at 16 kHz
inline constexpr std::size_t kClipMinSamples = 17'600;   // 1.1 s

struct ClipUnloaderTimings {
  std::chrono::milliseconds tick{30'000};
  std::chrono::milliseconds idle{300'000};
};

// The loaded model for clips: one entry (path, model, last use) under a lock with a broken mark.
class ClipModelCache {
 public:
  explicit ClipModelCache(ClipUnloaderTimings timings = {});

  // For tests: whether a model is cached, whether an unloader thread is alive, and marking the
  // lock broken as a failed holder would.
  bool holds_model() const;
  int unloaders_alive() const;
  void mark_lock_broken();

  struct Shared;
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

// ClipModelCache: the process-wide cache the command uses.
ClipModelCache& clip_model_cache();

// The clip's text from its segment texts: each (skipping none) made valid UTF-8, trimmed of
// white space and followed by one blank; the whole trimmed again.
std::string join_clip_segment_texts(const std::vector<std::optional<std::string>>& texts);

// Greedy, one candidate, one segment, no timestamps, no earlier text; `language` must outlive
// the run.
whisper_full_params clip_full_params(const char* language);

// Recognises one clip (at most kClipMaxSamples) with the cached model, loading it when needed;
// answers the trimmed text or a message. A raised `stop` ends a load in progress (its trial
// included), as the transcription's cancel does.
Result<std::string> recognize_clip_blocking(ClipModelCache& cache, const std::string& model_path,
                                            std::vector<float> samples, const char* language,
                                            const std::atomic<bool>* stop = nullptr);

// The command's checks, then the recognition on the blocking pool.
Result<std::string> recognize_speech_clip(Call& call);

void register_clip_commands(CommandTable& table);

}  // namespace mv
