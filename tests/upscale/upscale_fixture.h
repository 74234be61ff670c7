// The upscaling engine as the back-end tests get it: the stand-in served from a loopback server
// and a data folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc.h"
#include "platform/managed_states.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/upscale_standin.h"
#include "upscale/engine_install.h"

namespace mv::test {

// The engine's process name as the kernel keeps it (15 characters).
inline constexpr const char* kEngineName = "realesrgan-ncnn";

// A command's error text; empty when it succeeded.
inline std::string error_of(const Result<Answer>& answer) {
  return answer ? "" : answer.error();
}

struct UpscaleFixture : ::testing::Test {
  TempDir home;
  HttpFixture server;
  ScopedEnv env{standin_engine_env(server, {{"XDG_DATA_HOME", (home / "data").string()}})};
  Harness h;

  void serve_engine(const std::string& leave_out = "") {
    serve_standin_engine(server, home.path(), leave_out);
  }
  std::filesystem::path runtime() { return *upscale_runtime_folder(h.app); }

  // The final `event` of the job started after `from` events, once `running` is cleared.
  nlohmann::json final_event(const std::string& event, std::size_t from = 0) {
    nlohmann::json last;
    EXPECT_TRUE(eventually([&] {
      const auto events = h.events();
      for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].event != event) continue;
        auto p = nlohmann::json::parse(events[i].payload);
        if (p["done"] == true) {
          last = p;
          return true;
        }
      }
      return false;
    }));
    EXPECT_TRUE(eventually([&] { return !h.states.upscale.running.load(); }));
    return last;
  }
};

}  // namespace mv::test
