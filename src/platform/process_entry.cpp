#include "platform/process_entry.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "platform/process.h"

namespace mv::platform {

void reopen_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so this lands on fd itself.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) std::abort();
      ::close(opened);
    }
  }
}

void ignore_sigpipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

void ignore_sigxfsz() {
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Takes CAP_SYS_NICE out of the calling thread's effective set; `for_good` also out of the sets
// it could take it back from and those the programs it starts inherit. Each step fails
// harmlessly where the right was never held.
void give_up_nice_right(bool for_good) {
  if (for_good) {
    ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_NICE, 0, 0);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return;
  const auto bit = static_cast<__u32>(CAP_TO_MASK(CAP_SYS_NICE));
  auto& word = caps[CAP_TO_INDEX(CAP_SYS_NICE)];
  word.effective &= ~bit;
  if (for_good) {
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
  }
  ::syscall(SYS_capset, &header, caps);
}

}  // namespace

void refuse_realtime_threads() {
  rlimit limit{};
  const bool known = ::getrlimit(RLIMIT_RTPRIO, &limit) == 0;
  // What we start keeps the rights we were started with: children start from a thread started
  // now, which keeps the right though it can't use it, and get the limit back.
  std::vector<ChildLimit> kept;
  if (known) kept.push_back({RLIMIT_RTPRIO, limit.rlim_cur, limit.rlim_max});
  start_child_spawner([] { give_up_nice_right(false); }, std::move(kept));
  // The hard limit stays: lowered, it could not be given back to them.
  if (known) {
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_RTPRIO, &limit);
  }
  // The bounding set too: a program that the web view starts as root takes it back at its exec.
  give_up_nice_right(true);
}

namespace {

constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";
// What D-Bus libraries read as "there is no session bus" (no transport connects to it).
constexpr const char* kNoSessionBus = "disabled:";

}  // namespace

void mark_missing_session_bus() {
  const char* address = std::getenv(kSessionBusVariable);
  if (address != nullptr && *address != '\0') return;
  // The user's bus where a session manager keeps it: GLib finds it there on its own.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime != '\0') {
    struct stat bus {};
    const std::string path = std::string(runtime) + "/bus";
    if (::stat(path.c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode)) return;
  }
  ::setenv(kSessionBusVariable, kNoSessionBus, 1);
}

bool has_session_bus() {
  const char* address = std::getenv(kSessionBusVariable);
  return address != nullptr && *address != '\0' && std::string_view(address) != kNoSessionBus;
}

void name_current_thread(const char* name) {
  ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

// Linux keeps an unmapped guard gap below the growable main stack, which stands for the
// guard page; nothing needs mapping here.

namespace {

gboolean on_termination_signal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

// The stop signal being handled; 0 until one comes.
std::atomic<int> g_stopping{0};

// A main thread that ends while a stop is handled (its job failed as the stop killed its child)
// waits for the signal thread to end the process by the signal, with no child left.
void wait_for_the_stop() {
  if (g_stopping.load() == 0) return;
  for (;;) ::pause();
}

}  // namespace

void quit_loop_on_termination_signals(std::function<void()> quit) {
  // Lives as long as the process, like the handlers.
  auto* shared = new std::function<void()>(std::move(quit));
  g_unix_signal_add(SIGTERM, on_termination_signal, shared);
  g_unix_signal_add(SIGINT, on_termination_signal, shared);
}

void end_on_termination_signals(std::function<void()> on_signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::atexit(wait_for_the_stop);
  std::thread([set, on_signal = std::move(on_signal)] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    g_stopping.store(sig);
    on_signal();
    // Ends by the signal itself, so the parent sees why.
    ::signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
}

}  // namespace mv::platform
