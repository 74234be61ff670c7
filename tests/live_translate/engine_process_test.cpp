// Starting, reusing and giving up on the local engine servers, with a stand-in server that
// checks its command line, and one run of the real llama-server.
#include "live_translate/engine_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/identity.h"
#include "core/messages.h"
#include "live_translate/engine_env.h"
#include "live_translate/engine_slots.h"
#include "platform/process.h"
#include "support/child_processes.h"
#include "support/engine_fixture.h"
#include "support/http_fixture.h"
#include "support/llama_test_model.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ScopedEnv;
using test::TempDir;

using test::EngineEnv;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string resolved_error_of(const std::optional<std::string>& root) {
  auto resolved = resolve_engine(root);
  return resolved.ok() ? "(resolved)" : resolved.error();
}

TEST(EnsureEngineRunning, StartsWaitsForHealthAndThenReuses) {
  EngineEnv e;
  auto installation = e.installed();
  ScopedEnv slow{"STANDIN_NOT_READY", "3"};
  ASSERT_TRUE(ensure_engine_running(e.state, installation, EngineSlot::Translation).ok());
  const auto pid = e.slot_pid();
  ASSERT_TRUE(pid);
  const std::string log = e.log();
  const fs::path data = e.own / "data/engine";
  EXPECT_NE(log.find(fmt::format(
                "standin start: 14 arguments: -m {} --jinja --chat-template-file {} --host "
                "127.0.0.1 --port {} -c 4096 -np 1 --no-ui\n",
                (data / "models/model.gguf").string(), (data / "vuruz-translate.jinja").string(),
                e.port)),
            std::string::npos)
      << log;
  // Probes send no User-Agent, and 503 answers are waited out.
  EXPECT_EQ(count_of(log, "standin probe user-agent=None"), 4u) << log;

  // Answering: nothing new is started.
  ASSERT_TRUE(ensure_engine_running(e.state, installation, EngineSlot::Translation).ok());
  EXPECT_EQ(e.slot_pid(), pid);
  EXPECT_EQ(count_of(e.log(), "standin start"), 1u);

  // A stopped engine is started afresh, into an emptied log.
  kill_engine_process(e.state, EngineSlot::Translation);
  EXPECT_TRUE(test::child_processes_named("llama-server").empty());
  ScopedEnv ready{"STANDIN_NOT_READY", "0"};
  ASSERT_TRUE(ensure_engine_running(e.state, installation, EngineSlot::Translation).ok());
  EXPECT_NE(e.slot_pid(), pid);
  EXPECT_EQ(count_of(e.log(), "standin start"), 1u);
  EXPECT_EQ(count_of(e.log(), "standin probe"), 1u);
}

TEST(EnsureEngineRunning, ConcurrentCallsStartOneProcess) {
  EngineEnv e;
  auto installation = e.installed();
  ScopedEnv slow{"STANDIN_NOT_READY", "2"};
  std::vector<std::future<Status>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return ensure_engine_running(e.state, installation, EngineSlot::Translation);
    }));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get().ok());
  EXPECT_EQ(count_of(e.log(), "standin start"), 1u);
  EXPECT_EQ(test::child_processes_named("llama-server").size(), 1u);
}

TEST(FifoLock, ServesWaitersInArrivalOrder) {
  FifoLock lock;
  std::mutex order_mutex;
  std::vector<int> order;
  lock.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      lock.lock();
      {
        std::lock_guard held(order_mutex);
        order.push_back(i);
      }
      lock.unlock();
    });
    // The next waiter comes only once this one holds its ticket (the holder counts too).
    while (lock.waiting() < static_cast<std::size_t>(i + 2)) std::this_thread::yield();
  }
  lock.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(EnsureEngineRunning, UsesAForeignServerWithoutStartingAnything) {
  test::HttpFixture foreign;
  foreign.serve("/health", test::FixtureResponse::ok("{\"status\":\"ok\"}"));
  EngineEnv e;
  ScopedEnv port{"MIRAVANE_TEST_TRANSLATION_PORT", std::to_string(foreign.port())};
  EngineInstallation missing;
  missing.llama_server = e.home / "no-such-server";
  ASSERT_TRUE(ensure_engine_running(e.state, missing, EngineSlot::Translation).ok());
  EXPECT_FALSE(e.slot_pid());
  ASSERT_EQ(foreign.request_count("/health"), 1u);
  EXPECT_EQ(foreign.requests()[0].header("user-agent"), "");
}

TEST(EnsureEngineRunning, FailedStartsLeaveAnEmptySlotAndNoChild) {
  struct Case {
    const char* mode;
    bool missing_program;
    Msg expected;
    bool names_logs;
  } cases[] = {
      {"never",
       false,
       {"The engines didn't finish starting in time",
        "翻訳エンジンの起動が時間内に終わりませんでした"},
       false},
      {"exit",
       false,
       {"An engine exited right after starting. Logs: {}",
        "翻訳エンジンが起動直後に終了しました。ログ: {}"},
       true},
      {"",
       true,
       {"Couldn't start the engine ({}): {}", "翻訳エンジンを起動できません（{}）: {}"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EngineEnv e;
    auto installation = e.installed();
    if (c.missing_program) installation.llama_server = e.home / "gone/llama-server";
    // Only the never-ready case waits for the limit; the others fail on their own.
    ScopedEnv mode{
        {{"STANDIN_MODE", c.mode},
         {"MIRAVANE_TEST_ENGINE_START_LIMIT_MS",
          std::string(c.mode) == "never" ? std::optional<std::string>("400") : std::nullopt}}};
    auto started = ensure_engine_running(e.state, installation, EngineSlot::Translation);
    ASSERT_FALSE(started.ok());
    if (c.missing_program) {
      EXPECT_EQ(started.error(), localized(c.expected, installation.llama_server.string(),
                                           "No such file or directory (os error 2)"));
    } else if (c.names_logs) {
      EXPECT_EQ(started.error(), localized(c.expected, e.logs.string()));
      EXPECT_NE(e.log().find("standin: leaving at once"), std::string::npos) << e.log();
    } else {
      EXPECT_EQ(started.error(), localized(c.expected));
    }
    EXPECT_FALSE(e.slot_pid());
    EXPECT_TRUE(test::child_processes_named("llama-server").empty());
  }
}

// The log is opened as every writer opens: a pipe there is not waited on, a link there is not
// followed (its target keeps its content); either way the engine starts without a log.
TEST(EnsureEngineRunning, ALogThatIsAPipeOrALinkMeansNoLog) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& log, const fs::path& other)> place;
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& log, const fs::path&) { ::mkfifo(log.c_str(), 0600); }},
      {"link", [](const fs::path& log, const fs::path& other) { fs::create_symlink(other, log); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv e;
    auto installation = e.installed();
    fs::create_directories(e.logs);
    const fs::path other = e.home.write("keep.txt", "kept");
    c.place(e.logs / "translation.log", other);
    auto started = std::async(std::launch::async, [&] {
      return ensure_engine_running(e.state, installation, EngineSlot::Translation);
    });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto result = started.get();
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(e.slot_pid());
    EXPECT_EQ(test::read_file(other), "kept");
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(e.logs / "translation.log")));
  }
}

// A record naming the server by a bare name means the file of that name in our working folder,
// as every relative path there does; a program of that name on the search path is never run.
TEST(EnsureEngineRunning, ABareProgramNameIsNeverLookedUpOnTheSearchPath) {
  EngineEnv e;
  auto installation = e.installed();
  TempDir work;
  TempDir decoy;
  fs::copy_file(installation.llama_server, work / "llama-server");
  fs::permissions(work / "llama-server", fs::perms::owner_all);
  decoy.write("llama-server", "#!/bin/sh\ntouch \"$0.ran\"\nexit 3\n", true);
  ScopedEnv path{"PATH", decoy.path().string() + ":" + std::getenv("PATH")};
  const fs::path before = fs::current_path();
  fs::current_path(work.path());
  installation.llama_server = "llama-server";
  auto started = ensure_engine_running(e.state, installation, EngineSlot::Translation);
  fs::current_path(before);
  EXPECT_TRUE(started.ok()) << started.error();
  EXPECT_FALSE(fs::exists(decoy / "llama-server.ran"));
  EXPECT_NE(e.log().find("standin start: 14 arguments"), std::string::npos) << e.log();
}

TEST(EnsureEngineRunning, GpuArgumentsAndTheSpeechEngine) {
  EngineEnv e;
  auto installation = e.installed({.gpu = true, .speech = true});
  ASSERT_TRUE(installation.gpu);
  ASSERT_TRUE(ensure_engine_running(e.state, installation, EngineSlot::Translation).ok());
  EXPECT_NE(e.log().find("standin start: 16 arguments: -m "), std::string::npos) << e.log();
  EXPECT_NE(e.log().find(" --no-ui -ngl 99\n"), std::string::npos) << e.log();

  ASSERT_TRUE(ensure_engine_running(e.state, installation, EngineSlot::Speech).ok())
      << e.log("speech.log");
  EXPECT_NE(e.log("speech.log")
                .find(fmt::format("standin start: 12 arguments: serve --asr-model {} --port {} "
                                  "--no-ui --endpointing --stop-history-eou-ms 600 "
                                  "--asr.batching.enabled=false --gpu -1\n",
                                  (e.own / "data/nemotron/model.nemo").string(), e.speech_port)),
            std::string::npos)
      << e.log("speech.log");
  EXPECT_TRUE(e.slot_pid(EngineSlot::Speech));

  // No speech engine installed: the start message with an empty program path.
  EngineInstallation no_speech = installation;
  no_speech.speech_executable.clear();
  kill_engine_process(e.state, EngineSlot::Speech);
  auto started = ensure_engine_running(e.state, no_speech, EngineSlot::Speech);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().rfind(localized(Msg{"Couldn't start the engine (): ",
                                                "翻訳エンジンを起動できません（）: "}),
                                  0),
            0u)
      << started.error();
}

TEST(ResolveEngine, UsesOnlyTheOwnRootAndTheChosenFolder) {
  EngineEnv e;
  // A working installation that is only found by name on the Desktop.
  const fs::path scanned = e.home / "Desktop/orrindel-x";
  test::install_engine_standin(scanned);
  auto resolved = resolve_engine(std::nullopt);
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), localized(kEngineNotSetUp));

  resolved = resolve_engine("  " + scanned.string() + " ");
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(resolved->root, scanned);

  // The own root comes first once it reads.
  test::install_engine_standin(e.own);
  resolved = resolve_engine(scanned.string());
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(resolved->root, e.own);
}

// A chosen folder that does not read gives its own reason, not the own root's "not set up"; with
// no folder chosen the own root's reason stands.
TEST(ResolveEngine, RefusesAChosenFolderWithItsOwnReason) {
  EngineEnv e;
  const fs::path chosen = e.home / "engines/relative";
  test::install_engine_standin(chosen);
  nlohmann::json record = {{"llama_server", "engine/bin/llama-server"},
                           {"model_path", "engine/models/model.gguf"},
                           {"template_path", "engine/vuruz-translate.jinja"}};
  std::ofstream(chosen / "data/engine/installation.json", std::ios::binary) << record.dump();
  const std::string missing =
      localized(Msg{"A required file is missing: {}", "必要なファイルが見つかりません: {}"},
                std::string("engine/bin/llama-server"));

  EXPECT_EQ(resolved_error_of(chosen.string()), missing);
  EXPECT_EQ(resolved_error_of(std::nullopt), localized(kEngineNotSetUp));

  // A broken own installation gives way to the chosen folder's reason too.
  test::install_engine_standin(e.own);
  fs::remove(e.own / "data/engine/models/model.gguf");
  EXPECT_EQ(resolved_error_of(chosen.string()), missing);
}

TEST(TranslateEngineWarmup, StartsOnlyFromTheChosenFolder) {
  EngineEnv e;
  const fs::path scanned = e.home / "Desktop/orrindel-x";
  test::install_engine_standin(scanned);
  test::Harness h;
  for (const json& args : {json::object(), json{{"root", nullptr}}}) {
    auto answer = h.invoke("translate_engine_warmup", args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), localized(kEngineNotSetUp));
  }
  EXPECT_TRUE(test::child_processes_named("llama-server").empty());

  auto answer = h.invoke("translate_engine_warmup", {{"root", scanned.string()}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(test::Harness::json_of(answer).is_null());
  EXPECT_EQ(test::child_processes_named("llama-server").size(), 1u);
  kill_engine_process(h.states.live_translate, EngineSlot::Translation);
  EXPECT_TRUE(test::child_processes_named("llama-server").empty());
}

TEST(TranslateEngineWarmup, InvokeToolStopsTheEngineItStarted) {
  TempDir home;
  TempDir fixture;
  test::install_engine_standin(fixture.path());
  const auto port = test::free_loopback_port();
  const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(port),
                                        "MIRAVANE_TEST_ENGINE_POLL_MS=50",
                                        "LANGUAGE=en"};
  auto run = test::run_invoke_tool(
      {"translate_engine_warmup", json{{"root", fixture.path().string()}}.dump()}, env);
  EXPECT_EQ(run.out, "OK null\n");
  const std::string log =
      test::read_file(home / "cache" / config::kIdentifier / "live-translate/translation.log");
  EXPECT_NE(log.find("standin start: 14 arguments: -m "), std::string::npos) << log;
  EXPECT_FALSE(test::loopback_port_answers(port));

  run = test::run_invoke_tool({"translate_engine_warmup", "{}"}, env);
  EXPECT_EQ(run.out, "ERR The translation model isn't set up. Press Listen to open the setup.\n");
}

#ifdef MIRAVANE_LLAMA_SERVER_PATH
TEST(EnsureEngineRunning, RealLlamaServerTakesTheArguments) {
  EngineEnv e;
  ScopedEnv threads{"LLAMA_ARG_THREADS", "1"};
  test::install_real_llama(e.own);
  auto resolved = resolve_engine(std::nullopt);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  auto started = ensure_engine_running(e.state, resolved->installation, EngineSlot::Translation);
  ASSERT_TRUE(started.ok()) << started.error() << "\n" << e.log();
  EXPECT_EQ(test::child_processes_named("llama-server").size(), 1u);
  kill_engine_process(e.state, EngineSlot::Translation);
  EXPECT_TRUE(test::child_processes_named("llama-server").empty());
  EXPECT_FALSE(test::loopback_port_answers(e.port));
}
#endif

}  // namespace
}  // namespace mv
