// The upscaling engine as tests install it: the stand-in program zipped with the eight model
// files and served from a loopback server, and the environment that points the app at that
// download and at a stand-in Vulkan loader with one device. A test program that includes this
// gets MIRAVANE_UPSCALE_STANDIN_PATH and MIRAVANE_VULKAN_STANDIN_PATH from the build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Zips the archive into `scratch` and serves it as "/engine.zip".
inline void serve_standin_engine(HttpFixture& server, const std::filesystem::path& scratch,
                                 const std::string& leave_out = "") {
  const auto zip = scratch / "engine.zip";
  write_zip(zip.string(), standin_engine_archive(leave_out));
  server.serve("/engine.zip", FixtureResponse::ok(read_file(zip), "application/zip"));
}

// The download from `server`, no checksum, a Vulkan loader with one device, the stand-ins'
// knobs cleared; then `more`.
inline EnvList standin_engine_env(const HttpFixture& server, const EnvList& more = {}) {
  EnvList env{{"MIRAVANE_TEST_VULKAN_LOADER", MIRAVANE_VULKAN_STANDIN_PATH},
              {"VULKAN_STANDIN_DEVICES", std::nullopt},
              {"VULKAN_STANDIN_CREATE", std::nullopt},
              {"MIRAVANE_TEST_UPSCALE_ENGINE_SHA256", std::nullopt},
              {"MIRAVANE_TEST_UPSCALE_ENGINE_URL", server.url("/engine.zip")},
              {"UPSCALE_STANDIN_MODE", std::nullopt},
              {"UPSCALE_STANDIN_DELAY_MS", std::nullopt},
              {"UPSCALE_STANDIN_RECORD", std::nullopt},
              {"UPSCALE_STANDIN_EXTRA", std::nullopt}};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

}  // namespace mv::test
