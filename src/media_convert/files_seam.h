// What this module uses of the media-kind, hidden-name and name-order rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mv::media {

std::optional<std::string> file_extension(const std::filesystem::path& path);
bool video_extension(const std::string& ext);
bool image_extension(const std::string& ext);
bool hidden_name(const std::string& name);
bool browser_file(const std::filesystem::path& path);
// Negative, zero or positive.
int name_order(const std::string& a, const std::string& b);

}  // namespace mv::media
