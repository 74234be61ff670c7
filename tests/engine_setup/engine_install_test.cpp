// File copies with progress, and the install commands importing from another installation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/headless_app.h"
#include "core/messages.h"
#include "engine_setup/engine_download.h"
#include "engine_setup/engine_progress.h"
#include "engine_setup/install_job.h"
#include "engine_setup/installation.h"
#include "live_translate/engine_slots.h"
#include "platform/file_lock.h"
#include "support/as_nobody.h"
#include "support/engine_fixture.h"
#include "support/media_fixture.h"
#include "support/syscall_rules.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ScopedEnv;
using test::TempDir;

const Msg kInstallCancelled{"Cancelled", "中止しました"};
const Msg kNoOrrindelFolder{"Couldn't find the Orrindel folder",
                            "「Orrindel」のフォルダが見つかりません"};
// Where an import is copied before it is moved into place; never left behind.
constexpr const char* kStaging = "data/engine/.import-staging";

struct InstallStep {
  std::uint32_t step, steps;
  std::string label;
  std::uint64_t done, total;
};

// An application whose progress events are kept, with an optional reaction to each.
struct EventLog {
  std::mutex mutex;
  std::vector<InstallStep> steps;
  std::function<void(const InstallStep&)> on_event;
  HeadlessApp app{[this](const std::string&, const std::string& event, const std::string& text) {
    if (event != kEngineProgressEvent) return;
    const json p = json::parse(text);
    InstallStep s{p["step"], p["steps"], p["label"], p["done"], p["total"]};
    {
      std::lock_guard lock(mutex);
      steps.push_back(s);
    }
    if (on_event) on_event(s);
  }};
  std::vector<InstallStep> all() {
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

TEST(ListFilesRecursive, ListsRegularFilesThroughLinksInsideEachFolderOnce) {
  TempDir dir;
  dir.write("t/a", "1");
  dir.write("t/.hidden", "22");
  dir.write("t/sub/deeper/b", "3");
  fs::create_directories(dir / "t/empty/only-folders");
  fs::create_symlink("sub/deeper/b", dir / "t/inside");
  // Links out of the folder: a folder beside it, one whose name starts alike, a file.
  dir.write("elsewhere/c", "4");
  dir.write("t2/d", "5");
  fs::create_directory_symlink(dir / "elsewhere", dir / "t/link");
  fs::create_directory_symlink("../t2", dir / "t/prefix");
  fs::create_symlink(dir / "elsewhere/c", dir / "t/outside-file");
  // What an outside folder may hold besides: loops, a device, a pipe, a dangling link.
  fs::create_directory_symlink(".", dir / "t/loop-a");
  fs::create_directory_symlink("..", dir / "t/sub/loop-b");
  fs::create_symlink("/dev/zero", dir / "t/zero");
  ASSERT_EQ(::mkfifo((dir / "t/pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "gone", dir / "t/broken");
  std::vector<ListedFile> files;
  ASSERT_TRUE(list_files_recursive(dir / "t", files).ok());
  std::map<fs::path, std::uint64_t> listed;
  for (const auto& f : files) EXPECT_TRUE(listed.emplace(f.path, f.size).second) << f.path;
  EXPECT_EQ(listed, (std::map<fs::path, std::uint64_t>{{dir / "t/.hidden", 2},
                                                       {dir / "t/a", 1},
                                                       {dir / "t/inside", 1},
                                                       {dir / "t/sub/deeper/b", 1}}));
  std::vector<ListedFile> none;
  EXPECT_FALSE(list_files_recursive(dir / "missing", none).ok());

  // A cancel request is read while listing.
  INSTALL_CANCEL.store(true);
  auto cancelled = list_files_recursive(dir / "t", none);
  INSTALL_CANCEL.store(false);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), localized(kInstallCancelled));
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
  EXPECT_EQ(copied.error(), localized(kInstallCancelled));
  EXPECT_EQ(test::read_file(dest), "old");
  EXPECT_FALSE(fs::exists(dir / "dest.part"));
}

TEST(CopyFile, ASourceThatIsNoRegularFileIsRefusedAtOnceAndNothingIsLeft) {
  EventLog log;
  EngineProgressReporter reporter(log.app, 1);
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  for (const char* name : {"pipe", "zero"}) {
    std::uint64_t done = 0;
    auto copied = std::async(std::launch::async, [&] {
      return copy_file_with_progress(reporter, dir / name, dir / "out" / name, done, 0);
    });
    ASSERT_EQ(copied.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    const auto result = copied.get();
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), (dir / name).string() + ": Not a regular file");
    EXPECT_TRUE(fs::is_empty(dir / "out")) << name;
  }
}

TEST(CopyFile, CopiesNoMoreThanTheListedLength) {
  EventLog log;
  EngineProgressReporter reporter(log.app, 1);
  TempDir dir;
  // The file grew since it was listed at 4 bytes.
  const auto source = dir.write("grown", "1234567890");
  std::uint64_t done = 0;
  ASSERT_TRUE(copy_file_with_progress(reporter, source, dir / "out/grown", done, 4, 4u).ok());
  EXPECT_EQ(test::read_file(dir / "out/grown"), "1234");
  EXPECT_EQ(done, 4u);
  EXPECT_FALSE(fs::exists(dir / "out/grown.part"));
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

std::vector<std::uint32_t> step_starts(const std::vector<InstallStep>& steps) {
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

// A folder the learner chose, whose engine reads, serves as it stands: every window that passes
// it finds the engine installed and starts the server from it; it is still offered for an import.
// A folder found by name only, or a chosen one without an engine, is offered for an import alone.
// A chosen folder whose record doesn't read says why.
TEST(LiveEngineInstall, AChosenFolderServesAsItStands) {
  InstallEnv e;
  e.orrindel = e.home / "engines" / "mine";
  e.orrindel_install();
  const std::string chosen = e.orrindel.string();
  fs::create_directories(e.home / "empty");
  // Its record holds paths that lead nowhere from the folder.
  const fs::path relative = e.home / "engines" / "relative";
  fs::create_directories(relative / "data/engine");
  std::ofstream(relative / "data/engine/installation.json", std::ios::binary) << json{
      {"llama_server", "engine/bin/llama-server"},
      {"model_path", "engine/models/model.gguf"},
      {"template_path", "engine/vuruz-translate.jinja"}}.dump();
  const std::string missing =
      localized(Msg{"A required file is missing: {}", "必要なファイルが見つかりません: {}"},
                std::string("engine/bin/llama-server"));
  struct Case {
    json root;
    bool installed;
    json offered;
    std::optional<json> reason;  // none: no member
  };
  const Case cases[] = {
      {nullptr, false, nullptr, std::nullopt},
      {chosen, true, chosen, nullptr},
      {" " + chosen + "\t", true, chosen, nullptr},
      {(e.home / "empty").string(), false, nullptr, nullptr},
      {relative.string(), false, nullptr, missing},
      {" " + relative.string(), false, nullptr, missing},
  };
  for (const auto& c : cases) {
    const json status = e.status({{"root", c.root}});
    EXPECT_EQ(status["installed"], c.installed) << c.root;
    EXPECT_EQ(status["orrindelFolder"], c.offered) << c.root;
    EXPECT_EQ(status.contains("rootReason"), c.reason.has_value()) << c.root;
    if (c.reason) EXPECT_EQ(status["rootReason"], *c.reason) << c.root;
  }
  auto warm = e.invoke("translate_engine_warmup", {{"root", chosen}});
  EXPECT_TRUE(warm.ok()) << (warm.ok() ? "" : warm.error());
  kill_engine_process(e.states.live_translate, EngineSlot::Translation);
  EXPECT_FALSE(fs::exists(e.own / "data/engine/installation.json"));

  // Found by name on the Desktop but not chosen: offered, not installed.
  fs::create_directories(e.home / "Desktop");
  fs::rename(e.orrindel, e.home / "Desktop" / "orrindel-mine");
  const json found = e.status();
  EXPECT_EQ(found["installed"], false);
  EXPECT_EQ(found["orrindelFolder"], (e.home / "Desktop" / "orrindel-mine").string());
}

// A second import keeps an installed file only where it holds the source's bytes: a model,
// template or library rebuilt at the same length is the source's again afterwards.
TEST(LiveEngineInstall, ASecondImportReusesOnlyFilesHoldingTheSourcesBytes) {
  InstallEnv e;
  e.orrindel_install();
  ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
  const fs::path engine = e.own / "data/engine";
  const fs::path from = e.orrindel / "data/engine";
  const fs::path server = engine / "runtime/bin/llama-server";
  const auto inode = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t server_inode = inode(server);
  struct Row {
    const char* name;
    fs::path installed, source;
    bool installed_changed;  // else the source was rebuilt at the installed file's length
  };
  const Row rows[] = {
      {"an installed model changed", engine / "models/vuruz.gguf", from / "models/vuruz.gguf",
       true},
      {"a rebuilt library", engine / "runtime/bin/libllama.so",
       from / "runtime/llama-b9999/bin/libllama.so", false},
      {"another template", engine / "templates/vuruz-translate.jinja",
       from / "templates/vuruz-translate.jinja", false},
  };
  for (const Row& row : rows) {
    const fs::path changed = row.installed_changed ? row.installed : row.source;
    std::string bytes = test::read_file(changed);
    ASSERT_FALSE(bytes.empty()) << row.name;
    bytes.back() = bytes.back() == 'z' ? 'y' : 'z';
    { std::ofstream(changed, std::ios::binary | std::ios::trunc) << bytes; }
  }
  // What an import killed midway left behind goes at the next one.
  const fs::path staging = e.own / kStaging;
  fs::create_directories(staging / "runtime/bin");
  { std::ofstream(staging / "runtime/bin/left-over") << "x"; }
  e.log.steps.clear();
  ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
  for (const Row& row : rows) {
    EXPECT_EQ(test::read_file(row.installed), test::read_file(row.source)) << row.name;
  }
  // The unchanged server was not copied again.
  EXPECT_EQ(inode(server), server_inode);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(engine / "runtime/bin/left-over"));
  EXPECT_EQ(step_starts(e.log.all()), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(e.status()["installed"], true);
}

TEST(LiveEngineInstall, RefusalsAndFailures) {
  InstallEnv e;
  // A Windows server program does not read, so no folder is found.
  e.orrindel_install("llama-server.exe");
  auto exe = e.invoke("live_engine_install", {{"source", "import"}});
  ASSERT_FALSE(exe.ok());
  EXPECT_EQ(exe.error(), localized(kNoOrrindelFolder));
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
  const fs::path record = e.own / "data/engine/installation.json";
  const std::string old_record = test::read_file(record);
  std::promise<Result<Answer>> second;
  bool asked = false;
  // At the first progress event of the runtime copy: a second install and a cancel request.
  e.log.on_event = [&](const InstallStep& s) {
    if (asked || s.step != 1) return;
    asked = true;
    second.set_value(e.invoke("live_engine_install", {{"source", "import"}}));
    // The installed engine stays usable while the import is copied aside.
    EXPECT_EQ(e.status()["running"], true);
    EXPECT_EQ(e.status()["installed"], true);
    EXPECT_TRUE(e.invoke("live_engine_install_cancel").ok());
  };
  auto first = e.invoke("live_engine_install", {{"source", "import"}});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), localized(kInstallCancelled));
  auto refused = second.get_future().get();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), localized(Msg{"The translation engine is already being set up",
                                           "翻訳エンジンはすでに準備中です"}));
  json status = e.status();
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(test::read_file(record), old_record);
  EXPECT_FALSE(fs::exists(e.own / kStaging));
  EXPECT_FALSE(fs::exists(e.own / "data/engine/runtime"));

  // A cancel made while nothing runs does not stop the next install.
  e.log.on_event = nullptr;
  ASSERT_TRUE(e.invoke("live_engine_install_cancel").ok());
  auto next = e.invoke("live_engine_install", {{"source", "import"}});
  EXPECT_TRUE(next.ok()) << (next.ok() ? "" : next.error());
  EXPECT_NE(test::read_file(record), old_record);
}

// Every import that finds nothing to import answers so before the installed engine is touched.
TEST(LiveEngineInstall, AnImportThatFindsNoFolderLeavesTheInstalledEngine) {
  InstallEnv e;
  test::install_engine_standin(e.own);
  const fs::path record = e.own / "data/engine/installation.json";
  const std::string old_record = test::read_file(record);
  fs::create_directories(e.home / "empty");
  const json roots[] = {nullptr, "", "   ", (e.home / "missing").string(),
                        (e.home / "empty").string()};
  for (const auto& root : roots) {
    auto done = e.invoke("live_engine_install", {{"source", "import"}, {"root", root}});
    ASSERT_FALSE(done.ok()) << root;
    EXPECT_EQ(done.error(), localized(kNoOrrindelFolder)) << root;
    EXPECT_EQ(test::read_file(record), old_record) << root;
    EXPECT_TRUE(read_engine_installation(e.own).ok()) << root;
    EXPECT_EQ(e.status()["installed"], true) << root;
    EXPECT_FALSE(fs::exists(e.own / kStaging)) << root;
  }
}

TEST(LiveEngineInstall, ADownloadThisBuildCantMakeLeavesAWorkingEngineAlone) {
  InstallEnv e;
  if (engine_downloads_usable()) GTEST_SKIP() << "this build has its download records";
  test::install_engine_standin(e.own);
  auto refused = e.invoke("live_engine_install", {{"source", "download"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            localized(Msg{"Download failed ({}): {}", "ダウンロードできません（{}）: {}"},
                      "llama.cpp", localized(kNoEngineDownloadInBuild)));
  // The way out is the import, never a build setting.
  EXPECT_EQ(refused.error().find("MIRAVANE_"), std::string::npos);
  EXPECT_TRUE(read_engine_installation(e.own).ok());
  EXPECT_EQ(e.status()["installed"], true);
  EXPECT_EQ(e.status()["running"], false);
  EXPECT_FALSE(fs::exists(e.own / "downloads"));
}

// An Orrindel folder whose runtime also holds links back up the tree, a pipe, a link to a
// device and a dangling link, imported through the invoke tool: only the regular files are
// copied, each once, and no ".part" is left.
TEST(LiveEngineInstall, ImportPassesOverLoopsPipesAndDevices) {
  InstallEnv e;
  e.orrindel_install();
  const fs::path bin = e.orrindel / "data/engine/runtime/llama-b9999/bin";
  fs::create_directory_symlink(".", bin / "a");
  fs::create_directory_symlink(".", bin / "b");
  fs::create_symlink("/dev/zero", bin / "zero");
  fs::create_symlink(bin / "gone", bin / "broken");
  ASSERT_EQ(::mkfifo((bin / "pipe").c_str(), 0600), 0);
  const auto run =
      test::run_invoke_tool({"--timeout", "120", "live_engine_install", R"({"source":"import"})"});
  ASSERT_FALSE(run.lines().empty());
  EXPECT_EQ(run.lines().back(), "OK null");
  std::set<std::string> copied;
  for (const auto& entry : fs::recursive_directory_iterator(e.own)) {
    if (!entry.is_directory()) copied.insert(entry.path().lexically_relative(e.own).string());
  }
  EXPECT_EQ(copied,
            (std::set<std::string>{"data/engine/installation.json", "data/engine/models/vuruz.gguf",
                                   "data/engine/runtime/bin/libllama.so",
                                   "data/engine/runtime/bin/llama-server",
                                   "data/engine/templates/vuruz-translate.jinja"}));
}

// A write that fails midway (a file-size limit stands in for a full disk) ends the install with
// the disk message and leaves no ".part" behind.
TEST(LiveEngineInstall, AWriteFailureLeavesNoPart) {
  InstallEnv e;
  e.orrindel_install();
  auto run = platform::run_captured({"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"",
                                     MIRAVANE_INVOKE_PATH, "live_engine_install",
                                     R"({"source":"import"})"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->status.code, 1) << run->out;
  EXPECT_TRUE(run->out.ends_with("ERR " + disk_write_error(os_error_text(EFBIG)) + "\n"))
      << run->out;
  for (const auto& entry : fs::recursive_directory_iterator(e.own)) {
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
  EXPECT_FALSE(fs::exists(e.own / kStaging));
}

// As a user who can't read one folder of the runtime: that folder is passed over, the rest is
// imported.
TEST(LiveEngineInstall, AnUnreadableFolderIsPassedOver) {
  if (!test::can_run_as_nobody()) GTEST_SKIP() << "needs root to drop to another user";
  InstallEnv e;
  e.orrindel_install();
  const fs::path locked = e.orrindel / "data/engine/runtime/llama-b9999/bin/locked";
  fs::create_directories(locked);
  std::ofstream(locked / "secret") << "x";
  // The home (in the shared temporary folder) and all in it belong to "nobody" now.
  ASSERT_EQ(::chown(e.home.path().c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::recursive_directory_iterator(e.home.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::string out = test::invoke_as_nobody({"live_engine_install", R"({"source":"import"})"});
  EXPECT_EQ(out, "OK null");
  EXPECT_TRUE(fs::exists(e.own / "data/engine/runtime/bin/libllama.so"));
  EXPECT_FALSE(fs::exists(e.own / "data/engine/runtime/bin/locked"));
  ::chmod(locked.c_str(), 0755);
}

// A file that can't be read ends the import; the installed engine is left as it was and nothing
// of the copy stays.
TEST(LiveEngineInstall, AFailedImportLeavesTheInstalledEngineAndNoCopy) {
  if (!test::can_run_as_nobody()) GTEST_SKIP() << "needs root to drop to another user";
  InstallEnv e;
  e.orrindel_install();
  test::install_engine_standin(e.own);
  const fs::path record = e.own / "data/engine/installation.json";
  const std::string old_record = test::read_file(record);
  const fs::path locked = e.orrindel / "data/engine/runtime/llama-b9999/bin/libllama.so";
  ASSERT_EQ(::chown(e.home.path().c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::recursive_directory_iterator(e.home.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(test::invoke_as_nobody({"live_engine_install", R"({"source":"import"})"}),
            "ERR " + locked.string() + ": " + os_error_text(EACCES));
  ::chmod(locked.c_str(), 0644);
  EXPECT_EQ(test::read_file(record), old_record);
  EXPECT_TRUE(read_engine_installation(e.own).ok());
  EXPECT_FALSE(fs::exists(e.own / kStaging));
  EXPECT_FALSE(fs::exists(e.own / "data/engine/runtime"));
  EXPECT_FALSE(fs::exists(e.own / "data/engine/models/vuruz.gguf"));
}

// The swap at the end meets a file it may not move (the old template, in a folder of another
// user): what was moved already goes back, so the installed engine is the old one, whole.
TEST(LiveEngineInstall, ASwapThatFailsPutsTheOldFilesBack) {
  if (!test::can_run_as_nobody()) GTEST_SKIP() << "needs root to drop to another user";
  InstallEnv e;
  e.orrindel_install();
  test::install_engine_standin(e.own);
  const fs::path engine = e.own / "data/engine";
  const std::string old_record = test::read_file(engine / "installation.json");
  fs::create_directories(engine / "templates");
  { std::ofstream(engine / "models/vuruz.gguf") << "old model"; }
  { std::ofstream(engine / "templates/vuruz-translate.jinja") << "old template"; }
  ASSERT_EQ(::chown(e.home.path().c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::recursive_directory_iterator(e.home.path())) {
    if (entry.path().parent_path() == engine / "templates") continue;
    if (entry.path() == engine / "templates") continue;
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  EXPECT_EQ(test::invoke_as_nobody({"live_engine_install", R"({"source":"import"})"}),
            "ERR " + os_error_text(EACCES));
  EXPECT_EQ(test::read_file(engine / "installation.json"), old_record);
  EXPECT_EQ(test::read_file(engine / "models/vuruz.gguf"), "old model");
  EXPECT_EQ(test::read_file(engine / "templates/vuruz-translate.jinja"), "old template");
  EXPECT_FALSE(fs::exists(engine / "runtime/bin"));
  EXPECT_FALSE(fs::exists(e.own / kStaging));
  EXPECT_TRUE(read_engine_installation(e.own).ok());
}

// Through the invoke tool: an import that finds no folder keeps the installed engine; then an
// import whose runtime links to a folder of the home, to a folder beside it and to a file of its
// own copies the runtime's own files only and replaces the installed engine.
TEST(LiveEngineInstall, ImportFollowsNoLinkOutOfTheRuntimeFolder) {
  InstallEnv e;
  test::install_engine_standin(e.own);
  const fs::path record = e.own / "data/engine/installation.json";
  const std::string old_record = test::read_file(record);
  const auto none = test::run_invoke_tool({"live_engine_install", R"({"source":"import"})"});
  EXPECT_EQ(none.lines().back(), "ERR " + localized(kNoOrrindelFolder));
  EXPECT_EQ(test::read_file(record), old_record);
  EXPECT_TRUE(test::run_invoke_tool({"live_engine_status", "{}"})
                  .lines()
                  .back()
                  .starts_with(R"(OK {"installed":true,)"));

  e.orrindel_install();
  const fs::path bin = e.orrindel / "data/engine/runtime/llama-b9999/bin";
  // A folder of the home stands in for the whole disk.
  fs::create_directories(e.home / "Documents/big");
  { std::ofstream(e.home / "Documents/big/file", std::ios::binary) << std::string(100000, 'd'); }
  fs::create_directory_symlink(e.home / "Documents", bin / "documents");
  fs::create_directory_symlink("../lib", bin / "beside");
  fs::create_symlink("libllama.so", bin / "libllama.so.1");
  const auto run =
      test::run_invoke_tool({"--timeout", "120", "live_engine_install", R"({"source":"import"})"});
  ASSERT_FALSE(run.lines().empty());
  EXPECT_EQ(run.lines().back(), "OK null");
  std::set<std::string> copied;
  for (const auto& entry : fs::recursive_directory_iterator(e.own / "data/engine")) {
    if (!entry.is_directory()) copied.insert(entry.path().lexically_relative(e.own).string());
  }
  EXPECT_EQ(
      copied,
      (std::set<std::string>{
          "data/engine/installation.json", "data/engine/models/vuruz.gguf",
          "data/engine/runtime/bin/libllama.so", "data/engine/runtime/bin/libllama.so.1",
          "data/engine/runtime/bin/llama-server", "data/engine/templates/vuruz-translate.jinja",
          // The engine installed before, which the new record no longer names.
          "data/engine/bin/llama-server", "data/engine/models/model.gguf",
          "data/engine/vuruz-translate.jinja"}));
  EXPECT_EQ(test::read_file(e.own / "data/engine/runtime/bin/libllama.so.1").size(), 5000u);
  EXPECT_FALSE(fs::is_symlink(e.own / "data/engine/runtime/bin/libllama.so.1"));
  const json written = json::parse(test::read_file(record));
  EXPECT_EQ(written["llama_server"], (e.own / "data/engine/runtime/bin/llama-server").string());
}

// The status runs on the main thread and reads records and folders it finds on its own: pipes,
// links to a device and huge records there answer at once, as no record.
TEST(LiveEngineStatus, AnswersAtOnceWhateverTheScannedFoldersHold) {
  InstallEnv e;
  const auto record_at = [](const fs::path& root) {
    fs::create_directories(root / "data/engine");
    return root / "data/engine/installation.json";
  };
  fs::create_directories(e.home / "config");
  ASSERT_EQ(::mkfifo((e.home / "config/user-dirs.dirs").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(record_at(e.home / "Desktop/orrindel-pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", record_at(e.home / "Downloads/orrindel-zero"));
  std::ofstream(record_at(e.home / "orrindel-big"), std::ios::binary)
      << std::string(40u << 20, '[');
  fs::create_symlink("/dev/zero", record_at(e.own));
  const auto run = test::run_invoke_tool({"--timeout", "30", "live_engine_status", "{}"});
  EXPECT_EQ(run.lines(), (std::vector<std::string>{
                             R"(OK {"installed":false,"orrindelFolder":null,)"
                             R"("downloadBytes":585534525,"canDownload":false,"running":false})"}));
}

// As a user who can't read one of the folders found by name: it is passed over and the next
// one is offered.
TEST(LiveEngineStatus, AnUnreadableFolderFoundByNameIsPassedOver) {
  if (!test::can_run_as_nobody()) GTEST_SKIP() << "needs root to drop to another user";
  InstallEnv e;
  e.orrindel_install();
  const fs::path locked = e.home / "Desktop/orrindel-z";
  fs::create_directories(locked / "data/engine");
  ASSERT_EQ(::chown(e.home.path().c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::recursive_directory_iterator(e.home.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(test::invoke_as_nobody({"live_engine_status", "{}"}),
            fmt::format(R"(OK {{"installed":false,"orrindelFolder":"{}",)"
                        R"("downloadBytes":585534525,"canDownload":false,"running":false}})",
                        e.orrindel.string()));
  ::chmod(locked.c_str(), 0755);
}

// A file of the runtime swapped for a link to a file outside after the listing (here at the
// step's first event, which comes right after it) ends the import: the outside file is never
// copied, and the installed engine stays.
TEST(LiveEngineInstall, AFileSwappedForALinkOutAfterTheListingIsNotImported) {
  InstallEnv e;
  e.orrindel_install();
  test::install_engine_standin(e.own);
  const fs::path record = e.own / "data/engine/installation.json";
  const std::string old_record = test::read_file(record);
  { std::ofstream(e.home / "secret") << "not the engine's"; }
  const fs::path library = e.orrindel / "data/engine/runtime/llama-b9999/bin/libllama.so";
  bool swapped = false;
  e.log.on_event = [&](const InstallStep& s) {
    if (swapped || s.step != 1) return;
    swapped = true;
    fs::remove(library);
    fs::create_symlink(e.home / "secret", library);
  };
  auto done = e.invoke("live_engine_install", {{"source", "import"}});
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), localized(Msg{"The file changed after it was listed: {}",
                                        "一覧の作成後にファイルが変わりました: {}"},
                                    library.string()));
  EXPECT_EQ(test::read_file(record), old_record);
  EXPECT_FALSE(fs::exists(e.own / kStaging));
  EXPECT_FALSE(fs::exists(e.own / "data/engine/runtime"));
}

// Runs the invoke tool's import under strace, killed outright at its `nth` call of `call`;
// where `no_trading` is set, the file system can't trade two names in one step (as exFAT and FAT
// can't), so the swap sets each old entry aside first. Answers the exit code (100 and the signal
// for a kill).
int import_killed_at(const std::string& call, int nth, bool no_trading) {
  return test::in_child([&] {
    if (no_trading &&
        !test::install_syscall_rules({{SYS_renameat2, test::SyscallRule::Action::Fail, EINVAL, 4,
                                       RENAME_EXCHANGE, RENAME_EXCHANGE}})) {
      return 3;
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 1) < 0) return 3;
    const std::string when = "inject=" + call + ":signal=KILL:when=" + std::to_string(nth);
    const char* argv[] = {"strace",
                          "-f",
                          "-qq",
                          "-o",
                          "/dev/null",
                          "-e",
                          when.c_str(),
                          MIRAVANE_INVOKE_PATH,
                          "live_engine_install",
                          R"({"source":"import"})",
                          nullptr};
    ::execvp("strace", const_cast<char* const*>(argv));
    return 127;
  });
}

// An engine as the own root holds it: what its record names, its library, and its models.
struct EngineSeen {
  std::string model, templ, library;
  std::set<std::string> models;
  bool operator==(const EngineSeen&) const = default;
};

const EngineSeen kOldEngine{
    std::string(3000, 'v'), "{{ messages }}", std::string(5000, 'l'), {"vuruz.gguf"}};
const EngineSeen kNewEngine{
    std::string(4000, 'w'), "{{ new }}", "another library", {"vuruz.gguf", "vuruz-2.gguf"}};

EngineSeen engine_seen(const fs::path& own) {
  auto read = read_engine_installation(own);
  if (!read) return {"unreadable: " + read.error(), "", "", {}};
  std::set<std::string> models;
  for (const auto& f : fs::directory_iterator(own / "data/engine/models")) {
    models.insert(f.path().filename());
  }
  return {test::read_file(read->model_path), test::read_file(read->template_path),
          test::read_file(own / "data/engine/runtime/bin/libllama.so"), models};
}

// The Orrindel folder's next version: another model (under another name), template and library.
void make_next_version(const fs::path& orrindel) {
  const fs::path from = orrindel / "data/engine";
  fs::rename(from / "models/vuruz.gguf", from / "models/vuruz-2.gguf");
  { std::ofstream(from / "models/vuruz-2.gguf") << kNewEngine.model; }
  { std::ofstream(from / "templates/vuruz-translate.jinja") << kNewEngine.templ; }
  { std::ofstream(from / "runtime/llama-b9999/bin/libllama.so") << kNewEngine.library; }
  json record = json::parse(test::read_file(from / "installation.json"));
  record["model_path"] = "C:\\o\\data\\engine\\models\\vuruz-2.gguf";
  std::ofstream(from / "installation.json") << record.dump();
}

// An import killed outright at any call that names a copy, moves it into place or removes what
// it staged, its swap included: the next start leaves the engine wholly the old one or wholly the
// new one, never the new runtime with the old model and template, nor a file of the other beside
// it; the status says installed and the next import goes through. Both where the file system trades
// two names in one step and where it can't.
TEST(LiveEngineInstall, AnImportKilledAnywhereLeavesOneWholeEngine) {
  if (!platform::run_captured({"strace", "-V"})) GTEST_SKIP() << "no strace here";
  for (const bool no_trading : {false, true}) {
    SCOPED_TRACE(no_trading ? "setting aside" : "trading");
    int mixed_before_the_start = 0;
    // strace counts each kind of call on its own.
    for (const std::string call : {"renameat2", "rename", "linkat", "unlinkat"}) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE("killed at " + call + " " + std::to_string(nth));
        ASSERT_LE(nth, 60);
        InstallEnv e;
        e.orrindel_install();
        ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
        make_next_version(e.orrindel);
        const int code = import_killed_at(call, nth, no_trading);
        if (code == 0) break;
        ASSERT_EQ(code, 100 + SIGKILL);
        const EngineSeen killed = engine_seen(e.own);
        if (killed != kOldEngine && killed != kNewEngine) ++mixed_before_the_start;

        restore_interrupted_engine_import();
        const EngineSeen started = engine_seen(e.own);
        EXPECT_TRUE(started == kOldEngine || started == kNewEngine)
            << started.model.size() << " " << started.templ << " " << started.library.size();
        // A whole engine is kept as it is: a swap that was through stays.
        if (killed == kOldEngine || killed == kNewEngine) EXPECT_TRUE(started == killed);
        EXPECT_FALSE(fs::exists(e.own / kStaging));
        EXPECT_EQ(e.status()["installed"], true);
        ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
        EXPECT_TRUE(engine_seen(e.own) == kNewEngine);
      }
    }
    // Several kills landed inside the swap.
    EXPECT_GE(mixed_before_the_start, 3);
  }
}

// While another import (or another process's start) holds the engine folder, a second import
// is refused before it touches anything there, and the start's clean-up leaves what it finds
// to a later start.
TEST(LiveEngineInstall, AHeldEngineFolderRefusesAnImportAndDefersTheCleanUp) {
  InstallEnv e;
  e.orrindel_install();
  ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
  const fs::path engine = e.own / "data/engine";
  const fs::path model = engine / "models/vuruz.gguf";
  const std::string installed = test::read_file(model);
  { std::ofstream(e.orrindel / "data/engine/models/vuruz.gguf") << std::string(4000, 'w'); }
  // The other import's copy so far.
  const fs::path staging = e.own / kStaging;
  fs::create_directories(staging / "models");
  { std::ofstream(staging / "models/vuruz.gguf") << "half a copy"; }
  auto held = platform::try_lock_folder(engine);
  ASSERT_TRUE(held && *held);

  auto second = e.invoke("live_engine_install", {{"source", "import"}});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "The translation engine is already being set up");
  restore_interrupted_engine_import();
  EXPECT_EQ(test::read_file(staging / "models/vuruz.gguf"), "half a copy");
  EXPECT_EQ(test::read_file(model), installed);

  held->reset();
  restore_interrupted_engine_import();
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(test::read_file(model), installed);
}

// Where the engine's file system can't trade two names in one step, the swap sets the live
// entry aside first; a kill right then leaves it only there (as built here). The next start, or
// the next import before it cleans anything (here one cancelled at once), puts it back.
TEST(LiveEngineInstall, WhatAKilledSwapSetAsideIsPutBack) {
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "at start" : "by the next import");
    InstallEnv e;
    e.orrindel_install();
    ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
    const fs::path engine = e.own / "data/engine";
    const std::string server = test::read_file(engine / "runtime/bin/llama-server");
    const fs::path staging = e.own / kStaging;
    fs::create_directories(staging / ".old/runtime");
    fs::create_directories(staging / "runtime/bin");
    { std::ofstream(staging / "runtime/bin/llama-server") << "staged, not yet in place"; }
    fs::rename(engine / "runtime/bin", staging / ".old/runtime/bin");
    ASSERT_EQ(e.status()["installed"], false);

    if (at_start) {
      restore_interrupted_engine_import();
    } else {
      // Another runtime, so its copy runs (and reads the cancel flag).
      { std::ofstream(e.orrindel / "data/engine/runtime/llama-b9999/bin/libllama.so") << "other"; }
      e.log.on_event = [&](const InstallStep&) { INSTALL_CANCEL.store(true); };
      auto cancelled = e.invoke("live_engine_install", {{"source", "import"}});
      ASSERT_FALSE(cancelled.ok());
      EXPECT_EQ(cancelled.error(), localized(kInstallCancelled));
    }
    EXPECT_EQ(e.status()["installed"], true);
    EXPECT_TRUE(test::read_file(engine / "runtime/bin/llama-server") == server);
  }
}

// An import killed while it copied (at its first finished file, by strace) or in its swap leaves
// its staging folder; the next start removes it and keeps the engine working, and so does the
// start after that.
TEST(LiveEngineInstall, AKilledImportsStagingGoesAtTheNextStart) {
  if (!platform::run_captured({"strace", "-V"})) GTEST_SKIP() << "no strace here";
  for (const auto& kill :
       {"inject=rename:signal=KILL:when=1", "inject=renameat2:signal=KILL:when=2"}) {
    SCOPED_TRACE(kill);
    InstallEnv e;
    e.orrindel_install();
    ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
    const fs::path engine = e.own / "data/engine";
    // Another length, so the model is copied again.
    { std::ofstream(e.orrindel / "data/engine/models/vuruz.gguf") << std::string(4000, 'w'); }
    { std::ofstream(e.orrindel / "data/engine/runtime/llama-b9999/bin/libllama.so") << "x"; }
    auto killed = platform::run_captured({"strace", "-f", "-qq", "-o", "/dev/null", "-e", kill,
                                          MIRAVANE_INVOKE_PATH, "live_engine_install",
                                          R"({"source":"import"})"});
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_FALSE(killed->status.success()) << killed->out;
    ASSERT_TRUE(fs::exists(e.own / kStaging));
    for (const char* start : {"first start", "second start"}) {
      SCOPED_TRACE(start);
      restore_interrupted_engine_import();
      EXPECT_FALSE(fs::exists(e.own / kStaging));
      EXPECT_EQ(e.status()["installed"], true);
      EXPECT_TRUE(fs::exists(engine / "runtime/bin/llama-server"));
    }
  }
}

// Where the engine's file system can't trade two names in one step, the swap sets the live
// runtime aside before the new one takes its place; killed after that, the next start trades the
// old runtime back whole, never merging the two runtimes' files.
TEST(LiveEngineInstall, ASetAsideRuntimeComesBackWhole) {
  InstallEnv e;
  e.orrindel_install();
  ASSERT_TRUE(e.invoke("live_engine_install", {{"source", "import"}}).ok());
  const fs::path engine = e.own / "data/engine";
  const auto old_runtime = test::tree_snapshot(engine / "runtime/bin");
  const fs::path staging = e.own / kStaging;
  fs::create_directories(staging / ".old/runtime");
  fs::rename(engine / "runtime/bin", staging / ".old/runtime/bin");
  fs::create_directories(engine / "runtime/bin");
  { std::ofstream(engine / "runtime/bin/llama-server") << "the new server"; }
  restore_interrupted_engine_import();
  EXPECT_EQ(test::tree_snapshot(engine / "runtime/bin"), old_runtime);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(e.status()["installed"], true);
}

TEST(LiveEngineInstall, AcceptanceThroughTheInvokeTool) {
  InstallEnv e;
  e.orrindel_install();
  const std::string root = json{{"source", "import"}, {"root", e.orrindel.string()}}.dump();
  const auto status = test::run_invoke_tool({"live_engine_status", "{}"});
  EXPECT_EQ(status.lines().back(),
            fmt::format(R"(OK {{"installed":false,"orrindelFolder":"{}","downloadBytes":585534525,)"
                        R"("canDownload":false,"running":false}})",
                        e.orrindel.string()));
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
