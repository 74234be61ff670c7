// Names that aren't valid UTF-8 travel to the pages as text with U+FFFD in place of each invalid
// sequence; that text can also be the real name of another entry beside them.
#pragma once

#include <string>

namespace mv::platform {

// Whether a part of the path holding U+FFFD is also the text of a name beside it that isn't
// valid UTF-8, so the path may stand for that entry rather than the one it names. A folder that
// can't be listed counts as holding no such name.
bool path_has_lossy_twin(const std::string& path);

}  // namespace mv::platform
