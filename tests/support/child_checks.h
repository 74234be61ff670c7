// Checks made in a forked child, where a test's assertions can't reach: each failure is printed
// there and counted, and the count is the child's exit code.
#pragma once

#include <cstdio>
#include <string>

namespace mv::test {

struct ChildChecks {
  int failures = 0;
  void expect(bool held, const std::string& what) {
    if (held) return;
    ++failures;
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
  }
  void expect_eq(const std::string& got, const std::string& want, const std::string& what) {
    expect(got == want, what + ": got [" + got + "], want [" + want + "]");
  }
};

}  // namespace mv::test
