// Files opened from outside: launch arguments, the system's open requests and a second
// launch all end in `deliver_open_paths`; the pages collect them with two commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"
#include "platform/managed_states.h"

namespace mv {

// An existing regular file (links followed) that is a media file or ends in ".txt".
bool is_openable_path(const std::filesystem::path& path);

// Unicode white space, then double quotes, removed from both ends.
std::string clean_open_argument(std::string_view argument);

// The arguments after the program path, cleaned, that name openable files, as absolute text
// without "." or "..". A relative one is resolved against `working_dir`, the folder of the launch
// that gave it; one that can't be (no absolute folder, a missing folder before "..") is left out.
std::vector<std::string> openable_arguments(const std::vector<std::string>& argv,
                                            const std::string& working_dir);

// The local path a URL names: its host absent or "localhost" and its path absolute,
// percent-decoded (any scheme). None for every other URL.
std::optional<std::string> url_to_local_path(std::string_view url);

// The openable paths among the URLs of a system open request, as text, in order.
std::vector<std::string> open_request_paths(const std::vector<std::string>& urls);

// Unminimises and focuses window `main` when it exists.
void bring_main_window_forward(App& app);

// Replaces the pending list and announces it with `open-files`; an empty list does nothing.
void deliver_open_paths(App& app, PendingOpenPaths& pending, const std::vector<std::string>& paths);

// The pending list, leaving it empty; a broken lock answers none taken.
std::vector<std::string> take_open_paths(PendingOpenPaths& pending);

// The path waiting for one window, removed; none when there is none or the lock is broken.
std::optional<std::string> take_window_open_path(PendingWindowOpenPaths& pending,
                                                 const std::string& label);

// A second launch handed over its arguments (program path first) and working folder.
void on_second_instance(App& app, ManagedStates& states, const std::vector<std::string>& argv,
                        const std::string& working_dir);

// The system asked to open these URLs.
void handle_open_request(App& app, ManagedStates& states, const std::vector<std::string>& urls);

void register_open_paths_commands(CommandTable& table);

}  // namespace mv
