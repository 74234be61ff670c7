// Fetching the translation engine: llama.cpp's server archive and the translation model, each
// checked against its size and SHA-256, then the archive unpacked and the chat template written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/messages.h"
#include "core/result.h"

namespace mv {

class App;
struct EngineProgressReporter;

inline constexpr const char* ENGINE_MODEL_FILE_NAME = "vuruz-3-translate-0.8b-Q4_K_M.gguf";
inline constexpr int ENGINE_DOWNLOAD_ATTEMPTS = 3;

// One file to fetch. The records are build settings; test builds may replace one whole record
// through MIRAVANE_TEST_ENGINE_RUNTIME / MIRAVANE_TEST_ENGINE_MODEL ("URL SIZE SHA256").
struct EngineDownload {
  std::string name;  // stored under this name, and shown in messages
  std::string url;
  std::string sha256;  // lower-case hex
  std::uint64_t size = 0;
  bool loopback_http = false;
  // Why the record cannot be used (a build without it); empty when it can.
  std::string unusable;
};

EngineDownload engine_runtime_download();
EngineDownload engine_model_download();

// Why a build made without the download records can't download: the import stays the way to
// the engine.
extern const Msg kNoEngineDownloadInBuild;

// What the setup page shows as the download's size, whatever this build's records hold: the
// released server archive and model together.
inline constexpr std::uint64_t ENGINE_DOWNLOAD_BYTES = 585534525;

// Both records usable, or the message that refuses a download before anything is removed or
// fetched.
Status engine_downloads_usable();

// The folder the archive unpacks into: its name without the archive extension and platform tail.
std::string runtime_folder_name(const std::string& archive_name);

// What an installation branch hands to the record writing.
struct EngineFiles {
  std::filesystem::path llama_server;
  std::filesystem::path model;
  std::filesystem::path template_path;
  std::string backend;
};

// The download branch, blocking; `data` is root/"data".
Result<EngineFiles> download_engine_files(App& app, const std::filesystem::path& root,
                                          const std::filesystem::path& data);

// One file as one step: reused when its size and digest match, else fetched in up to three
// attempts into its ".part" file and renamed into place.
Status run_engine_download(EngineProgressReporter& reporter, std::string label,
                           const EngineDownload& download, const std::filesystem::path& target);

// One attempt into the part file.
Status download_engine_file(const EngineDownload& download, const std::filesystem::path& part,
                            EngineProgressReporter& reporter);

}  // namespace mv
