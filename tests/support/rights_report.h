// A stand-in program that writes down the rights it started with.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace mv::test {

// Writes into the file named by $RIGHTS its capability sets, its real-time limits and whether it
// may make itself real-time; where $TASKS names a file, writes there the process that started it
// ("app <pid>") and every thread of the system then ("/proc/<pid>/task/<tid>/stat:<its stat>").
inline std::filesystem::path write_rights_reporter(const TempDir& dir) {
  return dir.write(
      "rights.sh",
      "#!/bin/sh\n"
      "{ grep ^Cap /proc/$$/status; grep 'realtime priority' /proc/$$/limits\n"
      "  chrt -r 1 true 2>/dev/null && echo real-time || echo normal; } > \"$RIGHTS\"\n"
      "[ -z \"$TASKS\" ] && exit 0\n"
      "{ echo \"app $PPID\"; grep -H '' /proc/[0-9]*/task/*/stat; } > \"$TASKS\" "
      "2>/dev/null\n"
      "exit 0\n",
      true);
}

}  // namespace mv::test
