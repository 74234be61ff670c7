// The transcription commands: start, cancel and readiness.
#pragma once

namespace mv {

class CommandTable;

void register_transcript_commands(CommandTable& table);

}  // namespace mv
