// The async runtime: detached tasks on worker threads and a separate pool for blocking work.
#pragma once

#include <chrono>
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
#include <variant>

#include "core/result.h"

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

// Names the calling thread for debuggers and process lists (defined by the platform layer).
void name_current_thread(const std::string& name);

// What a failed blocking task reports: its failure text.
std::string describe_task_failure(std::exception_ptr failure);

// A task that ended without a result of its own (it threw): describe_task_failure's text.
struct TaskFailure {
  std::string message;
};

// What awaiting a joinable task gives: the task's own result, or its failure, kept apart.
template <class T>
class TaskResult {
 public:
  TaskResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  TaskResult(TaskFailure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  bool completed() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const TaskFailure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, TaskFailure> v_;
};

// Folds a task failure into the task's own error, for callers that treat both alike.
template <class T>
Result<T> task_result_or_failure(TaskResult<Result<T>> outcome) {
  if (!outcome.completed()) return err(outcome.failure().message);
  return std::move(outcome.value());
}

// Awaits one spawned task. Move-only; dropping it detaches the task.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::future<T> future) : future_(std::move(future)) {}

  // Waits for the task's end.
  TaskResult<T> join() {
    try {
      return TaskResult<T>(future_.get());
    } catch (...) {
      return TaskResult<T>(TaskFailure{describe_task_failure(std::current_exception())});
    }
  }
  bool finished() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

 private:
  std::future<T> future_;
};

// Counts the running tasks of one kind, so that their owner can wait a while for all to end.
class TaskCount {
 public:
  // Held by a task while it runs; its copies count once, until the last is dropped. Taken
  // before the task is started, so that no wait misses a task about to run.
  using Hold = std::shared_ptr<const void>;

  TaskCount();
  Hold enter();
  // True once none runs, false when the limit passed first.
  bool wait_for_none(std::chrono::milliseconds limit);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

class Runtime {
 public:
  Runtime();

  // Starts a detached task on a worker thread; nothing awaits or aborts it.
  void spawn(std::function<void()> task);

  // Starts a task on a worker thread and answers a handle that awaits its result.
  template <class F, class R = std::invoke_result_t<F>>
  JoinHandle<R> spawn_joinable(F&& task) {
    static_assert(!std::is_void_v<R>, "a joinable task answers a value (Unit for none)");
    auto promise = std::make_shared<std::promise<R>>();
    JoinHandle<R> handle(promise->get_future());
    // Held by pointer so that move-only tasks fit the worker queue's copyable jobs.
    auto job = std::make_shared<std::decay_t<F>>(std::forward<F>(task));
    spawn([promise, job] {
      try {
        promise->set_value((*job)());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return handle;
  }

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
