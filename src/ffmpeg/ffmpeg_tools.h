// Which ffmpeg and ffprobe are run, whether they start, and how media paths are handed to them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace mv {

// ${XDG_DATA_HOME:-~/.local/share}/com.quobrel.tarnelo/ffmpeg; none without a home folder.
std::optional<std::filesystem::path> ffmpeg_tools_folder();

// The tools folder's copy of "ffmpeg" or "ffprobe" when that path exists (any kind of entry).
std::optional<std::string> managed_tool_path(const std::string& name);

// The copy beside the running executable when it exists, else the bare name.
std::string fallback_ffmpeg_program();
std::string fallback_ffprobe_program();

// The managed copy, else the fallback.
std::string resolve_ffmpeg_program();
std::string resolve_ffprobe_program();

// The file a program text names: as it is with a "/", else found in PATH's absolute entries.
Result<std::string> program_file(const std::string& program);

// "-version" exits with status 0 (stdin and outputs on the null device). A true answer is
// remembered for the process, for the program file as it is now (path, device, inode, size,
// modification time); callers of the same file at the same moment share one check.
bool tool_runs(const std::string& program);
// A job's own run of the program: one that could not start, exited 127 or ended on a signal
// was not the program once found working, so the next caller of tool_runs checks again.
void note_tool_not_started(const std::string& program);
void note_tool_run(const std::string& program, const Result<platform::ExitStatus>& status);
void note_tool_run(const std::string& program, const Result<platform::CapturedRun>& run);
bool ffmpeg_is_available();

// A path as ffmpeg/ffprobe must read it: absolute and prefixed "file:", so a name cannot act
// as an option or a protocol.
std::string media_path_arg(const std::string& path);

// Runs a tool to completion with stdin empty and both outputs captured; an error means it
// could not be started. The outcome is noted as note_tool_run says.
Result<platform::CapturedRun> run_tool(const std::string& program,
                                       const std::vector<std::string>& args);

}  // namespace mv
