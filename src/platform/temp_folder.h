// The private per-user folder for temporary files handed to other programs.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace mv::platform {

// "$XDG_RUNTIME_DIR/miravane", else "miravane" in the application cache folder: created with
// missing parents, and accepted only as a real folder (not a link) owned by us with no access
// for others. Errors carry the system's text.
Result<std::string> private_temp_folder();

// Creates or truncates `name` directly inside `folder` without following a link there, and
// writes the bytes. The name must be one path component.
Status write_private_file(const std::string& folder, const std::string& name,
                          std::string_view bytes);

}  // namespace mv::platform
