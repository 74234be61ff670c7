// Output shared by the command-line tools: whole lines on standard output, and an exit that
// ends the tool's children first.
#pragma once

#include <string_view>

namespace mv::tool {

// Writes one line, `head` then `rest` (a large answer is not copied to be joined), and flushes
// it; safe from any thread.
void print_line(std::string_view head, std::string_view rest = {});

// Kills and reaps the children still running, flushes and leaves without tearing anything down
// under detached runtime threads.
[[noreturn]] void finish(int code);

}  // namespace mv::tool
