// The upscaling engine as the tests get it: the stand-in program zipped with the eight model
// files and served from a loopback server, a data folder of the test's own, and a loadable
// library standing in for the Vulkan loader.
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
#include "support/zip_fixture.h"
#include "upscale/engine_install.h"

namespace mv::test {

inline std::string upscale_standin_bytes() {
  return read_file(MIRAVANE_UPSCALE_STANDIN_PATH);
}

// The release archive: the stand-in under a folder, and every model file but `leave_out`.
inline std::vector<ZipEntry> standin_engine_archive(const std::string& leave_out = "") {
  std::vector<ZipEntry> entries{
      {"release/realesrgan-ncnn-vulkan", upscale_standin_bytes(), 0100755}};
  for (const char* name : UPSCALE_MODEL_FILES) {
    if (name != leave_out) entries.push_back({std::string("release/models/") + name, name});
  }
  return entries;
}

struct UpscaleFixture : ::testing::Test {
  TempDir home;
  HttpFixture server;
  ScopedEnv env{{{"XDG_DATA_HOME", (home / "data").string()},
                 {"MIRAVANE_TEST_VULKAN_LOADER", "libm.so.6"},
                 {"MIRAVANE_TEST_UPSCALE_ENGINE_SHA256", std::nullopt},
                 {"MIRAVANE_TEST_UPSCALE_ENGINE_URL", server.url("/engine.zip")},
                 {"UPSCALE_STANDIN_MODE", std::nullopt},
                 {"UPSCALE_STANDIN_RECORD", std::nullopt}}};
  Harness h;

  void serve_engine(const std::string& leave_out = "") {
    const auto zip = home / "engine.zip";
    write_zip(zip.string(), standin_engine_archive(leave_out));
    server.serve("/engine.zip", FixtureResponse::ok(read_file(zip), "application/zip"));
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
