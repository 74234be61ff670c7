// The file browser's changes to the file system: create, rename, move (across file systems by
// copy and delete) and delete, with the name check and path comparisons they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mv {

class CommandTable;

// Path text helpers. Joining inserts one "/" unless the folder already ends with one.
std::string join_path(std::string_view folder, std::string_view name);
// The path without its last component; none for "/" and the empty path, "" for a bare name.
std::optional<std::string> parent_of(std::string_view path);
// The last component; none for "/" and for a path ending in "." or "..".
std::optional<std::string> name_of(std::string_view path);

// The trimmed name, or why it can't name an entry.
Result<std::string> validate_entry_name(const std::string& name);
// Text key of a path: lossy UTF-8 without trailing "/" (names compare exactly on Linux).
std::string path_compare_key(std::string_view path);
// True when both name the same item: equal components, the same file by identity, or equal
// keys when either doesn't exist.
bool same_path(const std::string& a, const std::string& b);
// True when `child` lies at or below `ancestor`, by key or by canonical location.
bool path_is_within(const std::string& child, const std::string& ancestor);

// What a move of a folder did beyond moving (paths below the moved folder): links the
// destination can't hold, copied as the files they lead to; entries added to the folder or
// changed while it was copied, left where they were.
struct MoveReport {
  std::vector<std::string> links_as_files;
  std::vector<std::string> left_in_source;
};

// Renames, or across file systems copies (links as links) and then removes from the source only
// what was copied and is unchanged since; a file changed during its move is not moved. A copy
// that fails, is refused for what the destination can't hold, or a mover killed midway leaves the
// source as it was and nothing at the target. A copy is noted in `notes_folder` (see
// pending_copies.h) while it runs.
Status move_entry(const std::string& source, const std::string& target,
                  const std::optional<std::string>& notes_folder = std::nullopt,
                  MoveReport* report = nullptr);

// The commands' blocking bodies.
Result<std::string> make_browser_folder(const std::string& parent, const std::string& name);
Result<std::string> rename_browser_entry(const std::string& source, const std::string& new_name);
Result<std::string> move_browser_entry(
    const std::string& source, const std::string& dest_dir,
    const std::optional<std::string>& notes_folder = std::nullopt, MoveReport* report = nullptr);
Status delete_browser_entry(const std::string& source);

void register_file_ops_commands(CommandTable& table);

}  // namespace mv
