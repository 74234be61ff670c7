// Finding a program by name, and reading a pipe piece by piece.
#pragma once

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

}  // namespace mv::platform
