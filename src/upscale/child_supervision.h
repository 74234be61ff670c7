// How every child of an upscaling step is run: held in the job's child slot so a cancel can
// kill it, polled every 300 ms, its standard error kept in a log whose last lines explain a
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/messages.h"
#include "core/result.h"
#include "platform/process.h"

namespace mv {

struct UpscaleJobState;

inline constexpr Msg kUpscaleCanceled{"Canceled", "キャンセルされました"};

// The path made absolute against the working folder (unchanged when that fails).
std::string absolute_path(const std::string& path);
// Whether the path names a regular file, symbolic links followed.
bool is_regular_file(const std::string& path);

// The text after the last "." of a file name; none without a ".", for a name whose only "."
// is its first character, and for ".." .
std::optional<std::string_view> name_extension(std::string_view name);

// Creates the log file or empties it; the child then appends its standard error to it.
Status open_process_log(const std::string& log_path);

// The log's last five lines that are neither blank nor progress ("...%"), joined with " / ";
// none when there are none or the log can't be read.
std::optional<std::string> process_log_tail(const std::string& log_path);

// Entries of the folder whose extension is "jpg" in any letter case; 0 when it can't be listed.
std::uint64_t count_jpg_files(const std::string& folder);

// Starts the child (standard error appended to log_path), stores it in the slot and polls it
// every 300 ms, running each_cycle before every poll. Succeeds when the child ended with
// status 0 and no cancel was asked for; otherwise one message: the start failure (with the
// system's text), "Canceled", "Process not found", a lock or wait failure, or "External
// process failed: " with the log's tail or the exit status.
Status supervise_child(UpscaleJobState& state, platform::SpawnOptions command,
                       const std::string& log_path, const Msg& start_failure,
                       const std::function<void()>& each_cycle);

// supervise_child, then the step's own success action for its result.
template <class OnSuccess, class R = std::invoke_result_t<OnSuccess&>>
R run_supervised_child(UpscaleJobState& state, platform::SpawnOptions command,
                       const std::string& log_path, const Msg& start_failure,
                       const std::function<void()>& each_cycle, OnSuccess&& on_success) {
  auto ended = supervise_child(state, std::move(command), log_path, start_failure, each_cycle);
  if (!ended) return std::move(ended).take_error();
  return on_success();
}

}  // namespace mv
