#include "engine_setup/install_job.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"
#include "core/text.h"
#include "engine_setup/engine_download.h"
#include "engine_setup/engine_progress.h"
#include "engine_setup/installation.h"
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/fs_ops.h"
#include "platform/private_file.h"

namespace mv {

namespace fs = std::filesystem;

std::atomic<bool> INSTALL_RUNNING{false};
std::atomic<bool> INSTALL_CANCEL{false};

const Msg kInstallCancelled{"Cancelled", "中止しました"};

namespace {

const Msg kEngineSetupRunning{"The translation engine is already being set up",
                              "翻訳エンジンはすでに準備中です"};
const Msg kNoOrrindel{"Couldn't find the Orrindel folder",
                      "「Orrindel」のフォルダが見つかりません"};
const Msg kCopyRuntime{"Copying the translation runtime", "翻訳の実行環境をコピー中"};
const Msg kCopyModel{"Copying the translation model (VUrUz)", "翻訳モデル（VUrUz）をコピー中"};
const Msg kCopyTemplate{"Copying the translation template", "翻訳の設定をコピー中"};

std::string display_text(const fs::path& path) {
  return lossy_utf8(path.native());
}

// The translation engine record naming the installed files.
nlohmann::json engine_record(const EngineFiles& files) {
  nlohmann::json record = nlohmann::json::object();
  record["version"] = 1;
  record["backend"] = files.backend;
  record["model_path"] = display_text(files.model);
  record["llama_server"] = display_text(files.llama_server);
  record["template_path"] = display_text(files.template_path);
  return record;
}

// An import is copied here, inside the engine folder so that renames reach their places, and
// moved into place only once all of it is there.
constexpr const char* kImportStagingName = ".import-staging";
// Inside it, what the swap set aside, laid out as the engine folder is.
constexpr const char* kSetAsideName = ".old";

// The staging folder of one import, removed on every way out together with whatever the swap
// moved aside into it.
struct ImportStaging {
  explicit ImportStaging(fs::path folder) : path(std::move(folder)) {}
  ImportStaging(const ImportStaging&) = delete;
  ImportStaging& operator=(const ImportStaging&) = delete;
  ~ImportStaging() { (void)platform::remove_tree(path.string()); }
  fs::path path;
};

// Inside it, written before the swap starts: the entries the swap trades, in order, each with
// the identity of its new version, so that what a killed swap left can be told apart.
constexpr const char* kSwapNoteName = ".swap.json";
// The record, swapped last: once its new version is in place, the import was complete.
constexpr const char* kRecordName = "installation.json";

// One entry a swap trades, by its path below the engine folder.
struct SwapEntry {
  fs::path path;
  std::optional<platform::FileId> made;  // its new version, where the note tells
};

bool entry_at(const fs::path& path) {
  return platform::entry_exists(path.string());
}

// The entries a swap trades: the record, or one entry of "runtime", "models" or "templates".
bool is_swap_path(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(part.string());
  if (parts.size() == 1) return parts[0] == kRecordName;
  return parts.size() == 2 && parts[1] != "." && parts[1] != ".." &&
         (parts[0] == "runtime" || parts[0] == "models" || parts[0] == "templates");
}

// The entries the note names, in swap order; none without a whole note.
std::vector<SwapEntry> noted_entries(const fs::path& staging) {
  std::vector<SwapEntry> entries;
  const auto note = read_json_file(staging / kSwapNoteName);
  if (!note || !note->is_array()) return entries;
  for (const auto& item : *note) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) continue;
    SwapEntry entry{fs::path(item["path"].get<std::string>()), std::nullopt};
    if (!is_swap_path(entry.path)) continue;
    const auto dev = item.find("dev"), ino = item.find("ino");
    if (dev != item.end() && ino != item.end() && dev->is_number_unsigned() &&
        ino->is_number_unsigned()) {
      entry.made = platform::FileId{static_cast<dev_t>(dev->get<std::uint64_t>()),
                                    static_cast<ino_t>(ino->get<std::uint64_t>())};
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The entries found set aside, for a staging folder without a note (an older build's).
std::vector<SwapEntry> set_aside_entries(const fs::path& aside) {
  std::vector<SwapEntry> entries;
  const auto add = [&](const fs::path& path) {
    if (is_swap_path(path)) entries.push_back({path, std::nullopt});
  };
  std::error_code ec;
  for (fs::directory_iterator top(aside, ec), end; !ec && top != end; top.increment(ec)) {
    const fs::path name = top->path().filename();
    add(name);
    std::error_code inner_ec;
    for (fs::directory_iterator in(top->path(), inner_ec); !inner_ec && in != end;
         in.increment(inner_ec)) {
      add(name / in->path().filename());
    }
  }
  return entries;
}

bool is_new_version(const fs::path& path, const SwapEntry& entry) {
  const auto id = platform::file_identity(path.string());
  return entry.made && id && *id == *entry.made;
}

// Whether the new record is in place: traded in, or renamed in after the old one was set aside.
bool record_swapped(const fs::path& engine, const fs::path& staging,
                    const std::vector<SwapEntry>& entries) {
  for (const auto& entry : entries) {
    if (entry.path == kRecordName && is_new_version(engine / kRecordName, entry)) return true;
  }
  return entry_at(staging / kSetAsideName / kRecordName) && entry_at(engine / kRecordName) &&
         !entry_at(staging / kRecordName);
}

// Gives one entry its old version back, from the staging folder (where a trade put it) or from
// ".old" (where it was set aside); the new version goes to the staging folder, also one that had
// no old version.
void trade_back(const fs::path& engine, const fs::path& staging, const SwapEntry& entry) {
  const fs::path live = engine / entry.path;
  const fs::path staged = staging / entry.path;
  const fs::path aside = staging / kSetAsideName / entry.path;
  (void)platform::make_folders(staged.parent_path().string());
  if (entry_at(aside)) {
    if (entry_at(live) && !entry_at(staged)) {
      (void)platform::rename_path(live.string(), staged.string());
    }
    if (!entry_at(live)) (void)platform::rename_path(aside.string(), live.string());
  } else if (is_new_version(live, entry)) {
    if (entry_at(staged)) {
      (void)platform::exchange_paths(staged.string(), live.string());
    } else {
      (void)platform::rename_path(live.string(), staged.string());
    }
  }
}

// Undoes a swap killed before the new record was in place, latest entry first, so the engine
// is the old one whole again and never a mix of the two; a complete swap is kept.
void undo_killed_swap(const fs::path& engine) {
  const fs::path staging = engine / kImportStagingName;
  auto entries = noted_entries(staging);
  if (entries.empty()) entries = set_aside_entries(staging / kSetAsideName);
  if (record_swapped(engine, staging, entries)) return;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    trade_back(engine, staging, *entry);
  }
}

// What a killed import left: its swap undone, then its staging folder removed. Only with the
// engine folder held (see hold_engine_folder).
Status clean_after_killed_import(const fs::path& engine) {
  undo_killed_swap(engine);
  const fs::path staging = engine / kImportStagingName;
  if (!entry_at(staging)) return ok_status();
  return platform::remove_tree(staging.string());
}

// The engine folder held by one import, or by the cleanup after a killed one, so that neither
// ever touches what another process's import is making there; none while another holds it.
Result<std::optional<platform::UniqueFd>> hold_engine_folder(const fs::path& engine) {
  if (auto made = platform::make_folders(engine.string()); !made) {
    return std::move(made).take_error();
  }
  return platform::try_lock_folder(engine);
}

// A fresh staging folder, once what a killed import left is cleaned.
Status make_import_staging(const fs::path& staging) {
  if (auto cleaned = clean_after_killed_import(staging.parent_path()); !cleaned) return cleaned;
  return platform::make_folder(staging.string());
}

// Whether the two files hold the same first `size` bytes; false on any failure to read, and on
// a cancel request.
bool same_content(const fs::path& one, const fs::path& other, std::uint64_t size) {
  auto a = platform::open_regular_file(one.string());
  auto b = platform::open_regular_file(other.string());
  if (!a || !b) return false;
  std::vector<char> in_a(ENGINE_IO_BUFFER), in_b(ENGINE_IO_BUFFER);
  for (std::uint64_t at = 0; at < size;) {
    if (INSTALL_CANCEL.load()) return false;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(in_a.size(), size - at));
    const auto read_a = platform::read_at(a->fd.get(), in_a.data(), want, at);
    const auto read_b = platform::read_at(b->fd.get(), in_b.data(), want, at);
    if (!read_a || !read_b || *read_a != want || *read_b != want ||
        std::memcmp(in_a.data(), in_b.data(), want) != 0) {
      return false;
    }
    at += want;
  }
  return true;
}

// A file the current installation already holds with the source's bytes is linked into the
// staging folder instead of being copied again; the copy then counts it as done. The length
// alone is no sign: a rebuilt library or a requantised model often keeps it.
void reuse_installed_file(const fs::path& installed, const fs::path& staged, const fs::path& source,
                          std::uint64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(installed, ec))) return;
  if (fs::file_size(installed, ec) != size || ec) return;
  if (!same_content(installed, source, size)) return;
  fs::create_directories(staged.parent_path(), ec);
  if (!ec) fs::create_hard_link(installed, staged, ec);
}

std::uint64_t source_length(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// One entry of the staging folder, the place it goes to, and where the entry there is set
// aside where the file system can't trade the two in one step.
struct StagedEntry {
  fs::path staged;
  fs::path live;
  fs::path aside;
  bool exchanged = false;
  bool had_old = false;
  bool in_place = false;
};

// The note of a swap about to start: each entry's path below the engine folder and the identity
// of its new version.
nlohmann::json swap_note(const std::vector<StagedEntry>& entries, const fs::path& engine) {
  nlohmann::json note = nlohmann::json::array();
  for (const auto& entry : entries) {
    nlohmann::json item{{"path", entry.live.lexically_relative(engine).string()}};
    if (const auto made = platform::file_identity(entry.staged.string())) {
      item["dev"] = static_cast<std::uint64_t>(made->dev);
      item["ino"] = static_cast<std::uint64_t>(made->ino);
    }
    note.push_back(std::move(item));
  }
  return note;
}

// Puts back what the swap moved, latest first, so the old installation is whole again.
void undo_swap(std::vector<StagedEntry>& entries) {
  for (std::size_t i = entries.size(); i-- > 0;) {
    StagedEntry& entry = entries[i];
    if (entry.exchanged) {
      (void)platform::exchange_paths(entry.staged.string(), entry.live.string());
    } else {
      if (entry.in_place) (void)platform::rename_path(entry.live.string(), entry.staged.string());
      if (entry.had_old) (void)platform::rename_path(entry.aside.string(), entry.live.string());
    }
    entry.exchanged = entry.in_place = entry.had_old = false;
  }
}

// Moves one staged entry into place: traded with the live one in one step, so a kill at any
// instant leaves an entry under the live name; else the live one is set aside first.
std::optional<std::string> swap_entry(StagedEntry& entry) {
  if (auto made = platform::make_folders(entry.live.parent_path().string()); !made) {
    return made.error();
  }
  if (platform::entry_exists(entry.live.string())) {
    const int code = platform::exchange_paths(entry.staged.string(), entry.live.string());
    if (code == 0) {
      entry.exchanged = true;
      return std::nullopt;
    }
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return os_error_text(code);
    if (auto made = platform::make_folders(entry.aside.parent_path().string()); !made) {
      return made.error();
    }
    if (auto moved = platform::rename_path(entry.live.string(), entry.aside.string())) {
      return moved->text;
    }
    entry.had_old = true;
  }
  if (auto moved = platform::rename_path(entry.staged.string(), entry.live.string())) {
    return moved->text;
  }
  entry.in_place = true;
  return std::nullopt;
}

// Moves each staged entry into place in order. A failure puts everything back and answers the
// system's text.
Status swap_into_place(std::vector<StagedEntry>& entries) {
  for (StagedEntry& entry : entries) {
    if (auto failed = swap_entry(entry)) {
      undo_swap(entries);
      return err(*failed);
    }
  }
  return ok_status();
}

// Copies the runtime folder, the model and the template into the staging folder, laid out as
// the engine folder is, with the three progress steps.
Status copy_engine_into_staging(App& app, const EngineInstallation& installation,
                                const EngineFiles& files, const fs::path& engine,
                                const fs::path& staging) {
  const auto staged = [&](const fs::path& live) {
    return staging / live.lexically_relative(engine);
  };
  const fs::path runtime_folder = installation.llama_server.parent_path();
  const fs::path runtime_target = files.llama_server.parent_path();

  // Made even when nothing is listed, so the swap and the reading back say what is missing.
  if (auto made = platform::make_folders(staged(runtime_target).string()); !made) return made;
  EngineProgressReporter reporter(app, 3);
  std::vector<ListedFile> listed;
  if (auto ok = list_files_recursive(runtime_folder, listed); !ok) return ok;
  std::uint64_t total = 0;
  for (const auto& file : listed) total += file.size;
  reporter.step = 1;
  reporter.label = localized(kCopyRuntime);
  emit_engine_progress(reporter, 0, total);
  std::uint64_t done = 0;
  for (const auto& file : listed) {
    const fs::path target = runtime_target / file.path.lexically_relative(runtime_folder);
    reuse_installed_file(target, staged(target), file.path, file.size);
    if (auto copied = copy_file_with_progress(reporter, file.path, staged(target), done, total,
                                              file.size, &file);
        !copied) {
      return copied;
    }
  }
  const struct {
    const fs::path& source;
    const fs::path& target;
    const Msg& label;
  } singles[] = {{installation.model_path, files.model, kCopyModel},
                 {installation.template_path, files.template_path, kCopyTemplate}};
  for (const auto& single : singles) {
    reuse_installed_file(single.target, staged(single.target), single.source,
                         source_length(single.source));
    if (auto copied =
            copy_file_step(reporter, localized(single.label), single.source, staged(single.target));
        !copied) {
      return copied;
    }
  }
  return ok_status();
}

// The import branch. The folder is found and read before anything of the own root changes; the
// engine is copied into a staging folder and moved into place at the end, the record last, so
// a failed or cancelled import leaves the installed engine as it was and no copy behind.
Status import_live_engine(App& app, const fs::path& root, const std::optional<std::string>& from) {
  const auto found = find_orrindel_folder(from);
  if (!found) return err(localized(kNoOrrindel));
  auto read = read_engine_installation(*found);
  if (!read) return std::move(read).take_error();
  const EngineInstallation& installation = *read;

  const fs::path engine = root / "data" / "engine";
  const fs::path runtime_target =
      engine / "runtime" / installation.llama_server.parent_path().filename();
  const EngineFiles files{runtime_target / installation.llama_server.filename(),
                          engine / "models" / installation.model_path.filename(),
                          engine / "templates" / installation.template_path.filename(),
                          installation.gpu ? "gpu" : "cpu"};

  auto held = hold_engine_folder(engine);
  if (!held) return std::move(held).take_error();
  if (!*held) return err(localized(kEngineSetupRunning));
  const fs::path staging_path = engine / kImportStagingName;
  if (auto made = make_import_staging(staging_path); !made) return made;
  ImportStaging staging{staging_path};
  if (auto copied = copy_engine_into_staging(app, installation, files, engine, staging.path);
      !copied) {
    return copied;
  }
  const fs::path record = engine / "installation.json";
  const fs::path staged_record = staging.path / record.filename();
  if (auto written = write_installation_json(staged_record, engine_record(files)); !written) {
    return written;
  }

  const auto staged = [&](const fs::path& live) {
    const fs::path below = live.lexically_relative(engine);
    return StagedEntry{staging.path / below, live, staging.path / kSetAsideName / below};
  };
  std::vector<StagedEntry> entries{staged(runtime_target), staged(files.model),
                                   staged(files.template_path), staged(record)};
  if (auto noted =
          write_installation_json(staging.path / kSwapNoteName, swap_note(entries, engine));
      !noted) {
    return noted;
  }
  if (auto swapped = swap_into_place(entries); !swapped) return swapped;
  // The own root never keeps a speech engine after an installation.
  std::error_code ec;
  fs::remove(root / "data" / "nemotron" / "installation.json", ec);
  return ok_status();
}

// The download branch: the records go at once and the files are fetched in place, so that a
// download cut short is resumed by the next one.
Status download_live_engine(App& app, const fs::path& root) {
  if (auto usable = engine_downloads_usable(); !usable) return usable;
  const fs::path record = root / "data" / "engine" / "installation.json";
  std::error_code ec;
  fs::remove(record, ec);
  fs::remove(root / "data" / "nemotron" / "installation.json", ec);
  auto files = download_engine_files(app, root, root / "data");
  if (!files) return std::move(files).take_error();
  return write_installation_json(record, engine_record(*files));
}

}  // namespace

void restore_interrupted_engine_import() {
  if (INSTALL_RUNNING.load()) return;
  const auto own = engine_root();
  if (!own) return;
  const fs::path engine = *own / "data" / "engine";
  if (!platform::entry_exists((engine / kImportStagingName).string())) return;
  auto held = hold_engine_folder(engine);
  if (held && *held) (void)clean_after_killed_import(engine);
}

namespace {

// Why a folder the learner chose holds an engine record that doesn't serve ("A required file is
// missing: …"); null where it serves, or where it holds no record at all (no engine to speak of).
nlohmann::ordered_json chosen_folder_reason(const std::string& root) {
  const std::string trimmed = trim_unicode_whitespace(root);
  if (trimmed.empty()) return nullptr;
  const fs::path folder(trimmed);
  const fs::path record = folder / "data" / "engine" / "installation.json";
  if (platform::kind_following_links(record.string()) == platform::FileKind::Missing)
    return nullptr;
  auto read = read_engine_installation(folder);
  if (read) return nullptr;
  return read.error();
}

nlohmann::ordered_json live_engine_status(const std::optional<std::string>& root) {
  nlohmann::ordered_json status;
  const auto own = engine_root();
  const bool own_installed = own && fs::exists(*own) && read_engine_installation(*own).ok();
  status["installed"] = own_installed;  // the first member; settled below
  status["orrindelFolder"] = nullptr;
  std::optional<fs::path> found;
  if (!own_installed) found = find_orrindel_folder(root);
  // A folder the learner chose whose engine reads serves every window as it stands, as the
  // engine launcher takes it, without an import first; it is still offered for one.
  const bool chosen_serves = found && root && *found == fs::path(trim_unicode_whitespace(*root));
  status["installed"] = own_installed || chosen_serves;
  if (found) status["orrindelFolder"] = display_text(*found);
  status["downloadBytes"] = ENGINE_DOWNLOAD_BYTES;
  status["canDownload"] = static_cast<bool>(engine_downloads_usable());
  status["running"] = INSTALL_RUNNING.load();
  if (root) status["rootReason"] = chosen_folder_reason(*root);
  return status;
}

}  // namespace

Status install_live_engine(App& app, const std::string& source,
                           const std::optional<std::string>& root) {
  const auto own = engine_root();
  if (!own) return err("LocalAppData not found");
  // Refused before anything is removed, so a mistyped source, or a download this build can't
  // make, leaves a working installation.
  if (source != "download" && source != "import") return err("unknown source: " + source);
  if (source == "import") {
    if (auto imported = import_live_engine(app, *own, root); !imported) return imported;
  } else {
    if (auto downloaded = download_live_engine(app, *own); !downloaded) return downloaded;
  }
  auto read = read_engine_installation(*own);
  if (!read) return std::move(read).take_error();
  return ok_status();
}

void register_engine_setup_commands(CommandTable& table) {
  table.add("live_engine_status", [](Call& call) -> Result<Answer> {
    return json_answer(live_engine_status(call.args.opt_text("root")));
  });
  table.add("live_engine_install", [](Call& call) -> Result<Answer> {
    if (INSTALL_RUNNING.exchange(true)) return err(localized(kEngineSetupRunning));
    // Lowered however the call ends, so no later install is refused for good.
    struct Running {
      ~Running() { INSTALL_RUNNING.store(false); }
    } running;
    INSTALL_CANCEL.store(false);
    App& app = call.app();
    auto done = call.blocking(
        [&app, source = call.args.text("source"), root = call.args.opt_text("root")]() -> Status {
          return install_live_engine(app, source, root);
        });
    if (!done) return std::move(done).take_error();
    return null_answer();
  });
  table.add("live_engine_install_cancel", [](Call&) -> Result<Answer> {
    INSTALL_CANCEL.store(true);
    return null_answer();
  });
  // No folder can have a NUL in its name: nothing is installed there, nothing found there.
  table.refuse_nul_paths("live_engine_status", {{"root", kEngineNotSetUp}});
  table.refuse_nul_paths("live_engine_install", {{"root", kNoOrrindel}});
}

}  // namespace mv
