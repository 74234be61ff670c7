// The six process-wide states the shell hands to commands.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/runtime.h"
#include "platform/process.h"

namespace mv {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct FfmpegReady {
  Guarded<bool> ready;
};

struct PendingOpenPaths {
  Guarded<std::vector<std::string>> paths;
};

struct PendingWindowOpenPaths {
  Guarded<std::map<std::string, std::string>> paths;
};

struct UpscaleJobState {
  Guarded<std::optional<platform::ChildProcess>> child;
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> running{false};
};

struct TranscriptJobState {
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> running{false};
};

enum class EngineSlot { Translation = 0, Speech = 1 };

struct LiveTranslateState {
  Guarded<std::optional<platform::ChildProcess>> translation_engine;
  Guarded<std::optional<platform::ChildProcess>> speech_engine;
  Guarded<std::optional<SharedFlag>> session_stop;
  Guarded<std::optional<SharedFlag>> translate_job_cancel;
  // The tasks of live sessions, which the exit step awaits for a while, and that step's signal,
  // which cuts their translation requests off.
  TaskCount session_tasks;
  SharedFlag exiting = std::make_shared<std::atomic<bool>>(false);

  Guarded<std::optional<platform::ChildProcess>>& engine_slot(EngineSlot slot) {
    return slot == EngineSlot::Translation ? translation_engine : speech_engine;
  }
};

// Members are constructed in declaration order, which is the registration order.
struct ManagedStates {
  FfmpegReady ffmpeg_ready;
  PendingOpenPaths pending_open_paths;
  PendingWindowOpenPaths pending_window_open_paths;
  UpscaleJobState upscale;
  TranscriptJobState transcript;
  LiveTranslateState live_translate;
};

}  // namespace mv
