#include <pthread.h>

#include "core/runtime.h"

namespace mv {

void name_current_thread(const std::string& name) {
  // The system keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace mv
