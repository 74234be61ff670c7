// The application's resource folder: "resources" beside the executable (a build), then the
// installed `<prefix>/share/miravane` next to `<prefix>/bin`.
#pragma once

#include <string>
#include <vector>

namespace mv::platform {

// The resource folders in the order they are tried; none when the executable cannot be found.
// Test builds take MIRAVANE_TEST_RESOURCE_DIR alone when it is set.
std::vector<std::string> resource_folders();

// `relative` in the first resource folder where something exists under that name (links
// followed), else in the first folder; the empty text without any folder.
std::string resolve_resource(const std::string& relative);

}  // namespace mv::platform
