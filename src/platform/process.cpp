#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "lib/messages.h"

extern char** environ;

namespace mv::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ExitStatus::describe() const {
  if (exited) return "exit status: " + std::to_string(code);
  const char* name = sigabbrev_np(signal);
  return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
}

namespace {

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// Both ends close-on-exec; the child's end is duplicated onto 0/1/2 by the spawn actions.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error_text(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The child starts with default dispositions (SIGPIPE ignored here is not inherited)
    // and nothing blocked.
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    // A group of its own, led by the child: whatever it starts in turn is ended with it.
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || entry.rfind(k + "=", 0) == 0;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A pid stays here until it is reaped under the same lock, so a pid signalled or reaped
// through the registry is never one the kernel has handed out again.
struct ChildRegistry {
  std::mutex mutex;
  std::set<pid_t> live;
  bool closed = false;
};

ChildRegistry& child_registry() {
  // Never destroyed: the exit path may run while other threads still hold children.
  static auto* registry = new ChildRegistry();
  return *registry;
}

constexpr const char* kShuttingDown = "the application is shutting down";

// SIGKILL ends the child's whole group, and the child itself in case it left the group; any
// other signal is a request to the child alone, which answers for what it started. Only for an
// unreaped child: its pid, and so its group's id, cannot have been handed out again.
int signal_child(pid_t pid, int signal) {
  const bool group = signal == SIGKILL && ::kill(-pid, SIGKILL) == 0;
  const bool child = ::kill(pid, signal) == 0;
  return group || child ? 0 : errno;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return err("no program to run");
  SpawnActions actions;
  ChildProcess child;
  UniqueFd child_ends[3];
  const Stdio modes[3] = {options.in, options.out, options.err};
  const std::optional<std::string>* files[3] = {nullptr, &options.out_file, &options.err_file};
  UniqueFd* parent_ends[3] = {&child.in_, &child.out_, &child.err_};
  for (int fd = 0; fd < 3; ++fd) {
    if (fd > 0 && options.output_fd) {
      posix_spawn_file_actions_adddup2(actions.get(), *options.output_fd, fd);
      continue;
    }
    if (files[fd] && files[fd]->has_value()) {
      // Opened in the child only. No close-on-exec: the open may land on fd itself, which
      // would then vanish at exec. A link or a FIFO planted at the path fails the spawn
      // rather than redirecting the output or blocking the open.
      posix_spawn_file_actions_addopen(actions.get(), fd, (*files[fd])->c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK,
                                       0644);
      continue;
    }
    switch (modes[fd]) {
      case Stdio::Null:
        posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                         fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Pipe: {
        auto p = make_pipe();
        if (!p) return std::move(p).take_error();
        if (fd == 0) {
          child_ends[fd] = std::move(p->first);
          *parent_ends[fd] = std::move(p->second);
        } else {
          *parent_ends[fd] = std::move(p->first);
          child_ends[fd] = std::move(p->second);
        }
        posix_spawn_file_actions_adddup2(actions.get(), child_ends[fd].get(), fd);
        break;
      }
      case Stdio::Inherit:
        break;
    }
  }
  if (options.cwd) posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str());
  // Whatever a library left open without close-on-exec stays out of the child too.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  SpawnAttr attr;
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = merged_environment(options.env);
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  pid_t pid = -1;
  auto& registry = child_registry();
  std::lock_guard lock(registry.mutex);
  if (registry.closed) return err(kShuttingDown);
  int rc =
      posix_spawnp(&pid, argv[0].c_str(), actions.get(), attr.get(), c_argv.data(), c_env.data());
  if (rc != 0) return err(os_error_text(rc));
  registry.live.insert(pid);
  child.pid_ = pid;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(std::move(o.status_)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0 && !status_) {
      (void)kill();
      (void)wait();
    }
    pid_ = std::exchange(o.pid_, -1);
    status_ = std::move(o.status_);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    (void)kill();
    (void)wait();
  }
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return err("no child process");
  in_.reset();
  // Waits without reaping, so the pid stays this child's until the registry's lock is held.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ECHILD) break;  // reaped by the exit path; answered below
    return err(os_error_text(errno));
  }
  auto reaped = try_wait();
  if (!reaped) return std::move(reaped).take_error();
  if (!*reaped) return err("the child process has not ended");
  return **reaped;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return err("no child process");
  auto& registry = child_registry();
  std::lock_guard lock(registry.mutex);
  if (!registry.live.count(pid_)) return err(kShuttingDown);
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return err(os_error_text(errno));
  if (r == 0) return std::optional<ExitStatus>();
  registry.live.erase(pid_);
  status_ = decode_status(raw);
  return std::optional<ExitStatus>(*status_);
}

Status ChildProcess::kill(int signal) {
  if (pid_ <= 0 || status_) return err("the process has already ended");
  auto& registry = child_registry();
  std::lock_guard lock(registry.mutex);
  if (!registry.live.count(pid_)) return err("the process has already ended");
  if (int e = signal_child(pid_, signal); e != 0) return err(os_error_text(e));
  return ok_status();
}

void ChildProcess::release() {
  if (pid_ > 0 && !status_) {
    auto& registry = child_registry();
    std::lock_guard lock(registry.mutex);
    registry.live.erase(pid_);
  }
  pid_ = -1;
}

void end_all_children() {
  auto& registry = child_registry();
  std::lock_guard lock(registry.mutex);
  registry.closed = true;
  for (pid_t pid : registry.live) (void)signal_child(pid, SIGKILL);
  for (pid_t pid : registry.live) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  registry.live.clear();
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return err(os_error_text(errno));
    }
  }
}

Result<CapturedRun> run_captured(const std::vector<std::string>& argv) {
  auto child = ChildProcess::spawn({.argv = argv, .out = Stdio::Pipe, .err = Stdio::Pipe});
  if (!child) return std::move(child).take_error();
  CapturedRun run;
  // Both pipes are drained together so a child filling one never blocks on the other.
  pollfd fds[2] = {{child->stdout_pipe().get(), POLLIN, 0},
                   {child->stderr_pipe().get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  auto status = child->wait();
  if (!status) return std::move(status).take_error();
  run.status = *status;
  return run;
}

}  // namespace mv::platform
