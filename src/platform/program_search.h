// Finding a program by name, and reading a pipe piece by piece.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "lib/result.h"

namespace mv::platform {

// A name without "/" is looked up in PATH's absolute entries only (an empty or relative entry
// would run a program from the working folder); the first executable regular file wins. A
// name with "/" is answered as it is. Not found: the system's "No such file" text.
Result<std::string> find_program(const std::string& name);

// One read of at most `size` bytes (interrupted reads are retried); 0 at the end.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t size);

// Asks the kernel for a pipe of `bytes` (rounded up to whole pages), so a writer runs on
// while its reader waits for a processor; the pipe keeps its size when that is refused.
void enlarge_pipe(int fd, std::size_t bytes);

// Waits up to `timeout` for `fd` to have data, its end or an error to read; false when the
// time ran out (or a signal came first).
Result<bool> wait_readable(int fd, std::chrono::milliseconds timeout);

}  // namespace mv::platform
