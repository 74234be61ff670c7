// The start both upscaling jobs share (tools, engine, models, runtime folder), and the image
// job: a job folder of its own, the input prepared and the engine run, ending in one final
// image-upscale-progress event.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/messages.h"
#include "core/result.h"
#include "upscale/job_folders.h"

namespace mv {

class App;
class Runtime;
struct ManagedStates;
struct UpscaleJobRequest;
struct UpscaleJobState;

inline constexpr Msg kUpscalePreparing{"Preparing…", "準備中…"};
inline constexpr Msg kFfmpegTaskFailed{"FFmpeg setup task failed: {}",
                                       "FFmpeg 準備タスクに失敗しました: {}"};

// "Canceled" once a cancel was asked for.
Status upscale_canceled_check(const UpscaleJobState& state);

// What the start both jobs share leaves them: the engine program and the runtime folder.
struct UpscaleJobTools {
  std::string engine;
  std::string runtime_folder;
};
// ffmpeg made ready (installed when it doesn't run), the engine installed, its model files
// checked and the runtime folder found, with the job folders no live job owns removed from it;
// a cancel is seen after the installation and after the model check.
Result<UpscaleJobTools> prepare_upscale_job(App& app, ManagedStates& states, Runtime& runtime,
                                            const UpscaleJobRequest& request);

// Whole milliseconds since 1970 in decimal ("0" before 1970).
std::string millis_job_id(std::chrono::system_clock::time_point now);
std::string millis_job_id();

// A job folder "<prefix><millis_job_id>" in the runtime folder, claimed for this job (the
// folder itself not made yet); "Couldn't create a temporary folder" when it can't be.
Result<JobFolder> claim_job_folder(const std::string& runtime_folder, const std::string& prefix);

// Runs a job's `steps`, which set the folder once it is the job's to remove, and ends it as both
// kinds end: the folder removed, one final `event` ("done" with `finished`, or "error"),
// `running` cleared and a child left in the slot killed.
void run_upscale_job(App& app, UpscaleJobState& state, const char* event, const Msg& finished,
                     const std::function<Status(std::optional<JobFolder>& job_folder)>& steps);

// Runs the whole job; clears `running` at its end.
void image_upscale_job(App& app, ManagedStates& states, Runtime& runtime,
                       UpscaleJobRequest request);

}  // namespace mv
