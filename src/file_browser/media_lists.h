// Media lists of one folder for the image viewer and the audio playlist, and the media picker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace mv {

class CommandTable;

struct MediaFileEntry {
  std::string path, name;  // raw bytes; made valid UTF-8 when answered
};

// The files of `path` (a folder, or any path inside the folder to list) that are regular
// files (links followed) whose extension passes `kind`, in natural name order.
Result<std::vector<MediaFileEntry>> list_media_folder(const std::string& path,
                                                      bool (*kind)(std::string_view ext));

// The open dialog's filters, in the order the dialog offers them.
std::vector<FileFilter> media_file_filters();

// Shows the open dialog; none when the user cancels.
Result<std::optional<std::string>> pick_media_file_dialog(App& app,
                                                          const std::string& parent_label);

void register_media_list_commands(CommandTable& table);

}  // namespace mv
