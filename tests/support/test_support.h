// Helpers shared by the tests: temp folders, running commands through the dispatcher, and the
// invoke tool.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "core/dispatcher.h"
#include "platform/managed_states.h"

namespace mv::test {

// Built with the address or thread checker, whose runtime reserves terabytes of address space
// and keeps memory of its own beside the program's: limits on a process's data and measures of
// its memory don't hold there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderChecker = true;
#else
inline constexpr bool kUnderChecker = false;
#endif

// Polls until `done` holds, for at most `limit`.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  // A fresh folder inside `base` instead of the system's temporary folder.
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (creating folders) and answers its path.
  std::filesystem::path write(const std::string& name, const std::string& contents,
                              bool executable = false) const;

 private:
  std::filesystem::path path_;
};

// A whole file's bytes (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// The entry at `root` (as ".") and every entry below it by its relative path, links not
// followed: its kind and its content (a long one by size and hash) or link text; empty when
// nothing is there. What a test compares to show that nothing on disk changed.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);

// Runs `body` in a forked copy of this process and answers its exit code (100 plus the signal
// when one ended it).
int in_child(const std::function<int()>& body);

struct EventRecord {
  std::string target, event, payload;
};

// Runs commands through the real dispatcher and runtime with a headless application.
class Harness {
 public:
  explicit Harness(CommandTable table = build_command_table());

  // Sends one request and waits for its answer (raw: the body as bytes).
  Result<Answer> invoke(const std::string& command, const json& args = json::object());
  Result<Answer> invoke_bytes(const std::string& command, Bytes body,
                              std::map<std::string, std::string> headers = {});
  Result<Answer> invoke_request(InvokeRequest request_without_resolver);
  // The answer's JSON, or a failure naming the error.
  static json json_of(const Result<Answer>& answer);

  std::vector<EventRecord> events() const;

  HeadlessApp app;
  ManagedStates states;
  Runtime runtime;
  CommandTable table;
  CommandContext ctx{app, states, runtime};

 private:
  mutable std::mutex mutex_;
  std::vector<EventRecord> events_;
};

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::vector<std::string> lines() const;
};

// Runs build/miravane-invoke with extra environment entries ("K=V").
ToolRun run_invoke_tool(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {});

}  // namespace mv::test
