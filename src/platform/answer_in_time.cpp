#include "platform/answer_in_time.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/runtime.h"
#include "platform/test_settings.h"

namespace mv::platform {

namespace {

constexpr long kDriveAnswerMs = 3000;
// Drives that may hold a waiting thread at once; a check beyond them is refused.
constexpr std::size_t kMostWaitingDrives = 16;

// The drives whose check still runs. Never destroyed: a thread still waiting at exit may touch it.
struct Waiting {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<std::string> drives;
};

Waiting& waiting() {
  static auto* shared = new Waiting;
  return *shared;
}

}  // namespace

std::chrono::milliseconds drive_answer_limit() {
  return std::chrono::milliseconds(time_limit_ms(kDriveAnswerMs, "MIRAVANE_TEST_DRIVE_ANSWER_MS"));
}

bool ran_in_time(const std::string& drive, std::chrono::milliseconds limit,
                 std::function<void()> work) {
  Waiting& w = waiting();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(w.mutex);
  // Another check of the drive runs: this one starts once that ended, within the same limit.
  if (!w.ended.wait_until(lock, deadline, [&] { return !w.drives.contains(drive); }) ||
      w.drives.size() >= kMostWaitingDrives) {
    return false;
  }
  auto ended = std::make_shared<bool>(false);
  w.drives.insert(drive);
  try {
    std::thread([&w, drive, work = std::move(work), ended] {
      name_current_thread("mv-drive-check");
      work();
      // Done under the lock, and nothing locked after it: a fork from another thread never
      // finds it held by this one.
      {
        const std::lock_guard done(w.mutex);
        w.drives.erase(drive);
        *ended = true;
      }
      w.ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    w.drives.erase(drive);
    return false;
  }
  w.ended.wait_until(lock, deadline, [&] { return *ended; });
  return *ended;
}

}  // namespace mv::platform
