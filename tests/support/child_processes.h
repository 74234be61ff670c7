// The test process's own children, read from /proc, to prove none is left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mv::test {

// Children of this process (zombies included) whose command name is `name`.
std::vector<pid_t> child_processes_named(const std::string& name);
// The same for the children of another process.
std::vector<pid_t> processes_named(pid_t parent, const std::string& name);
// Whether `pid` names a process that has not ended (a zombie has).
bool process_running(pid_t pid);

}  // namespace mv::test
