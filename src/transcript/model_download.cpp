/*
 * Fetches the speech model over HTTP into a partial file and renames it into place once the
 * transfer, the close and the content check have succeeded. The head handler opens the file and
 * notes the announced length; the data handler appends each piece and reports progress at a
 * throttled pace. Both leave their reason for stopping in locals that the code after the transfer
 * reads. That code turns the reason, or else the HTTP client's own failure, into one localized
 * error.
 */
#include "transcript/model_download.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "core/http_client.h"
#include "core/messages.h"
#include "platform/c_file.h"
#include "platform/managed_states.h"
#include "transcript/job_messages.h"
#include "transcript/model_file.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(250);
constexpr double kDownloadShare = 35.0;
constexpr double kUnknownLengthPercent = 5.0;

constexpr Msg kDownloadStarting{"Downloading the AI model…", "AIモデルをダウンロードしています…"};
constexpr Msg kDownloadProgress{"Downloading the AI model… ({} MB)",
                                "AIモデルをダウンロード中… ({} MB)"};
constexpr Msg kFolderFailed{"Couldn't create the download folder: {}",
                            "ダウンロード先を作成できません: {}"};
constexpr Msg kClientFailed{"Couldn't create the HTTP client: {}",
                            "HTTP クライアントを作成できません: {}"};
constexpr Msg kDownloadFailed{"Download failed: {}", "ダウンロードに失敗しました: {}"};
constexpr Msg kCreateFailed{"Couldn't create the file: {}", "ファイルを作成できません: {}"};
constexpr Msg kFailedPartway{"Download failed partway: {}", "ダウンロード中に失敗しました: {}"};
constexpr Msg kWriteFailed{"Couldn't write the file: {}", "書き込みに失敗しました: {}"};
constexpr Msg kCutOff{"The download was cut off. Please try again",
                      "ダウンロードが途中で切れました。もう一度お試しください"};
constexpr Msg kInstallFailed{"Couldn't install the model: {}", "モデルの配置に失敗しました: {}"};

void remove_quietly(const std::string& path) {
  std::error_code ec;
  // The error_code overload doesn't throw, and its result is dropped: a file that doesn't exist is
  // fine here, and one that can't be deleted is truncated when it is next opened for writing.
  fs::remove(path, ec);
}

// Closes the file; a failure to flush what was written counts as a write failure.
Status close_file(CFile& file) {
  if (!file) return ok_status();
  // release() gives up ownership first, so the handle isn't closed a second time by CFile.
  // Buffered bytes may reach the disk only now, so a full disk can first show up here.
  if (std::fclose(file.release()) != 0) return err(os_error_text(errno));
  return ok_status();
}

// Why a transfer stopped, when it was we who stopped it.
enum class Stop { None, Canceled, Status, Create, Write };

}  // namespace

WhisperModelSource whisper_model_source() {
  WhisperModelSource source{WHISPER_MODEL_URL, false};
#ifdef MIRAVANE_TEST_HOOKS
  // An unset or empty variable keeps the default URL.
  if (const char* url = std::getenv("MIRAVANE_TEST_WHISPER_MODEL_URL"); url && *url) {
    source.url = url;
    const std::string_view u(url);
    source.loopback_http = u.starts_with("http://127.0.0.1:") || u.starts_with("http://127.0.0.1/");
  }
#endif
  return source;
}

std::string partial_model_path(const std::string& model_path) {
  // Only the last extension is replaced: "ggml-large-v3-turbo.bin" becomes
  // "ggml-large-v3-turbo.bin.partial". The folder stays the same, which lets the final rename work
  // within one directory.
  return fs::path(model_path).replace_extension("bin.partial").string();
}

double model_download_percent(std::uint64_t received, std::uint64_t total) {
  // Zero stands for an unknown length and would otherwise be divided by.
  if (total == 0) return kUnknownLengthPercent;
  // Half of the announced length gives 0.5 * 35 = 17.5; the cap below matters when more bytes
  // arrive than were announced.
  const double share = static_cast<double>(received) / static_cast<double>(total) * kDownloadShare;
  return share < kDownloadShare ? share : kDownloadShare;
}

std::string model_download_message(bool english, std::uint64_t received) {
  const double mib = static_cast<double>(received) / 1048576.0;
  return format_message(english, kDownloadProgress, fmt::format("{:.0f}", mib));
}

bool ProgressThrottle::due(time_point now) {
  // A refused call leaves last_ alone, so the interval runs from the last accepted report. With
  // 250 ms and a report at 0, calls at 100 and 249 are refused and one at 250 is due.
  if (last_ && (now < *last_ || now - *last_ < interval_)) return false;
  last_ = now;
  return true;
}

Status download_whisper_model(TranscriptJobState& job, const std::string& model_path,
                              const ModelDownloadSink& report, const WhisperModelSource& source) {
  report({2.0, localized(kDownloadStarting)});

  std::error_code ec;
  fs::create_directories(fs::path(model_path).parent_path(), ec);
  if (ec) return err(localized(kFolderFailed, os_error_text(ec.value())));

  const std::string partial = partial_model_path(model_path);
  // A leftover of an earlier attempt is never resumed.
  remove_quietly(partial);

  http::Request request;
  request.url = source.url;
  request.user_agent = "Miravane/0.1";
  request.connect_timeout_ms = 30'000;
  request.read_timeout_ms = 60'000;
  request.total_timeout_ms = 0;
  request.follow_redirects = true;
  request.max_redirects = 10;
  request.allow_loopback_http = source.loopback_http;

  CFile file;
  std::uint64_t total = 0, received = 0;
  ProgressThrottle throttle(kReportInterval);
  // Set by a handler before it returns an error, so the switch after the transfer can tell our own
  // refusal from a failure in the client.
  Stop stop = Stop::None;
  std::string stop_text;

  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    // Refused before the file is opened, so the body of an error answer isn't written to disk.
    if (head.status >= 400 && head.status <= 599) {
      stop = Stop::Status;
      stop_text = http::status_text(head.status, head.reason);
      return err(stop_text);
    }
    // A missing length becomes 0, which both the percentage and the final length check take as
    // unknown.
    total = head.content_length.value_or(0);
    file.reset(std::fopen(partial.c_str(), "wbe"));
    if (!file) {
      stop = Stop::Create;
      stop_text = os_error_text(errno);
      return err(stop_text);
    }
    return ok_status();
  };
  // Looked at also while no byte arrives: a stalled server must not hold a cancel.
  handlers.stop = &job.cancel_requested;
  handlers.on_data = [&](std::string_view piece) -> Status {
    if (job.cancel_requested.load()) {
      stop = Stop::Canceled;
      return err("canceled");
    }
    // A short count means the write failed, and errno is read before another call can change it.
    if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
      stop = Stop::Write;
      stop_text = os_error_text(errno);
      return err(stop_text);
    }
    // Counted for each written piece, reported or not, because the final length check needs the
    // exact sum.
    received += piece.size();
    if (throttle.due(std::chrono::steady_clock::now())) {
      report({model_download_percent(received, total),
              model_download_message(english_ui(), received)});
    }
    return ok_status();
  };

  const http::Outcome outcome = http::perform(request, std::move(handlers));
  if (!outcome.ok()) {
    // The client can notice the cancel flag by itself, with no handler having set the reason, so
    // its verdict is carried over here.
    if (outcome.failure->kind == http::FailureKind::Cancelled) stop = Stop::Canceled;
    switch (stop) {
      case Stop::Canceled:
        // Closed before it is deleted. A cancel removes the partial file at once, while a write
        // failure leaves it for the next attempt to clear.
        file.reset();
        remove_quietly(partial);
        return err(localized(kJobCanceled));
      case Stop::Status:
        return err(localized(kDownloadFailed, stop_text));
      case Stop::Create:
        return err(localized(kCreateFailed, stop_text));
      case Stop::Write:
        file.reset();
        return err(localized(kWriteFailed, stop_text));
      case Stop::None:
        break;
    }
    file.reset();
    const auto& failure = *outcome.failure;
    if (failure.kind == http::FailureKind::Setup) {
      return err(localized(kClientFailed, failure.message));
    }
    // Without a response head the server never answered, so the message doesn't say "partway".
    if (!outcome.head) return err(localized(kDownloadFailed, failure.message));
    // A dropped connection, a body shorter than announced, the read limit: the partial
    // file stays until the next attempt deletes it.
    return err(localized(kFailedPartway, failure.message));
  }

  if (!file) {
    // A successful answer with no head handler call still yields an (empty) file.
    file.reset(std::fopen(partial.c_str(), "wbe"));
    if (!file) return err(localized(kCreateFailed, os_error_text(errno)));
  }
  // The file has to be closed before the check below, which reopens it by path and would miss
  // bytes still in the buffer.
  if (auto closed = close_file(file); !closed) {
    return err(localized(kWriteFailed, closed.error()));
  }
  // Beyond the announced length, a finished transfer must look like a model: an error page or
  // a truncated file would otherwise stand at the model path and break every later job.
  if ((total > 0 && received != total) || !is_usable_model_file(partial)) {
    remove_quietly(partial);
    return err(localized(kCutOff));
  }
  // On POSIX a rename within one folder replaces an existing model in a single step, so the model
  // path holds either the old file or the complete new one.
  fs::rename(partial, model_path, ec);
  if (ec) return err(localized(kInstallFailed, os_error_text(ec.value())));
  return ok_status();
}

}  // namespace mv
