// Application set-up, run events and the shutdown step.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/app.h"
#include "ffmpeg/ffmpeg_progress.h"
#include "platform/managed_states.h"

namespace mv {

class Runtime;

// Why the live-translation processes are stopped. At process exit nothing may outlive the
// application; when only the live-translate window closes, a running translation batch
// keeps its server.
enum class LiveStopReason { WindowClosed, ProcessExit };

// Raises the live session's stop flag, kills and reaps the speech server, and kills and
// reaps the translation server unless (window closing) a translate_texts batch is running.
void stop_live_translation(LiveTranslateState& state, LiveStopReason reason);

// Sends `ffmpeg-progress` with the payload to every web view; failures are dropped.
void emit_ffmpeg_progress(App& app, const FfmpegProgressPayload& payload);

// The set-up hook: the progress sink, the dark appearance of window `main`, and the launch
// arguments (program path first) that name openable files. Upscaling job folders that an
// earlier process left behind are removed by a task of the runtime.
void setup_app(App& app, ManagedStates& states, Runtime& runtime,
               const std::vector<std::string>& argv);

namespace run_event {
struct Exit {};
// The system asks to open these URLs.
struct Opened {
  std::vector<std::string> urls;
};
struct Other {};
}  // namespace run_event
using RunEvent = std::variant<run_event::Exit, run_event::Opened, run_event::Other>;

void handle_run_event(App& app, ManagedStates& states, const RunEvent& event);

}  // namespace mv
