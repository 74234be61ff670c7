/*
 * Lists processes by walking the numbered folders of /proc and matching parent and command name
 * from each stat line; the check for a running process parses the same line for one pid. A process
 * that vanishes between listing and reading counts as absent.
 */
#include "support/child_processes.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace mv::test {

namespace {

struct ProcStat {
  std::string name;
  std::string state;
  long ppid = 0;
};

// "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
std::optional<ProcStat> read_stat(const std::filesystem::path& folder) {
  std::string stat;
  try {
    std::ifstream in(folder / "stat");
    stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // The process ended while its file was read (ESRCH).
    return std::nullopt;
  }
  const auto open = stat.find('(');
  // Searching from the right keeps parentheses inside the name: "7 (a) b) S 1" gives name "a) b",
  // state "S" and parent 1.
  const auto close = stat.rfind(')');
  // A stat file that could not be opened leaves the text empty and ends here.
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat out;
  out.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  rest >> out.state >> out.ppid;
  return out;
}

}  // namespace

std::vector<pid_t> child_processes_named(const std::string& name) {
  return processes_named(::getpid(), name);
}

bool process_running(pid_t pid) {
  auto stat = read_stat("/proc/" + std::to_string(pid));
  // A zombie keeps its /proc entry until it is reaped, so a readable entry alone proves nothing.
  return stat && stat->state != "Z" && stat->state != "X";
}

std::vector<pid_t> processes_named(pid_t parent, const std::string& name) {
  // The kernel keeps the first 15 bytes of a program's name.
  const std::string comm = name.substr(0, 15);
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    // /proc also holds entries such as "self" and "meminfo"; only all-digit names are pids.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_stat(entry.path());
    if (stat && stat->ppid == parent && stat->name == comm) {
      out.push_back(static_cast<pid_t>(std::atol(pid_text.c_str())));
    }
  }
  return out;
}

}  // namespace mv::test
