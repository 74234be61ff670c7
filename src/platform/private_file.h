// Small private files (keys): written whole under a 0600 temporary name beside the target and
// published in one step, so no reader ever sees a partial file.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace mv::platform {

enum class PublishMode {
  // Publishes only when nothing has the name yet: the first writer wins.
  IfAbsent,
  // Replaces whatever file has the name.
  Replace,
};

// Writes the bytes and publishes them under `path`. Answers false when the mode is IfAbsent and
// something already has the name. The temporary file is gone afterwards in every case.
Result<bool> publish_private_file(const std::string& path, std::string_view bytes,
                                  PublishMode mode);

// The folder and every missing level, each made 0700; an existing folder is left as it is.
Status make_private_folders(const std::string& path);

// The folder (and any missing level) made 0700, tightening an existing folder that others can
// enter; a link in its place is refused.
Status make_private_folder(const std::string& path);

// True when something (even a dangling link) has the name.
bool entry_exists(const std::string& path);

}  // namespace mv::platform
