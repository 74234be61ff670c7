// The save dialog's rules, kept free of GTK so that they can be tested on their own: where it
// opens, the filter it starts on, and the name it writes under the chosen filter.
#pragma once

#include <string>
#include <vector>

#include "core/app.h"

namespace mv::shell {

// What a save dialog shows first for the page's default path: the folder it opens in, the
// suggested name, and the filter it starts on.
struct SaveDialogStart {
  std::string folder;
  std::string name;
  int filter = 0;
};

// The default path's own folder when it names one that exists, else the user's Documents folder
// (XDG), else home; the name is the default path's last part. The filter is the first whose
// extensions hold the name's extension (any letter case), else the first.
SaveDialogStart save_dialog_start(const std::string& default_path,
                                  const std::vector<FileFilter>& filters);

// The name the dialog writes for a typed path under filter `selected`. A path whose extension
// (any letter case) is among the dialog's filters stays, so does any path under a filter of "*"
// or none; a media extension of another kind is replaced by the filter's first extension
// ("x.webp" -> "x.png"); any other path gets it appended ("out" -> "out.png").
std::string save_name_for_filter(const std::string& path, const std::vector<FileFilter>& filters,
                                 int selected);

}  // namespace mv::shell
