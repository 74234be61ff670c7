/*
 * Gives tests scratch folders, snapshots of a file tree, forked children and two ways to run
 * commands: in this process through the dispatcher, or by starting the invoke tool. In the harness
 * each kind of call ends in invoke_request, which swaps in a resolver of its own and turns the
 * asynchronous answer into a blocking wait. Events arrive separately through the application's
 * callback and gather in a list under a mutex. Failures in the helpers that read answers or start
 * the tool are recorded with the test framework, and the test goes on with an empty result.
 */
#include "support/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "core/http_client.h"
#include "platform/process.h"

namespace mv::test {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base) {
  std::random_device rd;
  fs::create_directories(base);
  for (;;) {
    path_ = base / ("mvtest-" + std::to_string(rd()));
    std::error_code ec;
    // False when the name is already taken, so the loop ends only on a folder this call made,
    // never on another test's.
    if (fs::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form doesn't throw on a failed removal; an exception leaving a destructor would
  // end the test program.
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& name, const std::string& contents,
                        bool executable) const {
  fs::path p = path_ / name;
  fs::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the contents are on file
  // before the mode changes or the path is returned.
  std::ofstream(p, std::ios::binary) << contents;
  if (executable) ::chmod(p.c_str(), 0755);
  return p;
}

std::map<std::string, std::string> tree_snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  auto add = [&](const fs::path& p, const std::string& key) {
    const auto st = fs::symlink_status(p);
    std::string value = "other";
    if (fs::is_directory(st)) value = "dir";
    if (fs::is_symlink(st)) value = "link " + fs::read_symlink(p).string();
    if (fs::is_regular_file(st)) {
      const std::string content = read_file(p);
      // 99 bytes are kept as they are, 100 are hashed. std::hash need only agree within one run of
      // the program, so snapshots are for comparing in the same run, not for storing.
      value = content.size() < 100 ? "file " + content
                                   : fmt::format("file of {} bytes, hash {:x}", content.size(),
                                                 std::hash<std::string>{}(content));
    }
    out[key] = value;
  };
  // Asks about the entry itself, so a link whose target is gone still counts as present.
  if (!fs::exists(fs::symlink_status(root))) return out;
  add(root, ".");
  if (!fs::is_directory(fs::symlink_status(root))) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    add(e.path(), fs::relative(e.path(), root).string());
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, which
  // would otherwise run twice. Only the low 8 bits of the result survive: 256 comes back as 0.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by SIGKILL (9) gives 109, so a body should keep its own codes below 100 to be
  // told apart.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

Harness::Harness(CommandTable table)
    : app([this](const std::string& target, const std::string& event, const std::string& payload) {
        // The list is guarded because events can come from threads other than the test's.
        std::lock_guard lock(mutex_);
        events_.push_back({target, event, payload});
      }),
      table(std::move(table)) {
  // Before any task of ours can reach it from another thread.
  http::global_init();
}

Result<Answer> Harness::invoke_request(InvokeRequest request) {
  // Shared with the resolver, so that an answer arriving after the wait has given up still finds a
  // live promise.
  auto promise = std::make_shared<std::promise<Result<Answer>>>();
  auto future = promise->get_future();
  request.resolver = Resolver([promise](Result<Answer> a) { promise->set_value(std::move(a)); });
  handle_invoke(table, ctx, std::move(request));
  if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    return err("test harness: no answer within five minutes");
  }
  return future.get();
}

Result<Answer> Harness::invoke(const std::string& command, const json& args) {
  // The resolver here is a placeholder that invoke_request replaces.
  return invoke_request(InvokeRequest{.command = command, .body = args, .resolver = Resolver({})});
}

Result<Answer> Harness::invoke_bytes(const std::string& command, Bytes body,
                                     std::map<std::string, std::string> headers) {
  return invoke_request(InvokeRequest{.command = command,
                                      .body = std::move(body),
                                      .headers = std::move(headers),
                                      .resolver = Resolver({})});
}

json Harness::json_of(const Result<Answer>& answer) {
  if (!answer) {
    ADD_FAILURE() << "command failed: " << answer.error();
    return nullptr;
  }
  const auto* j = std::get_if<JsonAnswer>(&*answer);
  if (!j) {
    ADD_FAILURE() << "the answer is bytes, not JSON";
    return nullptr;
  }
  return json::parse(j->text);
}

std::vector<EventRecord> Harness::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> ToolRun::lines() const {
  std::vector<std::string> out;
  std::stringstream ss(this->out);
  // Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", ""
  // and "b".
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

ToolRun run_invoke_tool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {MIRAVANE_INVOKE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions options{.argv = argv, .out = platform::Stdio::Pipe};
  for (const auto& kv : env) {
    // Split at the first '=', so a value may hold more of them: "A=b=c" sets A to "b=c".
    auto eq = kv.find('=');
    options.env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  ToolRun run;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    ADD_FAILURE() << child.error();
    return run;
  }
  // Read to the end before waiting: a child blocked on a full pipe would never exit.
  auto out = platform::read_all(child->stdout_pipe().get());
  if (out) run.out = *out;
  auto status = child->wait();
  // Stays -1 when the tool could not be started or did not exit by itself.
  if (status && status->exited) run.exit_code = status->code;
  return run;
}

}  // namespace mv::test
