/*
 * Provides the folder that holds the upscaling engine, a program and its model files, and installs
 * it when it isn't there yet. An engine beside the application is taken first, then a complete one
 * in the runtime folder under the app's data; otherwise install_locked downloads the archive,
 * checks it, unpacks it in a folder of its own and moves the files over. The steps share the
 * archive path and the runtime folder, so they run under g_install_lock. The cancel flag is looked
 * at during the download, not while unpacking.
 */
#include "upscale/engine_install.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "core/app.h"
#include "core/http_client.h"
#include "core/messages.h"
#include "file_browser/folder_archive.h"
#include "platform/download_file.h"
#include "platform/folder_walk.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/managed_states.h"
#include "platform/replace_file.h"
#include "upscale/image_upscale_job.h"
#include "upscale/job_folders.h"
#include "upscale/upscale_commands.h"

#ifndef MIRAVANE_UPSCALE_ENGINE_URL
#define MIRAVANE_UPSCALE_ENGINE_URL ""
#endif
#ifndef MIRAVANE_UPSCALE_ENGINE_SHA256
#define MIRAVANE_UPSCALE_ENGINE_SHA256 ""
#endif

namespace mv {

namespace fs = std::filesystem;

namespace {

constexpr Msg kAppDataFolder{"Couldn't get the app data folder: {}",
                             "アプリデータフォルダを取得できません: {}"};
constexpr Msg kRuntimeFolder{"Couldn't create the runtime folder: {}",
                             "ランタイムフォルダを作成できません: {}"};
constexpr Msg kDownloading{"Downloading the upscaling engine…",
                           "高画質化エンジンをダウンロードしています…"};
constexpr Msg kDownloadingLabel{"Downloading {}…", "{}をダウンロード中…"};
constexpr Msg kLabel{"engine", "エンジン"};
constexpr Msg kDownloadFolder{"Couldn't create the download folder: {}",
                              "ダウンロード先を作成できません: {}"};
constexpr Msg kHttpClient{"Couldn't create the HTTP client: {}",
                          "HTTP クライアントを作成できません: {}"};
constexpr Msg kDownloadFailed{"Download failed: {}", "ダウンロードに失敗しました: {}"};
constexpr Msg kCreateFile{"Couldn't create the file: {}", "ファイルを作成できません: {}"};
constexpr Msg kCanceled{"Canceled", "キャンセルされました"};
constexpr Msg kPartway{"Download failed partway: {}", "ダウンロード中に失敗しました: {}"};
constexpr Msg kWriteFile{"Couldn't write the file: {}", "書き込みに失敗しました: {}"};
constexpr Msg kCorrupted{"The downloaded file is corrupted",
                         "ダウンロードしたファイルが壊れています"};
constexpr Msg kTooLarge{"the file is larger than {} MiB", "ファイルが {} MiB を超えています"};
constexpr Msg kInstallExecutable{"Couldn't install the executable: {}",
                                 "実行ファイルの配置に失敗しました: {}"};
constexpr Msg kNoEngine{"Couldn't extract the upscaling engine",
                        "高画質化エンジンの展開に失敗しました"};
constexpr Msg kModelMissing{"Model file not found: {}", "モデルファイルが見つかりません: {}"};

const ZipTexts kEngineZipTexts{
    {"Couldn't open the zip file: {}", "zip を開けません: {}"},
    {"Couldn't read the zip file: {}", "zip を読めません: {}"},
    {"Couldn't read a zip entry: {}", "zip エントリを読めません: {}"},
    {"Couldn't open the zip file: {}", "zip を開けません: {}"},
};

// Used twice: shifted left by 20 it is the download's limit in bytes (256 becomes 268,435,456),
// and as it stands it fills the number in kTooLarge.
constexpr std::uint64_t kMaxArchiveMiB = 256;
constexpr const char* kUserAgent = "Miravane/0.1";

// One installation at a time in the process: they share the archive path.
std::mutex g_install_lock;

bool is_regular(const fs::path& path) {
  return platform::kind_following_links(path.string()) == platform::FileKind::Regular;
}

std::string ec_text(const std::error_code& ec) {
  return os_error_text(ec.value());
}

// One missing model makes the answer false, and install_locked then fetches the whole archive
// again.
bool all_models_present(const fs::path& folder) {
  return std::all_of(UPSCALE_MODEL_FILES.begin(), UPSCALE_MODEL_FILES.end(),
                     [&](const char* name) { return is_regular(folder / "models" / name); });
}

// The result of sending the event is dropped on purpose: progress that can't be shown must not
// stop an installation.
void emit_download(App& app, const std::string& message, double percent) {
  (void)emit_upscale_progress(app, UPSCALE_PROGRESS_EVENT,
                              UpscaleProgressPayload{"download", message, percent, false, {}});
}

// A null state means the caller offers no way to cancel, so the download then runs to its end.
bool canceled(UpscaleJobState* state) {
  return state && state->cancel_requested.load();
}

Status download_engine_archive(App& app, UpscaleJobState* cancel, const fs::path& archive) {
  emit_download(app, localized(kDownloading), 0);
  const std::string label = localized(kLabel);
  std::error_code ec;
  fs::create_directories(archive.parent_path(), ec);
  if (ec) return err(localized(kDownloadFolder, ec_text(ec)));

  const UpscaleEngineSource source = upscale_engine_source();
  http::Request request;
  request.url = source.url;
  request.user_agent = kUserAgent;
  request.connect_timeout_ms = 30000;
  request.read_timeout_ms = 60000;
  // True only for an address taken from the test environment variable; see upscale_engine_source.
  request.allow_loopback_http = source.loopback_http;

  // Written beside its final name and renamed only once length and digest are checked.
  const fs::path partial = fs::path(archive.string() + ".partial");
  std::optional<std::uint64_t> expected;
  DownloadHooks hooks;
  hooks.on_start = [&](std::optional<std::uint64_t> length) { expected = length; };
  // Serves as both hooks, so a cancel is noticed between pieces and also while the server sends
  // nothing.
  auto keep_going = [cancel]() -> Status {
    if (canceled(cancel)) return err("canceled");
    return ok_status();
  };
  hooks.before_piece = keep_going;
  hooks.while_waiting = keep_going;
  hooks.on_received = [&](std::uint64_t received) {
    // Without a known length the bar stays at 5. With one, 50 MiB of 200 MiB gives 25, and the
    // last piece gives 100, which is cut to 99 because checking and unpacking are still to come.
    double percent = 5;
    if (expected && *expected > 0) {
      percent = static_cast<double>(received) / static_cast<double>(*expected) * 100.0;
    }
    emit_download(app, localized(kDownloadingLabel, label), std::min(percent, 99.0));
  };
  DownloadCheck check;
  check.sha256 = source.sha256;
  check.max_size = kMaxArchiveMiB << 20;
  const DownloadOutcome outcome = platform::download_checked(request, partial, check, hooks);
  if (outcome.ok()) {
    // Both names lie in the same folder, so this rename needs no copy, and an archive left there
    // earlier is replaced.
    fs::rename(partial, archive, ec);
    if (ec) return err(localized(kWriteFile, ec_text(ec)));
    return ok_status();
  }
  // From here on outcome.failure is read without a test, which relies on a download that isn't ok
  // carrying one. The results of the removals below are ignored, so the message returned is about
  // the download and not about the cleanup.
  const DownloadFailure& failure = *outcome.failure;
  switch (failure.kind) {
    // keep_going is the one hook given here that can refuse, so a refusal is reported as a cancel
    // and its own "canceled" text is not shown.
    case DownloadFailureKind::Refused:
      fs::remove(partial, ec);
      return err(localized(kCanceled));
    case DownloadFailureKind::Client:
      return err(localized(kHttpClient, http_error_chain_text(failure.message)));
    case DownloadFailureKind::Status:
    case DownloadFailureKind::Request:
      return err(localized(kDownloadFailed, http_error_chain_text(failure.message)));
    case DownloadFailureKind::Create:
      return err(localized(kCreateFile, failure.message));
    case DownloadFailureKind::Write:
      return err(localized(kWriteFile, failure.message));
    case DownloadFailureKind::Partway:
      return err(localized(kPartway, http_error_chain_text(failure.message)));
    case DownloadFailureKind::Short:
      return err(
          localized(kPartway, failure.message.empty() ? "the body ended early" : failure.message));
    case DownloadFailureKind::Length:
      fs::remove(partial, ec);
      return err(localized(kDownloadFailed, localized(kTooLarge, kMaxArchiveMiB)));
    case DownloadFailureKind::Digest:
      fs::remove(partial, ec);
      return err(localized(kDownloadFailed, localized(kCorrupted)));
  }
  return err(localized(kDownloadFailed, failure.message));
}

// The unpacked executable moved (or copied) to the top of the folder it was unpacked in, with
// its execute bits: archives carry no modes that are kept.
Status place_engine_program(const fs::path& folder) {
  const fs::path target = folder / UPSCALE_ENGINE_PROGRAM;
  auto found = find_file_in_tree(folder.string(), UPSCALE_ENGINE_PROGRAM);
  // Finding nothing is no error at this point: unpack_engine looks for the program afterwards and
  // answers kNoEngine.
  if (!found) return ok_status();
  // The search ignores letter case, so a program already at the top but spelled in other letter
  // case is renamed here to the exact name that later checks ask for.
  if (fs::path(*found).lexically_normal() != target.lexically_normal()) {
    auto moved = move_or_copy_file(*found, target.string());
    if (!moved) return moved;
  }
  std::error_code ec;
  if (is_regular(target))
    fs::permissions(target, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  return ok_status();
}

// Copies `source` over `target` through a temporary beside it.
Status copy_into_place(const fs::path& source, const fs::path& target) {
  // Nothing appears under the target's name until commit, which is reached only after a whole
  // copy, so a copy that fails halfway leaves an existing target as it was.
  auto temp = platform::ReplacementFile::create(target.string());
  if (!temp) return std::move(temp).take_error();
  std::error_code ec;
  fs::copy_file(source, temp->temp_path(), fs::copy_options::overwrite_existing, ec);
  if (ec) return err(ec_text(ec));
  return temp->commit();
}

// Renames `source` over `target`, or copies it there where the two lie on different disks.
Status put_in_place(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::rename(source, target, ec);
  // A rename can't cross file systems and reports EXDEV there. Other errors are returned as they
  // are, since copying is meant for this case alone. After a copy the source stays behind, to go
  // with the folder it was unpacked in.
  if (ec.value() == EXDEV) return copy_into_place(source, target);
  if (ec) return err(ec_text(ec));
  return ok_status();
}

// The whole engine unpacked beside the runtime folder goes over the installed one's files: the
// models first, the program last, since the program with every model counts as installed. Job
// folders in the runtime folder are left as they are.
Status move_engine_into_place(const fs::path& unpacked, const fs::path& runtime) {
  (void)platform::make_folders((runtime / "models").string());
  for (const char* name : UPSCALE_MODEL_FILES) {
    // A model that can't be placed is reported by the job's model check.
    if (is_regular(unpacked / "models" / name)) {
      (void)put_in_place(unpacked / "models" / name, runtime / "models" / name);
    }
  }
  // Where no program was installed before, a stop among the models leaves none in the runtime
  // folder, so install_locked sees the engine as missing and starts over next time.
  auto placed = put_in_place(unpacked / UPSCALE_ENGINE_PROGRAM, runtime / UPSCALE_ENGINE_PROGRAM);
  if (!placed) return err(localized(kInstallExecutable, placed.error()));
  std::error_code ec;
  // place_engine_program gave the unpacked file these bits already; setting them again makes the
  // mode independent of whether put_in_place renamed or copied.
  fs::permissions(runtime / UPSCALE_ENGINE_PROGRAM, static_cast<fs::perms>(0755),
                  fs::perm_options::replace, ec);
  return ok_status();
}

// The installation's own folder beside the runtime folder, removed on every way out; one a
// stopped installation left is removed before (see job_folders.h).
class InstallFolder {
 public:
  static Result<InstallFolder> make(const fs::path& runtime) {
    // The parent of the runtime folder, so the unpacked files normally sit on the same disk and
    // can be renamed into place, while searches of the runtime folder don't run into them.
    const std::string data = runtime.parent_path().string();
    remove_unowned_folders(data, is_install_folder_name);
    // Claimed before it is created, so that another process clearing unowned folders doesn't find
    // this one without an owner.
    auto claimed = JobFolder::claim(data, UPSCALE_INSTALL_FOLDER_PREFIX + millis_job_id());
    if (!claimed) return err(create_folder_error(claimed.error()));
    InstallFolder folder(std::move(*claimed));
    if (auto made = platform::make_folder(folder.path().string()); !made) {
      return err(create_folder_error(made.error()));
    }
    return folder;
  }
  InstallFolder(InstallFolder&&) = default;
  ~InstallFolder() {
    if (folder_) folder_->remove();
  }
  fs::path path() const { return folder_->path(); }

 private:
  explicit InstallFolder(JobFolder folder) : folder_(std::move(folder)) {}
  std::optional<JobFolder> folder_;
};

// Unpacks the downloaded archive beside the runtime folder, finds the program and the models in
// it and moves them into place once they are all there: a stopped installation leaves no engine
// that counts as installed.
Status unpack_engine(const fs::path& archive, const fs::path& runtime) {
  auto folder = InstallFolder::make(runtime);
  if (!folder) return std::move(folder).take_error();
  const fs::path unpacked = folder->path();
  auto extracted = extract_zip_to(archive.string(), unpacked.string(), kEngineZipTexts);
  // Every installation downloads the archive again: one that failed to unpack would only hold
  // the room the next one needs.
  std::error_code ec;
  fs::remove(archive, ec);
  if (!extracted) return extracted;
  // The order matters: the program is brought to the top and the models are gathered in "models",
  // because move_engine_into_place looks in those two places and nowhere deeper.
  if (auto placed = place_engine_program(unpacked); !placed) return placed;
  place_missing_models(unpacked.string());
  // Only a missing program stops the installation here. Missing models let it go on, and
  // check_upscale_models names them later.
  if (!is_regular(unpacked / UPSCALE_ENGINE_PROGRAM)) return err(localized(kNoEngine));
  return move_engine_into_place(unpacked, runtime);
}

// The caller must hold g_install_lock. Answers the runtime folder, whether the engine was already
// there or has just been installed.
Result<std::string> install_locked(App& app, UpscaleJobState* cancel) {
  auto runtime_text = upscale_runtime_folder(app);
  if (!runtime_text) return runtime_text;
  const fs::path runtime = *runtime_text;
  const fs::path program = runtime / UPSCALE_ENGINE_PROGRAM;
  // An engine whose models lie elsewhere under the runtime folder is repaired by copying them into
  // "models", without a download. If one is still missing after that, everything is fetched again.
  if (is_regular(program)) {
    place_missing_models(runtime.string());
    if (all_models_present(runtime)) return runtime.string();
  }

  const fs::path archive = runtime / UPSCALE_ENGINE_ARCHIVE;
  if (auto downloaded = download_engine_archive(app, cancel, archive); !downloaded) {
    return std::move(downloaded).take_error();
  }
  if (auto unpacked = unpack_engine(archive, runtime); !unpacked) {
    return std::move(unpacked).take_error();
  }
  return runtime.string();
}

}  // namespace

UpscaleEngineSource upscale_engine_source() {
  UpscaleEngineSource source{MIRAVANE_UPSCALE_ENGINE_URL, std::nullopt, false};
  // The digest stays none unless there is text to use, so an empty string is never handed on as a
  // digest to compare with.
  if (std::string(MIRAVANE_UPSCALE_ENGINE_SHA256).size() > 0) {
    source.sha256 = MIRAVANE_UPSCALE_ENGINE_SHA256;
  }
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* url = std::getenv("MIRAVANE_TEST_UPSCALE_ENGINE_URL"); url && *url) {
    source.url = url;
    source.loopback_http = true;
    // The built-in digest belongs to the built-in archive, so it goes when the address is
    // replaced. The digest variable has to be read after this, or the reset would wipe it too.
    source.sha256.reset();
  }
  if (const char* sha = std::getenv("MIRAVANE_TEST_UPSCALE_ENGINE_SHA256"); sha && *sha) {
    source.sha256 = sha;
  }
#endif
  // Brings both sources of the digest to one spelling, so that "AB12" and "ab12" mean the same.
  if (source.sha256) source.sha256 = lower_hex(*source.sha256);
  return source;
}

std::string upscale_runtime_folder_in(const std::string& data_folder) {
  // install_upscale_engine looks for a folder of the same name beside the application, so the two
  // literals have to change together.
  return (fs::path(data_folder) / "realesrgan").string();
}

// Creates the folder as well as naming it, so a successful answer is a folder that exists.
Result<std::string> upscale_runtime_folder(App& app) {
  auto data = app.app_data_dir();
  if (!data) return err(localized(kAppDataFolder, data.error()));
  const std::string folder = upscale_runtime_folder_in(*data);
  auto made = platform::make_folders(folder);
  if (!made) return err(localized(kRuntimeFolder, made.error()));
  return folder;
}

Result<std::string> install_upscale_engine(App& app, UpscaleJobState* cancel,
                                           const std::optional<std::string>& program_folder) {
  // An engine delivered beside the application is used where it is, with no lock taken and nothing
  // written. Only its program is looked for here; its models are left to check_upscale_models.
  if (program_folder) {
    const fs::path beside = fs::path(*program_folder) / "realesrgan";
    if (is_regular(beside / UPSCALE_ENGINE_PROGRAM)) return beside.string();
  }
  // A second caller waits here while the first installs, then finds the finished engine in
  // install_locked and returns without downloading.
  std::lock_guard lock(g_install_lock);
  return install_locked(app, cancel);
}

Result<std::string> install_upscale_engine(App& app, ManagedStates& states) {
  // Stays none when the application's own path can't be found, and the search then begins at the
  // runtime folder.
  std::optional<std::string> program_folder;
  if (auto exe = platform::current_exe(); exe) {
    const fs::path parent = fs::path(*exe).parent_path();
    if (!parent.empty()) program_folder = parent.string();
  }
  return install_upscale_engine(app, &states.upscale, program_folder);
}

Status prepare_upscale_runtime(App& app, ManagedStates& states) {
  const UpscaleSupport support = upscale_support();
  if (!support.supported) return err(support.message);
  UpscaleJobState& job = states.upscale;
  // A cancel left by an ended job would stop this download at once; a running job's own flag
  // is kept, also when that job started while the flag was being cleared.
  if (!job.running.load()) {
    // `was` remembers whether the exchange wiped a cancel. If a job turns out to be running by
    // now, the cancel may be meant for it and is put back; if the flag was clear, nothing was
    // lost.
    const bool was = job.cancel_requested.exchange(false);
    if (job.running.load() && was) job.cancel_requested.exchange(true);
  }
  auto folder = install_upscale_engine(app, states);
  if (!folder) return std::move(folder).take_error();
  return ok_status();
}

Status check_upscale_models(const std::string& engine_folder, const std::string& model,
                            std::uint32_t scale) {
  // A model and scale stand for a pair of files, and both are needed. The first one missing is the
  // one named in the message.
  auto files = upscale_model_files(model, scale);
  if (!files) return std::move(files).take_error();
  const fs::path models = fs::path(engine_folder) / "models";
  if (!is_regular(models / files->first)) return err(localized(kModelMissing, files->first));
  if (!is_regular(models / files->second)) return err(localized(kModelMissing, files->second));
  return ok_status();
}

// Reports nothing: a model that can't be found or copied is simply still missing, so callers check
// afterwards. Files already in "models" are left alone, and the others are copied rather than
// moved, so the place they were found in keeps its file.
void place_missing_models(const std::string& folder) {
  const fs::path models = fs::path(folder) / "models";
  (void)platform::make_folders(models.string());
  for (const char* name : UPSCALE_MODEL_FILES) {
    if (is_regular(models / name)) continue;
    auto found = find_file_in_tree(folder, name);
    if (found) (void)copy_into_place(*found, models / name);
  }
}

// Answers the first match in the order of the walk, comparing the last part of each path without
// regard to ASCII letter case. A folder that can't be walked reads as one without the file.
std::optional<std::string> find_file_in_tree(const std::string& root, const std::string& name) {
  auto same_name = [&](const std::string& entry) {
    // The sizes are compared first because this form of std::equal reads as many characters from
    // `name` as `entry` has. The casts below are needed since std::tolower is undefined for
    // negative char values.
    return entry.size() == name.size() &&
           std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  std::optional<std::string> found;
  platform::WalkOptions options;
  options.follow_links = true;
  // What is found here is moved or copied into the runtime folder: never a file from elsewhere.
  options.links_inside_root = true;
  (void)platform::walk_folder(root, options, [&](const platform::WalkEntry& entry) {
    if (entry.folder || !same_name(fs::path(entry.path).filename().string())) {
      return platform::WalkStep::Continue;
    }
    found = entry.path;
    return platform::WalkStep::Stop;
  });
  return found;
}

// Unlike put_in_place, this copies after any failed rename and writes straight to the target.
// After a copy the source is still there.
Status move_or_copy_file(const std::string& source, const std::string& target) {
  std::error_code ec;
  fs::rename(source, target, ec);
  if (!ec) return ok_status();
  ec.clear();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return err(localized(kInstallExecutable, ec_text(ec)));
  return ok_status();
}

std::string http_error_chain_text(const std::string& error,
                                  const std::vector<std::string>& causes) {
  std::string text = error;
  // "a" with the causes "b" and "c" becomes "a: b: c"; without causes the text comes back
  // unchanged.
  for (const auto& cause : causes) text += ": " + cause;
  return text;
}

}  // namespace mv
