#include "ffmpeg/ffmpeg_tools.h"

#include "config/identity.h"
#include "platform/folders.h"
#include "platform/program_search.h"

namespace mv {

namespace fs = std::filesystem;

std::optional<fs::path> ffmpeg_tools_folder() {
  auto base = platform::data_home();
  if (!base) return std::nullopt;
  return fs::path(*base) / config::kToolsFolderName / "ffmpeg";
}

std::optional<std::string> managed_tool_path(const std::string& name) {
  auto folder = ffmpeg_tools_folder();
  if (!folder) return std::nullopt;
  fs::path candidate = *folder / name;
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return std::nullopt;
  return candidate.string();
}

namespace {

std::string fallback_program(const std::string& name) {
  auto exe = platform::current_exe();
  if (!exe) return name;
  fs::path folder = fs::path(*exe).parent_path();
  if (folder.empty()) return name;
  std::error_code ec;
  fs::path beside = folder / name;
  if (fs::exists(beside, ec)) return beside.string();
  return name;
}

}  // namespace

std::string fallback_ffmpeg_program() {
  return fallback_program("ffmpeg");
}
std::string fallback_ffprobe_program() {
  return fallback_program("ffprobe");
}

std::string resolve_ffmpeg_program() {
  if (auto managed = managed_tool_path("ffmpeg")) return *managed;
  return fallback_ffmpeg_program();
}

std::string resolve_ffprobe_program() {
  if (auto managed = managed_tool_path("ffprobe")) return *managed;
  return fallback_ffprobe_program();
}

Result<std::string> program_file(const std::string& program) {
  return platform::find_program(program);
}

bool tool_runs(const std::string& program) {
  auto file = program_file(program);
  if (!file) return false;
  platform::SpawnOptions options;
  options.argv = {*file, "-version"};
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

bool ffmpeg_is_available() {
  return tool_runs(resolve_ffmpeg_program());
}

std::string media_path_arg(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return "file:" + (ec ? path : absolute.string());
}

Result<platform::CapturedRun> run_tool(const std::string& program,
                                       const std::vector<std::string>& args) {
  auto file = program_file(program);
  if (!file) return std::move(file).take_error();
  std::vector<std::string> argv{*file};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_captured(argv);
}

}  // namespace mv
