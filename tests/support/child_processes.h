// The test process's own children, read from /proc, to prove none is left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mv::test {

// Children of this process (zombies included) whose command name is `name`.
std::vector<pid_t> child_processes_named(const std::string& name);

}  // namespace mv::test
