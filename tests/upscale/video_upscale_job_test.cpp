// Whole video jobs through start_upscale, with the stand-in engine installed from a loopback
// ZIP and Debian's ffmpeg, on a one-second 64x48 clip with sound.
#include "upscale/video_upscale_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/messages.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "media_convert/media_fixtures.h"
#include "platform/process.h"
#include "support/as_nobody.h"
#include "support/child_processes.h"
#include "upscale/job_folders.h"
#include "upscale/upscale_commands.h"
#include "upscale/upscale_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::kEngineName;
using test::ScopedEnv;

json video_start_args(const fs::path& input, const fs::path& output, std::uint32_t scale = 2) {
  return {{"input", input.string()},
          {"output", output.string()},
          {"model", "animevideov3"},
          {"scale", scale}};
}

// ffprobe's duration of the file in seconds; -1 when it can't tell.
double probe_duration(const fs::path& file) {
  auto run = platform::run_captured({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                     "-of", "csv=p=0", "file:" + file.string()});
  if (!run || !run->status.success()) return -1;
  try {
    return std::stod(run->out);
  } catch (...) {
    return -1;
  }
}

struct VideoJob : test::UpscaleFixture {
  fs::path clip = home / "clip.mp4";

  void SetUp() override {
    serve_engine();
    // 1 s at 3 fps with a tone: three frames.
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=3:duration=1", "-f",
                                  "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", "-c:a", "aac", clip.string()}));
  }

  // The upscaling events since `from` as "phase percent", runs of one phase folded to its name
  // ("download", "extract", "upscale") except for "prepare", "mux" and the end.
  std::vector<std::string> phases(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto events = h.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].event != "upscale-progress") continue;
      auto p = json::parse(events[i].payload);
      std::string step = p["phase"].get<std::string>();
      if (step == "prepare" || step == "mux" || step == "done" || step == "error") {
        step += " " + fmt::format("{}", p["percent"].get<double>());
      }
      if (out.empty() || out.back() != step) out.push_back(step);
    }
    return out;
  }
  // The final event of the job started after `from` events, once `running` is cleared.
  json finish(std::size_t from = 0) { return final_event("upscale-progress", from); }
  // The job folders and their locks in the runtime folder.
  std::vector<std::string> job_entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(runtime()))
      if (e.path().filename().string().rfind("job-", 0) == 0) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool job_folders_left() { return !job_entries().empty(); }
  // The invoke tool's environment for this fixture's data folder and engine download.
  std::vector<std::string> tool_env(const std::vector<std::string>& more = {}) {
    std::vector<std::string> env{
        "XDG_DATA_HOME=" + (home / "data").string(),
        std::string("MIRAVANE_TEST_VULKAN_LOADER=") + MIRAVANE_VULKAN_STANDIN_PATH,
        "MIRAVANE_TEST_UPSCALE_ENGINE_URL=" + server.url("/engine.zip")};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  // A run of argv with the tool's environment.
  platform::SpawnOptions tool_options(std::vector<std::string> argv,
                                      const std::vector<std::string>& more = {}) {
    platform::SpawnOptions options{.argv = std::move(argv)};
    for (const auto& kv : tool_env(more)) {
      const auto eq = kv.find('=');
      options.env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    }
    return options;
  }
  json run_job(const fs::path& input, const fs::path& output, std::size_t& from) {
    from = h.events().size();
    EXPECT_EQ(error_of(h.invoke("start_upscale", video_start_args(input, output))), "");
    return finish(from);
  }
};

TEST_F(VideoJob, DoublesTheClipKeepingItsSoundAndCleansUp) {
  std::size_t from = 0;
  const json last = run_job(clip, home / "big.mp4", from);
  EXPECT_EQ(last, json::parse(R"({"phase":"done","message":")" +
                              localized({"Upscaling finished", "高画質化が完了しました"}) +
                              R"(","percent":100,"done":true,"error":null})"));
  // The engine was downloaded on the way, between "prepare" and the first extraction event.
  EXPECT_EQ(phases(from), (std::vector<std::string>{"prepare 1", "download", "extract", "upscale",
                                                    "mux 90", "mux 95", "done 100"}));
  const fs::path big = home / "big.mp4";
  EXPECT_EQ(test::probe_size(big), std::make_pair(128, 96));
  EXPECT_EQ(test::probe_codecs(big), "h264,aac");
  EXPECT_NEAR(probe_duration(big), 1.0, 0.25);
  EXPECT_FALSE(job_folders_left());
  EXPECT_TRUE(test::child_processes_named(kEngineName).empty());

  // A new start is accepted and runs with the engine already in place.
  const json again = run_job(clip, home / "again.mp4", from);
  EXPECT_EQ(again["phase"], "done") << again.dump();
  EXPECT_EQ(phases(from).at(1), "extract");
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
}

TEST_F(VideoJob, AMissingSourceFailsInTheExtractionOnceTheToolsAreReady) {
  std::size_t from = 0;
  const json last = run_job(home / "gone.mp4", home / "big.mp4", from);
  const std::string prefix =
      localized({"External process failed: {}", "外部プロセスが失敗しました: {}"}, "");
  const std::string error = last.value("error", "");
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << last.dump();
  EXPECT_NE(error.find("gone.mp4: No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(last["message"], last["error"]);
  EXPECT_EQ(last["percent"], 0);
  EXPECT_EQ(phases(from),
            (std::vector<std::string>{"prepare 1", "download", "extract", "error 0"}));
  EXPECT_FALSE(job_folders_left());
  EXPECT_FALSE(fs::exists(home / "big.mp4"));
}

TEST_F(VideoJob, ACancelDuringTheEngineRunEndsBeforeTheJoin) {
  ScopedEnv knob("UPSCALE_STANDIN_MODE", "hang");
  ASSERT_EQ(error_of(h.invoke("start_upscale", video_start_args(clip, home / "big.mp4"))), "");
  ASSERT_TRUE(test::eventually([&] { return !test::child_processes_named(kEngineName).empty(); }));
  EXPECT_TRUE(h.invoke("cancel_upscale"));
  const json last = finish();
  EXPECT_EQ(last["error"], localized({"Canceled", "キャンセルされました"}));
  const auto seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "mux 90"), 0) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.back(), "error 0");
  EXPECT_TRUE(test::child_processes_named(kEngineName).empty());
  EXPECT_FALSE(fs::exists(home / "big.mp4"));
  EXPECT_FALSE(job_folders_left());
}

// A cancel that arrives after the extraction returned is seen before the engine starts.
TEST_F(VideoJob, ACancelBetweenExtractionAndEngineRunIsSeenThere) {
  h.states.upscale.running.store(true);
  VideoJobSeams seams;
  seams.after_step = [&](std::string_view step) {
    if (step == "extract") cancel_upscale(h.states.upscale);
  };
  video_upscale_job(
      h.app, h.states, h.runtime,
      {clip.string(), (home / "big.mp4").string(), "animevideov3", 2, "realesr-animevideov3"},
      seams);
  const json last = finish();
  EXPECT_EQ(last["error"], localized({"Canceled", "キャンセルされました"}));
  const auto seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "upscale"), 0) << ::testing::PrintToString(seen);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "extract"), 1) << ::testing::PrintToString(seen);
  EXPECT_FALSE(job_folders_left());
  EXPECT_FALSE(h.states.upscale.running.load());
}

// A "%d" in the data folder reaches ffmpeg's frame patterns doubled and is read as text.
TEST_F(VideoJob, ADataFolderHoldingAPercentSignRunsToTheEnd) {
  ScopedEnv odd("XDG_DATA_HOME", (home / "a%d").string());
  std::size_t from = 0;
  const json last = run_job(clip, home / "big.mp4", from);
  EXPECT_EQ(last["phase"], "done") << last.dump();
  EXPECT_NE(runtime().string().find("a%d"), std::string::npos);
  EXPECT_EQ(test::probe_size(home / "big.mp4"), std::make_pair(128, 96));
  EXPECT_FALSE(job_folders_left());
}

TEST_F(VideoJob, TheInvokeToolFollowsAJobToItsEnd) {
  const auto run = test::run_invoke_tool({"--wait-event", "upscale-progress", "start_upscale",
                                          video_start_args(clip, home / "big.mp4").dump()},
                                         tool_env());
  ASSERT_EQ(run.exit_code, 0) << run.out;
  std::vector<std::string> seen;
  json last;
  for (const auto& line : run.lines()) {
    const std::string prefix = "EVENT upscale-progress ";
    if (line.rfind(prefix, 0) != 0) continue;
    last = json::parse(line.substr(prefix.size()));
    const std::string step = last["phase"].get<std::string>();
    if (seen.empty() || seen.back() != step) seen.push_back(step);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"prepare", "download", "extract", "upscale", "mux", "done"}))
      << run.out;
  EXPECT_EQ(last["percent"], 100) << run.out;
  EXPECT_EQ(test::probe_size(home / "big.mp4"), std::make_pair(128, 96));
  EXPECT_EQ(test::probe_codecs(home / "big.mp4"), "h264,aac");
}

// A process killed mid-job leaves its folder of frames unowned: the next job removes it, while
// a folder whose job still runs is never touched.
TEST_F(VideoJob, AJobFolderLeftByAKilledProcessGoesWhenTheNextJobStarts) {
  auto tool = platform::ChildProcess::spawn(
      tool_options({MIRAVANE_INVOKE_PATH, "--wait-event", "upscale-progress", "start_upscale",
                    video_start_args(clip, home / "big.mp4").dump()},
                   {"UPSCALE_STANDIN_MODE=hang"}));
  ASSERT_TRUE(tool.ok()) << tool.error();
  std::vector<pid_t> engine;
  ASSERT_TRUE(test::eventually([&] {
    engine = test::processes_named(tool->pid(), kEngineName);
    return !engine.empty();
  }));
  const std::vector<std::string> running = job_entries();
  ASSERT_EQ(running.size(), 2u) << ::testing::PrintToString(running);
  const fs::path folder = runtime() / running[0];
  EXPECT_EQ(running[1], running[0] + ".lock");
  EXPECT_TRUE(fs::exists(folder / "extract" / "00000001.jpg"));

  remove_unowned_job_folders(runtime().string());
  EXPECT_TRUE(fs::exists(folder / "extract" / "00000001.jpg"));

  // Killed as a crash or the system would: nothing of the tool runs after the signal.
  ASSERT_EQ(::kill(tool->pid(), SIGKILL), 0);
  ASSERT_TRUE(tool->wait().ok());
  ASSERT_TRUE(fs::exists(folder));

  std::size_t from = 0;
  const json last = run_job(clip, home / "again.mp4", from);
  EXPECT_EQ(last["phase"], "done") << last.dump();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(job_entries(), std::vector<std::string>{});
  for (pid_t pid : engine) ::kill(pid, SIGKILL);
}

// The engine dies with the process that started it, even one killed outright.
TEST_F(VideoJob, TheEngineEndsWhenTheToolRunningItIsKilled) {
  // Slow enough that the engine alone would run on for minutes.
  auto tool = platform::ChildProcess::spawn(
      tool_options({MIRAVANE_INVOKE_PATH, "--wait-event", "upscale-progress", "start_upscale",
                    video_start_args(clip, home / "big.mp4").dump()},
                   {"UPSCALE_STANDIN_MODE=slow", "UPSCALE_STANDIN_DELAY_MS=60000"}));
  ASSERT_TRUE(tool.ok()) << tool.error();
  std::vector<pid_t> engine;
  ASSERT_TRUE(test::eventually([&] {
    engine = test::processes_named(tool->pid(), kEngineName);
    return !engine.empty();
  }));
  ASSERT_EQ(::kill(tool->pid(), SIGKILL), 0);
  ASSERT_TRUE(tool->wait().ok());
  const auto engine_running = [&] {
    return std::any_of(engine.begin(), engine.end(), test::process_running);
  };
  EXPECT_TRUE(test::eventually([&] { return !engine_running(); }, std::chrono::seconds(10)));
  for (pid_t pid : engine) {
    if (test::process_running(pid)) ::kill(pid, SIGKILL);
  }
}

// A cancel or a quit while ffmpeg joins the frames leaves the video the job was to replace as it
// was, and nothing of the half-written one.
TEST_F(VideoJob, ACancelOrQuitDuringTheJoinKeepsTheOldVideo) {
  const fs::path marker = home / "joining";
  // ffmpeg as the app finds it: the real one, except that the join writes half a file and stops.
  const fs::path tools = *ffmpeg_tools_folder();
  fs::create_directories(tools);
  std::ofstream(tools / "ffmpeg") << "#!/bin/sh\n"
                                     "case \"$*\" in *libx264*)\n"
                                     "  for last; do :; done\n"
                                     "  printf 'half a video' > \"${last#file:}\"\n"
                                     "  : > '"
                                  << marker.string()
                                  << "'\n"
                                     "  exec sleep 600;;\n"
                                     "esac\n"
                                     "exec /usr/bin/ffmpeg \"$@\"\n";
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  const fs::path output = home / "big.mp4";
  std::ofstream(output) << "last week's video";

  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "cancel");
    fs::remove(marker);
    auto options =
        tool_options({MIRAVANE_INVOKE_PATH, "--stdin", "--wait-event", "upscale-progress",
                      "start_upscale", video_start_args(clip, output).dump()});
    options.in = platform::Stdio::Pipe;
    options.out = platform::Stdio::Pipe;
    auto tool = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(tool.ok()) << tool.error();
    const bool joining = test::eventually([&] { return fs::exists(marker); });
    if (joining && quit) {
      // As a closed window or a logout ends the app: its exit path runs, no job unwinds.
      ASSERT_EQ(::kill(tool->pid(), SIGTERM), 0);
    } else if (joining) {
      const std::string cancel = "cancel_upscale {}\n";
      ASSERT_EQ(::write(tool->stdin_pipe().get(), cancel.data(), cancel.size()),
                static_cast<ssize_t>(cancel.size()));
    }
    // The tool ends once its input is closed and the job has sent its last event.
    tool->stdin_pipe().reset();
    auto out = platform::read_all(tool->stdout_pipe().get());
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(tool->wait().ok());
    ASSERT_TRUE(joining) << *out;

    if (!quit) {
      EXPECT_NE(out->find(R"("phase":"error")"), std::string::npos) << *out;
      EXPECT_NE(out->find(localized({"Canceled", "キャンセルされました"})), std::string::npos)
          << *out;
    }
    EXPECT_EQ(test::read_file(output), "last week's video");
    std::vector<std::string> hidden;
    for (const auto& e : fs::directory_iterator(home.path())) {
      if (e.path().filename().string().front() == '.') hidden.push_back(e.path().filename());
    }
    EXPECT_EQ(hidden, std::vector<std::string>{});
  }
}

// A save folder the job can't write in is found before any tool is set up or frame extracted.
TEST_F(VideoJob, AnUnwritableSaveFolderFailsBeforeTheFirstStep) {
  if (!test::can_run_as_nobody()) GTEST_SKIP() << "needs root to drop to another user";
  const fs::path locked = home / "locked";
  fs::create_directories(locked);
  fs::create_directories(home / "data");
  ::chmod(home.path().c_str(), 0755);
  ::chmod((home / "data").c_str(), 0777);
  ::chmod(clip.c_str(), 0644);
  platform::SpawnOptions options =
      tool_options({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    MIRAVANE_INVOKE_PATH, "--wait-event", "upscale-progress", "start_upscale",
                    video_start_args(clip, locked / "big.mp4").dump()});
  options.out = platform::Stdio::Pipe;
  auto tool = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(tool.ok()) << tool.error();
  auto read = platform::read_all(tool->stdout_pipe().get());
  ASSERT_TRUE(read.ok()) << read.error();
  const std::string out = *read;
  ASSERT_TRUE(tool->wait().ok());
  const std::string message =
      localized({"Couldn't create the save folder: {}", "保存先フォルダを作成できません: {}"},
                "Permission denied (os error 13)");
  const json failed = {
      {"phase", "error"}, {"message", message}, {"percent", 0}, {"done", true}, {"error", message}};
  // The answer and the job's events may come in either order.
  std::vector<json> events;
  bool answered = false;
  std::size_t at = 0;
  for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = out.substr(at, nl - at);
    answered = answered || line == "OK null";
    const std::string prefix = "EVENT upscale-progress ";
    if (line.rfind(prefix, 0) == 0) events.push_back(json::parse(line.substr(prefix.size())));
  }
  EXPECT_TRUE(answered) << out;
  const json prepare = {{"phase", "prepare"},
                        {"message", localized({"Preparing…", "準備中…"})},
                        {"percent", 1},
                        {"done", false},
                        {"error", nullptr}};
  EXPECT_EQ(events, (std::vector<json>{prepare, failed})) << out;
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_TRUE(fs::is_empty(locked));
}

}  // namespace
}  // namespace mv
