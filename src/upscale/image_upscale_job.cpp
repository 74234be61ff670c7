/*
 * Carries an upscaling job from its shared preparation to its one final event. run_upscale_job is
 * the frame: it calls the steps it is given, then removes the job folder, reports the outcome and
 * frees the job state. For an image those steps are run_image_job, which has the tools prepared,
 * claims a folder, makes the input readable and starts the engine. Slow work passes through
 * Runtime::run_blocking, whose outer result tells whether the task itself failed and whose inner
 * one holds the work's own outcome. The cancel flag in the shared job state is looked at between
 * steps.
 */
#include "upscale/image_upscale_job.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/app.h"
#include "core/messages.h"
#include "core/path_parts.h"
#include "core/runtime.h"
#include "ffmpeg/ffmpeg_installer.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "platform/fs_ops.h"
#include "platform/managed_states.h"
#include "upscale/child_supervision.h"
#include "upscale/engine_install.h"
#include "upscale/image_upscaler.h"
#include "upscale/upscale_commands.h"

namespace mv {

namespace {

constexpr Msg kPreparingImage{"Preparing the image…", "画像を準備しています…"};
constexpr Msg kImageUpscaleFinished{"AI upscaling finished", "AI拡大が完了しました"};
constexpr Msg kSourceMissing{"Source image not found", "拡大元の画像が見つかりません"};
constexpr Msg kPrepareTaskFailed{"Image preparation task failed: {}",
                                 "画像準備タスクに失敗しました: {}"};
constexpr Msg kImageUpscaleTaskFailed{"AI upscaling task failed: {}",
                                      "AI拡大タスクに失敗しました: {}"};
constexpr Msg kJobTempFolder{"Couldn't create a temporary folder: {}",
                             "一時フォルダを作成できません: {}"};

// The emit result is dropped, so a progress event that can't be delivered doesn't stop the job.
void emit_image(App& app, UpscaleProgressPayload payload) {
  (void)emit_upscale_progress(app, IMAGE_UPSCALE_PROGRESS_EVENT, payload);
}

// The steps up to the engine's end; `job_folder` is set once the folder is the job's to remove.
Status run_image_job(App& app, ManagedStates& states, Runtime& runtime,
                     const UpscaleJobRequest& request, std::optional<JobFolder>& job_folder) {
  UpscaleJobState& state = states.upscale;
  emit_image(app, {"prepare", localized(kUpscalePreparing), 1, false, {}});

  // `engine` below refers into `tools`, so `tools` has to stay alive and unmoved until the run has
  // been built.
  auto tools = prepare_upscale_job(app, states, runtime, request);
  if (!tools) return std::move(tools).take_error();
  const std::string& engine = tools->engine;
  auto claimed = claim_job_folder(tools->runtime_folder, "image-job-");
  if (!claimed) return std::move(claimed).take_error();
  // Handed to the caller's optional right after the claim, so that every later return, and an
  // exception too, still leads to the removal in run_upscale_job.
  job_folder.emplace(std::move(*claimed));
  // A failure here shows in the steps that need the folder.
  (void)platform::make_folders(job_folder->path());

  // Checked before the conversion task starts, so a missing file or a folder gets this plain
  // message instead of a converter error.
  if (platform::kind_following_links(request.input) != platform::FileKind::Regular) {
    return err(localized(kSourceMissing));
  }
  emit_image(app, {"prepare", localized(kPreparingImage), 5, false, {}});

  // The task captures its own copies of both paths and borrows nothing from the request.
  auto prepared = runtime.run_blocking([input = request.input, folder = job_folder->path()] {
    return prepare_upscale_input(input, folder);
  });
  // The outer failure means the task broke down and gets the task message; the inner one already
  // carries a text of its own and is passed on unchanged.
  if (!prepared) return err(localized(kPrepareTaskFailed, prepared.error()));
  if (!*prepared) return std::move(*prepared).take_error();
  // prepare_upscale_input doesn't look at the cancel flag, so a cancel made during a conversion
  // takes effect here, before the engine is started.
  if (auto go = upscale_canceled_check(state); !go) return go;

  // The double dereference goes through the task result and then the preparation result to the
  // path, which is either the original input or the converted file in the job folder.
  ImageUpscaleRun run{engine, request.output, request.engine_model, request.scale,
                      std::move(**prepared)};
  auto upscaled = runtime.run_blocking(
      [&app, &state, run = std::move(run)] { return run_image_upscaler(app, state, run); });
  if (!upscaled) return err(localized(kImageUpscaleTaskFailed, upscaled.error()));
  return std::move(*upscaled);
}

}  // namespace

// Only reads the flag and leaves it set. The cancellation comes back as an ordinary error, so a
// canceled job ends with an "error" event carrying this text.
Status upscale_canceled_check(const UpscaleJobState& state) {
  if (state.cancel_requested.load()) return err(localized(kUpscaleCanceled));
  return ok_status();
}

Result<UpscaleJobTools> prepare_upscale_job(App& app, ManagedStates& states, Runtime& runtime,
                                            const UpscaleJobRequest& request) {
  UpscaleJobState& state = states.upscale;
  // Installation is attempted only if the resolved ffmpeg doesn't run. This happens even for
  // inputs that later need no conversion.
  if (!tool_runs(resolve_ffmpeg_program())) {
    auto installed = runtime.run_blocking([] { return ensure_ffmpeg_task(); });
    if (!installed) return err(localized(kFfmpegTaskFailed, installed.error()));
    if (!*installed) return std::move(*installed).take_error();
  }

  auto engine_folder = install_upscale_engine(app, states);
  if (!engine_folder) return std::move(engine_folder).take_error();
  if (auto go = upscale_canceled_check(state); !go) return std::move(go).take_error();
  std::string engine = join_name(*engine_folder, UPSCALE_ENGINE_PROGRAM);
  // The model check needs the folder the installation returned, so it can't come earlier. A
  // missing model file stops the job before any job folder is claimed.
  if (auto models = check_upscale_models(*engine_folder, request.model, request.scale); !models) {
    return std::move(models).take_error();
  }
  if (auto go = upscale_canceled_check(state); !go) return std::move(go).take_error();

  auto runtime_folder = upscale_runtime_folder(app);
  if (!runtime_folder) return std::move(runtime_folder).take_error();
  // Swept before the caller claims its own folder, so the new claim is never among the candidates.
  remove_unowned_job_folders(*runtime_folder);
  return UpscaleJobTools{std::move(engine), std::move(*runtime_folder)};
}

std::string millis_job_id(std::chrono::system_clock::time_point now) {
  // The cast drops the fraction: 1.2345 seconds after 1970 gives "1234". The test below keeps a
  // minus sign out of the folder name.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return millis < 0 ? "0" : std::to_string(millis);
}

std::string millis_job_id() {
  return millis_job_id(std::chrono::system_clock::now());
}

Result<JobFolder> claim_job_folder(const std::string& runtime_folder, const std::string& prefix) {
  // With prefix "image-job-" and the time above, the name is "image-job-1234".
  auto claimed = JobFolder::claim(runtime_folder, prefix + millis_job_id());
  if (!claimed) return err(localized(kJobTempFolder, claimed.error()));
  return claimed;
}

void run_upscale_job(App& app, UpscaleJobState& state, const char* event, const Msg& finished,
                     const std::function<Status(std::optional<JobFolder>& job_folder)>& steps) {
  // Declared outside the try block, so a folder set before an exception is still there to be
  // removed.
  std::optional<JobFolder> job_folder;
  Status result = ok_status();
  try {
    result = steps(job_folder);
  } catch (const std::exception& e) {
    // Every accepted start ends in one final event, and `running` is always cleared.
    result = err(e.what());
  } catch (...) {
    result = err("unknown failure");
  }
  // Runs after success, error and exception alike, and before the final event, so a listener hears
  // of the end when the removal has already been attempted.
  if (job_folder) job_folder->remove();
  if (result) {
    (void)emit_upscale_progress(app, event, {"done", localized(finished), 100, true, {}});
  } else {
    (void)emit_upscale_progress(app, event, {"error", result.error(), 0, true, result.error()});
  }
  // Cleared only after the final event has been emitted, so `running` still reads true while that
  // event goes out.
  state.running.store(false);
  kill_upscale_process(state);
}

void image_upscale_job(App& app, ManagedStates& states, Runtime& runtime,
                       UpscaleJobRequest request) {
  // Capturing by reference works because run_upscale_job calls the steps before it returns, while
  // the by-value request is still alive.
  run_upscale_job(app, states.upscale, IMAGE_UPSCALE_PROGRESS_EVENT, kImageUpscaleFinished,
                  [&](std::optional<JobFolder>& job_folder) {
                    return run_image_job(app, states, runtime, request, job_folder);
                  });
}

}  // namespace mv
