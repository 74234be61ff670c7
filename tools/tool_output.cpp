#include "tool_output.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/process.h"
#include "platform/replace_file.h"

namespace mv::tool {

namespace {
std::mutex g_out_mutex;
}

void print_line(std::string_view head, std::string_view rest) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(rest.data(), 1, rest.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void finish(int code) {
  platform::end_all_children();
  platform::remove_pending_replacements();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace mv::tool
