/*
 * Joins the transcription job to whisper.cpp: the table gets the start and cancel commands with
 * run_on_whisper as their recognition step, and a readiness command that answers JSON or the
 * check's error.
 */
#include "transcript/transcript_commands.h"

#include "core/dispatcher.h"
#include "transcript/transcribe_samples.h"
#include "transcript/transcript_job.h"
#include "transcript/transcript_readiness.h"

namespace mv {

namespace {

// Owns the samples for the whole blocking call, since transcribe_samples only gets a view of them.
Result<std::vector<TranscriptSegment>> run_on_whisper(App& app, TranscriptJobState& job,
                                                      const std::string& model_path,
                                                      std::vector<float> samples,
                                                      const std::string& language) {
  return transcribe_samples(app, job, model_path, samples, language);
}

}  // namespace

void register_transcript_commands(CommandTable& table) {
  add_transcript_job_commands(table, run_on_whisper);
  table.add("check_transcript_ready", [](Call& call) -> Result<Answer> {
    auto readiness = check_transcript_ready(call);
    if (!readiness) return std::move(readiness).take_error();
    return json_answer(transcript_readiness_json(*readiness));
  });
}

}  // namespace mv
