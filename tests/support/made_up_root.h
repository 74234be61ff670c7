// A file system of a test's own to hand to commands that must never reach a real system folder,
// even when the command or the test is broken: a forked child in private mount and process
// namespaces (and a user namespace where the tests don't run as root) whose root is a fresh tmpfs,
// the real root let go, and a /proc that shows only the child.
#pragma once

#include <functional>
#include <string>

namespace mv::test {

struct MadeUpRootRun {
  bool made = false;  // false: no such root could be made here (`why` says why)
  std::string why;
  int code = 0;  // the body's exit code, or 100 plus the signal that ended it
};

// Runs `body` inside a made-up root (an empty tmpfs but for /proc); what it removes or moves,
// "/" included, is the tmpfs's.
MadeUpRootRun in_made_up_root(const std::function<int()>& body);

}  // namespace mv::test
