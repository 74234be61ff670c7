#include "support/made_up_root.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace mv::test {

namespace {

constexpr int kNotMade = 125;

// Tells the test why no root could be made, and ends this process.
[[noreturn]] void not_made(int report, const std::string& step) {
  const std::string why = step + ": " + std::strerror(errno);
  (void)!::write(report, why.data(), why.size());
  ::_exit(kNotMade);
}

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// The exit code of a child that ended, with a signal told as 100 plus its number.
int code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// In the first process of the new process namespace: the tmpfs over `folder` becomes the root,
// the old root is let go, and a /proc of this namespace is mounted.
void enter_root(const std::string& folder, int report) {
  if (::mount("made-up-root", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=64m,mode=0755") != 0) {
    not_made(report, "mounting a tmpfs");
  }
  const std::string old = folder + "/old";
  if (::mkdir(old.c_str(), 0700) != 0 || ::mkdir((folder + "/proc").c_str(), 0555) != 0) {
    not_made(report, "making folders in the tmpfs");
  }
  if (::syscall(SYS_pivot_root, folder.c_str(), old.c_str()) != 0) not_made(report, "pivot_root");
  if (::chdir("/") != 0) not_made(report, "chdir");
  if (::umount2("/old", MNT_DETACH) != 0) not_made(report, "letting the old root go");
  ::rmdir("/old");
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    not_made(report, "mounting /proc");
  }
}

// The forked child: new namespaces, then their first process, which runs the body.
[[noreturn]] void run_in_namespaces(const std::string& folder, int report,
                                    const std::function<int()>& body) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const bool as_root = ::geteuid() == 0;
  if (::unshare(CLONE_NEWNS | CLONE_NEWPID | (as_root ? 0 : CLONE_NEWUSER)) != 0) {
    not_made(report, "unshare");
  }
  if (!as_root && (!write_text("/proc/self/setgroups", "deny") ||
                   !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                   !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
    not_made(report, "mapping the user");
  }
  // Nothing mounted from here on reaches the system's mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    not_made(report, "making mounts private");
  }
  const pid_t first = ::fork();
  if (first < 0) not_made(report, "fork");
  if (first == 0) {
    enter_root(folder, report);
    ::close(report);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(first, &status, 0);
  ::_exit(code_of(status));
}

}  // namespace

MadeUpRootRun in_made_up_root(const std::function<int()>& body) {
  std::string folder = (std::filesystem::temp_directory_path() / "mv-made-up-root-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return {false, "no temporary folder", 0};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::rmdir(folder.c_str());
    return {false, "no pipe", 0};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    run_in_namespaces(folder, report[1], body);
  }
  ::close(report[1]);
  std::string why;
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) why.append(buf, n);
  ::close(report[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  // Only the empty folder the tmpfs was mounted over, in namespaces now gone, is left.
  ::rmdir(folder.c_str());
  if (pid < 0) return {false, "fork failed", 0};
  if (!why.empty()) return {false, why, 0};
  return {true, {}, code_of(status)};
}

}  // namespace mv::test
