/*
 * Decides which ffmpeg and ffprobe to run and remembers which of them have proved to start. A
 * program is looked for in the managed tools folder, then beside the running executable, then by
 * its bare name through the search path. tool_runs starts it with "-version" and keeps a positive
 * answer per file and file stamp, while the note functions drop that answer when a real run shows
 * the program no longer starts. run_tool ties these together for callers that want captured
 * output.
 */
#include "ffmpeg/ffmpeg_tools.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/identity.h"
#include "platform/file_access.h"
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
  // The bare name is returned without checking that it exists; program_file finds it or fails
  // later.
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

namespace {

bool version_exits_zero(const std::string& file) {
  platform::SpawnOptions options;
  options.argv = {file, "-version"};
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

// Every start of ffmpeg costs tens of milliseconds, and each thumbnail or conversion would
// otherwise pay it once more just to learn what the last one learnt.
class ReadyPrograms {
 public:
  // Two locks split the work: the outer mutex_ guards only the map and is held briefly, while
  // `checking` is held during a process run, so a slow check of one file doesn't block another.
  struct Entry {
    std::mutex checking;  // held through a check, so callers at the same moment share it
    bool ready = false;
  };

  // The entry of this version of the file; older versions of the same path are dropped.
  std::shared_ptr<Entry> entry(const std::string& file, const platform::FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[file];
    // A changed stamp, as after an update in place, starts a fresh entry with ready = false. A
    // check still running on the old entry keeps it alive through its shared_ptr and can't mark
    // the new one as ready.
    if (!slot.entry || slot.stamp != stamp) slot = {stamp, std::make_shared<Entry>()};
    return slot.entry;
  }

  void forget(const std::string& file) {
    std::lock_guard lock(mutex_);
    entries_.erase(file);
  }

 private:
  struct Slot {
    platform::FileStamp stamp;
    std::shared_ptr<Entry> entry;
  };
  std::mutex mutex_;
  std::map<std::string, Slot> entries_;
};

ReadyPrograms& ready_programs() {
  static ReadyPrograms programs;
  return programs;
}

constexpr int kNotRunnable = 127;  // what a launcher script gives when it cannot exec

}  // namespace

bool tool_runs(const std::string& program) {
  auto file = program_file(program);
  if (!file) return false;
  auto stamp = platform::file_stamp(*file);
  if (!stamp) return false;
  auto entry = ready_programs().entry(*file, *stamp);
  std::lock_guard lock(entry->checking);
  // Only success is kept. After a failed check `ready` stays false, so the next caller, even one
  // that was waiting on this lock, starts the program again.
  if (!entry->ready) entry->ready = version_exits_zero(*file);
  return entry->ready;
}

void note_tool_not_started(const std::string& program) {
  // If the file can't be found any more, nothing needs forgetting: tool_runs makes the same lookup
  // and answers false before it reaches the remembered entries.
  if (auto file = program_file(program)) ready_programs().forget(*file);
}

void note_tool_run(const std::string& program, const Result<platform::ExitStatus>& status) {
  // An ordinary failing exit, such as status 1 for a bad input file, shows that the program did
  // start, so the remembered answer stays.
  if (!status || !status->exited || status->code == kNotRunnable) note_tool_not_started(program);
}

void note_tool_run(const std::string& program, const Result<platform::CapturedRun>& run) {
  if (!run) return note_tool_not_started(program);
  note_tool_run(program, Result<platform::ExitStatus>(run->status));
}

bool ffmpeg_is_available() {
  return tool_runs(resolve_ffmpeg_program());
}

std::string media_path_arg(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  // If no absolute path can be formed, the path is passed as given, still with the prefix.
  return "file:" + (ec ? path : absolute.string());
}

Result<platform::CapturedRun> run_tool(const std::string& program,
                                       const std::vector<std::string>& args) {
  auto file = program_file(program);
  if (!file) return std::move(file).take_error();
  std::vector<std::string> argv{*file};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_captured(argv);
  // The resolved file is noted, not the name passed in, so the entry dropped is that of the file
  // that was run.
  note_tool_run(*file, run);
  return run;
}

}  // namespace mv
