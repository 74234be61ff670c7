// Output shared by the command-line tools: whole lines on standard output, and an exit that
// ends the tool's children first.
#pragma once

#include <string>

namespace mv::tool {

// Writes one line and flushes it; safe from any thread.
void print_line(const std::string& line);

// Kills and reaps the children still running, flushes and leaves without tearing anything down
// under detached runtime threads.
[[noreturn]] void finish(int code);

}  // namespace mv::tool
