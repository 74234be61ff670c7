// Installing the upscaling engine: an engine folder beside the program, an installed one in
// the runtime folder, or the release archive downloaded, unpacked and put in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace mv {

class App;
struct ManagedStates;
struct UpscaleJobState;

inline constexpr const char* UPSCALE_ENGINE_PROGRAM = "realesrgan-ncnn-vulkan";
inline constexpr const char* UPSCALE_ENGINE_ARCHIVE = "realesrgan-linux.zip";
// An installation unpacks the archive into "<prefix><milliseconds>" beside the runtime folder
// (hidden, not where an installed engine is looked for) and moves the engine's files into place
// once whole.
inline constexpr const char* UPSCALE_INSTALL_FOLDER_PREFIX = ".realesrgan-install-";
inline constexpr std::array<const char*, 8> UPSCALE_MODEL_FILES = {
    "realesr-animevideov3-x2.param", "realesr-animevideov3-x2.bin",
    "realesr-animevideov3-x3.param", "realesr-animevideov3-x3.bin",
    "realesr-animevideov3-x4.param", "realesr-animevideov3-x4.bin",
    "realesrgan-x4plus.param",       "realesrgan-x4plus.bin",
};

// Where the release archive comes from: build settings (address, optional SHA-256); test
// builds may point it at a loopback server through MIRAVANE_TEST_UPSCALE_ENGINE_URL / _SHA256.
struct UpscaleEngineSource {
  std::string url;
  std::optional<std::string> sha256;  // lower-case hex
  bool loopback_http = false;
};
UpscaleEngineSource upscale_engine_source();

// The application data folder's "realesrgan", created when missing.
Result<std::string> upscale_runtime_folder(App& app);
// Its path under a data folder, nothing created.
std::string upscale_runtime_folder_in(const std::string& data_folder);

// The engine folder, installing the engine when needed. `cancel` (may be null) is read by the
// download; `program_folder` is the running program's folder (none: not looked at).
Result<std::string> install_upscale_engine(App& app, UpscaleJobState* cancel,
                                           const std::optional<std::string>& program_folder);
// The same with the running program's folder and the process's job state.
Result<std::string> install_upscale_engine(App& app, ManagedStates& states);

// The support check, a stale cancel flag cleared while no job runs, then the installation.
Status prepare_upscale_runtime(App& app, ManagedStates& states);

// "Model file not found: {}" naming the first of the model's two files missing in "models".
Status check_upscale_models(const std::string& engine_folder, const std::string& model,
                            std::uint32_t scale);

// Copies every model file missing in folder/"models" from anywhere below the folder, each through
// a temporary beside its name, so a copy cut short leaves no part under it.
void place_missing_models(const std::string& folder);

// The first regular file below root named `name` (ASCII case ignored), depth-first through the
// shared folder walk (links inside root followed, no folder entered twice).
std::optional<std::string> find_file_in_tree(const std::string& root, const std::string& name);

// Renames source to target, or copies it when the rename fails.
Status move_or_copy_file(const std::string& source, const std::string& target);

// The client error's text followed by its causes, each after ": ".
std::string http_error_chain_text(const std::string& error,
                                  const std::vector<std::string>& causes = {});

}  // namespace mv
