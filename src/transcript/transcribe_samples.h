// The recognition run on whisper.cpp: one model and one state per run, every voiced chunk
// recognised with greedy decoding and the run's abort signal.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "transcript/progress_payload.h"
#include "transcript/recognition_run.h"

struct whisper_full_params;

namespace mv {

class App;
struct TranscriptJobState;

// The abort callback handed to whisper with every chunk; user_data is the run's
// RecognitionRunSignals. True once abort or the job's cancel flag is raised.
bool whisper_abort_callback(void* user_data);

// A chunk's recognition parameters; `language` and `signals` must outlive the recognition.
whisper_full_params transcript_full_params(const char* language, int n_threads,
                                           RecognitionRunSignals* signals);

// The chunk recogniser over whisper.cpp for one model file; frees the state, then the model.
// Its model load gives up once `stop` reads true.
std::unique_ptr<ChunkRecognizer> make_whisper_recognizer(const std::string& model_path,
                                                         const std::atomic<bool>* stop = nullptr);

// For tests: the recognisers' model threads still running, a cancelled run's after its answer
// among them.
int model_keepers_alive();

// Blocking: recognises 16 kHz mono samples into timed sentence pieces, or answers a message.
Result<std::vector<TranscriptSegment>> transcribe_samples(App& app, TranscriptJobState& job,
                                                          const std::string& model_path,
                                                          std::span<const float> samples,
                                                          const std::string& language,
                                                          const ChunkObserver& observer = {});

}  // namespace mv
