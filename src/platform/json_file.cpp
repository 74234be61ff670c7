/*
 * Loads a JSON file in two steps: a file over the limit is refused by size before the strict
 * parser sees any of it.
 */
#include "platform/json_file.h"

#include <fmt/format.h>

#include "core/strict_json.h"
#include "platform/file_io.h"

namespace mv::platform {

Result<nlohmann::json> read_strict_json_file(const std::string& path, std::uint64_t limit) {
  auto read = read_file_limited(path, limit);
  if (!read) return std::move(read).take_error();
  if (read->too_large) return err(fmt::format("the file is larger than {} bytes", limit));
  return read_strict_json(read->bytes);
}

}  // namespace mv::platform
