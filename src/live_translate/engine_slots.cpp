#include "live_translate/engine_slots.h"

#include <csignal>

namespace mv {

void signal_live_session_stop(LiveTranslateState& state) {
  state.session_stop.with([](std::optional<SharedFlag>& flag) {
    if (flag && *flag) (*flag)->store(true);
  });
}

void kill_engine_process(LiveTranslateState& state, EngineSlot slot) {
  state.engine_slot(slot).with([](std::optional<platform::ChildProcess>& held) {
    if (!held) return;
    platform::ChildProcess child = std::move(*held);
    held.reset();
    const bool already_reaped = child.reaped();
    if (!already_reaped) (void)child.kill(SIGKILL);
    child.stdin_pipe().reset();
    if (!already_reaped) (void)child.wait();
    child.stdout_pipe().reset();
    child.stderr_pipe().reset();
  });
}

void stop_live_translation(LiveTranslateState& state, LiveStopReason reason) {
  const bool exiting = reason == LiveStopReason::ProcessExit;
  if (exiting) state.exiting->store(true);
  signal_live_session_stop(state);
  kill_engine_process(state, EngineSlot::Speech);
  // A broken lock counts as no batch registered.
  const bool batch_running =
      state.translate_job_cancel
          .with([](std::optional<SharedFlag>& flag) { return flag.has_value(); })
          .value_or(false);
  if (!batch_running || exiting) kill_engine_process(state, EngineSlot::Translation);
  // A task still running as the process ends could be reading what the end tears down. Its
  // requests were cut off and its engines killed, so the wait is short.
  if (exiting) (void)state.session_tasks.wait_for_none(LIVE_EXIT_WAIT);
}

}  // namespace mv
