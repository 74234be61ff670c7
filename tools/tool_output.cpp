#include "tool_output.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/process.h"
#include "platform/replace_file.h"

namespace mv::tool {

namespace {

std::mutex g_out_mutex;

// An empty part may have no data at all, and fwrite takes no null pointer, even for no bytes.
void write_part(std::string_view part) {
  if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stdout);
}

}  // namespace

void print_line(std::string_view head, std::string_view rest) {
  std::lock_guard lock(g_out_mutex);
  write_part(head);
  write_part(rest);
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
