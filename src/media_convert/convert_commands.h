#pragma once

namespace mv {

class CommandTable;

// Playable copies, video and image thumbnails, folder previews, image conversion and saving.
void register_convert_commands(CommandTable& table);

}  // namespace mv
