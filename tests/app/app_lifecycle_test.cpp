#include "app/app_lifecycle.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/open_paths.h"
#include "core/runtime.h"
#include "support/fake_window_app.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "upscale/job_folders.h"

namespace mv {
namespace {

using platform::ChildProcess;
using test::FakeWindowApp;
using test::TempDir;

bool fully_reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

pid_t hold_sleeper(Guarded<std::optional<ChildProcess>>& slot) {
  auto child = ChildProcess::spawn({.argv = {"sleep", "600"}});
  EXPECT_TRUE(child.ok());
  pid_t pid = child->pid();
  slot.with([&](std::optional<ChildProcess>& held) { held = std::move(*child); });
  return pid;
}

TEST(HandleRunEvent, ExitStopsTheEnginesAndOtherEventsAreIgnored) {
  FakeWindowApp app;
  ManagedStates states;
  pid_t speech = hold_sleeper(states.live_translate.speech_engine);
  handle_run_event(app, states, run_event::Other{});
  handle_run_event(app, states, run_event::Opened{{"https://example.com/a.mp4"}});
  EXPECT_TRUE(running(speech));
  EXPECT_TRUE(app.log().empty());
  handle_run_event(app, states, run_event::Exit{});
  EXPECT_TRUE(fully_reaped(speech));
}

// The progress sink is process-wide and set once, so the application it is bound to must
// live as long as the process; one test covers every set-up step.
TEST(SetupApp, InstallsTheSinkStylesMainAndDeliversOnlyOpenableArguments) {
  TempDir dir;
  auto clip = dir.write("clip.MOV", "x");
  dir.write("notes.csv", "x");
  static auto* app = new FakeWindowApp();
  Runtime runtime;
  test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());

  // Before set-up a progress report reaches nobody.
  report_ffmpeg_progress({"download", 1, 2});
  EXPECT_TRUE(app->log().empty());

  // No window `main`, no arguments: nothing is asked of any window, nothing delivered.
  ManagedStates first;
  setup_app(*app, first, runtime, {"/usr/bin/miravane"});
  EXPECT_TRUE(app->log().empty());

  report_ffmpeg_progress({"download", 5, 10});
  ASSERT_EQ(app->log().size(), 1u);
  EXPECT_EQ(app->log().back(),
            R"(emit * ffmpeg-progress {"phase":"download","downloadedBytes":5,"totalBytes":10})");
  // A second sink is discarded.
  EXPECT_FALSE(set_ffmpeg_progress_sink([](const FfmpegProgressPayload&) {}));

  app->add_window("main");
  // The upscaling job folders of a process that was killed go; one a live job holds stays.
  const auto jobs = std::filesystem::path(*app->app_data_dir()) / "realesrgan";
  std::filesystem::create_directories(jobs / "job-1" / "extract");
  std::ofstream(jobs / "job-1" / "extract" / "00000001.jpg") << "x";
  std::ofstream(jobs / "job-1.lock") << "";
  auto held = JobFolder::claim(jobs.string(), "job-2");
  ASSERT_TRUE(held.ok()) << held.error();
  std::filesystem::create_directories(jobs / "job-2");

  ManagedStates states;
  setup_app(*app, states, runtime,
            {"/usr/bin/miravane", (dir / "notes.csv").string(), "  " + clip.string()});
  auto log = app->log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "appearance main dark opaque");
  // Launch arguments bring no window forward.
  EXPECT_EQ(log[2], "emit * open-files [\"" + clip.string() + "\"]");
  EXPECT_EQ(take_open_paths(states.pending_open_paths), std::vector<std::string>{clip.string()});

  report_ffmpeg_progress({"done", 0, 0});
  EXPECT_EQ(app->log().back(),
            R"(emit * ffmpeg-progress {"phase":"done","downloadedBytes":0,"totalBytes":0})");

  EXPECT_TRUE(test::eventually([&] {
    return !std::filesystem::exists(jobs / "job-1") &&
           !std::filesystem::exists(jobs / "job-1.lock");
  }));
  EXPECT_TRUE(std::filesystem::exists(jobs / "job-2"));
  EXPECT_TRUE(std::filesystem::exists(jobs / "job-2.lock"));
}

}  // namespace
}  // namespace mv
