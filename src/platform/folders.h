// The user's standard folders on this system.
#pragma once

#include <string>

#include "core/result.h"

namespace mv::platform {

// $HOME, else the password database's entry.
Result<std::string> home_dir();
// The password database's entry alone.
Result<std::string> account_home_dir();
// ${XDG_DATA_HOME:-~/.local/share} (the design's Application Support).
Result<std::string> data_home();
// ${XDG_CACHE_HOME:-~/.cache} (the design's Caches).
Result<std::string> cache_home();
// The per-application folders named after the identifier (not created here).
Result<std::string> app_data_dir();
Result<std::string> app_cache_dir();
// Full path of the running executable.
Result<std::string> current_exe();

}  // namespace mv::platform
