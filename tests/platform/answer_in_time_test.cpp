#include "platform/answer_in_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace mv {
namespace {

using namespace std::chrono_literals;
using platform::answer_in_time;

// A check that stops where a drive that doesn't answer would: it ends once released, at the
// latest after a bound, so that checks which aren't cut off in time fail the test, not hang it.
struct Stuck {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::once_flag freed;
  std::thread watchdog{[this] {
    if (released.wait_for(10s) != std::future_status::ready) free();
  }};

  ~Stuck() {
    free();
    watchdog.join();
  }
  void free() {
    std::call_once(freed, [this] { release.set_value(); });
  }

  std::function<int()> check() {
    return [this] {
      ++started;
      released.wait();
      return 1;
    };
  }
};

// A check that doesn't end in time answers nothing, and leaves its thread waiting on its drive
// alone: a later check of that drive waits its own limit without starting another, one of another
// drive answers at once, and once the drive answers a check of it runs again.
TEST(AnswerInTime, ADriveThatDoesntAnswerHoldsOneThreadAndNoOtherDrive) {
  Stuck stuck;
  EXPECT_EQ(answer_in_time<int>("/net", 50ms, stuck.check()), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_in_time<int>("/net", 50ms, stuck.check()), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(stuck.started, 1);
  EXPECT_EQ(answer_in_time<int>("/stick", 5s, [] { return 2; }), 2);
  stuck.free();
  EXPECT_EQ(answer_in_time<int>("/net", 5s, [] { return 3; }), 3);
}

// A check of a drive that another check still holds waits for it (within its own limit) and then
// answers, without the two running at once.
TEST(AnswerInTime, ChecksOfOneDriveAtOnceTakeTurns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_running{false}, overlapped{false};
  auto first = std::async(std::launch::async, [&] {
    return answer_in_time<int>("/home", 5s, [&] {
      first_running = true;
      released.wait();
      first_running = false;
      return 1;
    });
  });
  while (!first_running) std::this_thread::yield();
  // The first ends only well after the second was asked for (a late release would only make the
  // second come after it, which it passes too).
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release.set_value();
  });
  const auto second = answer_in_time<int>("/home", 5s, [&] {
    overlapped = first_running.load();
    return 2;
  });
  releaser.join();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second, 2);
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace mv
