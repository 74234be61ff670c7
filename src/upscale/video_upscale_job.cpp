/*
 * Runs a video upscaling job from start to finish: it checks the save folder, prepares the engine,
 * claims a job folder, then extracts, enlarges and joins the frames. The blocking steps run
 * through the runtime one after another, and the first failure ends the job with its message.
 * run_upscale_job wraps the whole and is given the finishing message and the slot for the claimed
 * folder.
 */
#include "upscale/video_upscale_job.h"

#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/messages.h"
#include "core/path_parts.h"
#include "core/runtime.h"
#include "platform/fs_ops.h"
#include "platform/managed_states.h"
#include "upscale/image_upscale_job.h"
#include "upscale/image_upscaler.h"
#include "upscale/upscale_commands.h"
#include "upscale/video_frames.h"

namespace mv {

namespace {

constexpr Msg kFinished{"Upscaling finished", "高画質化が完了しました"};
constexpr Msg kExtractTaskFailed{"Extraction task failed: {}", "抽出タスク失敗: {}"};
constexpr Msg kUpscaleTaskFailed{"Upscaling task failed: {}", "超解像タスク失敗: {}"};
constexpr Msg kJoinTaskFailed{"Joining task failed: {}", "結合タスク失敗: {}"};

void emit_video(App& app, const UpscaleProgressPayload& payload) {
  (void)emit_upscale_progress(app, UPSCALE_PROGRESS_EVENT, payload);
}

// The hook is optional; when set, it is called with the name of the step that has just succeeded,
// before the cancel check that follows.
void passed(const VideoJobSeams& seams, std::string_view step) {
  if (seams.after_step) seams.after_step(step);
}

// The steps up to the join's end; `job_folder` is set once the folder is the job's to remove.
Status run_video_job(App& app, ManagedStates& states, Runtime& runtime,
                     const UpscaleJobRequest& request, const VideoJobSeams& seams,
                     std::optional<JobFolder>& job_folder) {
  UpscaleJobState& state = states.upscale;
  emit_video(app, {"prepare", localized(kUpscalePreparing), 1, false, {}});
  // Found out now, not after every frame has been extracted and enlarged.
  if (auto writable = check_save_folder(request.output); !writable) return writable;

  auto tools = prepare_upscale_job(app, states, runtime, request);
  if (!tools) return std::move(tools).take_error();
  auto claimed = claim_job_folder(tools->runtime_folder, "job-");
  if (!claimed) return std::move(claimed).take_error();
  // The claim goes into the caller's slot at once, so a return from any later step still leaves
  // the caller holding the folder to remove.
  job_folder.emplace(std::move(*claimed));
  const std::string extract_folder = join_name(job_folder->path(), "extract");
  const std::string upscaled_folder = join_name(job_folder->path(), "upscaled");
  // Failures here show in the steps that need the folders.
  (void)platform::make_folders(extract_folder);
  (void)platform::make_folders(upscaled_folder);

  // The lambda borrows this function's locals; they stay alive because the result is needed before
  // the function goes on.
  auto extracted = runtime.run_blocking([&app, &state, &request, &extract_folder] {
    return extract_video_frames(app, state, request.input, extract_folder);
  });
  // Two results are nested: the outer one fails when the task itself couldn't deliver, the inner
  // one when the extraction reported an error. They are checked in that order, since the inner one
  // exists only if the outer succeeded.
  if (!extracted) return err(localized(kExtractTaskFailed, extracted.error()));
  if (!*extracted) return std::move(*extracted).take_error();
  const std::uint64_t frames = **extracted;
  passed(seams, "extract");
  // Between steps there may be no child for a cancel to kill, so the flag is looked at before the
  // next one starts.
  if (auto go = upscale_canceled_check(state); !go) return go;

  // The rate comes from the source, because the numbered JPEG files carry no timing.
  const double fps = probe_video_fps(request.input);
  // The fields are filled by position and must keep the order of VideoFramesRun; swapping two of
  // the strings would still compile.
  VideoFramesRun run{tools->engine, request.engine_model, extract_folder, upscaled_folder,
                     frames,        request.scale};
  auto upscaled =
      runtime.run_blocking([&app, &state, &run] { return upscale_video_frames(app, state, run); });
  if (!upscaled) return err(localized(kUpscaleTaskFailed, upscaled.error()));
  if (!*upscaled) return std::move(*upscaled);
  passed(seams, "upscale");
  if (auto go = upscale_canceled_check(state); !go) return go;

  auto joined = runtime.run_blocking([&app, &state, &request, &upscaled_folder, fps] {
    return join_upscaled_frames(app, state, request.input, upscaled_folder, request.output, fps);
  });
  if (!joined) return err(localized(kJoinTaskFailed, joined.error()));
  if (!*joined) return std::move(*joined);
  // A cancel from here on leaves the job successful: the output is complete.
  passed(seams, "join");
  return ok_status();
}

}  // namespace

void video_upscale_job(App& app, ManagedStates& states, Runtime& runtime, UpscaleJobRequest request,
                       const VideoJobSeams& seams) {
  // The lambda takes everything by reference, including `request`, which is this function's own
  // copy and so lives until run_upscale_job returns.
  run_upscale_job(app, states.upscale, UPSCALE_PROGRESS_EVENT, kFinished,
                  [&](std::optional<JobFolder>& job_folder) {
                    return run_video_job(app, states, runtime, request, seams, job_folder);
                  });
}

}  // namespace mv
