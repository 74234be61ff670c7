#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "support/child_checks.h"
#include "support/child_processes.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

TEST(RunCaptured, CapturesBothOutputsAndTheStatus) {
  auto run = run_captured({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_FALSE(run->status.success());
  EXPECT_EQ(run->status.code, 3);
  EXPECT_EQ(run->status.describe(), "exit status: 3");
}

TEST(RunCaptured, DrainsLargeOutputOnBothPipes) {
  auto run = run_captured({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out.size(), 300000u);
  EXPECT_EQ(run->err.size(), 300000u);
}

TEST(ChildProcessTest, ArgumentsReachTheProgramUntouched) {
  auto run = run_captured({"printf", "%s|", "a b", "$(x)", ";rm", "-x"});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "a b|$(x)|;rm|-x|");
}

TEST(ChildProcessTest, ADataLimitHoldsInTheChildAndFailsItsLargerAllocations) {
  SpawnOptions options{.argv = {"sh", "-c", "ulimit -d; exec python3 -c 'bytearray(100 << 20)'"},
                       .out = Stdio::Pipe,
                       .err = Stdio::Pipe};
  options.data_limit = 64ull << 20;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  auto out = read_all(child->stdout_pipe().get());
  ASSERT_TRUE(out.ok());
  // In KiB.
  EXPECT_EQ(out->substr(0, out->find('\n')), "65536");
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->success());
}

// The spawner started early keeps for children what the asking thread gives up later: a
// capability of the thread's own bounding set, and a limit (the whole process's) given back.
TEST(ChildProcessTest, ChildrenKeepTheRightsTheSpawnerWasStartedWith) {
  const int code = test::in_child([] {
    test::ChildChecks checks;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const pid_t asking = ::gettid();
    pid_t spawner = asking;
    start_child_spawner([&] { spawner = ::gettid(); },
                        {{RLIMIT_NOFILE, files.rlim_cur, files.rlim_max}});
    checks.expect(spawner != asking, "the spawner's step ran on a thread of its own");
    const bool had_mknod = ::prctl(PR_CAPBSET_READ, CAP_MKNOD, 0, 0, 0) == 1;
    ::prctl(PR_CAPBSET_DROP, CAP_MKNOD, 0, 0, 0);
    const rlimit fewer{64, files.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &fewer);
    const std::string report = "ulimit -n; grep CapBnd /proc/self/status";
    auto ours = run_captured({"sh", "-c", report});
    checks.expect(ours && ours->status.success(), "the child ran");
    const std::string kept =
        (files.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(files.rlim_cur)) + "\n";
    checks.expect_eq(ours ? ours->out.substr(0, ours->out.find('\n') + 1) : "", kept,
                     "the child's file limit");
    const auto bounding =
        ours ? std::stoull(ours->out.substr(ours->out.find('\t') + 1), nullptr, 16) : 0;
    checks.expect(((bounding >> CAP_MKNOD) & 1) == (had_mknod ? 1 : 0),
                  "the child's bounding set keeps CAP_MKNOD");
    return checks.failures;
  });
  EXPECT_EQ(code, 0);
}

TEST(ChildProcessTest, StdinIsNullAndSignalsAreDefault) {
  // SIGPIPE ignored here must not be inherited: the child's `yes` dies of it.
  signal(SIGPIPE, SIG_IGN);
  auto run =
      run_captured({"sh", "-c", "cat; yes | head -c1 >/dev/null; grep SigIgn /proc/self/status"});
  ASSERT_TRUE(run.ok());
  auto line = run->out.substr(0, run->out.find('\n'));
  ASSERT_EQ(line.rfind("SigIgn:\t", 0), 0u) << line;
  auto ignored = std::stoull(line.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(ChildProcessTest, NoDescriptorLeaksIntoTheChild) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  auto run = run_captured({"sh", "-c", "ls /proc/self/fd"});
  ::close(leaked);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "0\n1\n2\n3\n");  // 3 is ls's own directory handle
}

TEST(ChildProcessTest, OutputFilesReceiveTheChildsOutputAppended) {
  char dir_template[] = "/tmp/mvproc-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string out = dir + "/out.log", errlog = dir + "/err.log";
  for (int round = 0; round < 2; ++round) {
    auto child = ChildProcess::spawn(
        {.argv = {"sh", "-c", "echo out; echo err >&2"}, .out_file = out, .err_file = errlog});
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(child->wait()->success());
  }
  auto slurp = [](const std::string& path) {
    auto r = run_captured({"cat", path});
    return r.ok() ? r->out : std::string("<unreadable>");
  };
  EXPECT_EQ(slurp(out), "out\nout\n");
  EXPECT_EQ(slurp(errlog), "err\nerr\n");
  (void)run_captured({"rm", "-rf", dir});
}

TEST(ChildProcessTest, AnOutputFileThatIsALinkOrAFifoFailsTheSpawn) {
  char dir_template[] = "/tmp/mvproc-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string target = dir + "/target", link = dir + "/link.log", fifo = dir + "/fifo.log";
  ASSERT_TRUE(run_captured({"sh", "-c", "printf keep > '" + target + "'"}).ok());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& log : {link, fifo}) {
    // A FIFO with no reader would block a blocking open for good.
    auto child = ChildProcess::spawn({.argv = {"sh", "-c", "echo err >&2"}, .err_file = log});
    EXPECT_FALSE(child.ok()) << log;
  }
  auto kept = run_captured({"cat", target});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->out, "keep");
  (void)run_captured({"rm", "-rf", dir});
}

TEST(ChildProcessTest, KillOnlyAnUnreapedChild) {
  auto child = ChildProcess::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->kill().ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_FALSE(child->kill().ok());
  EXPECT_EQ(child->wait()->signal, SIGKILL);
}

TEST(ChildProcessTest, AMissingProgramIsAnError) {
  auto child = ChildProcess::spawn({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

// A program is looked up as posix_spawnp does: in our own PATH, skipping a candidate that is
// missing or may not run, from the working folder given to the child; one that can't run
// answers the system's reason.
TEST(ChildProcessTest, FindsTheProgramOrAnswersWhyItCantRun) {
  test::TempDir dir;
  dir.write("denied/tool", "#!/bin/sh\necho denied\n");
  dir.write("allowed/tool", "#!/bin/sh\necho allowed\n", true);
  dir.write("junk/tool", "no interpreter line", true);
  const std::string denied = (dir / "denied").string(), allowed = (dir / "allowed").string();
  const std::string no_file = "No such file or directory (os error 2)";
  const std::string no_access = "Permission denied (os error 13)";
  struct Case {
    std::string program;
    std::string path;  // PATH while the child starts
    std::optional<std::string> cwd;
    std::string expected;  // the output, or the error
  };
  const Case cases[] = {
      {"tool", denied + ":" + allowed, std::nullopt, "allowed\n"},
      {"tool", "/nonexistent:" + denied, std::nullopt, no_access},
      {"tool", "/nonexistent", std::nullopt, no_file},
      {"no-such-program-here", allowed, std::nullopt, no_file},
      {"", allowed, std::nullopt, no_file},
      {(dir / "denied/tool").string(), allowed, std::nullopt, no_access},
      {(dir / "junk/tool").string(), allowed, std::nullopt, "Exec format error (os error 8)"},
      {dir.path().string(), allowed, std::nullopt, no_access},
      {"./tool", "/nonexistent", allowed, "allowed\n"},
      {"tool", ":/nonexistent", allowed, "allowed\n"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv path("PATH", c.path);
    auto child = ChildProcess::spawn({.argv = {c.program}, .out = Stdio::Pipe, .cwd = c.cwd});
    std::string answer = child ? "" : child.error();
    if (child) {
      answer = read_all(child->stdout_pipe().get()).value();
      EXPECT_TRUE(child->wait()->success()) << c.program;
    }
    EXPECT_EQ(answer, c.expected) << c.program << " in " << c.path;
  }
}

// The death signal that ends a child with the app follows the thread that started it, so
// every child starts from one thread that lives as long as the process.
TEST(ChildProcessTest, AChildOutlivesTheThreadThatAskedForIt) {
  std::optional<ChildProcess> child;
  pid_t thread_id = 0;
  std::thread([&] {
    thread_id = ::gettid();
    auto spawned = ChildProcess::spawn({.argv = {"sleep", "30"}});
    if (spawned) child.emplace(std::move(*spawned));
  }).join();
  ASSERT_TRUE(child);
  // The thread's death signals are sent before its task entry goes.
  const std::string task = "/proc/self/task/" + std::to_string(thread_id);
  ASSERT_TRUE(test::eventually([&] { return ::access(task.c_str(), F_OK) != 0; }));
  // A SIGKILL sent at the thread's end would have come first and would be the cause of death.
  ASSERT_TRUE(child->kill(SIGTERM).ok());
  EXPECT_EQ(child->wait()->describe(), "signal: 15 (SIGTERM)");
}

// A process killed outright (as a crash or the system would) takes its children with it.
TEST(ChildProcessTest, AChildEndsWhenTheProcessThatStartedItIsKilled) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd from_app(fds[0]), to_test(fds[1]);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    auto child = ChildProcess::spawn({.argv = {"sleep", "60"}});
    const std::string line = (child ? std::to_string(child->pid()) : child.error()) + "\n";
    (void)!::write(to_test.get(), line.data(), line.size());
    for (;;) ::pause();
  }
  to_test.reset();
  std::string line;
  char c;
  while (::read(from_app.get(), &c, 1) == 1 && c != '\n') line += c;
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  const pid_t sleeper = static_cast<pid_t>(std::atol(line.c_str()));
  ASSERT_GT(sleeper, 0) << line;
  const bool ended =
      test::eventually([&] { return !test::process_running(sleeper); }, std::chrono::seconds(10));
  EXPECT_TRUE(ended);
  if (!ended) ::kill(sleeper, SIGKILL);
}

TEST(ChildProcessTest, DroppingAHandleKillsAndReapsTheChild) {
  pid_t pid;
  {
    auto child = ChildProcess::spawn({.argv = {"sleep", "30"}});
    ASSERT_TRUE(child.ok());
    pid = child->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

// A launcher that starts its program without exec and waits for it, as a script would; the
// program's pid comes first on standard output.
Result<std::pair<ChildProcess, pid_t>> spawn_launcher() {
  auto child = ChildProcess::spawn(
      {.argv = {"sh", "-c", "sleep 300 >/dev/null & echo $!; wait"}, .out = Stdio::Pipe});
  if (!child) return std::move(child).take_error();
  std::string line;
  char c;
  while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  if (line.empty()) return err("the launcher told no pid");
  const pid_t program = static_cast<pid_t>(std::stol(line));
  return std::pair{std::move(*child), program};
}

TEST(ChildProcessTest, EndingALauncherEndsTheProgramItStarted) {
  const std::vector<std::pair<const char*, std::function<void(ChildProcess&)>>> ways = {
      {"kill", [](ChildProcess& c) { ASSERT_TRUE(c.kill().ok()); }},
      {"dropped handle",
       [](ChildProcess& c) { std::optional<ChildProcess>(std::move(c)).reset(); }},
  };
  for (const auto& [name, end] : ways) {
    auto launched = spawn_launcher();
    ASSERT_TRUE(launched.ok()) << launched.error();
    auto& [launcher, program] = *launched;
    ASSERT_TRUE(test::process_running(program)) << name;
    end(launcher);
    EXPECT_TRUE(test::eventually([&, program = program] {
      return !test::process_running(program);
    })) << name;
  }
}

// Ending every child closes the registry for good, so it runs in a child process of its own.
TEST(ChildRegistryDeathTest, TheExitPathEndsEveryLiveChildAndRefusesNewOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The handles pool threads hold at exit: one never dropped, one being waited on.
        auto spawned = ChildProcess::spawn({.argv = {"sleep", "30"}});
        auto* leaked = new ChildProcess(std::move(*spawned));
        auto waited = ChildProcess::spawn({.argv = {"sleep", "30"}});
        std::thread waiter([&] { (void)waited->wait(); });
        auto launched = spawn_launcher();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        end_all_children();
        waiter.join();
        const bool ended =
            ::kill(leaked->pid(), 0) != 0 && ::kill(waited->pid(), 0) != 0 && launched.ok() &&
            test::eventually([&] { return !test::process_running(launched->second); });
        const bool refused = !ChildProcess::spawn({.argv = {"true"}}).ok();
        std::fprintf(stderr, "ended %d refused %d\n", ended, refused);
        std::_Exit(ended && refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "ended 1 refused 1");
}

}  // namespace
}  // namespace mv::platform
