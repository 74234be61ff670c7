/*
 * Starts the app with its standard output on a pipe and its errors in a file, drains the pipe,
 * waits for the exit, then searches the captured text for the result.
 */
#include "support/app_script.h"

#include <sstream>

#include "platform/process.h"

namespace mv::test {

AppScriptRun run_app_script(const TempDir& dir, const std::vector<std::string>& argv,
                            const std::string& language) {
  AppScriptRun run;
  platform::SpawnOptions options{.argv = argv,
                                 .out = platform::Stdio::Pipe,
                                 .err_file = (dir / "stderr.txt").string(),
                                 .env = {{"XDG_DATA_HOME", (dir / "data").string()},
                                         {"XDG_CACHE_HOME", (dir / "cache").string()},
                                         {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                         {"LANGUAGE", language}}};
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    run.errors = child.error();
    return run;
  }
  // Reads to the end before waiting: a child stuck writing to a full pipe would never exit.
  if (auto text = platform::read_all(child->stdout_pipe().get())) run.out = *text;
  if (auto status = child->wait(); status && status->exited) run.code = status->code;
  run.errors = read_file(dir / "stderr.txt");
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("TEST-RESULT ")) {
      // The marker is 12 characters long. A later result line replaces an earlier one, and
      // malformed JSON gives a discarded value instead of throwing.
      run.result = nlohmann::json::parse(line.substr(12), nullptr, false);
    }
  }
  return run;
}

}  // namespace mv::test
