/*
 * Compiles the rules into one seccomp BPF program for the process and sets up the SIGSYS handler
 * that answers trapped calls. The program checks the architecture once, then runs a block per
 * rule; a block that doesn't match falls through to the next, so the first match decides and an
 * unmatched call is allowed. For a trapped call the handler stores the arguments, asks the test's
 * function and puts its answer where the call's result belongs.
 */
#include "support/syscall_rules.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace mv::test {

namespace {

SyscallTrap g_trap = nullptr;  // the child's one handler, set before the rules are installed
std::uint64_t g_args[6];       // the trapped call's arguments, while its handler runs

// Reads the registers in the kernel's x86-64 argument order. The saved RAX becomes the call's
// result on return, so an answer of -EPERM reaches libc as a failure with EPERM. SIGSYS is blocked
// meanwhile: a trap function that makes a trapped call itself gets the process killed.
void on_sigsys(int, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const long nr = info->si_syscall;
  int at = 0;
  for (const int reg : {REG_RDI, REG_RSI, REG_RDX, REG_R10, REG_R8, REG_R9}) {
    g_args[at++] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[reg]);
  }
  const auto arg0 = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RDI]);
  uc->uc_mcontext.gregs[REG_RAX] = g_trap ? g_trap(nr, arg0) : -ENOSYS;
}

std::uint32_t action_of(const SyscallRule& rule) {
  switch (rule.action) {
    case SyscallRule::Action::Kill:
      return SECCOMP_RET_KILL_PROCESS;
    case SyscallRule::Action::Fail:
      // The mask keeps the error in the low 16 bits, clear of the action bits.
      return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(rule.error) & SECCOMP_RET_DATA);
    case SyscallRule::Action::Trap:
      return SECCOMP_RET_TRAP;
  }
  return SECCOMP_RET_ALLOW;
}

sock_filter stmt(std::uint16_t code, std::uint32_t k) {
  return BPF_STMT(code, k);
}

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
  return BPF_JUMP(code, k, jt, jf);
}

}  // namespace

std::uint64_t trapped_arg(int index) {
  return g_args[index];
}

bool install_syscall_rules(const std::vector<SyscallRule>& rules, SyscallTrap trap) {
  std::vector<sock_filter> prog = {
      stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const auto& rule : rules) {
    // Loaded again for each rule, since an argument check leaves the argument in the accumulator.
    prog.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (rule.arg < 0) {
      prog.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.nr), 0, 1));
    } else {
      // A mismatch skips 4 instructions (load, mask, compare, return) to the next rule; the count
      // must follow any change to the block.
      prog.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.nr), 0, 4));
      prog.push_back(stmt(BPF_LD | BPF_W | BPF_ABS,
                          static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                                     8 * static_cast<std::size_t>(rule.arg))));
      prog.push_back(stmt(BPF_ALU | BPF_AND | BPF_K, rule.mask));
      prog.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, rule.value, 0, 1));
    }
    prog.push_back(stmt(BPF_RET | BPF_K, action_of(rule)));
  }
  prog.push_back(stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

  // A kill leaves no core file behind.
  const struct rlimit no_core { 0, 0 };
  ::setrlimit(RLIMIT_CORE, &no_core);
  g_trap = trap;
  struct sigaction sa {};
  sa.sa_sigaction = on_sigsys;
  sa.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSYS, &sa, nullptr) != 0) return false;
  // Without this the kernel refuses a filter from an unprivileged process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  // With TSYNC a thread that cannot be synchronised is reported as a positive thread id, so only 0
  // means success.
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &fprog) == 0;
}

std::vector<SyscallRule> exfat_like_rules() {
  using A = SyscallRule::Action;
  // O_TMPFILE includes the O_DIRECTORY bit, so its whole value is compared: opening a folder with
  // O_DIRECTORY alone still works.
  return {
      {SYS_link, A::Fail, EPERM},
      {SYS_linkat, A::Fail, EPERM},
      {SYS_symlink, A::Fail, ENOSYS},
      {SYS_symlinkat, A::Fail, ENOSYS},
      // A rename with a flag is refused.
      {SYS_renameat2, A::Fail, EINVAL, 4, RENAME_NOREPLACE, RENAME_NOREPLACE},
      {SYS_renameat2, A::Fail, EINVAL, 4, RENAME_EXCHANGE, RENAME_EXCHANGE},
      {SYS_openat, A::Fail, EOPNOTSUPP, 2, static_cast<std::uint32_t>(O_TMPFILE),
       static_cast<std::uint32_t>(O_TMPFILE)},
  };
}

}  // namespace mv::test
