// The transcription job: prepare ffmpeg, fetch the model when needed, extract the audio,
// recognise it, and report every phase as `transcript-progress`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "transcript/progress_payload.h"

namespace mv {

class App;
class Call;
class CommandTable;
class Runtime;
struct ManagedStates;
struct TranscriptJobState;

// The recognition run the job hands the samples to (blocking; run on the blocking pool).
using TranscribeSamples = std::function<Result<std::vector<TranscriptSegment>>(
    App& app, TranscriptJobState& job, const std::string& model_path, std::vector<float> samples,
    const std::string& language)>;

// What a job holds for its whole life.
struct TranscriptJobContext {
  App& app;
  ManagedStates& states;
  Runtime& runtime;
  TranscribeSamples transcribe;
};

// The job's steps up to the recognition result or the first failure's message.
Result<std::vector<TranscriptSegment>> run_transcript_job(TranscriptJobContext& job,
                                                          const std::string& input,
                                                          const std::string& language);

// The spawned task: runs the job, emits its one final event, then clears running.
void transcript_job(TranscriptJobContext job, const std::string& input,
                    const std::string& language);

// The command's checks, the running flag taken, the job spawned; an error when refused.
Status start_transcript(Call& call, const TranscribeSamples& transcribe);

// start_transcript and cancel_transcript with the given recognition run.
void add_transcript_job_commands(CommandTable& table, TranscribeSamples transcribe);

}  // namespace mv
