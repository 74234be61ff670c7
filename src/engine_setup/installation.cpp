/*
 * Locates, reads and writes the records of an installed translation engine. Possible roots are
 * gathered in order of preference, and the search for an installed copy returns the first one,
 * other than the system's own root, whose records pass the full reader. That reader parses the
 * translation record and an optional speech record, maps their stored paths into the root, and
 * succeeds only when the files they name are regular files. Nothing is cached, so a repeated call
 * looks at the disk again.
 */
#include "engine_setup/installation.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/identity.h"
#include "core/messages.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/folder_listing.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "platform/user_dirs.h"

namespace mv {

namespace fs = std::filesystem;
using nlohmann::json;

// A const at namespace scope would normally be private to this source file; the extern declaration
// in the header is what lets other files link to it.
const Msg kEngineNotSetUp{"The translation model isn't set up. Press Listen to open the setup.",
                          "翻訳モデルが準備されていません。「聞く」を押すと、準備の画面が出ます。"};

namespace {

const Msg kUnreadable{"Couldn't read the translation engine setup files",
                      "翻訳エンジンの設定ファイルを読めません"};
const Msg kSetUpAgain{"Please set up the translation engine again",
                      "翻訳エンジンをもう一度準備してください"};
const Msg kFileMissing{"A required file is missing: {}", "必要なファイルが見つかりません: {}"};

// A record holds a few paths; anything far larger is not one.
constexpr std::uint64_t kRecordFileLimit = 64 * 1024;

// Any kind of entry counts here, because path mapping only needs to know that something is there;
// read_engine_installation later insists on regular files.
bool exists_at(const fs::path& path) {
  return platform::kind_following_links(path.string()) != platform::FileKind::Missing;
}

bool regular_file_at(const fs::path& path) {
  return platform::kind_following_links(path.string()) == platform::FileKind::Regular;
}

// The last component's extension: text after its last dot, none for ".name" and "..".
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  // "server.tar.gz" gives "gz" and "server." gives an empty extension, while ".exe" gives none
  // because its only dot comes first.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::optional<fs::path> engine_root() {
  auto base = platform::data_home();
  if (!base) return std::nullopt;
  return fs::path(*base) / config::kToolsFolderName / "live-translate";
}

std::vector<fs::path> scan_orrindel_folders(const fs::path& folder) {
  std::vector<fs::path> kept;
  // Runs on the main thread over folders that may hold many entries: the names come with
  // their kinds from the listing, and only a name that can be an engine folder is looked up
  // (a link followed). A folder that can't be listed gives nothing; an entry that can't be
  // read is passed over.
  auto opened = platform::OpenFolder::open(folder.string());
  if (!opened) return kept;
  auto reader = opened->reader();
  for (auto batch = reader.next(); !batch.names.empty(); batch = reader.next()) {
    for (const auto& n : batch.names) {
      const std::string_view name(n.name, n.size);
      if (name.size() < 8 || !ascii_iequals(name.substr(0, 8), "orrindel")) continue;
      // A listed folder passes at once. Only an entry whose kind the listing left unknown costs a
      // lookup, and any other kind is skipped.
      if (n.kind != platform::ListedKind::Folder &&
          (n.kind != platform::ListedKind::Unknown || !opened->info(n.name).is_folder)) {
        continue;
      }
      if (is_valid_utf8(name)) kept.push_back(folder / std::string(name));
    }
  }
  // The order is by bytes, not by number: "orrindel-v2" comes before "orrindel-v1", but
  // "orrindel-9" also comes before "orrindel-10".
  std::sort(kept.begin(), kept.end());
  std::reverse(kept.begin(), kept.end());
  return kept;
}

std::vector<fs::path> engine_location_candidates(const std::optional<std::string>& root) {
  std::vector<fs::path> candidates;
  if (auto own = engine_root()) candidates.push_back(*own);
  if (root) {
    const std::string trimmed = trim_unicode_whitespace(*root);
    // A blank choice must not become an empty path: joined with "data", it would point into the
    // current working directory.
    if (!trimmed.empty()) candidates.emplace_back(trimmed);
  }
  auto home = platform::home_dir();
  if (!home) return candidates;
  const fs::path home_path(*home);
  const auto desktop = platform::user_dir(platform::UserDir::Desktop);
  const auto downloads = platform::user_dir(platform::UserDir::Downloads);
  std::vector<fs::path> search;
  if (desktop) search.emplace_back(*desktop);
  if (downloads) search.emplace_back(*downloads);
  search.push_back(home_path);
  search.push_back(home_path / "OneDrive\\Desktop");
  search.push_back(home_path / "OneDrive\\デスクトップ");
  if (desktop) search.emplace_back(*desktop);
  std::vector<fs::path> folders;
  for (const auto& folder : search) {
    // Only neighbours are merged. If Downloads is the home folder itself, the two become one
    // entry, while the Desktop stays both first and last.
    if (!folders.empty() && folders.back() == folder) continue;
    folders.push_back(folder);
  }
  // A folder searched twice (the Desktop, first and last) is listed once.
  std::map<fs::path, std::vector<fs::path>> scanned;
  for (const auto& folder : folders) {
    auto [at, fresh] = scanned.try_emplace(folder);
    if (fresh) at->second = scan_orrindel_folders(folder);
    // Folders listed twice also add their candidates twice. For a caller that stops at the first
    // match, the earlier position decides.
    candidates.insert(candidates.end(), at->second.begin(), at->second.end());
  }
  return candidates;
}

std::optional<fs::path> find_orrindel_folder(const std::optional<std::string>& root) {
  const auto own = engine_root();
  for (const auto& candidate : engine_location_candidates(root)) {
    // The own root leads the candidate list, so it is passed over by comparison; this also skips
    // it when the user chose that same folder.
    if (own && candidate == *own) continue;
    if (read_engine_installation(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<json> read_json_file(const fs::path& path) {
  auto value = platform::read_strict_json_file(path.string(), kRecordFileLimit);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Status write_installation_json(const fs::path& path, const json& value) {
  // nlohmann's default object keeps its keys in byte order; dump(2) is the indented form.
  const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
  return platform::replace_file_contents(path.string(), text);
}

fs::path resolve_installed_path(const fs::path& root, const std::string& stored) {
  std::string_view text = stored;
  constexpr std::string_view kVerbatim = "\\\\?\\";
  while (text.substr(0, kVerbatim.size()) == kVerbatim) text.remove_prefix(kVerbatim.size());
  // Both slash kinds separate parts and empty parts vanish, so a record written with Windows
  // separators splits the same way as one with "/".
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  // Searching from the right prefers the innermost "data". With root "/r", the stored
  // "C:\data\x\data\engine\m.bin" is tried first as "/r/data/engine/m.bin", then as
  // "/r/data/x/data/engine/m.bin". The stored drive and leading folders are dropped, so a root
  // that was moved still resolves.
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (!ascii_iequals(parts[i], "data")) continue;
    fs::path mapped = root;
    for (std::size_t j = i; j < parts.size(); ++j) mapped /= parts[j];
    if (exists_at(mapped)) return mapped;
  }
  return fs::path(std::string(text));
}

Result<EngineInstallation> read_engine_installation(const fs::path& root) {
  const auto record = read_json_file(root / "data" / "engine" / "installation.json");
  if (!record) return err(localized(kEngineNotSetUp));
  // The speech record is optional: if it is absent or can't be parsed, the root is read as having
  // translation only.
  std::optional<json> speech = read_json_file(root / "data" / "nemotron" / "installation.json");
  if (speech && speech->is_object() && speech->contains("installation")) {
    // The inner value is copied out first because it lives inside the object that the next line
    // replaces.
    json inner = (*speech)["installation"];
    speech = std::move(inner);
  }

  EngineInstallation found;
  const std::string* server = string_member(*record, "llama_server");
  if (!server) return err(localized(kUnreadable));
  found.llama_server = resolve_installed_path(root, *server);
  // A server that resolves to a Windows program asks for a new setup, before the remaining fields
  // are looked at.
  if (auto ext = extension_of(found.llama_server); ext && ascii_iequals(*ext, "exe")) {
    return err(localized(kSetUpAgain));
  }
  if (speech) {
    const std::string* executable = string_member(*speech, "executable");
    const std::string* model = string_member(*speech, "model");
    // Once a speech record has parsed, it must be complete; a half-filled one fails the whole root
    // instead of being ignored.
    if (!executable || !model) return err(localized(kUnreadable));
    found.speech_executable = resolve_installed_path(root, *executable);
    found.speech_model = resolve_installed_path(root, *model);
  }
  const std::string* model = string_member(*record, "model_path");
  const std::string* chat_template = string_member(*record, "template_path");
  if (!model || !chat_template) return err(localized(kUnreadable));
  found.model_path = resolve_installed_path(root, *model);
  found.template_path = resolve_installed_path(root, *chat_template);
  const std::string* backend = string_member(*record, "backend");
  // A record without a "backend" text counts as CPU; any text other than "cpu", in any letter
  // case, counts as GPU.
  found.gpu = backend && !ascii_iequals(*backend, "cpu");

  // These pointers refer to the fields of `found`, so it must stay in place until the check below
  // is done.
  std::vector<const fs::path*> required = {&found.llama_server, &found.model_path,
                                           &found.template_path};
  if (speech) {
    required.push_back(&found.speech_executable);
    required.push_back(&found.speech_model);
  }
  for (const fs::path* path : required) {
    if (!regular_file_at(*path)) return err(localized(kFileMissing, lossy_utf8(path->string())));
  }
  return found;
}

}  // namespace mv
