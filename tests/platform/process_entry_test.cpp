#include "platform/process_entry.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/app_script.h"
#include "support/child_checks.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;

// 0 when fd is open read-write on /dev/null.
int check_dev_null(int fd) {
  char target[PATH_MAX] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::readlink(link.c_str(), target, sizeof target - 1) < 0) return 10 + fd;
  if (std::string(target) != "/dev/null") return 20 + fd;
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) return 30 + fd;
  return 0;
}

// Whether the calling thread can be made real-time at `priority` (it is put back at once).
bool becomes_realtime(int priority) {
  const sched_param param{priority};
  if (::sched_setscheduler(0, SCHED_RR, &param) != 0) return false;
  const sched_param normal{0};
  ::sched_setscheduler(0, SCHED_OTHER, &normal);
  return true;
}

bool a_new_thread_becomes_realtime(int priority) {
  bool became = false;
  std::thread([&] { became = becomes_realtime(priority); }).join();
  return became;
}

// A program started as a library of ours starts one (the web view its processes): from the
// calling thread, with its rights.
bool a_program_started_by_a_library_becomes_realtime(int priority) {
  const std::string command = "chrt -r " + std::to_string(priority) + " true 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

bool a_program_we_start_becomes_realtime(int priority) {
  auto run = run_captured({"chrt", "-r", std::to_string(priority), "true"});
  return run && run->status.success();
}

void take_nice_right_from_this_thread() {
  ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
  ::syscall(SYS_capget, &header, caps);
  const auto bit = static_cast<__u32>(CAP_TO_MASK(CAP_SYS_NICE));
  auto& word = caps[CAP_TO_INDEX(CAP_SYS_NICE)];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  ::syscall(SYS_capset, &header, caps);
}

rlimit realtime_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_RTPRIO, &limit);
  return limit;
}

// After the refusal no thread of ours becomes real-time at `priority`, nor a program a library
// starts, while a program we start can as before: the failures, each printed.
int failures_after_the_refusal(int priority) {
  test::ChildChecks checks;
  checks.expect(!becomes_realtime(priority), "our thread stays normal");
  checks.expect(!a_new_thread_becomes_realtime(priority), "a new thread stays normal");
  checks.expect(!a_program_started_by_a_library_becomes_realtime(priority),
                "a program a library starts stays normal");
  checks.expect(a_program_we_start_becomes_realtime(priority),
                "a program we start becomes real-time as before");
  return checks.failures;
}

// Each half of the refusal is tried alone: the capability with the soft limit raised back to the
// hard one and a priority above it; the limit in a process that gave up the capability first.
constexpr const char* kNoRight = "real-time scheduling is refused here anyway";

TEST(RefuseRealtimeThreads, TheCapabilityAloneKeepsUsFromRealTimeAndNotWhatWeStart) {
  const rlim_t hard = realtime_limit().rlim_max;
  const int priority = static_cast<int>(hard) + 1;
  if (hard >= static_cast<rlim_t>(::sched_get_priority_max(SCHED_RR))) {
    GTEST_SKIP() << "the hard real-time limit allows every priority";
  }
  if (test::in_child([&] { return becomes_realtime(priority) ? 0 : 1; }) != 0) {
    GTEST_SKIP() << kNoRight;
  }
  EXPECT_EQ(test::in_child([&] {
              refuse_realtime_threads();
              const rlimit raised{hard, hard};
              if (::setrlimit(RLIMIT_RTPRIO, &raised) != 0) return 1;
              return failures_after_the_refusal(priority);
            }),
            0);
}

TEST(RefuseRealtimeThreads, TheLimitAloneKeepsUsFromRealTimeAndNotWhatWeStart) {
  const int priority = 1;
  const int code = test::in_child([&] {
    take_nice_right_from_this_thread();
    // As high as it may be set; a process with CAP_SYS_RESOURCE may raise the hard limit too.
    rlimit limit = realtime_limit();
    limit.rlim_max = std::max<rlim_t>(limit.rlim_max, priority);
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_RTPRIO, &limit) != 0 || !becomes_realtime(priority)) return 99;
    refuse_realtime_threads();
    return failures_after_the_refusal(priority);
  });
  if (code == 99) {
    GTEST_SKIP() << "no real-time limit above 0 here (the hard limit is "
                 << realtime_limit().rlim_max << " and can't be raised)";
  }
  EXPECT_EQ(code, 0);
}

TEST(ReopenStandardDescriptors, ClosedOnesPointToDevNullAndOpenOnesStay) {
  const std::vector<std::vector<int>> closed_sets = {{0}, {1}, {0, 1}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : closed_sets) {
    int code = test::in_child([&] {
      for (int fd : closed) ::close(fd);
      reopen_standard_descriptors();
      for (int fd = 0; fd <= 2; ++fd) {
        bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        if (was_closed) {
          if (int c = check_dev_null(fd)) return c;
        } else if (::fcntl(fd, F_GETFD) < 0) {
          return 40 + fd;
        }
      }
      return 0;
    });
    EXPECT_EQ(code, 0) << "closed count " << closed.size() << " first " << closed[0];
  }
}

// Without a session bus the variable names none, so no library forks the process to start one;
// a bus that is there, named or where a session manager keeps it, is left as found.
TEST(MarkMissingSessionBus, NamesTheBusAbsentOnlyWhereThereIsNone) {
  test::TempDir dir;
  const std::string kept = dir.path().string() + "/kept", none = dir.path().string() + "/none";
  ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(none.c_str(), 0700), 0);
  const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bus, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strncpy(at.sun_path, (kept + "/bus").c_str(), sizeof at.sun_path - 1);
  ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::string runtime;
    std::optional<std::string> after;
    bool has_bus;
  };
  const std::string named = "unix:path=/run/user/1000/bus";
  for (const Case& c : std::vector<Case>{
           {"no bus", std::nullopt, none, "disabled:", false},
           {"an empty address", "", none, "disabled:", false},
           {"marked before", "disabled:", none, "disabled:", false},
           {"a named bus", named, none, named, true},
           {"the bus in the runtime folder", std::nullopt, kept, std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", c.address}, {"XDG_RUNTIME_DIR", c.runtime}});
    mark_missing_session_bus();
    const char* after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(after == nullptr ? std::nullopt : std::optional<std::string>(after), c.after);
    EXPECT_EQ(has_session_bus(), c.has_bus);
  }
  ::close(bus);
}

TEST(IgnoreSigpipe, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
  int code = test::in_child([] {
    ignore_sigpipe();
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    ::close(fds[0]);
    return ::write(fds[1], "x", 1) < 0 && errno == EPIPE ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

TEST(NameCurrentThread, TheThreadCarriesTheName) {
  int code = test::in_child([] {
    name_current_thread("main");
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::string(name) == "main" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(TerminationSignals, EndTheMainLoopNormally) {
  int code = test::in_child([] {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int quits = 0;
    quit_loop_on_termination_signals([&] {
      ++quits;
      g_main_loop_quit(loop);
    });
    for (int sig : {SIGTERM, SIGINT}) {
      g_idle_add_once([](gpointer s) { ::raise(GPOINTER_TO_INT(s)); }, GINT_TO_POINTER(sig));
      g_main_loop_run(loop);
    }
    return quits == 2 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

// A tool stopped by a signal ends by that signal, also where its main thread returns while the
// stop is handled (its job failed as the stop killed the job's child): the caller sees why.
TEST(TerminationSignals, EndAToolByTheSignalThoughItsMainThreadReturnsMeanwhile) {
  int code = test::in_child([]() -> int {
    static std::atomic<bool> stopping{false};
    static std::atomic<bool> exiting{false};
    end_on_termination_signals([] {
      stopping = true;
      for (int i = 0; i < 10000 && !exiting; ++i) std::this_thread::sleep_for(1ms);
      // The children being ended meanwhile.
      std::this_thread::sleep_for(200ms);
    });
    // Runs first at the exit, before the handlers registered earlier.
    std::atexit([] { exiting = true; });
    ::kill(::getpid(), SIGTERM);
    while (!stopping) std::this_thread::sleep_for(1ms);
    std::exit(1);
  });
  EXPECT_EQ(code, 100 + SIGTERM);
}

// The programs that recognise speech start OpenMP with the passive wait policy (its threads
// sleep while they wait) unless the user chose one, and start once. OpenMP's own report of its
// settings tells which policy its runtime took: a spin count of 0 is passive.
TEST(OpenMpWaitPolicy, ProgramsStartPassiveOnceUnlessTheUserChoseOne) {
  struct Case {
    std::string policy;
    std::string spin_count;
  };
  for (const char* program : {MIRAVANE_APP_PATH, MIRAVANE_INVOKE_PATH}) {
    for (const auto& [policy, spin_count] : {Case{"", "'0'"}, Case{"active", "'30000000000'"}}) {
      // Without a display the app stops at once, and the tool without a command.
      std::vector<std::string> argv{"env",     "-u", "OMP_WAIT_POLICY", "-u",
                                    "DISPLAY", "-u", "WAYLAND_DISPLAY", "OMP_DISPLAY_ENV=verbose"};
      if (!policy.empty()) argv.push_back("OMP_WAIT_POLICY=" + policy);
      argv.push_back(program);
      test::TempDir dir;
      auto run = test::run_app_script(dir, argv, "en");
      EXPECT_NE(run.errors.find("GOMP_SPINCOUNT = " + spin_count), std::string::npos)
          << program << " " << policy << "\n"
          << run.errors;
      const std::string begin = "OPENMP DISPLAY ENVIRONMENT BEGIN";
      const auto first = run.errors.find(begin);
      EXPECT_TRUE(first != std::string::npos &&
                  run.errors.find(begin, first + 1) == std::string::npos)
          << program << " started more than once\n"
          << run.errors;
    }
  }
}

}  // namespace
}  // namespace mv::platform
