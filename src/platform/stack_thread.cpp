/*
 * Starts one joinable pthread whose stack size is set through an attribute object, and blocks
 * until the work has returned.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

#include "core/messages.h"

namespace mv::platform {

namespace {

void* run_work(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return err(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // `work` goes over by address, not copied: the join below keeps the caller's object alive until
  // the thread ends.
  if (rc == 0)
    rc = pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) return err(os_error_text(rc));
  pthread_join(thread, nullptr);
  return ok_status();
}

}  // namespace mv::platform
