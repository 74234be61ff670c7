/*
 * Takes the signals by sigwait instead of a handler, which relies on their being blocked first.
 */
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace mv::platform {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_stop_signals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_stop_signal() {
  const sigset_t set = stop_set();
  int sig = 0;
  // A nonzero answer means no signal was taken, so the wait starts again.
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace mv::platform
