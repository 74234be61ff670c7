// What this module uses of the browser's hidden-name and name-order rules.
#pragma once

#include <filesystem>
#include <string>

namespace mv::media {

bool hidden_name(const std::string& name);
bool browser_file(const std::filesystem::path& path);
// Negative, zero or positive.
int name_order(const std::string& a, const std::string& b);

}  // namespace mv::media
