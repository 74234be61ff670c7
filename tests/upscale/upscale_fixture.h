// The upscaling engine as the back-end tests get it: the stand-in served from a loopback server
// and a data folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/managed_states.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/upscale_standin.h"
#include "upscale/engine_install.h"

namespace mv::test {

struct UpscaleFixture : ::testing::Test {
  TempDir home;
  HttpFixture server;
  ScopedEnv env{standin_engine_env(server, {{"XDG_DATA_HOME", (home / "data").string()}})};
  Harness h;

  void serve_engine(const std::string& leave_out = "") {
    serve_standin_engine(server, home.path(), leave_out);
  }
  std::filesystem::path runtime() { return *upscale_runtime_folder(h.app); }
};

// Polls until `done` holds, for at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace mv::test
