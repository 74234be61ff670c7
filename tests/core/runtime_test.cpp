/*
 * Tests background tasks and the counter used to wait for them. spawn_joinable hands back a handle
 * whose join tells a returned value, even an error, from a thrown exception;
 * task_result_or_failure merges the two into one Status. TaskCount gives out copyable holds, and a
 * wait succeeds once none are left.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace mv {
namespace {

TEST(SpawnJoinable, KeepsTheTaskResultApartFromATaskFailure) {
  Runtime runtime;
  // A task's own error is its result, not a task failure.
  auto failed_run = runtime.spawn_joinable([]() -> Status { return err("port taken"); });
  auto thrown = runtime.spawn_joinable([]() -> Status { throw std::runtime_error("boom"); });
  // The lambda owns a unique_ptr and so can't be copied: spawning must accept move-only tasks.
  auto fine = runtime.spawn_joinable([owned = std::make_unique<int>(7)] { return *owned; });

  auto a = failed_run.join();
  ASSERT_TRUE(a.completed());
  EXPECT_EQ(a.value().error(), "port taken");

  auto b = thrown.join();
  ASSERT_FALSE(b.completed());
  EXPECT_EQ(b.failure().message,
            describe_task_failure(std::make_exception_ptr(std::runtime_error("boom"))));

  auto c = fine.join();
  ASSERT_TRUE(c.completed());
  EXPECT_EQ(c.value(), 7);
}

TEST(SpawnJoinable, FoldsAFailureIntoTheErrorWhereBothEndAlike) {
  Runtime runtime;
  auto thrown = runtime.spawn_joinable([]() -> Status { throw std::runtime_error("boom"); });
  Status folded = task_result_or_failure(thrown.join());
  ASSERT_FALSE(folded.ok());
  EXPECT_NE(folded.error().find("boom"), std::string::npos);

  auto own = runtime.spawn_joinable([]() -> Status { return err("own"); });
  EXPECT_EQ(task_result_or_failure(own.join()).error(), "own");
}

TEST(TaskCount, AWaitEndsOnlyWhenTheLastCopyOfEveryHoldIsDropped) {
  using namespace std::chrono_literals;
  TaskCount count;
  EXPECT_TRUE(count.wait_for_none(0ms));
  auto first = count.enter();
  auto copy = first;
  auto second = count.enter();
  EXPECT_FALSE(count.wait_for_none(10ms));
  first.reset();
  second.reset();
  // Two of the three handles are gone, but copy still keeps the first hold alive.
  EXPECT_FALSE(count.wait_for_none(0ms));
  // Dropping the last hold on another thread must wake the waiter; 60 seconds is only a ceiling
  // for a slow machine.
  std::thread task([held = std::move(copy)]() mutable { held.reset(); });
  EXPECT_TRUE(count.wait_for_none(60s));
  task.join();

  // A task may outlive the count's owner.
  TaskCount::Hold late;
  {
    TaskCount gone;
    late = gone.enter();
  }
  late.reset();
}

}  // namespace
}  // namespace mv
