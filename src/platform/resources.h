// The application's resource folder: "resources" beside the executable, then the installed
// share folder.
#pragma once

#include <string>
#include <vector>

namespace mv::platform {

// The resource folders in the order they are tried; the folder beside the executable is left
// out when the executable cannot be found. Test builds take MIRAVANE_TEST_RESOURCE_DIR alone
// when it is set.
std::vector<std::string> resource_folders();

// `relative` in the first resource folder where something exists under that name (links
// followed), else in the first folder.
std::string resolve_resource(const std::string& relative);

}  // namespace mv::platform
