/*
 * Wires the application together at start and reacts to later run events. Set-up starts the
 * clean-up tasks, connects the progress sink and hands the launch arguments to the pending list of
 * open paths. The same managed states serve the run events, where an exit stops running work and
 * an open request feeds that list again.
 */
#include "app/app_lifecycle.h"

#include <filesystem>

#include "app/open_paths.h"
#include "app/window_appearance.h"
#include "core/runtime.h"
#include "engine_setup/install_job.h"
#include "file_browser/pending_copies.h"
#include "live_translate/engine_slots.h"
#include "upscale/job_folders.h"
#include "upscale/upscale_commands.h"

namespace mv {

void emit_ffmpeg_progress(App& app, const FfmpegProgressPayload& payload) {
  app.emit_all("ffmpeg-progress", ffmpeg_progress_json(payload));
}

void setup_app(App& app, ManagedStates& states, Runtime& runtime,
               const std::vector<std::string>& argv) {
  // The tasks and the sink below hold `app` by reference, so it must outlive them.
  runtime.spawn([&app] { remove_unowned_upscale_jobs(app); });
  runtime.spawn([&app] { remove_abandoned_copies(pending_copies_folder(app)); });
  runtime.spawn([] { restore_interrupted_engine_import(); });
  set_ffmpeg_progress_sink(
      [&app](const FfmpegProgressPayload& payload) { emit_ffmpeg_progress(app, payload); });
  if (app.window_exists("main")) apply_window_appearance(app, "main", "dark", false);
  // No window is brought forward for launch arguments; relative ones name files in the folder
  // the program was started from.
  std::error_code ec;
  // On failure the folder is empty: relative arguments are then dropped, absolute ones still work.
  const std::string launch_folder = std::filesystem::current_path(ec).string();
  deliver_open_paths(app, states.pending_open_paths, openable_arguments(argv, launch_folder));
}

void handle_run_event(App& app, ManagedStates& states, const RunEvent& event) {
  if (std::holds_alternative<run_event::Exit>(event)) {
    raise_upscale_cancel_at_exit(states.upscale);
    stop_live_translation(states.live_translate, LiveStopReason::ProcessExit);
  } else if (const auto* opened = std::get_if<run_event::Opened>(&event)) {
    handle_open_request(app, states, opened->urls);
  }
}

}  // namespace mv
