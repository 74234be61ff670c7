// Upscaling's shared pieces: the support check, the model table, the job state's kill and
// cancel, the progress payload, and the guarded start both starting commands use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"

namespace mv {

class App;
class Call;
class CommandTable;
class Runtime;
struct ManagedStates;
struct UpscaleJobState;

struct UpscaleSupport {
  bool supported = false;
  std::string os;
  std::string message;
};

// Supported when the Vulkan loader opens and counts at least one physical device.
UpscaleSupport upscale_support();
// {"supported","os","message"} in that order.
std::string upscale_support_json(const UpscaleSupport& support);

// The engine's model name for a model argument (compared exactly), or "Unsupported model".
Result<std::string> upscale_model_name(const std::string& model);
// The model's (param, bin) file names at a scale, or the refusal for the model or the scale.
Result<std::pair<std::string, std::string>> upscale_model_files(const std::string& model,
                                                                std::uint32_t scale);

// Kills and reaps the child in the slot and empties it; a broken lock is left alone.
void kill_upscale_process(UpscaleJobState& state);
// Raises the cancel flag, then kills the current child.
void cancel_upscale(UpscaleJobState& state);
// At process exit: the running step sees a cancel; the child registry ends the child itself.
void raise_upscale_cancel_at_exit(UpscaleJobState& state);

struct UpscaleProgressPayload {
  std::string phase;
  std::string message;
  double percent = 0;
  bool done = false;
  std::optional<std::string> error;
};

// {"phase","message","percent","done","error"} in that order.
std::string upscale_progress_json(const UpscaleProgressPayload& payload);
// Sends the payload to every window; fails only for an event name the shell refuses.
Status emit_upscale_progress(App& app, const std::string& event,
                             const UpscaleProgressPayload& payload);

inline constexpr const char* IMAGE_UPSCALE_PROGRESS_EVENT = "image-upscale-progress";
inline constexpr const char* UPSCALE_PROGRESS_EVENT = "upscale-progress";

// What an accepted start hands to its job.
struct UpscaleJobRequest {
  std::string input;
  std::string output;
  std::string model;
  std::uint32_t scale = 0;
  std::string engine_model;
};
// A job's body, run as a task of its own; it clears `running` when it ends.
using UpscaleJobBody =
    std::function<void(App& app, ManagedStates& states, Runtime& runtime, UpscaleJobRequest)>;

// The guards of a start (support, transcription, model, scale, a job already running), then
// the job spawned; reads `input`, `output`, `model` and `scale` from the call.
Status start_upscale_job(Call& call, const UpscaleJobBody& job);

void register_upscale_commands(CommandTable& table);

}  // namespace mv
