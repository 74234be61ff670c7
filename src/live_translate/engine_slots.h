// Stopping what a live session holds: its stop flag and the two engine child processes.
#pragma once

#include <chrono>

#include "platform/managed_states.h"

namespace mv {

// Raises the registered live session's stop flag; the registration stays. A broken lock:
// nothing.
void signal_live_session_stop(LiveTranslateState& state);

// Takes the slot's child out (the slot is left empty), SIGKILLs it unless it was reaped,
// closes its stdin, reaps it and closes its outputs, all under the slot's lock. An empty
// slot or a broken lock: nothing. Failures are ignored.
void kill_engine_process(LiveTranslateState& state, EngineSlot slot);

// Why the live-translation processes are stopped. At process exit nothing may outlive the
// application; when only the live-translate window closes, a running translation batch
// keeps its server.
enum class LiveStopReason { WindowClosed, ProcessExit };

// How long the exit step waits for the live sessions' tasks to end.
inline constexpr auto LIVE_EXIT_WAIT = std::chrono::seconds(2);

// Raises the live session's stop flag, kills and reaps the speech server, and kills and
// reaps the translation server unless (window closing) a translate_texts batch is running.
// At process exit it first raises the exit signal, which cuts the sessions' translation
// requests off, and at the end waits up to LIVE_EXIT_WAIT for the sessions' tasks to end.
void stop_live_translation(LiveTranslateState& state, LiveStopReason reason);

}  // namespace mv
