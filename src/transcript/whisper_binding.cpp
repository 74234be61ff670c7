#include "transcript/whisper_binding.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_access.h"
#include "platform/test_settings.h"
#include "transcript/model_layout.h"

namespace mv::whisper {

namespace {

void drop_log_line(ggml_log_level, const char*, void*) {}

std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return fmt::format("whisper.cpp stopped with an internal error: {}", e.what());
  } catch (...) {
    return "whisper.cpp stopped with an internal error";
  }
}

// Runs a whisper.cpp call; an exception becomes `fallback`.
template <class F, class T>
T guarded(F&& call, T fallback) {
  try {
    return call();
  } catch (...) {
    return fallback;
  }
}

// whisper.cpp's model reader over a file already opened and checked, which gives up once `stop`
// is raised. whisper.cpp first asks for the end of the file in its weights loop, after the
// header and the vocabulary: from then on a raised stop zero-fills every read and reports the
// end, so the load fails at the next weight instead of reading the rest of the file. The header
// is always read whole, so a stop can never hand whisper.cpp a half-read header. Nothing past
// the length that was checked is read.
class StoppableModelReader {
 public:
  StoppableModelReader(const platform::OpenedFile& file, const std::atomic<bool>* stop)
      : fd_(file.fd.get()), size_(file.size), stop_(stop) {}

  bool stopped() const { return stopped_; }

  whisper_model_loader loader() {
    whisper_model_loader l{};
    l.context = this;
    l.read = [](void* self, void* out, std::size_t size) {
      return static_cast<StoppableModelReader*>(self)->read(static_cast<char*>(out), size);
    };
    l.eof = [](void* self) { return static_cast<StoppableModelReader*>(self)->eof(); };
    l.close = [](void*) {};  // the file is closed by its owner
    return l;
  }

 private:
  // A large weight is read in slices, so a stop lands within one slice.
  static constexpr std::size_t kSlice = 4 << 20;
  // Smaller reads come from a buffer: the vocabulary alone is 100,000 reads of a few bytes,
  // half a second of system calls on a busy machine, with no stop looked at.
  static constexpr std::size_t kBuffer = 64 << 10;

  bool stop_seen() {
    if (in_weights_ && !stopped_ && stop_ != nullptr && stop_->load()) stopped_ = true;
    return stopped_;
  }

  // Up to `want` bytes from the file into `out`; fewer marks the end.
  std::size_t read_file(char* out, std::size_t want) {
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - offset_));
    auto got = want == 0 ? Result<std::size_t>(0) : platform::read_at(fd_, out, want, offset_);
    const std::size_t n = got ? *got : 0;
    if (n < want || want == 0) at_end_ = true;
    offset_ += n;
    return n;
  }

  // Answers the size asked for, as whisper.cpp's own reader does; what could not be read is
  // zeros and marks the end.
  std::size_t read(char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size && !stop_seen()) {
      if (buffer_at_ == buffer_end_) {
        if (at_end_) break;
        if (size - done >= kBuffer) {
          done += read_file(out + done, std::min(size - done, kSlice));
          continue;
        }
        buffer_at_ = 0;
        buffer_end_ = read_file(buffer_.data(), kBuffer);
        continue;
      }
      const std::size_t n = std::min(size - done, buffer_end_ - buffer_at_);
      std::memcpy(out + done, buffer_.data() + buffer_at_, n);
      buffer_at_ += n;
      done += n;
    }
    std::memset(out + done, 0, size - done);
    return size;
  }

  bool eof() {
    in_weights_ = true;
    return stop_seen() || (at_end_ && buffer_at_ == buffer_end_);
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;  // of the next byte not yet read from the file
  std::vector<char> buffer_ = std::vector<char>(kBuffer);
  std::size_t buffer_at_ = 0, buffer_end_ = 0;  // what the buffer holds that is not read yet
  const std::atomic<bool>* stop_;
  bool in_weights_ = false;
  bool stopped_ = false;
  bool at_end_ = false;
};

}  // namespace

std::string full_failure_text(int code) {
  switch (code) {
    case -2:
      return "Failed to calculate the spectrogram for some reason.";
    case -6:  // also what an abort through the callback returns
      return "Failed to run the encoder.";
    case -8:
    case -9:
      return "Failed to run the decoder.";
    default:
      return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}",
                         code);
  }
}

whisper_context_params recognition_context_params() {
  whisper_context_params p{};
  p.use_gpu = false;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  p.dtw_n_top = -1;
  p.dtw_aheads.n_heads = 0;
  p.dtw_aheads.heads = nullptr;
  p.dtw_mem_size = 134'217'728;
  return p;
}

// whisper_full_default_params and whisper_log_set only fill structs and pointers: nothing there
// can throw, so they are called directly.
whisper_full_params greedy_full_params() {
  silence_whisper_log();
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  return p;
}

void silence_whisper_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(drop_log_line, nullptr); });
}

Result<std::shared_ptr<Context>> Context::load(const std::string& path,
                                               const whisper_context_params& params,
                                               const std::atomic<bool>* stop) {
  auto file = platform::open_regular_file(path);
  if (!file) return err(kNoContextText);
  return load(*file, params, stop);
}

Result<std::shared_ptr<Context>> Context::load(const platform::OpenedFile& file,
                                               const whisper_context_params& params,
                                               const std::atomic<bool>* stop) {
  silence_whisper_log();
  if (auto layout = check_whisper_model_layout(file.fd.get(), file.size); !layout) {
    return std::move(layout).take_error();
  }
  StoppableModelReader reader(file, stop);
  whisper_model_loader loader = reader.loader();
  whisper_context* ctx = guarded([&] { return whisper_init_with_params_no_state(&loader, params); },
                                 static_cast<whisper_context*>(nullptr));
  if (!ctx) return err(kNoContextText);
  auto context = std::shared_ptr<Context>(new Context(ctx));
  // A stop during the last weight, or before the first, can leave whisper.cpp a model it
  // counts as loaded: never hand that out.
  if (reader.stopped()) return err(kNoContextText);
  return context;
}

Context::~Context() {
  guarded(
      [&] {
        whisper_free(ctx_);
        return 0;
      },
      0);
}

Result<State> State::create(std::shared_ptr<Context> context) {
  if (!context) return err(kNoContextText);
  // Test builds stand in for a state whose buffers take long to make (a full-size model's take
  // over half a second on a busy machine).
  if (const long delay = platform::test_setting(0, "MIRAVANE_TEST_WHISPER_STATE_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  whisper_state* state = guarded([&] { return whisper_init_state(context->get()); },
                                 static_cast<whisper_state*>(nullptr));
  if (!state) return err(kNoContextText);
  return State(std::move(context), state);
}

State::~State() {
  reset();
}

State::State(State&& other) noexcept
    : context_(std::move(other.context_)),
      state_(std::exchange(other.state_, nullptr)),
      last_code_(other.last_code_) {}

State& State::operator=(State&& other) noexcept {
  if (this != &other) {
    reset();
    context_ = std::move(other.context_);
    state_ = std::exchange(other.state_, nullptr);
    last_code_ = other.last_code_;
  }
  return *this;
}

void State::reset() {
  if (state_) {
    whisper_state* s = std::exchange(state_, nullptr);
    guarded(
        [&] {
          whisper_free_state(s);
          return 0;
        },
        0);
  }
  context_.reset();
}

Status State::full(const whisper_full_params& params, const float* samples, int count) {
  if (!state_) {
    last_code_ = -7;
    return err(full_failure_text(last_code_));
  }
  try {
    last_code_ = whisper_full_with_state(context_->get(), state_, params, samples, count);
  } catch (...) {
    last_code_ = kThrewCode;
    return err(exception_text(std::current_exception()));
  }
  if (last_code_ == -7) state_ = nullptr;  // whisper.cpp freed it already
  if (last_code_ != 0) return err(full_failure_text(last_code_));
  return ok_status();
}

int State::n_segments() const {
  if (!state_) return 0;
  return guarded([&] { return whisper_full_n_segments_from_state(state_); }, 0);
}

bool State::has_segment(int index) const {
  return state_ && index >= 0 && index < n_segments();
}

std::int64_t State::segment_t0(int index) const {
  if (!has_segment(index)) return 0;
  return guarded([&] { return whisper_full_get_segment_t0_from_state(state_, index); },
                 std::int64_t{0});
}

std::int64_t State::segment_t1(int index) const {
  if (!has_segment(index)) return 0;
  return guarded([&] { return whisper_full_get_segment_t1_from_state(state_, index); },
                 std::int64_t{0});
}

std::optional<std::string> State::segment_text(int index) const {
  if (!has_segment(index)) return std::nullopt;
  const char* text =
      guarded([&] { return whisper_full_get_segment_text_from_state(state_, index); },
              static_cast<const char*>(nullptr));
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace mv::whisper
