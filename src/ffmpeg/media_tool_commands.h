// The media tooling commands: ensure_ffmpeg, waveforms, key frames and trimming.
#pragma once

#include "core/dispatcher.h"

namespace mv {

void register_media_tool_commands(CommandTable& table);

}  // namespace mv
