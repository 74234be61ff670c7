#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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
      // would then vanish at exec.
      posix_spawn_file_actions_addopen(actions.get(), fd, (*files[fd])->c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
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
  int rc =
      posix_spawnp(&pid, argv[0].c_str(), actions.get(), attr.get(), c_argv.data(), c_env.data());
  if (rc != 0) return err(os_error_text(rc));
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
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return err(os_error_text(errno));
  }
  status_ = decode_status(raw);
  return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return err("no child process");
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return err(os_error_text(errno));
  if (r == 0) return std::optional<ExitStatus>();
  status_ = decode_status(raw);
  return std::optional<ExitStatus>(*status_);
}

Status ChildProcess::kill(int signal) {
  if (pid_ <= 0 || status_) return err("the process has already ended");
  if (::kill(pid_, signal) != 0) return err(os_error_text(errno));
  return ok_status();
}

void ChildProcess::release() {
  pid_ = -1;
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
