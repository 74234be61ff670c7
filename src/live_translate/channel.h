// An unbounded first-in-first-out channel between threads: any number of senders (copies),
// one receiver. Senders never wait. The channel is closed for the receiver once the last sender
// is gone and for senders once the receiver is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mv {

template <class T>
struct ChannelShared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChannelShared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  ChannelSender(const ChannelSender& other) : ChannelSender(other.shared_) {}
  ChannelSender(ChannelSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ChannelSender() { release(); }

  // Queues the item; false (the item dropped) when the receiver is gone.
  bool send(T item) const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return false;
    shared_->items.push_back(std::move(item));
    shared_->ready.notify_one();
    return true;
  }

 private:
  void release() {
    if (!shared_) return;
    // Declared before the lock: when the receiver is already gone this may be the state's last
    // owner, and the state (its mutex with it) must outlive the lock.
    const auto shared = std::move(shared_);
    std::lock_guard lock(shared->mutex);
    if (--shared->senders == 0) shared->ready.notify_all();
  }

  std::shared_ptr<ChannelShared<T>> shared_;
};

// What a receive without waiting found.
enum class ChannelState { Item, Empty, Closed };

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<ChannelShared<T>> shared) : shared_(std::move(shared)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->items.clear();
  }

  // Waits for the next item; none once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
    return pop_locked();
  }

  // Takes the next item if one is queued; `state` tells an empty queue from a closed one.
  std::optional<T> try_recv(ChannelState& state) {
    std::lock_guard lock(shared_->mutex);
    auto item = pop_locked();
    state = item ? ChannelState::Item
                 : (shared_->senders == 0 ? ChannelState::Closed : ChannelState::Empty);
    return item;
  }

 private:
  std::optional<T> pop_locked() {
    if (shared_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(shared_->items.front()));
    shared_->items.pop_front();
    return item;
  }

  std::shared_ptr<ChannelShared<T>> shared_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto shared = std::make_shared<ChannelShared<T>>();
  ChannelSender<T> sender(shared);
  return {std::move(sender), ChannelReceiver<T>(std::move(shared))};
}

}  // namespace mv
