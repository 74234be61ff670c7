// The user's standard folders (XDG user dirs) and the folders where removable volumes appear.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mv::platform {

enum class UserDir { Desktop, Downloads, Documents, Pictures, Music, Videos };

// The folder the user's user-dirs.dirs names for `which`, else the home folder joined with the
// XDG default name ("Desktop", "Downloads", "Documents", "Pictures", "Music", "Videos"). None when
// the home folder is unknown, or when the entry names the home folder itself (the user turned
// that folder off).
std::optional<std::string> user_dir(UserDir which);

// The login name: USER when it is a plain name, else the account database's entry.
std::optional<std::string> user_name();

// Folders whose sub-folders are the user's mounted volumes, in the order to list them.
std::vector<std::string> volume_roots();

}  // namespace mv::platform
