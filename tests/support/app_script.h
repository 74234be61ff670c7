// Runs the app built with the test hook on one script and reads its "TEST-RESULT" line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace mv::test {

struct AppScriptRun {
  int code = -1;            // exit status, -1 when the app did not exit normally
  std::string out, errors;  // standard output and error
  nlohmann::json result;    // the reported result, null when none was printed
};

// Runs `argv` (a launcher or the app itself, ending with the test-hook arguments) with the data,
// cache and runtime folders inside `dir` and LANGUAGE set to `language`.
AppScriptRun run_app_script(const TempDir& dir, const std::vector<std::string>& argv,
                            const std::string& language);

}  // namespace mv::test
