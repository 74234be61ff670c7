// Private temporary names beside a cache file, so writers never see each other's partial files.
#pragma once

#include <filesystem>
#include <string>

namespace mv::platform {

// "<stem>.<tag><pid>-<n>.<ext>" in the same folder; unique within and across processes.
std::filesystem::path unique_temp_path(const std::filesystem::path& folder, const std::string& stem,
                                       const std::string& tag, const std::string& ext);

}  // namespace mv::platform
