// Reading a JSON file the system finds on its own (an install record, a settings file).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.h"

namespace mv::platform {

// A file read through the shared limited reader (file_io) and then by the strict reader; the
// error says which step failed and why.
Result<nlohmann::json> read_strict_json_file(const std::string& path, std::uint64_t limit);

}  // namespace mv::platform
