// A mutex around a value that is marked broken when a holder fails, and stays broken.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <type_traits>

namespace mv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs fn on the value under the lock. A broken lock answers none and runs nothing; fn
  // throwing marks the lock broken and passes the exception on.
  template <class F, class R = std::invoke_result_t<F, T&>>
  auto with(F&& fn) -> std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> {
    std::lock_guard lock(mutex_);
    if (broken_.load()) return {};
    try {
      if constexpr (std::is_void_v<R>) {
        fn(value_);
        return true;
      } else {
        return std::optional<R>(fn(value_));
      }
    } catch (...) {
      broken_.store(true);
      throw;
    }
  }

  bool broken() const { return broken_.load(); }
  void mark_broken() { broken_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

}  // namespace mv
