// The async runtime: detached tasks on worker threads and a separate pool for blocking work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "lib/result.h"

namespace mv {

// Threads start on demand up to a cap and leave after a while idle, so a long job that holds a
// thread never starves short commands.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// What a failed blocking task reports: its failure text.
std::string describe_task_failure(std::exception_ptr failure);

class Runtime {
 public:
  Runtime();

  // Starts a detached task on a worker thread; nothing awaits or aborts it.
  void spawn(std::function<void()> task);

  // Runs work on the blocking pool and waits for it. A task that throws ends as an Error
  // holding the failure text (the join failure).
  template <class F, class R = std::invoke_result_t<F>,
            class Out = std::conditional_t<std::is_void_v<R>, Unit, R>>
  Result<Out> run_blocking(F&& work) {
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    blocking_.post([promise, work = std::forward<F>(work)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          promise->set_value();
        } else {
          promise->set_value(work());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    try {
      if constexpr (std::is_void_v<R>) {
        future.get();
        return Unit{};
      } else {
        return future.get();
      }
    } catch (...) {
      return err(describe_task_failure(std::current_exception()));
    }
  }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace mv
