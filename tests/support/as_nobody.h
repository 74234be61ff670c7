// Runs the invoke tool as the unprivileged user "nobody", for permission-denied cases, or with a
// low open-file limit, for deep trees.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace mv::test {

// True when this process may switch to another user (CI runs as root).
inline bool can_run_as_nobody() {
  return ::geteuid() == 0;
}

// The tool's last output line ("OK ..." / "ERR ...") when run through `wrapper` (a program and
// its options that then start the tool), or a note on why it didn't run.
inline std::string invoke_wrapped(std::vector<std::string> wrapper,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> argv = std::move(wrapper);
  argv.push_back(MIRAVANE_INVOKE_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_captured(argv);
  if (!run) return "spawn failed: " + run.error();
  std::string out = run->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const auto nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

inline std::string invoke_as_nobody(const std::vector<std::string>& args) {
  return invoke_wrapped({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, args);
}

// With at most 256 open files: far fewer than a deep tree has levels.
inline std::string invoke_with_few_files(const std::vector<std::string>& args) {
  return invoke_wrapped({"prlimit", "--nofile=256:256"}, args);
}

}  // namespace mv::test
