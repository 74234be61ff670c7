// Finding a program by name, and reading a pipe piece by piece.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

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

// The pipe's size in bytes as the kernel holds it; none when it can't be told.
std::optional<std::size_t> pipe_capacity(int fd);

// Waits until the pipe holds `bytes`, its writer has closed it or `limit` has passed since the
// first data came, so the next read takes one large block where it would take many small ones.
// Returns at once on any error (the read that follows reports it). Only for a pipe that holds
// well over `bytes`, or the writer would stall while this waits.
void wait_pipe_fill(int fd, std::size_t bytes, std::chrono::milliseconds limit);

// Waits up to `timeout` for `fd` to have data, its end or an error to read; false when the
// time ran out (or a signal came first).
Result<bool> wait_readable(int fd, std::chrono::milliseconds timeout);

}  // namespace mv::platform
