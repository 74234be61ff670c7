// What the transcription dialog shows before a run: whether the model is in place and the GPU
// answers, which are fixed on this platform.
#pragma once

#include <atomic>

#include "core/ipc.h"
#include "core/result.h"

namespace mv {

class Call;
class Runtime;

struct TranscriptReadiness {
  bool gpu_option = false;
  bool gpu_helper_ready = false;
  bool model_ready = false;
  bool has_gpu = false;
};

// {"gpuOption", "gpuHelperReady", "modelReady", "hasGpu"} in that order.
ordered_json transcript_readiness_json(const TranscriptReadiness& readiness);

// A probe answer stored once for the life of the process; the first store wins.
class ProbeCell {
 public:
  bool has_value() const { return value_.load() >= 0; }
  bool value() const { return value_.load() == 1; }
  // Stores `answer` unless a value is already held; answers the held value.
  bool store_first(bool answer);

 private:
  std::atomic<int> value_{-1};
};

// The cell's value, or the probe run once on the blocking pool (a failed task counts as false).
bool probe_once(ProbeCell& cell, Runtime& runtime, bool (*probe)());

Result<TranscriptReadiness> check_transcript_ready(Call& call);

}  // namespace mv
