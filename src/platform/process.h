// Child processes: argv only (no shell), close-on-exec descriptors, optional pipes. Each child
// leads a process group of its own, and SIGKILL ends that whole group, so a program that starts
// others (a launcher script) leaves none of them behind. Each child also gets SIGKILL when the
// app ends, even when the app itself is killed; what the child starts in turn does not.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace mv::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;
  int signal = 0;
  bool success() const { return exited && code == 0; }
  std::string describe() const;  // "exit status: 1" or "signal: 9 (SIGKILL)"
};

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] without a '/' is looked up on PATH
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  std::optional<std::string> out_file = std::nullopt;  // appends output there (log files) instead
  std::optional<std::string> err_file = std::nullopt;
  // A descriptor the caller opened, given to stdout and stderr both (one shared file offset);
  // takes the place of the out/err settings above.
  std::optional<int> output_fd = std::nullopt;
  std::optional<std::string> cwd = std::nullopt;
  std::vector<std::pair<std::string, std::string>> env = {};  // added to the inherited environment
  // The most private writable memory (heap, anonymous maps, stacks) the child may map, in
  // bytes: a larger allocation fails in the child instead of growing it (RLIMIT_DATA).
  std::optional<std::uint64_t> data_limit = std::nullopt;
};

class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still unreaped is killed and reaped, so none outlives its handle by accident.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }
  UniqueFd& stdin_pipe() { return in_; }
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  // Waits for the child and reaps it (EINTR retried); later calls answer the same status.
  Result<ExitStatus> wait();
  // The status when the child has ended (and reaps it), none while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Signals the child only while it is unreaped, so a recycled pid is never hit; SIGKILL goes to
  // its whole group.
  Status kill(int signal = SIGKILL);
  // Leaves the child running and forgets it.
  void release();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd in_, out_, err_;
};

// A resource limit every child sets before its exec (soft and hard, as setrlimit takes them).
struct ChildLimit {
  int resource = 0;
  std::uint64_t soft = 0, hard = 0;
};

// Every child starts from one thread of the process, whichever thread asks for it, and so takes
// that thread's capabilities (each thread has its own). Started before the process gives up a
// right for itself, that thread keeps the right for the children: `on_spawner_thread` runs there
// first, and every child sets `limits` back (a limit is the whole process's). Call before any
// other thread starts and before any spawn.
void start_child_spawner(const std::function<void()>& on_spawner_thread,
                         std::vector<ChildLimit> limits);

// Every child spawned above stays in one process-wide registry until it is reaped. Pool
// threads are never unwound at exit, so their handles never end their children: the exit path
// calls this instead. Kills every live child's group and reaps the child; any later spawn is
// refused.
void end_all_children();

struct CapturedRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs argv to completion with stdin on /dev/null and both outputs captured whole.
Result<CapturedRun> run_captured(const std::vector<std::string>& argv);

// Reads a descriptor to its end.
Result<std::string> read_all(int fd);

// Whether a process with this id runs, as far as this process can see (one it may not signal
// counts).
bool process_running(long pid);

}  // namespace mv::platform
