// One running instance per user: a lock file decides the primary, which listens on a local
// socket; a later launch hands its arguments and working folder over and exits. Plain
// sockets and flock, usable before the window system starts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace mv::shell {

struct SecondLaunch {
  std::vector<std::string> argv;  // program path first
  std::string working_dir;        // empty when it could not be read
};

// The folder of the lock file and the socket: $XDG_RUNTIME_DIR when it is a private folder
// of ours, else a private folder made in the temporary folder. Test builds honour
// MIRAVANE_TEST_INSTANCE_DIR.
Result<std::string> default_instance_dir();

// The largest hand-over accepted.
inline constexpr std::size_t kMaxHandOverBytes = 1 << 20;

class SingleInstance {
 public:
  using Callback = std::function<void(SecondLaunch)>;

  // Becomes the primary instance (answers it, already listening), or hands `self` to the
  // running one and answers null once that one has confirmed receipt.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& dir,
                                                         const SecondLaunch& self);

  // Hand-overs go to the callback on the listener thread, in arrival order; those that came
  // before it was set are delivered then.
  void set_callback(Callback callback);

  // Stops listening and removes the socket; the lock goes with the process.
  ~SingleInstance();

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Wire form of a hand-over (exposed for tests): "MVI1", a 32-bit little-endian body length,
// then the working folder and each argument as a 32-bit length and its bytes.
std::string encode_hand_over(const SecondLaunch& launch);
Result<SecondLaunch> decode_hand_over(const std::string& body);

}  // namespace mv::shell
