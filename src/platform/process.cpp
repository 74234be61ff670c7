#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/messages.h"
#include "core/runtime.h"

extern char** environ;
// The C library's own entry to clone; `clone` itself is the name a checker's runtime takes over.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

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

// Both ends close-on-exec; the child's end is duplicated onto 0/1/2 before the exec.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error_text(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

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

// The paths a PATH search tries for `program`, in order, with our own PATH as posix_spawnp
// searches it: an empty entry is the working folder, no PATH at all the system's default.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  if (program.empty()) return {};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
    if (colon == std::string_view::npos) return out;
    dirs.remove_prefix(colon + 1);
  }
}

// One step the child takes on its descriptors, folder or limits before the exec.
struct ChildStep {
  enum Kind { Open, Dup, Chdir, Limit } kind = Open;
  int fd = -1;         // Open, Dup: the descriptor set up
  int source = -1;     // Dup: the descriptor copied onto fd
  std::string path;    // Open, Chdir
  int flags = 0;       // Open
  ChildLimit limit{};  // Limit

  static ChildStep open(int fd, std::string path, int flags) {
    return {Open, fd, -1, std::move(path), flags, {}};
  }
  static ChildStep dup(int source, int fd) { return {Dup, fd, source, {}, 0, {}}; }
  static ChildStep chdir(std::string path) { return {Chdir, -1, -1, std::move(path), 0, {}}; }
  static ChildStep set_limit(ChildLimit limit) { return {Limit, -1, -1, {}, 0, limit}; }
};

// Everything the child needs, built beforehand: between its clone and its exec the child runs
// in our memory, so it allocates nothing and calls the kernel directly. A library's wrapper
// would act on the parent's state from there: the checkers' runtimes take close, sigaction and
// _exit over, and keep records of the process's descriptors, handlers and threads.
struct ExecPlan {
  std::vector<ChildStep> steps;
  std::vector<std::string> argv, env;
  std::vector<char*> c_argv, c_env;
  std::vector<std::string> programs;  // tried in turn
  pid_t parent = -1;
  int fd_limit = 0;           // for closing descriptors one by one where close_range is missing
  std::atomic<int> error{0};  // left by a child that can't get to its exec
};

// The child's code, left out of the checkers' instrumentation, which writes their records of
// the parent too (its memory's shadow, its thread's calls).
#define MIRAVANE_CHILD_CODE __attribute__((no_sanitize("address", "thread")))

// The kernel's form of a signal action and set (not the C library's), for the child's calls.
struct KernelSigaction {
  void (*handler)(int) = SIG_DFL;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  std::uint64_t mask = 0;
};
constexpr long kKernelSigsetBytes = sizeof(std::uint64_t);

// 0, or the errno of the step.
MIRAVANE_CHILD_CODE int take_step(const ChildStep& step) noexcept {
  switch (step.kind) {
    case ChildStep::Open: {
      // Closed first, so the open needs no spare descriptor. No close-on-exec: the open may
      // land on fd itself.
      ::syscall(SYS_close, step.fd);
      const long fd = ::syscall(SYS_openat, AT_FDCWD, step.path.c_str(), step.flags, 0644);
      if (fd < 0) return errno;
      if (fd == step.fd) return 0;
      const int e = ::syscall(SYS_dup3, fd, step.fd, 0) < 0 ? errno : 0;
      ::syscall(SYS_close, fd);
      return e;
    }
    case ChildStep::Dup: {
      if (step.source != step.fd)
        return ::syscall(SYS_dup3, step.source, step.fd, 0) < 0 ? errno : 0;
      // Already in place: it only has to stay open across the exec.
      const long flags = ::syscall(SYS_fcntl, step.fd, F_GETFD);
      return flags < 0 || ::syscall(SYS_fcntl, step.fd, F_SETFD, flags & ~FD_CLOEXEC) < 0 ? errno
                                                                                          : 0;
    }
    case ChildStep::Chdir:
      return ::syscall(SYS_chdir, step.path.c_str()) < 0 ? errno : 0;
    case ChildStep::Limit: {
      const rlimit limit{step.limit.soft, step.limit.hard};
      return ::syscall(SYS_setrlimit, step.limit.resource, &limit) < 0 ? errno : 0;
    }
  }
  return 0;
}

[[noreturn]] MIRAVANE_CHILD_CODE void child_exits() noexcept {
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

[[noreturn]] MIRAVANE_CHILD_CODE void child_fails(ExecPlan& plan, int error) noexcept {
  plan.error.store(error, std::memory_order_relaxed);
  child_exits();
}

// The child between its clone and its exec, on a stack of its own.
MIRAVANE_CHILD_CODE int exec_child(void* arg) noexcept {
  auto& plan = *static_cast<ExecPlan*>(arg);
  // Default dispositions: a handler of ours must not run on our memory, and SIGPIPE ignored
  // here is not inherited. SIGKILL and SIGSTOP refuse, harmlessly.
  const KernelSigaction fallback;
  for (int sig = 1; sig < NSIG; ++sig) {
    (void)::syscall(SYS_rt_sigaction, sig, &fallback, nullptr, kKernelSigsetBytes);
  }
  // Ends with the app, even one killed outright. The signal comes when the thread that started
  // the child ends, hence the spawner thread below.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) child_fails(plan, errno);
  // The app may have died before that took effect; then no signal would come.
  if (::syscall(SYS_getppid) != plan.parent) child_exits();
  // A group of its own, led by the child: whatever it starts in turn is ended with it.
  if (::syscall(SYS_setpgid, 0, 0) != 0) child_fails(plan, errno);
  for (const auto& step : plan.steps) {
    if (const int e = take_step(step)) child_fails(plan, e);
  }
  // Whatever a library left open without close-on-exec stays out of the child too.
  if (::syscall(SYS_close_range, 3, ~0U, 0) != 0) {
    for (int fd = 3; fd < plan.fd_limit; ++fd) ::syscall(SYS_close, fd);
  }
  const std::uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetBytes);
  // As posix_spawnp searches: a candidate that is missing moves on to the next, any other
  // error ends the search, and a denied one is the answer when none runs.
  int error = ENOENT;
  bool denied = false;
  for (const auto& program : plan.programs) {
    ::syscall(SYS_execve, program.c_str(), plan.c_argv.data(), plan.c_env.data());
    error = errno;
    denied = denied || error == EACCES;
    if (error != EACCES && error != ENOENT && error != ENOTDIR && error != ESTALE &&
        error != ENODEV && error != ETIMEDOUT) {
      child_fails(plan, error);
    }
  }
  child_fails(plan, denied ? EACCES : error);
}

// The child's stack for its few calls before the exec.
class ChildStack {
 public:
  static constexpr std::size_t kSize = 64 * 1024;
  ChildStack()
      : base_(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (valid()) ::munmap(base_, kSize);
  }
  bool valid() const { return base_ != MAP_FAILED; }
  void* top() const { return static_cast<char*>(base_) + kSize; }

 private:
  void* base_;
};

// Starts the plan's child and answers its pid once the exec succeeded. CLONE_VFORK holds this
// thread until the child has exec'd or exited, so an error it left is there to read.
Result<pid_t> start_child(ExecPlan& plan) {
  ChildStack stack;
  if (!stack.valid()) return err(os_error_text(errno));
  plan.error.store(0, std::memory_order_relaxed);
  const pid_t pid = ::__clone(exec_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  if (pid < 0) return err(os_error_text(errno));
  if (const int e = plan.error.load(std::memory_order_relaxed)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err(os_error_text(e));
  }
  return pid;
}

// Every child starts from this one thread, which lives as long as the process: a child's death
// signal fires when the thread that started it ends, and pool threads end when they idle.
class Spawner {
 public:
  using Job = std::packaged_task<Result<pid_t>()>;
  pid_t owner() const { return owner_; }
  // Runs the job on the spawner thread (started on first use) and answers what it answered.
  Result<pid_t> run(Job job);

 private:
  [[noreturn]] void serve();

  const pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool started_ = false;
};

Result<pid_t> Spawner::run(Job job) {
  auto answer = job.get_future();
  {
    std::lock_guard lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error& e) {
        return err(os_error_text(e.code().value()));
      }
      started_ = true;
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return answer.get();
}

void Spawner::serve() {
  // Not the name of whichever thread first needed a child.
  name_current_thread("child-spawner");
  // No signal is ever delivered here, so no handler of ours runs in a child before it has
  // reset them.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

Spawner& spawner() {
  static std::mutex mutex;
  static Spawner* current = nullptr;
  std::lock_guard lock(mutex);
  // Never destroyed: the thread serves until the process ends. A forked process holds a copy
  // whose thread did not come along, and gets one of its own.
  if (!current || current->owner() != ::getpid()) current = new Spawner();
  return *current;
}

// The limits every child sets back, fixed before the first spawn.
std::vector<ChildLimit>& child_limits() {
  static auto* limits = new std::vector<ChildLimit>();
  return *limits;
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

void start_child_spawner(const std::function<void()>& on_spawner_thread,
                         std::vector<ChildLimit> limits) {
  child_limits() = std::move(limits);
  (void)spawner().run(Spawner::Job([&on_spawner_thread]() -> Result<pid_t> {
    on_spawner_thread();
    return pid_t{0};
  }));
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return err("no program to run");
  ExecPlan plan;
  ChildProcess child;
  UniqueFd child_ends[3];
  const Stdio modes[3] = {options.in, options.out, options.err};
  const std::optional<std::string>* files[3] = {nullptr, &options.out_file, &options.err_file};
  UniqueFd* parent_ends[3] = {&child.in_, &child.out_, &child.err_};
  for (int fd = 0; fd < 3; ++fd) {
    if (fd > 0 && options.output_fd) {
      plan.steps.push_back(ChildStep::dup(*options.output_fd, fd));
      continue;
    }
    if (files[fd] && files[fd]->has_value()) {
      // Opened in the child only. A link or a FIFO planted at the path fails the spawn rather
      // than redirecting the output or blocking the open.
      plan.steps.push_back(ChildStep::open(
          fd, **files[fd], O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK));
      continue;
    }
    switch (modes[fd]) {
      case Stdio::Null:
        plan.steps.push_back(ChildStep::open(fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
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
        plan.steps.push_back(ChildStep::dup(child_ends[fd].get(), fd));
        break;
      }
      case Stdio::Inherit:
        break;
    }
  }
  if (options.cwd) plan.steps.push_back(ChildStep::chdir(*options.cwd));
  for (const ChildLimit& limit : child_limits()) plan.steps.push_back(ChildStep::set_limit(limit));
  if (options.data_limit) {
    // Soft and hard alike, so the program can't raise it again.
    const auto bytes = *options.data_limit;
    plan.steps.push_back(ChildStep::set_limit({RLIMIT_DATA, bytes, bytes}));
  }
  plan.argv = options.argv;
  plan.env = merged_environment(options.env);
  plan.c_argv = c_strings(plan.argv);
  plan.c_env = c_strings(plan.env);
  plan.programs = program_candidates(options.argv[0]);
  plan.parent = ::getpid();
  plan.fd_limit = static_cast<int>(std::clamp<long>(::sysconf(_SC_OPEN_MAX), 0, INT_MAX));

  auto pid = spawner().run(Spawner::Job([&plan]() -> Result<pid_t> {
    auto& registry = child_registry();
    std::lock_guard lock(registry.mutex);
    if (registry.closed) return err(kShuttingDown);
    auto started = start_child(plan);
    if (started) registry.live.insert(*started);
    return started;
  }));
  if (!pid) return std::move(pid).take_error();
  child.pid_ = *pid;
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

bool process_running(long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace mv::platform
