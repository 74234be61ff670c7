// The save dialog's filter rule, kept free of GTK so that it can be tested on its own.
#pragma once

#include <string>
#include <vector>

namespace mv::shell {

// The name the save dialog writes for a typed path under the selected filter's extensions: a
// path whose extension (any letter case) is among them stays; any other gets the first one
// appended ("out" -> "out.png", "x.webp" -> "x.webp.png"). No extensions, or "*", keep the path.
std::string save_name_for_filter(const std::string& path,
                                 const std::vector<std::string>& extensions);

}  // namespace mv::shell
