/*
 * Installs the translation engine from two pinned downloads, a server archive and a model file.
 * download_engine_files runs the work in order: check both records, clear the old runtime, fetch
 * and unpack the archive, find the server in it, fetch the model, write the chat template. Each
 * fetch goes through run_engine_download, which reuses a matching file or repeats single attempts
 * made into a part file. The steps share one progress reporter and the INSTALL_CANCEL flag, which
 * the transfers, the retry loop and the file listing watch. When a later step fails, files already
 * fetched stay in place for the next run to reuse.
 */
#include "engine_setup/engine_download.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "core/messages.h"
#include "engine_setup/chat_template.h"
#include "engine_setup/engine_progress.h"
#include "engine_setup/install_job.h"
#include "integrations/http_target.h"
#include "platform/download_file.h"
#include "platform/file_io.h"
#include "platform/process.h"

// The pinned records come from the build (see CMakeLists.txt); empty means not configured.
#ifndef MIRAVANE_ENGINE_RUNTIME_NAME
#define MIRAVANE_ENGINE_RUNTIME_NAME ""
#endif
#ifndef MIRAVANE_ENGINE_RUNTIME_URL
#define MIRAVANE_ENGINE_RUNTIME_URL ""
#endif
#ifndef MIRAVANE_ENGINE_RUNTIME_SIZE
#define MIRAVANE_ENGINE_RUNTIME_SIZE ""
#endif
#ifndef MIRAVANE_ENGINE_RUNTIME_SHA256
#define MIRAVANE_ENGINE_RUNTIME_SHA256 ""
#endif
#ifndef MIRAVANE_ENGINE_MODEL_URL
#define MIRAVANE_ENGINE_MODEL_URL ""
#endif
#ifndef MIRAVANE_ENGINE_MODEL_SIZE
#define MIRAVANE_ENGINE_MODEL_SIZE ""
#endif
#ifndef MIRAVANE_ENGINE_MODEL_SHA256
#define MIRAVANE_ENGINE_MODEL_SHA256 ""
#endif

namespace mv {

namespace fs = std::filesystem;

const Msg kNoEngineDownloadInBuild{
    "This build can't download the translation engine. An engine folder can be imported "
    "instead: choose it with \"Choose folder\" in the Live stream translation window.",
    "このビルドでは翻訳エンジンをダウンロードできません。代わりにエンジンのフォルダを取り込めます"
    "（「ライブ配信同時翻訳」の画面の「フォルダを選ぶ」で選びます）。"};

namespace {

constexpr long kRetryPauseMs = 2000;

const Msg kRuntimeLabel{"Downloading the translation runtime (llama.cpp)",
                        "翻訳の実行環境（llama.cpp）をダウンロード中"};
const Msg kModelLabel{"Downloading the translation model (VUrUz)",
                      "翻訳モデル（VUrUz）をダウンロード中"};
const Msg kDownloadFailed{"Download failed ({}): {}", "ダウンロードできません（{}）: {}"};
const Msg kStoppedPartway{"The download stopped partway: {}",
                          "ダウンロードが途中で止まりました: {}"};
const Msg kCorrupted{"The downloaded file is corrupted ({})",
                     "ダウンロードしたファイルが壊れています（{}）"};
const Msg kExtractFailed{"Couldn't extract {}", "展開に失敗しました（{}）"};
const Msg kNotFound{"{} was not found", "{} が見つかりません"};
const Msg kTestRecordMalformed{"{} must read \"URL SIZE SHA256\"",
                               "{} は \"URL SIZE SHA256\" の形で指定してください"};

// The last segment of the URL's path, without query or fragment.
std::string last_segment(const std::string& url) {
  // Query and fragment go first, so a slash inside them can't be taken for a path separator.
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto scheme = path.find("://");
  if (scheme != std::string::npos) {
    const auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "" : path.substr(slash);
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
  const std::string last = path.substr(path.rfind('/') + 1);
  // The result becomes a file name under a folder; these two would name the folder itself or its
  // parent.
  return last == "." || last == ".." ? "" : last;
}

bool is_lower_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A record from its texts; `unusable` says why it can't be used.
EngineDownload make_record(std::string name, std::string url, const std::string& size_text,
                           std::string sha256) {
  EngineDownload record;
  record.name = std::move(name);
  record.url = std::move(url);
  record.sha256 = lower_hex(std::move(sha256));
  char* end = nullptr;
  // strtoull reports overflow only through errno and never resets it, so an older error would
  // otherwise be taken for one of this call.
  errno = 0;
  const unsigned long long size = std::strtoull(size_text.c_str(), &end, 10);
  // strtoull accepts a minus sign and wraps the value around, hence the test of the first
  // character. The end pointer must reach the terminator, so "12x" is refused, and so is a size of
  // 0.
  const bool size_ok =
      !size_text.empty() && size_text[0] != '-' && end && *end == '\0' && errno == 0 && size > 0;
  if (size_ok) record.size = size;
  const bool name_ok = !record.name.empty() && record.name.find('/') == std::string::npos;
  // Any missing or malformed part makes the record unusable, but it is still returned with its
  // name, so that callers can put the name in their message. A slash in the name would place the
  // file in another folder.
  if (record.url.empty() || !size_ok || !is_lower_hex64(record.sha256) || !name_ok) {
    record.unusable = localized(kNoEngineDownloadInBuild);
  }
  return record;
}

#ifdef MIRAVANE_TEST_HOOKS
// A whole record from "URL SIZE SHA256"; plain http only toward 127.0.0.1.
bool test_record(const char* variable, const char* fixed_name, EngineDownload& record) {
  const char* value = std::getenv(variable);
  // An unset or empty variable leaves the record untouched, and the caller goes on to the build's
  // own values.
  if (!value || !*value) return false;
  std::istringstream in(value);
  std::string url, size, sha, extra;
  in >> url >> size >> sha;
  // Exactly three fields are wanted: the third must have been read, and reading a fourth must
  // fail.
  const bool complete = !sha.empty() && !(in >> extra);
  record = make_record(fixed_name ? fixed_name : last_segment(url), url, size, sha);
  // Comes after make_record so that the message naming the variable replaces the general one about
  // the build.
  if (!complete) record.unusable = localized(kTestRecordMalformed, variable);
  // The character after the address is part of the match, so a longer host name that merely begins
  // with these digits doesn't get plain http.
  record.loopback_http =
      url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/");
  return true;
}
#endif

void sleep_ms(long ms) {
  // sleep_for goes on after a signal for the time that remains.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

EngineDownload engine_runtime_download() {
  EngineDownload record;
#ifdef MIRAVANE_TEST_HOOKS
  if (test_record("MIRAVANE_TEST_ENGINE_RUNTIME", nullptr, record)) return record;
#endif
  std::string name = MIRAVANE_ENGINE_RUNTIME_NAME;
  // The name is also the archive's file name and appears in messages. It falls back to the URL's
  // last segment and then to a fixed word, so a build without records still has something to show
  // in its refusal.
  if (name.empty()) name = last_segment(MIRAVANE_ENGINE_RUNTIME_URL);
  if (name.empty()) name = "llama.cpp";
  return make_record(name, MIRAVANE_ENGINE_RUNTIME_URL, MIRAVANE_ENGINE_RUNTIME_SIZE,
                     MIRAVANE_ENGINE_RUNTIME_SHA256);
}

EngineDownload engine_model_download() {
  EngineDownload record;
#ifdef MIRAVANE_TEST_HOOKS
  if (test_record("MIRAVANE_TEST_ENGINE_MODEL", ENGINE_MODEL_FILE_NAME, record)) return record;
#endif
  return make_record(ENGINE_MODEL_FILE_NAME, MIRAVANE_ENGINE_MODEL_URL, MIRAVANE_ENGINE_MODEL_SIZE,
                     MIRAVANE_ENGINE_MODEL_SHA256);
}

Status engine_downloads_usable() {
  for (const EngineDownload& record : {engine_runtime_download(), engine_model_download()}) {
    if (!record.unusable.empty()) {
      return err(localized(kDownloadFailed, record.name, record.unusable));
    }
  }
  return ok_status();
}

std::string runtime_folder_name(const std::string& archive_name) {
  std::string name = archive_name;
  for (const char* ext : {".tar.gz", ".tgz", ".tar.xz", ".tar", ".zip"}) {
    const std::string e = ext;
    // The strict comparison keeps a name that is nothing but an extension from becoming empty.
    if (name.size() > e.size() && name.ends_with(e)) {
      name.resize(name.size() - e.size());
      break;
    }
  }
  // Cuts the platform tail: "llama-b100-bin-linux-x64.tar.gz" first loses ".tar.gz", then
  // everything from "-bin-", leaving "llama-b100". A name that starts with "-bin-" is kept, since
  // the cut would leave nothing.
  if (const auto bin = name.find("-bin-"); bin != std::string::npos && bin > 0) name.resize(bin);
  return name;
}

Status download_engine_file(const EngineDownload& download, const fs::path& part,
                            EngineProgressReporter& reporter) {
  http::Request request;
  request.url = download.url;
  request.allow_loopback_http = download.loopback_http;

  DownloadHooks hooks;
  // An error from this hook is how a cancelled installation breaks off a transfer that is under
  // way.
  hooks.before_piece = []() -> Status {
    if (INSTALL_CANCEL.load()) return err(localized(kInstallCancelled));
    return ok_status();
  };
  hooks.on_received = [&](std::uint64_t received) {
    // Progress is sent at most once per interval, except that reaching the full size is reported
    // at once. The clamp below keeps the shown amount from passing the total when more bytes
    // arrive than the record promises.
    if (received >= download.size ||
        std::chrono::steady_clock::now() - reporter.last_emit >= ENGINE_PROGRESS_INTERVAL) {
      emit_engine_progress(reporter, std::min(received, download.size), download.size);
    }
  };
  const DownloadOutcome outcome = platform::download_checked(
      request, part, DownloadCheck{download.size, download.sha256}, hooks);
  if (outcome.ok()) return ok_status();
  const auto& failure = *outcome.failure;
  // The first two kinds carry a message that is passed on as it is; the others get wording for the
  // user around it. Wrong length and wrong digest leave the switch and share the message about a
  // corrupted file.
  switch (failure.kind) {
    case DownloadFailureKind::Client:
    case DownloadFailureKind::Refused:
      return err(failure.message);
    case DownloadFailureKind::Status:
    case DownloadFailureKind::Request:
      return err(localized(kDownloadFailed, download.name, failure.message));
    case DownloadFailureKind::Create:
    case DownloadFailureKind::Write:
      return err(disk_write_error(failure.message));
    case DownloadFailureKind::Partway:
      return err(localized(kStoppedPartway, failure.message));
    case DownloadFailureKind::Short:
    case DownloadFailureKind::Length:
    case DownloadFailureKind::Digest:
      break;
  }
  return err(localized(kCorrupted, download.name));
}

Status run_engine_download(EngineProgressReporter& reporter, std::string label,
                           const EngineDownload& download, const fs::path& target) {
  // The step advances once per file, outside the retry loop, so repeated attempts don't push the
  // count past the reporter's total.
  reporter.step += 1;
  reporter.label = std::move(label);
  emit_engine_progress(reporter, 0, download.size);
  if (!download.unusable.empty()) {
    return err(localized(kDownloadFailed, download.name, download.unusable));
  }

  std::error_code ec;
  const auto existing = fs::file_size(target, ec);
  // The cheap size comparison comes first, so a file is hashed only when its length already fits.
  // A file that can't be hashed or has another digest is simply fetched again.
  if (!ec && existing == download.size) {
    auto digest = platform::sha256_of_file(target, ENGINE_IO_BUFFER);
    if (digest && *digest == download.sha256) {
      emit_engine_progress(reporter, download.size, download.size);
      return ok_status();
    }
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return err(engine_error_text(ec));
  // The download goes beside the target and takes its name only after the checks pass, so an
  // unfinished file is never found under the final name.
  const fs::path part = partial_path(target);
  const long pause_ms =
      integrations::time_limit_ms(kRetryPauseMs, "MIRAVANE_TEST_ENGINE_RETRY_PAUSE_MS");
  for (int attempt = 1;; ++attempt) {
    auto fetched = download_engine_file(download, part, reporter);
    if (fetched) {
      fs::rename(part, target, ec);
      if (!ec) return ok_status();
      // The text is taken before the removal, which overwrites ec. A failed rename isn't retried,
      // as another download wouldn't cure it.
      const std::string failed = engine_error_text(ec);
      fs::remove(part, ec);
      return err(failed);
    }
    // Clears whatever this attempt left behind, whether another one follows or not.
    fs::remove(part, ec);
    // The last attempt's error is what the caller sees. With three attempts there are two pauses;
    // a cancelled installation returns without waiting.
    if (INSTALL_CANCEL.load() || attempt == ENGINE_DOWNLOAD_ATTEMPTS) return fetched;
    sleep_ms(pause_ms);
  }
}

Result<EngineFiles> download_engine_files(App& app, const fs::path& root, const fs::path& data) {
  // A build without the records fails here, before anything is removed or fetched.
  if (auto usable = engine_downloads_usable(); !usable) return std::move(usable).take_error();
  const EngineDownload runtime = engine_runtime_download();
  const EngineDownload model = engine_model_download();

  const fs::path engine = data / "engine";
  const fs::path speech = data / "nemotron";
  const fs::path downloads = root / "downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return err(engine_error_text(ec));
  // The old runtime goes before the new one is unpacked, so the search below can't find a server
  // from an earlier version. engine/models is left alone, which lets a model that still matches be
  // reused.
  fs::remove_all(engine / "runtime", ec);
  fs::remove_all(speech, ec);

  // The 2 is the number of run_engine_download calls below; another download has to raise it.
  EngineProgressReporter reporter(app, 2);
  const fs::path archive = downloads / runtime.name;
  if (auto got = run_engine_download(reporter, localized(kRuntimeLabel), runtime, archive); !got) {
    return std::move(got).take_error();
  }

  const fs::path unpacked = engine / "runtime" / runtime_folder_name(runtime.name);
  if (INSTALL_CANCEL.load()) return err(localized(kInstallCancelled));
  fs::create_directories(unpacked, ec);
  if (ec) return err(engine_error_text(ec));
  platform::SpawnOptions tar;
  tar.argv = {"tar", "-xzf", archive.string(), "-C", unpacked.string()};
  tar.out = platform::Stdio::Inherit;
  tar.err = platform::Stdio::Inherit;
  auto child = platform::ChildProcess::spawn(tar);
  if (!child) return err(child.error());
  auto ended = child->wait();
  // Both a failed wait and an unsuccessful exit of tar count as a failed extraction. A
  // cancellation made while tar runs is noticed by the listing that follows.
  if (!ended || !ended->success()) return err(localized(kExtractFailed, archive.string()));

  std::vector<ListedFile> files;
  if (auto listed = list_files_recursive(unpacked, files); !listed) {
    return std::move(listed).take_error();
  }
  // The archive's inner layout isn't assumed: the first file with this exact name, ASCII case
  // aside, is taken from whatever folder it lies in.
  std::optional<fs::path> server;
  for (const auto& file : files) {
    std::string name = file.path.filename().string();
    for (auto& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name == "llama-server") {
      server = file.path;
      break;
    }
  }
  if (!server) return err(localized(kNotFound, "llama-server"));

  const fs::path model_target = engine / "models" / ENGINE_MODEL_FILE_NAME;
  if (auto got = run_engine_download(reporter, localized(kModelLabel), model, model_target); !got) {
    return std::move(got).take_error();
  }

  const fs::path templates = engine / "templates";
  fs::create_directories(templates, ec);
  if (ec) return err(engine_error_text(ec));
  const fs::path template_path = templates / std::string(CHAT_TEMPLATE_FILE_NAME);
  if (auto written =
          platform::write_file_in_place(template_path.string(), vuruz_translate_template());
      !written) {
    return err(disk_write_error(written.error()));
  }
  // The archive is dropped only once everything is in place; after an earlier failure it stays and
  // can be reused. A failure to remove it doesn't fail the installation.
  fs::remove_all(downloads, ec);
  return EngineFiles{*server, model_target, template_path, "cpu"};
}

}  // namespace mv
