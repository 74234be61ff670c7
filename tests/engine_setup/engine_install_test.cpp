// File copies with progress, and the install commands importing from another installation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine_setup/engine_download.h"
#include "engine_setup/engine_progress.h"
#include "engine_setup/install_job.h"
#include "engine_setup/installation.h"
#include "lib/headless_app.h"
#include "lib/messages.h"
#include "live_translate/engine_slots.h"
#include "support/engine_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ScopedEnv;
using test::TempDir;

const Msg kCancelled{"Cancelled", "中止しました"};

struct Step {
  std::uint32_t step, steps;
  std::string label;
  std::uint64_t done, total;
};

// An application whose progress events are kept, with an optional reaction to each.
struct EventLog {
  std::mutex mutex;
  std::vector<Step> steps;
  std::function<void(const Step&)> on_event;
  HeadlessApp app{[this](const std::string&, const std::string& event, const std::string& text) {
    if (event != kEngineProgressEvent) return;
    const json p = json::parse(text);
    Step s{p["step"], p["steps"], p["label"], p["done"], p["total"]};
    {
      std::lock_guard lock(mutex);
      steps.push_back(s);
    }
    if (on_event) on_event(s);
  }};
  std::vector<Step> all() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

TEST(EngineProgress, PayloadMembersAreInFieldOrder) {
  EventLog log;
  EngineProgressReporter reporter(log.app, 3);
  reporter.step = 2;
  reporter.label = "Copying";
  EXPECT_EQ(engine_progress_payload(reporter, 5, 9),
            R"({"step":2,"steps":3,"label":"Copying","done":5,"total":9})");
}

TEST(EngineProgress, PartialPathAppendsPart) {
  EXPECT_EQ(partial_path("/a/b/model.gguf"), fs::path("/a/b/model.gguf.part"));
  EXPECT_EQ(partial_path("/a/b/"), fs::path("/a/b/.part"));
  EXPECT_EQ(partial_path("/a/.."), fs::path("/a/.part"));
}

TEST(ListFilesRecursive, ListsFilesThroughLinksButNeverFolders) {
  TempDir dir;
  dir.write("t/a", "1");
  dir.write("t/.hidden", "2");
  dir.write("t/sub/deeper/b", "3");
  fs::create_directories(dir / "t/empty/only-folders");
  dir.write("elsewhere/c", "4");
  fs::create_directory_symlink(dir / "elsewhere", dir / "t/link");
  fs::create_symlink(dir / "gone", dir / "t/broken");
  std::vector<fs::path> files;
  ASSERT_TRUE(list_files_recursive(dir / "t", files).ok());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{dir / "t/.hidden", dir / "t/a", dir / "t/broken",
                                          dir / "t/link/c", dir / "t/sub/deeper/b"}));
  std::vector<fs::path> none;
  EXPECT_FALSE(list_files_recursive(dir / "missing", none).ok());
}

TEST(CopyFile, CopiesWithTheSourceModeAndReusesADestinationOfTheSameLength) {
  EventLog log;
  EngineProgressReporter reporter(log.app, 1);
  TempDir dir;
  const auto source = dir.write("src/server", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(source.c_str(), 04755), 0);
  std::uint64_t done = 0;
  ASSERT_TRUE(copy_file_with_progress(reporter, source, dir / "out/bin/server", done, 10).ok());
  EXPECT_EQ(test::read_file(dir / "out/bin/server"), "#!/bin/sh\n");
  // Runnable like its source, but never setuid.
  EXPECT_EQ(fs::status(dir / "out/bin/server").permissions(), static_cast<fs::perms>(0755));
  EXPECT_FALSE(fs::exists(dir / "out/bin/server.part"));
  EXPECT_EQ(done, 10u);

  // Same length, other content, no exec bit: counted as copied, content kept, bits given.
  const auto other = dir.write("out/other", "0123456789");
  ASSERT_TRUE(copy_file_with_progress(reporter, source, other, done, 20).ok());
  EXPECT_EQ(test::read_file(other), "0123456789");
  EXPECT_EQ(fs::status(other).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(done, 20u);
  const auto steps = log.all();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().done, 20u);
}

TEST(CopyFile, AZeroByteStepAndAnUnreadableSource) {
  EventLog log;
  EngineProgressReporter reporter(log.app, 3);
  TempDir dir;
  const auto empty = dir.write("empty", "");
  ASSERT_TRUE(copy_file_step(reporter, "Step", empty, dir / "out/empty").ok());
  EXPECT_TRUE(fs::exists(dir / "out/empty"));
  const auto steps = log.all();
  ASSERT_GE(steps.size(), 1u);
  EXPECT_EQ(steps[0].step, 1u);
  EXPECT_EQ(steps[0].label, "Step");
  EXPECT_EQ(steps[0].done + steps[0].total, 0u);

  auto missing = copy_file_step(reporter, "Next", dir / "missing", dir / "out/m");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), (dir / "missing").string() + ": " + os_error_text(ENOENT));
}

TEST(CopyFile, ACancelLeavesNoPartAndTheDestinationUnchanged) {
  EventLog log;
  EngineProgressReporter reporter(log.app, 1);
  TempDir dir;
  const auto source = dir.write("big", std::string(3 * ENGINE_IO_BUFFER, 'b'));
  const auto dest = dir.write("dest", "old");
  std::uint64_t done = 0;
  INSTALL_CANCEL.store(true);
  auto copied = copy_file_with_progress(reporter, source, dest, done, 0);
  INSTALL_CANCEL.store(false);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), localized(kCancelled));
  EXPECT_EQ(test::read_file(dest), "old");
  EXPECT_FALSE(fs::exists(dir / "dest.part"));
}

// --- the commands ---------------------------------------------------------------------------

// Fresh HOME and XDG folders, the real command table, and an application that keeps events.
struct InstallEnv {
  TempDir home;
  std::uint16_t port = test::free_loopback_port();
  ScopedEnv env{{{"HOME", home.path().string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"MIRAVANE_TEST_TRANSLATION_PORT", std::to_string(port)},
                 {"MIRAVANE_TEST_ENGINE_RUNTIME", std::nullopt},
                 {"MIRAVANE_TEST_ENGINE_MODEL", std::nullopt}}};
  fs::path own = *engine_root();
  fs::path orrindel = home / "Desktop" / "orrindel-1";
  EventLog log;
  ManagedStates states;
  Runtime runtime;
  CommandTable table = build_command_table();
  CommandContext ctx{log.app, states, runtime};

  InstallEnv() {
    INSTALL_CANCEL.store(false);
    INSTALL_RUNNING.store(false);
  }

  // Another installation on the Desktop, as a Windows machine wrote its records, with its
  // server two folders down and a speech engine beside it.
  void orrindel_install(const std::string& server_name = "llama-server") {
    const auto write = [&](const std::string& rel, const std::string& text, bool exec = false) {
      fs::create_directories((orrindel / rel).parent_path());
      std::ofstream(orrindel / rel, std::ios::binary) << text;
      if (exec) fs::permissions(orrindel / rel, static_cast<fs::perms>(0755));
    };
    write("data/engine/runtime/llama-b9999/bin/" + server_name,
          test::read_file(fs::path(MIRAVANE_SOURCE_DIR) / "tests/support/engine_standin.py"), true);
    write("data/engine/runtime/llama-b9999/bin/libllama.so", std::string(5000, 'l'));
    write("data/engine/runtime/llama-b9999/lib/extra.bin", "extra");
    write("data/engine/runtime/other/ignored", "not copied");
    write("data/engine/models/vuruz.gguf", std::string(3000, 'v'));
    write("data/engine/templates/vuruz-translate.jinja", "{{ messages }}");
    write("data/nemotron/bin/speech-server", "#!/bin/sh\n", true);
    write("data/nemotron/model.nemo", "speech");
    write("data/nemotron/installation.json",
          json{{"executable", "C:\\o\\data\\nemotron\\bin\\speech-server"},
               {"model", "C:\\o\\data\\nemotron\\model.nemo"}}
              .dump());
    write("data/engine/installation.json",
          json{{"backend", "gpu"},
               {"llama_server",
                "C:\\Users\\u\\Desktop\\orrindel\\data\\engine\\runtime\\llama-b9999\\bin\\" +
                    server_name},
               {"model_path", "C:\\Users\\u\\Desktop\\orrindel\\data\\engine\\models\\vuruz.gguf"},
               {"template_path",
                "C:\\Users\\u\\Desktop\\orrindel\\data\\engine\\templates\\vuruz-translate.jinja"},
               {"version", 1}}
              .dump(2));
  }

  Result<Answer> invoke(const std::string& command, const json& args = json::object()) {
    auto promise = std::make_shared<std::promise<Result<Answer>>>();
    auto future = promise->get_future();
    handle_invoke(
        table, ctx,
        InvokeRequest{
            .command = command, .body = args, .resolver = Resolver([promise](Result<Answer> a) {
                                                promise->set_value(std::move(a));
                                              })});
    return future.get();
  }
  json status(const json& args = json::object()) {
    return test::Harness::json_of(invoke("live_engine_status", args));
  }
};

std::vector<std::uint32_t> step_starts(const std::vector<Step>& steps) {
  std::vector<std::uint32_t> out;
  for (const auto& s : steps) {
    if (s.done == 0) out.push_back(s.step);
  }
  return out;
}

TEST(LiveEngineInstall, ImportsFromAnOrrindelFolderAndTheServerStillStarts) {
  InstallEnv e;
  e.orrindel_install();
  json before = e.status();
  EXPECT_EQ(before["installed"], false);
  EXPECT_EQ(before["orrindelFolder"], e.orrindel.string());
  EXPECT_EQ(before["running"], false);

  auto done = e.invoke("live_engine_install", {{"source", "import"}});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(test::Harness::json_of(done), nullptr);

  const fs::path engine = e.own / "data" / "engine";
  const fs::path server = engine / "runtime" / "bin" / "llama-server";
  EXPECT_NE(fs::status(server).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(test::read_file(engine / "runtime/bin/libllama.so").size(), 5000u);
  EXPECT_FALSE(fs::exists(engine / "runtime/lib"));
  EXPECT_FALSE(fs::exists(engine / "runtime/other"));
  EXPECT_EQ(test::read_file(engine / "templates/vuruz-translate.jinja"), "{{ messages }}");
  // No speech engine is ever recorded or copied.
  EXPECT_FALSE(fs::exists(e.own / "data" / "nemotron"));

  const json record = json::parse(test::read_file(engine / "installation.json"));
  EXPECT_EQ(record["backend"], "gpu");
  EXPECT_EQ(record["llama_server"], server.string());
  EXPECT_EQ(record["model_path"], (engine / "models/vuruz.gguf").string());
  EXPECT_EQ(record["version"], 1);

  const auto steps = e.log.all();
  EXPECT_EQ(step_starts(steps), (std::vector<std::uint32_t>{1, 2, 3}));
  for (const auto& s : steps) EXPECT_EQ(s.steps, 3u);
  // Only the folder holding the server counts: the server and the library beside it.
  EXPECT_EQ(steps.front().total,
            5000u + fs::file_size(e.orrindel / "data/engine/runtime/llama-b9999/bin/llama-server"));
  EXPECT_EQ(steps.back().done, 14u);

  json after = e.status();
  EXPECT_EQ(after["installed"], true);
  EXPECT_EQ(after["orrindelFolder"], nullptr);

  // The copied stand-in server starts from the new root.
  auto warm = e.invoke("translate_engine_warmup", {{"root", nullptr}});
  EXPECT_TRUE(warm.ok()) << (warm.ok() ? "" : warm.error());
  kill_engine_process(e.states.live_translate, EngineSlot::Translation);
}

TEST(LiveEngineInstall, ASecondImportCopiesNothingButReportsThreeSteps) {
  InstallEnv e;
  e.orrindel_install();
  ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
  const fs::path model = e.own / "data/engine/models/vuruz.gguf";
  // Same length, other bytes: a copy would put the source's bytes back.
  { std::ofstream(model, std::ios::binary) << std::string(3000, 'z'); }
  e.log.steps.clear();
  ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
  EXPECT_EQ(test::read_file(model), std::string(3000, 'z'));
  EXPECT_EQ(step_starts(e.log.all()), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(e.status()["installed"], true);
}

TEST(LiveEngineInstall, RefusalsAndFailures) {
  InstallEnv e;
  // A Windows server program does not read, so no folder is found.
  e.orrindel_install("llama-server.exe");
  auto exe = e.invoke("live_engine_install", {{"source", "import"}});
  ASSERT_FALSE(exe.ok());
  EXPECT_EQ(exe.error(), localized(Msg{"Couldn't find the Orrindel folder",
                                       "「Orrindel」のフォルダが見つかりません"}));
  EXPECT_EQ(e.status()["orrindelFolder"], nullptr);

  // A mistyped source leaves a working installation alone.
  test::install_engine_standin(e.own);
  auto typo = e.invoke("live_engine_install", {{"source", "Download"}});
  ASSERT_FALSE(typo.ok());
  EXPECT_EQ(typo.error(), "unknown source: Download");
  EXPECT_TRUE(read_engine_installation(e.own).ok());
  EXPECT_EQ(e.status()["installed"], true);
  EXPECT_EQ(e.status()["running"], false);
}

TEST(LiveEngineInstall, CancelDuringTheCopyAndASecondInstallMeanwhile) {
  InstallEnv e;
  e.orrindel_install();
  test::install_engine_standin(e.own);
  std::promise<Result<Answer>> second;
  bool asked = false;
  // At the first progress event of the runtime copy: a second install and a cancel request.
  e.log.on_event = [&](const Step& s) {
    if (asked || s.step != 1) return;
    asked = true;
    second.set_value(e.invoke("live_engine_install", {{"source", "import"}}));
    EXPECT_EQ(e.status()["running"], true);
    EXPECT_EQ(e.status()["installed"], false);
    EXPECT_TRUE(e.invoke("live_engine_install_cancel").ok());
  };
  auto first = e.invoke("live_engine_install", {{"source", "import"}});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), localized(kCancelled));
  auto refused = second.get_future().get();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), localized(Msg{"The translation engine is already being set up",
                                           "翻訳エンジンはすでに準備中です"}));
  json status = e.status();
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["installed"], false);
  EXPECT_FALSE(fs::exists(e.own / "data/engine/installation.json"));

  // A cancel made while nothing runs does not stop the next install.
  e.log.on_event = nullptr;
  ASSERT_TRUE(e.invoke("live_engine_install_cancel").ok());
  auto next = e.invoke("live_engine_install", {{"source", "import"}});
  EXPECT_TRUE(next.ok()) << (next.ok() ? "" : next.error());
}

TEST(LiveEngineInstall, AcceptanceThroughTheInvokeTool) {
  InstallEnv e;
  e.orrindel_install();
  const std::string root = json{{"source", "import"}, {"root", e.orrindel.string()}}.dump();
  const auto status = test::run_invoke_tool({"live_engine_status", "{}"});
  EXPECT_EQ(status.lines().back(),
            fmt::format(R"(OK {{"installed":false,"orrindelFolder":"{}","downloadBytes":{},)"
                        R"("running":false}})",
                        e.orrindel.string(), engine_download_bytes()));
  const auto install = test::run_invoke_tool({"live_engine_install", root});
  const auto lines = install.lines();
  std::size_t events = 0;
  for (const auto& line : lines) {
    if (line.starts_with("EVENT live-engine://progress {\"step\":")) ++events;
  }
  EXPECT_GE(events, 3u);
  EXPECT_EQ(lines.back(), "OK null");
  EXPECT_TRUE(test::run_invoke_tool({"live_engine_status", "{}"})
                  .lines()
                  .back()
                  .starts_with(R"(OK {"installed":true,"orrindelFolder":null,)"));
  const auto warm = test::run_invoke_tool({"translate_engine_warmup", "{}"});
  EXPECT_EQ(warm.lines().back(), "OK null");
  // The tool ends the server it started when it exits.
}

}  // namespace
}  // namespace mv
