/*
 * Runs queued jobs on detached threads and counts running tasks so that an owner can wait for
 * them. A pool and its threads share one block of state, guarded by its mutex and kept alive by
 * shared_ptr, so threads can outlive the pool object. Posting queues a job, then wakes a thread or
 * starts one; each thread takes jobs from the front until it idles out or the pool stops.
 */
#include "core/runtime.h"

#include <chrono>
#include <thread>

namespace mv {

struct ThreadPool::Shared {
  std::string name;
  std::size_t max_threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

constexpr auto kIdleExit = std::chrono::seconds(10);

void worker_loop(std::shared_ptr<ThreadPool::Shared> s);

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->max_threads = max_threads;
}

ThreadPool::~ThreadPool() {
  // Threads hold the shared part themselves; they finish their jobs and leave.
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

void ThreadPool::post(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  shared_->jobs.push_back(std::move(job));
  // A notified thread counts as idle until it wakes, so idle is compared with the whole queue: one
  // idle thread and two queued jobs start another thread. At the cap the job waits for a thread to
  // come free.
  if (shared_->idle >= shared_->jobs.size() || shared_->threads >= shared_->max_threads) {
    shared_->wake.notify_one();
    return;
  }
  // Counted before the lock is released, so that concurrent posts can't pass the cap.
  ++shared_->threads;
  lock.unlock();
  std::thread(worker_loop, shared_).detach();
}

namespace {

void worker_loop(std::shared_ptr<ThreadPool::Shared> s) {
  name_current_thread(s->name);
  std::unique_lock lock(s->mutex);
  for (;;) {
    while (s->jobs.empty()) {
      // Looked at only when the queue is empty, so jobs posted before the stop still run.
      if (s->stopping) {
        --s->threads;
        return;
      }
      ++s->idle;
      bool woke =
          s->wake.wait_for(lock, kIdleExit, [&] { return !s->jobs.empty() || s->stopping; });
      --s->idle;
      if (!woke) {
        --s->threads;
        return;
      }
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    // Released while the job runs, so that it can post jobs itself.
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A task's own failures are answered by the task; nothing may end the worker.
    }
    lock.lock();
  }
}

}  // namespace

std::string describe_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

struct TaskCount::Shared {
  std::mutex mutex;
  std::condition_variable none;
  std::size_t running = 0;
};

namespace {

// One running task: it keeps the count alive even past its owner.
class CountedTask {
 public:
  explicit CountedTask(std::shared_ptr<TaskCount::Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->running;
  }
  ~CountedTask() {
    std::lock_guard lock(shared_->mutex);
    if (--shared_->running == 0) shared_->none.notify_all();
  }
  CountedTask(const CountedTask&) = delete;
  CountedTask& operator=(const CountedTask&) = delete;

 private:
  std::shared_ptr<TaskCount::Shared> shared_;
};

}  // namespace

TaskCount::TaskCount() : shared_(std::make_shared<Shared>()) {}

TaskCount::Hold TaskCount::enter() {
  return std::make_shared<const CountedTask>(shared_);
}

bool TaskCount::wait_for_none(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->none.wait_for(lock, limit, [&] { return shared_->running == 0; });
}

// Two pools, because run_blocking holds its calling thread until the work ends: in one full pool,
// waiting workers could keep that work from ever starting.
Runtime::Runtime() : workers_("mv-worker", 512), blocking_("mv-blocking", 512) {}

void Runtime::spawn(std::function<void()> task) {
  workers_.post(std::move(task));
}

}  // namespace mv
