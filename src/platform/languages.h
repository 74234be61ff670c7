#pragma once

#include <string>
#include <vector>

namespace mv::platform {

// The user's preferred languages, most preferred first. On Linux: LANGUAGE (its entries),
// else the first of LC_ALL, LC_MESSAGES, LANG that is set; "C" and "POSIX" name no language.
std::vector<std::string> preferred_languages();

}  // namespace mv::platform
