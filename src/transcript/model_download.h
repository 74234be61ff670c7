// Downloading the speech model into a ".partial" file beside it and moving it into place only
// when it is complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace mv {

struct TranscriptJobState;

// The only source of the model file.
inline constexpr const char* WHISPER_MODEL_URL =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin";

struct WhisperModelSource {
  std::string url;
  bool loopback_http = false;  // plain http to 127.0.0.1 (test builds only)
};

// WHISPER_MODEL_URL; test builds may point it at a loopback server through
// MIRAVANE_TEST_WHISPER_MODEL_URL (plain http only toward 127.0.0.1).
WhisperModelSource whisper_model_source();

// The model path with its extension replaced by "bin.partial".
std::string partial_model_path(const std::string& model_path);

// One "download" report: the overall percent and the message shown with it.
struct ModelDownloadReport {
  double percent = 0;
  std::string message;
};
using ModelDownloadSink = std::function<void(const ModelDownloadReport&)>;

// min(35, received / total * 35) when the length is known, else 5.
double model_download_percent(std::uint64_t received, std::uint64_t total);
// "Downloading the AI model… (N MB)", N the whole mebibytes received, rounded.
std::string model_download_message(bool english, std::uint64_t received);

// At most one report per interval; the first is always due. A clock reading earlier than the
// last report is not due.
class ProgressThrottle {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  explicit ProgressThrottle(std::chrono::milliseconds interval) : interval_(interval) {}
  bool due(time_point now);

 private:
  std::chrono::milliseconds interval_;
  std::optional<time_point> last_;
};

// Fetches the model from `source` into the partial file, reporting progress through `report`
// and stopping within a few tens of milliseconds of the job's cancel flag being raised, whether
// or not data is arriving. The finished file must pass the model-file check before it replaces
// whatever is at model_path.
Status download_whisper_model(TranscriptJobState& job, const std::string& model_path,
                              const ModelDownloadSink& report,
                              const WhisperModelSource& source = whisper_model_source());

}  // namespace mv
