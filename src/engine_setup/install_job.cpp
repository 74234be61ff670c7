#include "engine_setup/install_job.h"

#include <nlohmann/json.hpp>

#include "engine_setup/engine_download.h"
#include "engine_setup/engine_progress.h"
#include "engine_setup/installation.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "lib/text.h"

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

Result<EngineFiles> import_engine_files(App& app, const fs::path& root,
                                        const std::optional<std::string>& from) {
  const auto found = find_orrindel_folder(from);
  if (!found) return err(localized(kNoOrrindel));
  auto read = read_engine_installation(*found);
  if (!read) return std::move(read).take_error();
  const EngineInstallation& installation = *read;

  const fs::path runtime_folder = installation.llama_server.parent_path();
  const fs::path engine = root / "data" / "engine";
  const fs::path runtime_target = engine / "runtime" / runtime_folder.filename();
  EngineFiles files{runtime_target / installation.llama_server.filename(),
                    engine / "models" / installation.model_path.filename(),
                    engine / "templates" / installation.template_path.filename(),
                    installation.gpu ? "gpu" : "cpu"};

  EngineProgressReporter reporter(app, 3);
  std::vector<ListedFile> listed;
  if (auto ok = list_files_recursive(runtime_folder, listed); !ok) {
    return std::move(ok).take_error();
  }
  std::uint64_t total = 0;
  for (const auto& file : listed) total += file.size;
  reporter.step = 1;
  reporter.label = localized(kCopyRuntime);
  emit_engine_progress(reporter, 0, total);
  std::uint64_t done = 0;
  for (const auto& file : listed) {
    const fs::path target = runtime_target / file.path.lexically_relative(runtime_folder);
    if (auto copied = copy_file_with_progress(reporter, file.path, target, done, total, file.size);
        !copied) {
      return std::move(copied).take_error();
    }
  }
  if (auto copied =
          copy_file_step(reporter, localized(kCopyModel), installation.model_path, files.model);
      !copied) {
    return std::move(copied).take_error();
  }
  if (auto copied = copy_file_step(reporter, localized(kCopyTemplate), installation.template_path,
                                   files.template_path);
      !copied) {
    return std::move(copied).take_error();
  }
  return files;
}

nlohmann::ordered_json live_engine_status(const std::optional<std::string>& root) {
  nlohmann::ordered_json status;
  const auto own = engine_root();
  const bool installed = own && fs::exists(*own) && read_engine_installation(*own).ok();
  status["installed"] = installed;
  status["orrindelFolder"] = nullptr;
  if (!installed) {
    if (auto found = find_orrindel_folder(root)) status["orrindelFolder"] = display_text(*found);
  }
  status["downloadBytes"] = ENGINE_DOWNLOAD_BYTES;
  status["running"] = INSTALL_RUNNING.load();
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
  if (source == "download") {
    if (auto usable = engine_downloads_usable(); !usable) return usable;
  }
  const fs::path engine = *own / "data" / "engine";
  std::error_code ec;
  fs::remove(engine / "installation.json", ec);
  fs::remove(*own / "data" / "nemotron" / "installation.json", ec);

  auto files = source == "download" ? download_engine_files(app, *own, *own / "data")
                                    : import_engine_files(app, *own, root);
  if (!files) return std::move(files).take_error();

  nlohmann::json record = nlohmann::json::object();
  record["version"] = 1;
  record["backend"] = files->backend;
  record["model_path"] = display_text(files->model);
  record["llama_server"] = display_text(files->llama_server);
  record["template_path"] = display_text(files->template_path);
  if (auto written = write_installation_json(engine / "installation.json", record); !written) {
    return written;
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
