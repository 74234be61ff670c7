// Supervised children with real processes (sh scripts and sleep), the log tail and the frame
// counter.
#include "upscale/child_supervision.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/messages.h"
#include "platform/managed_states.h"
#include "support/child_processes.h"
#include "support/test_support.h"
#include "upscale/upscale_commands.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr Msg kStart{"Couldn't start the step: {}", "ステップを開始できません: {}"};

// The failure message expected around a detail. It goes through localized() like the messages
// under test, so the comparison doesn't depend on the language in use.
std::string failed(const std::string& detail) {
  return localized({"External process failed: {}", "外部プロセスが失敗しました: {}"}, detail);
}

// Runs one real child at a time under supervision, with a job state and log of its own. `cycles`
// counts the supervision rounds, which lets a test act at a chosen round or show that none took
// place.
struct Supervised : ::testing::Test {
  TempDir dir;
  UpscaleJobState state;
  std::string log = (dir / "step.log").string();
  int cycles = 0;

  platform::SpawnOptions command(std::vector<std::string> argv) {
    platform::SpawnOptions options;
    options.argv = std::move(argv);
    return options;
  }
  platform::SpawnOptions script(const std::string& body) { return command({"sh", "-c", body}); }

  // The run's message, or "ok:" and the success action's value.
  std::string run(platform::SpawnOptions options, std::function<void(int)> each = {}) {
    // Opening creates or empties the log. The supervisor is then given the path, and the child's
    // stderr is added to the file.
    EXPECT_TRUE(open_process_log(log));
    auto result = run_supervised_child(
        state, std::move(options), log, kStart,
        [&] {
          // Counted before `each` runs, so the first round is number 1.
          ++cycles;
          if (each) each(cycles);
        },
        []() -> Result<int> { return 42; });
    return result ? "ok:" + std::to_string(*result) : result.error();
  }

  // Looks into the slot under its lock and dereferences the answer unchecked, so it is meant for
  // tests that leave the lock working.
  bool slot_empty() {
    return *state.child.with([](std::optional<platform::ChildProcess>& slot) { return !slot; });
  }
};

TEST_F(Supervised, EndsInTheSuccessActionOrTheFailureOfTheChild) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // In the second case the progress line and the blank line are dropped, which leaves a to g, and
  // the last five are reported. With nothing but progress in the log, the message falls back to
  // the exit status.
  const Case cases[] = {
      {"exit 0", "echo 10.00% >&2; exit 0", "ok:42"},
      {"exit 3 with a log", "printf 'a\\nb\\n10.00%%\\nc\\nd\\ne\\n\\nf\\ng\\n' >&2; exit 3",
       failed("c / d / e / f / g")},
      {"exit 3, log holding only progress", "echo 50% >&2; exit 3", failed("exit status: 3")},
      {"a signal", "kill -TERM $$", failed("signal: 15 (SIGTERM)")},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so the count must start again for the check below to speak of
    // this case.
    cycles = 0;
    EXPECT_EQ(run(script(c.body)), c.expected) << c.name;
    EXPECT_GE(cycles, 1) << c.name;
    EXPECT_TRUE(slot_empty()) << c.name;
  }
}

// The old line is gone because run() opens the log afresh, and the child's line is then the whole
// content.
TEST_F(Supervised, TheLogIsEmptiedBeforeTheChildAppendsToIt) {
  std::ofstream(log) << "old line\n";
  EXPECT_EQ(run(script("echo new line >&2; exit 1")), failed("new line"));
  EXPECT_EQ(test::read_file(log), "new line\n");
}

TEST_F(Supervised, AnUnstartableChildGetsTheStepsStartMessage) {
  const std::string message = run(command({"/nonexistent/engine"}));
  // rfind from position 0 tests for a prefix. Filling the placeholder with nothing gives that
  // prefix, because "{}" stands at the end in both languages.
  EXPECT_EQ(message.rfind(localized(kStart, ""), 0), 0u) << message;
  // Error 2 is ENOENT: the program doesn't exist.
  EXPECT_NE(message.find("os error 2"), std::string::npos) << message;
  EXPECT_EQ(cycles, 0);
}

TEST_F(Supervised, ALogThatCantBeCreatedIsReported) {
  // The log's folder doesn't exist, and opening the log doesn't create it.
  auto opened = open_process_log((dir / "missing/step.log").string());
  ASSERT_FALSE(opened);
  EXPECT_EQ(
      opened.error().rfind(
          localized({"Couldn't create the log file: {}", "ログファイルを作成できません: {}"}, ""),
          0),
      0u);
}

// The child would run for 30 s, so ending within 5 s shows it was killed and not waited for.
TEST_F(Supervised, ACancelDuringTheSleepKillsAndReapsTheChild) {
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel_upscale(state);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(command({"sleep", "30"})), localized(kUpscaleCanceled));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(test::child_processes_named("sleep").empty());
  EXPECT_TRUE(slot_empty());
}

TEST_F(Supervised, ACancelBetweenItsCheckAndThePollIsACancel) {
  // The slot is emptied by the cancel right before the poll looks at it.
  EXPECT_EQ(run(command({"sleep", "30"}),
                [&](int cycle) {
                  // Round 1 has passed with the child in place. In round 2 the cancel both raises
                  // the flag and empties the slot after the flag was checked, so the poll that
                  // finds no child has to look at the flag again.
                  if (cycle == 2) cancel_upscale(state);
                }),
            localized(kUpscaleCanceled));
  EXPECT_TRUE(test::child_processes_named("sleep").empty());
}

TEST_F(Supervised, ASlotEmptiedWithoutACancelIsProcessNotFound) {
  EXPECT_EQ(run(command({"sleep", "30"}),
                [&](int cycle) {
                  // This empties the slot but leaves the cancel flag down, and that alone turns
                  // the answer from a cancel into "Process not found".
                  if (cycle == 2) kill_upscale_process(state);
                }),
            localized({"Process not found", "プロセスが見つかりません"}));
  EXPECT_TRUE(test::child_processes_named("sleep").empty());
}

TEST_F(Supervised, ACancelRaisedBeforeTheStartEndsTheChildAtOnce) {
  // The run doesn't clear a flag raised earlier. The child is ended before the first round, so
  // `cycles` stays 0.
  state.cancel_requested.store(true);
  EXPECT_EQ(run(command({"sleep", "30"})), localized(kUpscaleCanceled));
  EXPECT_EQ(cycles, 0);
  EXPECT_TRUE(test::child_processes_named("sleep").empty());
}

TEST_F(Supervised, AChildLeftInTheSlotIsKilledAndReapedWhenTheNextIsStored) {
  auto old = platform::ChildProcess::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(old);
  // Taken now, because the process object is moved into the slot on the next line.
  const pid_t old_pid = old->pid();
  state.child.with([&](std::optional<platform::ChildProcess>& slot) { slot = std::move(*old); });
  EXPECT_EQ(run(script("exit 0")), "ok:42");
  EXPECT_FALSE(test::process_running(old_pid));
  EXPECT_TRUE(test::child_processes_named("sleep").empty());
}

// The child can't be stored in a slot whose lock is broken, so nobody could stop it later. It must
// be killed on the spot or it would sleep on for 30 s.
TEST_F(Supervised, ABrokenLockKillsTheNewChild) {
  state.child.mark_broken();
  EXPECT_EQ(run(command({"sleep", "30"})),
            localized({"Couldn't lock internal state", "内部状態をロックできません"}));
  EXPECT_TRUE(test::child_processes_named("sleep").empty());
}

TEST(ProcessLogTail, KeepsTheLastFiveMeaningfulLines) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: no file
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"mixed", "a\nb\n10.00%\nc\nd\ne\n\nf\ng\n", "c / d / e / f / g"},
      {"crlf and blanks trimmed", "  one \r\n\ttwo\r\n", "one / two"},
      {"no final line break", "x\ny", "x / y"},
      {"only progress and blanks", "1.00%\n\n  \n50%\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
      {"invalid UTF-8 replaced", std::string("bad \xff byte\n"), "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    // The file is named after the case. The "missing" case never writes it, so the path stays
    // absent.
    const fs::path path = dir / (std::string(c.name) + ".log");
    if (c.contents) std::ofstream(path, std::ios::binary) << *c.contents;
    EXPECT_EQ(process_log_tail(path.string()), c.expected) << c.name;
  }
}

// A leading dot doesn't start an extension, so ".jpg" has none and isn't counted. Only the last
// extension matters, which rules out "b.Jpg.txt". A missing folder counts as 0 and is no error.
TEST(CountJpgFiles, CountsByExtensionInAnyCase) {
  TempDir dir;
  for (const char* name :
       {"00000001.jpg", "00000002.JPG", "x.jpeg", ".jpg", "extract.log", "b.Jpg.txt", "c.jPg"})
    dir.write(name, "x");
  fs::create_directory(dir / "d.jpg");
  EXPECT_EQ(count_jpg_files(dir.path().string()), 4u);  // 1, 2, c and the folder d
  EXPECT_EQ(count_jpg_files((dir / "missing").string()), 0u);
}

}  // namespace
}  // namespace mv
