// Helpers for the live translation tests: an application that records events, and word runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/headless_app.h"

namespace mv::test {

struct LiveEvent {
  std::string name, payload;
  bool operator==(const LiveEvent&) const = default;
};

class EventLogApp : public HeadlessApp {
 public:
  EventLogApp()
      : HeadlessApp(
            [this](const std::string&, const std::string& event, const std::string& payload) {
              std::lock_guard lock(mutex_);
              events_.push_back({event, payload});
            }) {}

  std::vector<LiveEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<LiveEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LiveEvent> events_;
};

// "w1 w2 ... wN", with `after` placed right after word `at` (1-based; 0: nowhere).
inline std::string word_run(int from, int to, int at = 0, const std::string& after = "") {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (i > from) out += ' ';
    out += "w" + std::to_string(i);
    if (i == at) out += after;
  }
  return out;
}

}  // namespace mv::test
