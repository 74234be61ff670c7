#include "live_translate/engine_slots.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

namespace mv {
namespace {

using platform::ChildProcess;

// True once the pid is gone entirely: neither running nor a zombie waiting to be reaped.
bool fully_reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

pid_t hold(Guarded<std::optional<ChildProcess>>& slot, std::vector<std::string> argv) {
  auto child = ChildProcess::spawn(
      {.argv = std::move(argv), .in = platform::Stdio::Pipe, .out = platform::Stdio::Pipe});
  EXPECT_TRUE(child.ok());
  pid_t pid = child->pid();
  slot.with([&](std::optional<ChildProcess>& held) { held = std::move(*child); });
  return pid;
}

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

bool slot_empty(Guarded<std::optional<ChildProcess>>& slot) {
  return slot.with([](std::optional<ChildProcess>& held) { return !held.has_value(); })
      .value_or(false);
}

TEST(KillEngineProcess, KillsAndReapsOnlyTheChosenSlot) {
  LiveTranslateState state;
  pid_t translation = hold(state.translation_engine, {"sleep", "600"});
  pid_t speech = hold(state.speech_engine, {"sleep", "600"});

  kill_engine_process(state, EngineSlot::Speech);
  EXPECT_TRUE(slot_empty(state.speech_engine));
  EXPECT_TRUE(fully_reaped(speech));
  EXPECT_FALSE(slot_empty(state.translation_engine));
  EXPECT_EQ(::kill(translation, 0), 0);

  kill_engine_process(state, EngineSlot::Translation);
  EXPECT_TRUE(slot_empty(state.translation_engine));
  EXPECT_TRUE(fully_reaped(translation));

  // Empty slots: nothing happens.
  kill_engine_process(state, EngineSlot::Translation);
  kill_engine_process(state, EngineSlot::Speech);
}

TEST(KillEngineProcess, ReapsAChildThatAlreadyEndedAndLeavesAReapedOneAlone) {
  LiveTranslateState state;
  pid_t ended = hold(state.speech_engine, {"true"});
  // Let it become a zombie without reaping it.
  for (int i = 0; i < 500; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, ended, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == ended)
      break;
    ::usleep(10000);
  }
  kill_engine_process(state, EngineSlot::Speech);
  EXPECT_TRUE(slot_empty(state.speech_engine));
  EXPECT_TRUE(fully_reaped(ended));

  auto done = ChildProcess::spawn({.argv = {"true"}});
  ASSERT_TRUE(done.ok());
  ASSERT_TRUE(done->wait().ok());
  state.translation_engine.with(
      [&](std::optional<ChildProcess>& held) { held = std::move(*done); });
  kill_engine_process(state, EngineSlot::Translation);
  EXPECT_TRUE(slot_empty(state.translation_engine));
}

TEST(KillEngineProcess, ABrokenSlotIsLeftAsItIs) {
  LiveTranslateState state;
  pid_t pid = hold(state.speech_engine, {"sleep", "600"});
  state.speech_engine.mark_broken();
  kill_engine_process(state, EngineSlot::Speech);
  EXPECT_EQ(::kill(pid, 0), 0);
  // The state's own destructor still kills and reaps the child.
}

TEST(SignalLiveSessionStop, RaisesTheRegisteredFlagAndKeepsTheRegistration) {
  LiveTranslateState state;
  signal_live_session_stop(state);  // nothing registered: nothing happens

  auto flag = std::make_shared<std::atomic<bool>>(false);
  state.session_stop.with([&](std::optional<SharedFlag>& f) { f = flag; });
  signal_live_session_stop(state);
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(*state.session_stop.with([](std::optional<SharedFlag>& f) { return f.has_value(); }));

  auto other = std::make_shared<std::atomic<bool>>(false);
  state.session_stop.with([&](std::optional<SharedFlag>& f) { f = other; });
  state.session_stop.mark_broken();
  signal_live_session_stop(state);
  EXPECT_FALSE(other->load());
}

struct LiveFixture {
  LiveTranslateState state;
  pid_t translation = hold(state.translation_engine, {"sleep", "600"});
  pid_t speech = hold(state.speech_engine, {"sleep", "600"});
  SharedFlag session = std::make_shared<std::atomic<bool>>(false);
  LiveFixture() {
    state.session_stop.with([&](std::optional<SharedFlag>& f) { f = session; });
  }
  void register_batch() {
    state.translate_job_cancel.with(
        [](std::optional<SharedFlag>& f) { f = std::make_shared<std::atomic<bool>>(false); });
  }
};

TEST(StopLiveTranslation, AtExitEverythingIsStoppedAndReaped) {
  LiveFixture live;
  live.register_batch();  // at exit a running batch does not keep its server
  stop_live_translation(live.state, LiveStopReason::ProcessExit);
  EXPECT_TRUE(live.session->load());
  EXPECT_TRUE(fully_reaped(live.speech));
  EXPECT_TRUE(fully_reaped(live.translation));
  // A second stop finds empty slots.
  stop_live_translation(live.state, LiveStopReason::ProcessExit);
  stop_live_translation(live.state, LiveStopReason::WindowClosed);
}

TEST(StopLiveTranslation, WindowCloseKeepsTheServerOfARunningBatch) {
  LiveFixture live;
  live.register_batch();
  stop_live_translation(live.state, LiveStopReason::WindowClosed);
  EXPECT_TRUE(live.session->load());
  EXPECT_TRUE(fully_reaped(live.speech));
  EXPECT_TRUE(running(live.translation));

  stop_live_translation(live.state, LiveStopReason::ProcessExit);
  EXPECT_TRUE(fully_reaped(live.translation));
}

TEST(StopLiveTranslation, WindowCloseWithoutABatchOrWithABrokenBatchLockKillsBoth) {
  for (bool broken : {false, true}) {
    LiveFixture live;
    if (broken) {
      live.register_batch();
      live.state.translate_job_cancel.mark_broken();
    }
    stop_live_translation(live.state, LiveStopReason::WindowClosed);
    EXPECT_TRUE(fully_reaped(live.speech)) << broken;
    EXPECT_TRUE(fully_reaped(live.translation)) << broken;
  }
}

}  // namespace
}  // namespace mv
