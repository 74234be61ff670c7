// Start-up and shutdown of the real application: a later launch hands its files to the
// running one, start-up failures end with status 101, termination signals end the loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/identity.h"
#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/child_processes.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;
using platform::ChildProcess;

class LifecycleTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "cache", "runtime", "work"}) fs::create_directories(dir / d);
    ::chmod((dir / "runtime").c_str(), 0700);
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
            {"LANGUAGE", "en"}};
  }

  ChildProcess start(std::vector<std::string> args, const std::string& cwd,
                     const std::string& err_name = "stderr.txt") {
    args.insert(args.begin(), MIRAVANE_APP_PATH);
    auto child = ChildProcess::spawn({.argv = args,
                                      .out = platform::Stdio::Pipe,
                                      .err_file = (dir / err_name).string(),
                                      .cwd = cwd,
                                      .env = env()});
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    return std::move(*child);
  }

  // A hang guard, not a timing expectation: answers none when the child runs far too long.
  static std::optional<platform::ExitStatus> wait_guarded(ChildProcess& child,
                                                          std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto done = child.try_wait();
      if (!done.ok()) return std::nullopt;
      if (*done) return **done;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::string text(const std::string& name) const {
    std::ifstream in(dir / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path socket_file() const {
    return dir / "runtime" / (std::string(config::kIdentifier) + ".sock");
  }

  // The instance holds its lock and listens before its window system starts.
  bool wait_until_listening() const {
    for (int i = 0; i < 1200 && !fs::exists(socket_file()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(socket_file());
  }

  // Runs the script in window main, English, under a hang guard of `limit_s` seconds.
  test::AppScriptRun run_script(const fs::path& script, int limit_s) const {
    return test::run_app_script(dir,
                                {"timeout", "-k", "10", std::to_string(limit_s), MIRAVANE_APP_PATH,
                                 "--test-script=" + script.string(), "--test-view=main"},
                                "en");
  }

  static json test_result(const std::string& out) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("TEST-RESULT ")) return json::parse(line.substr(12), nullptr, false);
    }
    return nullptr;
  }

  test::TempDir dir;
};

// Waits in the main window for the first `open-files` event and reports its payload.
constexpr const char* kAwaitOpenFiles = R"(
  const s = window.__MIRAVANE__;
  const got = await new Promise((resolve) => {
    s.listen("open-files", (e) => resolve(e.payload));
  });
  return {ok: true, paths: got};
)";

TEST_F(LifecycleTest, ALaterLaunchHandsItsFileOverAndExitsZero) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  std::ofstream(dir / "work" / "a.mp4") << "";
  auto script = dir.write("script.js", kAwaitOpenFiles);
  ChildProcess first = start({"--test-script=" + script.string(), "--test-view=main"}, "/");
  ASSERT_TRUE(wait_until_listening()) << text("stderr.txt");

  // The page may not listen yet when a hand-over arrives (that one waits in the pending
  // list); later launches repeat it until the page has seen an event.
  std::optional<platform::ExitStatus> first_status;
  for (int attempt = 0; attempt < 60 && !first_status; ++attempt) {
    ChildProcess second = start({"a.mp4"}, (dir / "work").string(), "second.txt");
    auto status = wait_guarded(second, std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the later launch did not end";
    ASSERT_TRUE(status->success()) << status->describe() << text("second.txt");
    // The page's unload runs before the instance ends: a busy page takes a moment.
    first_status = wait_guarded(first, std::chrono::seconds(10));
  }
  if (!first_status) first_status = wait_guarded(first, std::chrono::seconds(60));
  ASSERT_TRUE(first_status) << "the running instance never saw open-files";
  auto out = platform::read_all(first.stdout_pipe().get());
  json result = test_result(out.ok() ? *out : "");
  EXPECT_TRUE(first_status->success()) << first_status->describe() << text("stderr.txt");
  // The relative argument, resolved against the later launch's own folder.
  EXPECT_EQ(result["paths"], json::array({(dir / "work" / "a.mp4").string()})) << result;
  EXPECT_EQ(text("second.txt"), "");
}

// A script still waiting when the signal comes is reported as failed, with the step it named and
// the wait it said ran out.
TEST_F(LifecycleTest, TerminationSignalsEndTheLoopNormally) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  const fs::path started = dir / "work" / "started.txt";
  auto script = dir.write("script.js",
                          "miravaneTestStep(new Error().stack);\n"
                          "miravaneTestGaveUp(new Error().stack);\n"
                          "await window.__MIRAVANE__.invoke('write_sidecar_text', " +
                              json{{"path", started.string()}, {"contents", "waiting"}}.dump() +
                              ");\n"
                              "await new Promise(() => {});\n");
  for (int sig : {SIGTERM, SIGINT}) {
    fs::remove(started);
    ChildProcess app = start({"--test-script=" + script.string()}, "/");
    for (int i = 0; i < 2400 && !fs::exists(started); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(started)) << "the script never started" << text("stderr.txt");
    ASSERT_TRUE(app.kill(sig).ok());
    auto status = wait_guarded(app, std::chrono::seconds(120));
    ASSERT_TRUE(status) << "signal " << sig << " did not end the application";
    EXPECT_TRUE(status->success()) << sig << ": " << status->describe() << text("stderr.txt");
    auto out = platform::read_all(app.stdout_pipe().get());
    EXPECT_EQ(test_result(out.ok() ? *out : ""),
              json({{"ok", false},
                    {"error", "the app was stopped before the script answered"},
                    {"step", {"line 1: miravaneTestStep(new Error().stack);"}},
                    {"gaveUp", {{"line 2: miravaneTestGaveUp(new Error().stack);"}}}}))
        << sig << ": " << (out.ok() ? *out : "") << text("stderr.txt");
    fs::remove(socket_file());
  }
}

TEST_F(LifecycleTest, StartUpFailuresExitWith101AndTheirCause) {
  // A context failure, launched with stdin and stdout closed: the entry reopens them.
  auto run = platform::run_captured({"env", "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                     "MIRAVANE_TEST_FAIL_CONTEXT=1", "sh", "-c",
                                     "exec \"$0\" <&- >&-", MIRAVANE_APP_PATH});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->status.code, 101) << run->status.describe();
  EXPECT_EQ(run->err,
            "miravane: the generated application context failed during creation: injected "
            "failure (stdin /dev/null, stdout /dev/null)\n");

  // No display to open: the application cannot be built.
  run =
      platform::run_captured({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                              "XDG_RUNTIME_DIR=" + (dir / "runtime").string(), MIRAVANE_APP_PATH});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->status.code, 101);
  EXPECT_NE(run->err.find("couldn't build the application"), std::string::npos) << run->err;
}

// The children `parent` runs under `name` whose arguments hold `arg`.
std::vector<pid_t> children_with_arg(pid_t parent, const std::string& name,
                                     const std::string& arg) {
  std::vector<pid_t> out;
  for (pid_t pid : test::processes_named(parent, name)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(in)), {});
    if (args.find(std::string(1, '\0') + arg + '\0') != std::string::npos) out.push_back(pid);
  }
  return out;
}

TEST_F(LifecycleTest, ATerminatedAppLeavesNoConversionRunning) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  const auto clip = dir / "work" / "clip.mkv";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=2", "-c:v",
                                "mpeg4", "file:" + clip.string()}));
  // Over an hour of video to encode: still running whenever the signal comes.
  const std::string source = test::write_repeating_list(clip.string(), 2000);
  auto script =
      dir.write("script.js", "window.__MIRAVANE__.invoke('prepare_playable_media', " +
                                 json{{"path", source}}.dump() + ").catch(() => {});\n" +
                                 // A timer keeps the script alive; a bare pending
                                 // promise may be collected and end the run.
                                 "for (;;) await new Promise((r) => setTimeout(r, 1000));");
  ChildProcess app = start({"--test-script=" + script.string()}, "/");
  std::vector<pid_t> converting;
  for (int i = 0; i < 2400 && converting.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    converting = children_with_arg(app.pid(), "ffmpeg", "-progress");
  }
  ASSERT_FALSE(converting.empty()) << "the conversion never started" << text("stderr.txt");

  // Stopped, a child left behind stays until it is killed: nothing ends it by chance.
  for (pid_t pid : converting) ::kill(pid, SIGSTOP);
  ASSERT_TRUE(app.kill(SIGTERM).ok());
  auto status = wait_guarded(app, std::chrono::seconds(120));
  ASSERT_TRUE(status) << "SIGTERM did not end the application";
  EXPECT_TRUE(status->success()) << status->describe() << text("stderr.txt");
  // Reaped before the app ended, not left encoding under init.
  for (pid_t pid : converting) {
    if (test::process_running(pid)) {
      ADD_FAILURE() << "ffmpeg " << pid << " outlived its parent";
      ::kill(pid, SIGKILL);
    }
  }
}

// A page's last words: its beforeunload handler writes a note through the back end.
std::string note_on_unload(const fs::path& path, const std::string& contents) {
  return "window.addEventListener('beforeunload', () => { window.__MIRAVANE__.invoke("
         "'write_sidecar_text', " +
         json{{"path", path.string()}, {"contents", contents}}.dump() + ").catch(() => {}); });\n";
}

// The drawn close button of the last window: the page's unload runs before the process ends.
// The window goes with its page, so the run reports nothing: the file tells.
TEST_F(LifecycleTest, TheCloseButtonRunsThePagesUnloadBeforeTheProcessEnds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  const fs::path note = dir / "work" / "button.txt";
  auto script = dir.write("script.js", note_on_unload(note, "closed by the button") + R"(
    document.querySelector("#window-close").click();
    for (;;) await new Promise((r) => setTimeout(r, 1000));
  )");
  auto run = run_script(script, 120);
  EXPECT_EQ(run.code, 0) << run.out << run.errors;
  EXPECT_EQ(test::read_file(note), "closed by the button") << run.out << run.errors;
}

// A wait that ran out in a script run in another view is in the printed result too, as that
// script's line after the view's label; the script's own answer stays as it was.
TEST_F(LifecycleTest, AWaitThatRanOutInAnotherViewIsInThePrintedResult) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  auto script = dir.write("script.js", R"(
    const s = window.__MIRAVANE__;
    await s.invoke("open_live_subtitle_window");
    const answer = await s.invoke("test.run_in_view", {label: "live-subtitle",
        script: "const x = 1;\nmiravaneTestGaveUp(new Error().stack);\nreturn x;"});
    return {ok: true, answer};
  )");
  auto run = run_script(script, 180);
  EXPECT_EQ(run.code, 0) << run.out << run.errors;
  EXPECT_EQ(run.result.value("answer", 0), 1) << run.result;
  EXPECT_EQ(run.result["gaveUp"],
            json({{"in view live-subtitle, line 2: miravaneTestGaveUp(new Error().stack);"}}))
      << run.out << run.errors;
}

// Closing another window (a delete-event) runs its page's unload; a page whose handler never
// returns still loses its window; at exit the main page's unload runs and its call is answered
// before the process ends.
TEST_F(LifecycleTest, WindowClosesAndTheExitRunThePagesUnload) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  const fs::path closed = dir / "work" / "closed.txt", at_exit = dir / "work" / "exit.txt";
  auto script =
      dir.write("script.js", note_on_unload(at_exit, "written at exit") + test::kWaits + R"(
    const s = window.__MIRAVANE__;
    const until = waits({tries: 3000});
    const open = async () => (await s.invoke("window.list")).includes("live-subtitle");
    const inSubtitle = (script) => s.invoke("test.run_in_view", {label: "live-subtitle", script});
    const out = {ok: true};

    await s.invoke("open_live_subtitle_window");
    await inSubtitle()" + json(note_on_unload(closed, "written on close")).dump() +
                                 R"();
    await s.invoke("window.close", {label: "live-subtitle"});
    out.closed = await until(async () => !(await open()));
    out.note = (await s.invoke("read_sidecar_text", {path: )" +
                                 json(closed.string()).dump() + R"(})).text;

    await s.invoke("open_live_subtitle_window");
    await inSubtitle("window.addEventListener('beforeunload', () => { for (;;) {} }); return null;");
    await s.invoke("window.close", {label: "live-subtitle"});
    out.hungClosed = await until(async () => !(await open()));
    return out;
  )");
  auto run = run_script(script, 180);
  EXPECT_EQ(run.code, 0) << run.out << run.errors;
  EXPECT_TRUE(run.result.value("closed", false)) << run.result;
  EXPECT_EQ(run.result.value("note", ""), "written on close") << run.result;
  EXPECT_TRUE(run.result.value("hungClosed", false)) << run.result;
  EXPECT_EQ(test::read_file(at_exit), "written at exit") << run.out << run.errors;
}

}  // namespace
