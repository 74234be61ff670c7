/*
 * Builds the program's command table by passing one empty table through eight register functions
 * in a fixed order, so a new command group becomes reachable through this table once its register
 * call is added here.
 */
#include "lib/browser.h"
#include "lib/core_commands.h"
#include "lib/cursor_preview.h"
#include "lib/dispatcher.h"
#include "lib/media_lists.h"
#include "lib/media_tool_commands.h"
#include "lib/text_files.h"
#include "transcript/clip_recognition.h"
#include "transcript/transcript_commands.h"

namespace mv {

CommandTable build_command_table() {
  CommandTable table;
  register_core_commands(table);
  register_media_tool_commands(table);
  register_clip_commands(table);
  register_browser_commands(table);
  register_cursor_commands(table);
  register_media_list_commands(table);
  register_text_file_commands(table);
  register_transcript_commands(table);
  return table;
}

}  // namespace mv
