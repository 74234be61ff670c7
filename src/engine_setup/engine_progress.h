// Progress of an engine installation and the file copies both ways of installing share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace mv {

class App;

inline constexpr auto ENGINE_PROGRESS_INTERVAL = std::chrono::milliseconds(200);
inline constexpr std::size_t ENGINE_IO_BUFFER = 1048576;
inline constexpr const char* kEngineProgressEvent = "live-engine://progress";

// One per installation run; every step bumps `step` and replaces `label` before its first event.
struct EngineProgressReporter {
  EngineProgressReporter(App& app, std::uint32_t steps)
      : last_emit(std::chrono::steady_clock::now()), app(app), steps(steps) {}
  std::string label;
  std::chrono::steady_clock::time_point last_emit;
  App& app;
  std::uint32_t step = 0;
  std::uint32_t steps;
};

// {"step","steps","label","done","total"}, in that order.
std::string engine_progress_payload(const EngineProgressReporter& reporter, std::uint64_t done,
                                    std::uint64_t total);

// Always emits, to every window.
void emit_engine_progress(EngineProgressReporter& reporter, std::uint64_t done,
                          std::uint64_t total);

// Emits when done reached total or the interval has passed since the last event.
void emit_engine_progress_throttled(EngineProgressReporter& reporter, std::uint64_t done,
                                    std::uint64_t total);

// A file found below a folder, with its length when it was listed.
struct ListedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  // The file listed (a followed link's target), which a copy checks it opened.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
};

// Appends every regular file below `folder`, depth first in the file system's order, through
// the shared folder walk: links to files and folders inside `folder` are followed, each folder
// is entered once, anything else (links out of it, pipes, devices, broken links, entries that
// can't be read) is passed over. A cancel request ends the listing with "Cancelled".
Status list_files_recursive(const std::filesystem::path& folder, std::vector<ListedFile>& files);

// The path with ".part" appended to its last component.
std::filesystem::path partial_path(const std::filesystem::path& path);

// "Couldn't write the file (the disk may be full): {}" around a system error text.
std::string disk_write_error(const std::string& system_error);

// The system error text of an error code.
std::string engine_error_text(const std::error_code& ec);

// Copies through the ".part" file, skipping a destination that already has the source's length;
// `done` is shared by every copy of one step. The source must be a regular file and is opened
// without waiting; at most its length (the listed one when given) is copied. A listed file is
// copied only when the file opened is the one listed (not one swapped in since, such as a link
// out of the folder). Stops within one buffer of a cancel request. The ".part" file never
// outlives a failed copy.
Status copy_file_with_progress(EngineProgressReporter& reporter,
                               const std::filesystem::path& source,
                               const std::filesystem::path& destination, std::uint64_t& done,
                               std::uint64_t total,
                               std::optional<std::uint64_t> listed_size = std::nullopt,
                               const ListedFile* listed = nullptr);

// One file as a step of its own.
Status copy_file_step(EngineProgressReporter& reporter, std::string label,
                      const std::filesystem::path& source,
                      const std::filesystem::path& destination);

}  // namespace mv
