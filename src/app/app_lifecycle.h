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

// Sends `ffmpeg-progress` with the payload to every web view; failures are dropped.
void emit_ffmpeg_progress(App& app, const FfmpegProgressPayload& payload);

// The set-up hook: the progress sink, the dark appearance of window `main`, and the launch
// arguments (program path first) that name openable files. Upscaling job folders and hidden
// copies of moves that an earlier process left behind are removed by tasks of the runtime.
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
