// The speech recognition run: the model loaded for one run, the audio cut into chunks at quiet
// points, the chunks with voice recognised, every segment judged and cut into timed sentence
// pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "transcript/progress_payload.h"

namespace mv {

class App;
struct TranscriptJobState;
struct RecognitionRunSignals;

// One segment as the recogniser gives it: hundredths of a second from the chunk's first sample
// and the text's raw bytes (none when the recogniser had no text).
struct RecognizedSegment {
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  std::optional<std::string> text;
};

// What the run needs of a speech recogniser; whisper in the product, scripted chunks in tests.
// Error texts are the cause placed in the run's message.
class ChunkRecognizer {
 public:
  virtual ~ChunkRecognizer() = default;
  // May give up when the job is cancelled; the run then answers the cancel.
  virtual Status load_model() = 0;
  virtual Status init_state() = 0;
  // Recognises exactly the chunk's samples; polls signals.abort while it works.
  virtual Result<std::vector<RecognizedSegment>> recognize(std::span<const float> chunk,
                                                           const std::string& language,
                                                           RecognitionRunSignals& signals) = 0;
};

// What happened to one chunk (for benchmarks and tests).
struct ChunkReport {
  std::uint64_t start = 0, end = 0, next = 0;
  bool recognized = false;
  std::int32_t real_percent = 0;
};
using ChunkObserver = std::function<void(const ChunkReport&)>;

// The run over any recogniser; the recogniser is freed by its owner after this returns.
Result<std::vector<TranscriptSegment>> run_recognition(App& app, TranscriptJobState& job,
                                                       ChunkRecognizer& recognizer,
                                                       std::span<const float> samples,
                                                       const std::string& language,
                                                       const ChunkObserver& observer = {});

}  // namespace mv
