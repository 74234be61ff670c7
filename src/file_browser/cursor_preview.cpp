/*
 * Reads a cursor file from disk under a size limit, has decode_cursor_image turn it into PNG
 * bytes, and offers this as a command whose answer is JSON; a failure at any step is returned as
 * the command's error.
 */
#include "file_browser/cursor_preview.h"

#include "core/dispatcher.h"
#include "core/messages.h"
#include "file_browser/media_kinds.h"
#include "platform/file_io.h"

namespace mv {

namespace {

constexpr Msg kCursorNotFound{"Cursor file not found", "カーソルファイルが見つかりません"};
constexpr Msg kPreviewCantReadCursor{"Couldn't read the cursor: {}", "カーソルを読めません: {}"};
constexpr Msg kCursorTooLarge{"Cursor file is too large", "カーソルファイルが大きすぎます"};

}  // namespace

Result<std::vector<std::uint8_t>> read_cursor_png(const std::string& path) {
  // A folder or a file with another extension gets the same answer as a missing one.
  if (!is_regular_file_followed(path) || !path_extension_is(path, "cur")) {
    return err(localized(kCursorNotFound));
  }
  // The size is checked before the file is read.
  auto read = platform::read_file_limited(path, kCursorFileLimit);
  if (!read) return err(localized(kPreviewCantReadCursor, read.error()));
  // Exceeding the limit is a successful read with a flag, so it needs its own check.
  if (read->too_large) return err(localized(kCursorTooLarge));
  return decode_cursor_image(read->bytes);
}

void register_cursor_commands(CommandTable& table) {
  table.add("read_cursor_png", [](Call& call) -> Result<Answer> {
    auto png = read_cursor_png(call.args.text("path"));
    if (!png) return std::move(png).take_error();
    return json_answer(json(*png));
  });
  table.refuse_nul_paths("read_cursor_png", {{"path", kCursorNotFound}});
}

}  // namespace mv
