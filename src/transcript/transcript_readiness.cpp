/*
 * Answers the readiness command: the model path must resolve, then two probes and the model file's
 * check fill the answer. Each probe's result is kept in a process-wide cell, while the model file
 * is looked at again on every call.
 */
#include "transcript/transcript_readiness.h"

#include "core/dispatcher.h"
#include "core/runtime.h"
#include "transcript/model_file.h"

namespace mv {

namespace {

// Recognition runs on the CPU here; the probes only give this platform's fixed answers.
bool has_gpu_probe() {
  return true;
}
bool gpu_option_probe() {
  return false;
}

ProbeCell& has_gpu_cell() {
  static ProbeCell cell;
  return cell;
}
ProbeCell& gpu_option_cell() {
  static ProbeCell cell;
  return cell;
}

}  // namespace

ordered_json transcript_readiness_json(const TranscriptReadiness& readiness) {
  ordered_json out = ordered_json::object();
  out["gpuOption"] = readiness.gpu_option;
  out["gpuHelperReady"] = readiness.gpu_helper_ready;
  out["modelReady"] = readiness.model_ready;
  out["hasGpu"] = readiness.has_gpu;
  return out;
}

bool ProbeCell::store_first(bool answer) {
  int expected = -1;
  // Swaps only from -1, so with a true and a false racing in, the first to arrive sets the value
  // and both callers read that one back.
  value_.compare_exchange_strong(expected, answer ? 1 : 0);
  return value();
}

bool probe_once(ProbeCell& cell, Runtime& runtime, bool (*probe)()) {
  if (cell.has_value()) return cell.value();
  auto answer = runtime.run_blocking([probe] { return probe(); });
  // A failed task is stored as false too, so the probe is not tried again.
  return cell.store_first(answer ? *answer : false);
}

Result<TranscriptReadiness> check_transcript_ready(Call& call) {
  auto model_path = whisper_model_path(call.app());
  if (!model_path) return std::move(model_path).take_error();
  TranscriptReadiness readiness;
  readiness.has_gpu = probe_once(has_gpu_cell(), call.ctx.runtime, has_gpu_probe);
  readiness.gpu_option = probe_once(gpu_option_cell(), call.ctx.runtime, gpu_option_probe);
  // The same check the job makes before it uses the file.
  readiness.model_ready = is_usable_model_file(*model_path);
  readiness.gpu_helper_ready = false;
  return readiness;
}

}  // namespace mv
