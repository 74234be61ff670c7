#include "transcript/progress_payload.h"

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace mv {

std::string transcript_progress_json(const TranscriptProgressPayload& payload) {
  nlohmann::ordered_json j;
  j["phase"] = payload.phase;
  j["message"] = payload.message;
  j["percent"] = payload.percent;
  j["done"] = payload.done;
  j["error"] = payload.error ? nlohmann::ordered_json(*payload.error) : nullptr;
  if (payload.segments) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& s : *payload.segments) {
      nlohmann::ordered_json item;
      item["start"] = s.start;
      item["end"] = s.end;
      item["text"] = s.text;
      list.push_back(std::move(item));
    }
    j["segments"] = std::move(list);
  } else {
    j["segments"] = nullptr;
  }
  // Texts come from whisper after repair, but never let one bad byte lose the event.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_transcript_progress(App& app, const TranscriptProgressPayload& payload) {
  try {
    app.emit_all(TRANSCRIPT_PROGRESS_EVENT, transcript_progress_json(payload));
  } catch (...) {
    // The caller goes on whether or not the pages got it.
  }
}

}  // namespace mv
