// What the system reports about its processors.
#pragma once

#include <optional>
#include <string_view>

namespace mv::platform {

// The number of online processors as sysconf reports it (-1 when the query fails).
long online_processor_count();

// The processors this process may run on: its affinity set, lowered to its cgroup's CPU limit
// where one is set (rounded up to whole processors). The online count when the set can't be
// read, so -1 only when that fails too.
long usable_processor_count();

// A cgroup v2 "cpu.max" text ("max 100000" or "150000 100000") as whole processors, rounded up;
// none when it sets no limit or can't be read.
std::optional<long> cpu_max_processors(std::string_view text);

}  // namespace mv::platform
