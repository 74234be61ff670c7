#include "transcript/transcript_commands.h"

#include "lib/dispatcher.h"
#include "transcript/transcript_job.h"
#include "transcript/transcript_readiness.h"

namespace mv {

namespace {

// Stands in until the recognition run is wired here.
Result<std::vector<TranscriptSegment>> pending_transcribe_samples(App&, TranscriptJobState&,
                                                                  const std::string&,
                                                                  std::vector<float>,
                                                                  const std::string&) {
  return err("speech recognition is not available in this build");
}

}  // namespace

void register_transcript_commands(CommandTable& table) {
  add_transcript_job_commands(table, pending_transcribe_samples);
  table.add("check_transcript_ready", [](Call& call) -> Result<Answer> {
    auto readiness = check_transcript_ready(call);
    if (!readiness) return std::move(readiness).take_error();
    return json_answer(transcript_readiness_json(*readiness));
  });
}

}  // namespace mv
