#include "tool_output.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/process.h"

namespace mv::tool {

namespace {
std::mutex g_out_mutex;
}

void print_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void finish(int code) {
  platform::end_all_children();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace mv::tool
