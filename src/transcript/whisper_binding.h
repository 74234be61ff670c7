// A small binding over whisper.cpp's C API: owned contexts and states, explicit parameters, a
// quiet log, and every call guarded (whisper.cpp can throw C++ exceptions through its C API).
#pragma once

#include <whisper.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/file_io.h"

namespace mv::whisper {

// The binding's texts for a missing context or state and for whisper_full's failure codes.
inline constexpr const char* kNoContextText = "Failed to create a new whisper context.";
std::string full_failure_text(int code);

// CPU only: no GPU, no flash attention, no token-level alignment (DTW), every field set here
// rather than taken from whisper.cpp's defaults.
whisper_context_params recognition_context_params();

// whisper.cpp's greedy defaults with nothing printed; callers set the rest.
whisper_full_params greedy_full_params();

// Routes whisper.cpp's and ggml's log lines to a sink that drops them. Called by load(); safe
// to call again from any thread.
void silence_whisper_log();

// A loaded model. Shared by the states created from it; freed with whisper_free.
class Context {
 public:
  // Loads a model file (the path is passed as given; only a regular file is opened). A file
  // whose layout fails check_whisper_model_layout answers that check's text and never reaches
  // whisper.cpp; otherwise the error is kNoContextText. Once `stop` reads true the load gives
  // up within one slice of the weights and fails.
  static Result<std::shared_ptr<Context>> load(const std::string& path,
                                               const whisper_context_params& params,
                                               const std::atomic<bool>* stop = nullptr);
  // The same from a file already opened; it is read at offsets, never past its opened length.
  static Result<std::shared_ptr<Context>> load(const platform::OpenedFile& file,
                                               const whisper_context_params& params,
                                               const std::atomic<bool>* stop = nullptr);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  whisper_context* get() const { return ctx_; }

 private:
  explicit Context(whisper_context* ctx) : ctx_(ctx) {}
  whisper_context* ctx_;
};

// One recognition state on a context; keeps the context alive while it exists.
class State {
 public:
  // The error is kNoContextText.
  static Result<State> create(std::shared_ptr<Context> context);
  ~State();
  State(State&& other) noexcept;
  State& operator=(State&& other) noexcept;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Recognises samples (16 kHz mono). The error is full_failure_text of the code, or the text of
  // an exception whisper.cpp threw. After code -7 whisper.cpp has freed the state itself: the
  // state is then unusable and every later call fails.
  Status full(const whisper_full_params& params, const float* samples, int count);
  // The last return code of full() (0 before any run); an exception reads as kThrewCode.
  int last_code() const { return last_code_; }
  static constexpr int kThrewCode = -1000;

  // Segments of the last full(): the count (0 when unusable), times in hundredths of a second
  // from the first sample, and the text bytes (none when whisper.cpp gives a null text). An
  // index out of range reads as 0 or none.
  int n_segments() const;
  std::int64_t segment_t0(int index) const;
  std::int64_t segment_t1(int index) const;
  std::optional<std::string> segment_text(int index) const;

  bool usable() const { return state_ != nullptr; }
  whisper_state* get() const { return state_; }
  const std::shared_ptr<Context>& context() const { return context_; }

 private:
  State(std::shared_ptr<Context> context, whisper_state* state)
      : context_(std::move(context)), state_(state) {}
  void reset();
  bool has_segment(int index) const;  // whisper.cpp does not check the index

  std::shared_ptr<Context> context_;
  whisper_state* state_ = nullptr;
  int last_code_ = 0;
};

}  // namespace mv::whisper
