// Path text helpers with the semantics the listings need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

// The path without its last component (trailing "/" and "." components do not count). None
// for "/", an empty path or a lone "."; the empty text for a one-component relative path.
std::optional<std::string> path_parent(std::string_view path);

// folder + "/" + name, with no second separator when the folder already ends in one.
std::string join_name(std::string_view folder, std::string_view name);

// The path without trailing "/" (a lone "/" stays).
std::string strip_trailing_slashes(std::string path);

}  // namespace mv
