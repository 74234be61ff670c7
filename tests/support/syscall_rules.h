// Faults at chosen system calls for a forked child: killed outright on entering one (as a
// SIGKILL would stop it there), an error answered instead of running it (a file system that
// lacks a feature), or a handler run in its place. Rules stay until the process ends.
#pragma once

#include <cstdint>
#include <vector>

namespace mv::test {

struct SyscallRule {
  enum class Action { Kill, Fail, Trap };
  long nr = 0;
  Action action = Action::Kill;
  int error = 0;  // for Fail
  // Only calls whose argument `arg` (low 32 bits) masked with `mask` equals `value`.
  int arg = -1;
  std::uint32_t mask = 0, value = 0;
};

// Called for each trapped call with its number and first argument; its answer is the call's.
using SyscallTrap = long (*)(long nr, std::uint64_t arg0);
// Inside a trap's handler: the trapped call's argument `index` (0 to 5).
std::uint64_t trapped_arg(int index);

// Installs the rules in this process (all its threads); false where the system refuses.
bool install_syscall_rules(const std::vector<SyscallRule>& rules, SyscallTrap trap = nullptr);

// The rules of a file system without hard links, symbolic links, unnamed files or
// no-replace renames (exFAT, FAT and many FUSE mounts answer so).
std::vector<SyscallRule> exfat_like_rules();

}  // namespace mv::test
