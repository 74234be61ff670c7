/*
 * Gathers the commands of the application's modules in one table. Each register function gets the
 * same table by reference and adds its names with their handlers; as the core and open-paths
 * modules show, a handler takes a Call with arguments and managed states and answers a Result. A
 * module whose register function isn't called here adds nothing to this table.
 */
#include "app/core_commands.h"
#include "app/open_paths.h"
#include "app/player_windows.h"
#include "app/window_appearance.h"
#include "core/dispatcher.h"
#include "engine_setup/install_job.h"
#include "ffmpeg/media_tool_commands.h"
#include "file_browser/browser.h"
#include "file_browser/cursor_preview.h"
#include "file_browser/file_ops.h"
#include "file_browser/folder_archive.h"
#include "file_browser/media_lists.h"
#include "file_browser/text_files.h"
#include "integrations/litterbox.h"
#include "integrations/webhooks.h"
#include "live_translate/bridge_info.h"
#include "live_translate/engine_process.h"
#include "live_translate/live_session.h"
#include "live_translate/live_windows.h"
#include "live_translate/translate_commands.h"
#include "media_convert/convert_commands.h"
#include "platform/lossy_names.h"
#include "transcript/clip_recognition.h"
#include "transcript/transcript_commands.h"
#include "upscale/upscale_commands.h"
#include "youtube_study/english_word.h"
#include "youtube_study/study_window.h"

namespace mv {

CommandTable build_command_table() {
  CommandTable table;
  register_core_commands(table);
  register_media_tool_commands(table);
  register_convert_commands(table);
  register_clip_commands(table);
  register_browser_commands(table);
  register_cursor_commands(table);
  register_media_list_commands(table);
  register_text_file_commands(table);
  register_file_ops_commands(table);
  register_folder_archive_commands(table);
  register_upload_commands(table);
  register_webhook_commands(table);
  register_open_paths_commands(table);
  register_player_window_commands(table);
  register_window_appearance_commands(table);
  register_live_window_commands(table);
  register_engine_commands(table);
  register_live_session_commands(table);
  register_bridge_info_commands(table);
  register_translate_commands(table);
  register_engine_setup_commands(table);
  register_transcript_commands(table);
  register_english_word_commands(table);
  register_youtube_study_commands(table);
  register_upscale_commands(table);
  // Passed as a function pointer, not called here: the table receives the check once, after the
  // registrations, instead of each module passing its own.
  table.refuse_lossy_twins(&platform::path_has_lossy_twin);
  // The caller owns the result; nothing is kept here, so a second call would build a separate
  // table.
  return table;
}

}  // namespace mv
