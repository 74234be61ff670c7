// Checks that must reach a drive which may not answer (a stopped FUSE driver, a network mount
// whose server went away): each runs on a thread of its own and is waited on for a limited time.
// A check that doesn't end leaves its thread waiting on that drive until the drive answers; a
// later check of the same drive waits for that one (within its own limit) instead of parking
// another thread there, and only a few drives may hold a thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mv::platform {

// How long a file operation waits on a drive it checks (a few seconds); test builds may shorten
// it through MIRAVANE_TEST_DRIVE_ANSWER_MS.
std::chrono::milliseconds drive_answer_limit();

// Runs `work` for the drive `drive` (any text naming it), once no earlier check of that drive
// runs, waiting up to `limit` in all; answers whether it ended in time.
bool ran_in_time(const std::string& drive, std::chrono::milliseconds limit,
                 std::function<void()> work);

// The answer of `check`, run so; none where it didn't end in time.
template <class T>
std::optional<T> answer_in_time(const std::string& drive, std::chrono::milliseconds limit,
                                std::function<T()> check) {
  // Owned by the thread too: a check that ends late writes where no one reads any more.
  auto answer = std::make_shared<std::optional<T>>();
  if (!ran_in_time(drive, limit, [check = std::move(check), answer] { *answer = check(); })) {
    return std::nullopt;
  }
  return std::move(*answer);
}

}  // namespace mv::platform
