// Where the local engines are installed and how their installation records are read and written.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/result.h"

namespace mv {

// What a readable engine root holds; the speech fields are empty without a speech record.
struct EngineInstallation {
  std::filesystem::path llama_server;
  std::filesystem::path model_path;
  std::filesystem::path template_path;
  std::filesystem::path speech_executable;
  std::filesystem::path speech_model;
  bool gpu = false;
};

// A root without a readable translation record.
extern const Msg kEngineNotSetUp;

// The system's own engine root beside the ffmpeg tools; none without a data folder.
std::optional<std::filesystem::path> engine_root();

// The own root, the trimmed folder the user chose, then the folders found by name.
std::vector<std::filesystem::path> engine_location_candidates(
    const std::optional<std::string>& root);

// The "orrindel*" sub-folders of `folder`, in descending byte order of their names.
std::vector<std::filesystem::path> scan_orrindel_folders(const std::filesystem::path& folder);

// The first candidate other than the own root whose records read.
std::optional<std::filesystem::path> find_orrindel_folder(const std::optional<std::string>& root);

// The file's JSON value through the shared limited and strict readers (a regular file of at
// most 64 KiB, nested at most as deep as the strict reader allows); none on any failure.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

// Writes the record indented, keys in byte order, without a final newline, through a temporary
// file in the same folder; a failure answers the system's error text.
Status write_installation_json(const std::filesystem::path& path, const nlohmann::json& value);

// A stored path mapped into `root` from its last "data" component that exists there, else the
// stored text without its "\\?\" prefixes.
std::filesystem::path resolve_installed_path(const std::filesystem::path& root,
                                             const std::string& stored);

// The records of `root`, verified down to their files.
Result<EngineInstallation> read_engine_installation(const std::filesystem::path& root);

}  // namespace mv
