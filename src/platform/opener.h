#pragma once

#include <string>

#include "core/result.h"

namespace mv::platform {

// Hands a path or URL to the desktop's default application and waits for the opener to exit;
// fails with the opener's own text. Paths are made absolute so none reads as an option.
Status open_with_default_app(const std::string& target);

}  // namespace mv::platform
