#include "transcript/transcript_commands.h"

#include "lib/dispatcher.h"
#include "transcript/transcript_readiness.h"

namespace mv {

void register_transcript_commands(CommandTable& table) {
  table.add("cancel_transcript", [](Call& call) -> Result<Answer> {
    call.states().transcript.cancel_requested.store(true);
    return null_answer();
  });
  table.add("check_transcript_ready", [](Call& call) -> Result<Answer> {
    auto readiness = check_transcript_ready(call);
    if (!readiness) return std::move(readiness).take_error();
    return json_answer(transcript_readiness_json(*readiness));
  });
}

}  // namespace mv
