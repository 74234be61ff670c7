// Bytes from the system's random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace mv::platform {

Result<std::vector<std::uint8_t>> secure_random_bytes(std::size_t count);
// `count` random bytes as lower-case hex text.
Result<std::string> secure_random_hex(std::size_t count);

}  // namespace mv::platform
