// What the system reports about its processors.
#pragma once

namespace mv::platform {

// The number of online processors as sysconf reports it (-1 when the query fails).
long online_processor_count();

}  // namespace mv::platform
