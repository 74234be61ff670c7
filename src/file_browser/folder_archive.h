// Folder totals and ZIP extraction for the file browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/result.h"

namespace mv {

class App;
class CommandTable;

// "Couldn't create a folder: {}" around an error text.
std::string create_folder_error(const std::string& error_text);

// Adds the sizes of the regular files below `folder` to `total` (saturating, links skipped).
Status folder_total_size(const std::string& folder, std::uint64_t& total);
// The body of get_dir_total_size.
Result<std::uint64_t> dir_total_size(const std::string& path);

// The relative path an entry's stored name may be written to, or none when it would leave
// the destination (a NUL, a leading "/", or ".." below the start).
std::optional<std::string> enclosed_name(const std::string& stored_name);
// An entry's name as the archive stores it, and whether the archive marks it as UTF-8.
struct StoredZipName {
  std::string bytes;
  bool marked_utf8 = false;
};
// The entries' names as text, in order. A marked name stays as it is; the others are read in one
// code page, chosen by all their bytes: UTF-8 when every one is valid UTF-8 (as macOS and
// Linux write them), else CP932 when every one is valid CP932 and one holds Japanese (as Japanese
// Windows writes them), else CP437, the ZIP default.
std::vector<std::string> decode_zip_names(const std::vector<StoredZipName>& names);

// The extraction folder's name for an archive's file name: its trimmed stem, or "archive".
std::string extraction_folder_name(const std::string& archive_file_name);

// The messages of an extraction's own steps; a folder that can't be made is always
// create_folder_error, and a file or its content keep their texts.
struct ZipTexts {
  Msg open_archive;
  Msg read_archive;
  Msg read_entry;
  Msg open_destination;
};
// The file browser's texts.
const ZipTexts& browser_zip_texts();

// Extracts every entry into `destination`, ending at the first that fails. Entries whose names
// lead outside it are left out and added to `left_out` when it is given. The hidden temporaries a
// killed extraction left in a folder go before the next one writes there where they are noted in
// `temporary_notes` (see platform::TemporarySweep), which notes this one's too.
Status extract_zip_to(const std::string& archive, const std::string& destination,
                      const ZipTexts& texts, std::vector<std::string>* left_out = nullptr,
                      const std::optional<std::string>& temporary_notes = std::nullopt);
// The same with the file browser's texts, answering the entries left out once the rest is
// extracted.
Status extract_zip_to(const std::string& archive, const std::string& destination,
                      const std::optional<std::string>& temporary_notes = std::nullopt);
// The body of extract_zip_archive: answers the extraction folder's path.
Result<std::string> prepare_zip_extraction(
    const std::string& path, const std::optional<std::string>& temporary_notes = std::nullopt);
// Where the app notes the temporaries its extractions make (in its data folder).
std::optional<std::string> temporary_notes_folder(App& app);

void register_folder_archive_commands(CommandTable& table);

}  // namespace mv
