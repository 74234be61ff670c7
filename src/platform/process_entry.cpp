#include "platform/process_entry.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "core/messages.h"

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
  std::thread([set, on_signal = std::move(on_signal)] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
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
