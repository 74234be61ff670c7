/*
 * Loads the model, then walks the audio chunk by chunk on the calling thread while two companion
 * threads run beside it. The loop stores real_percent for the ticker to read, and the watcher
 * raises abort for the recogniser and the loop. Segments of voiced chunks are judged, and the
 * verdicts also decide where the next chunk starts. An error or a cancel discards the pieces
 * gathered so far.
 */
#include "transcript/recognition_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <variant>

#include "core/app.h"
#include "core/messages.h"
#include "core/text.h"
#include "platform/managed_states.h"
#include "transcript/recognition_messages.h"
#include "transcript/run_companions.h"
#include "whisper_pieces/segment_filter.h"
#include "whisper_pieces/sentence_pieces.h"
#include "whisper_pieces/voice_activity.h"

namespace mv {

namespace {

constexpr Msg LOADING_MODEL_MSG{"Loading the AI model…", "AIモデルを読み込んでいます…"};
constexpr Msg CANCELED_MSG{"Canceled", "キャンセルされました"};

// A chunk is recognised only while at least half a second follows its start.
constexpr std::uint64_t MIN_CHUNK_SAMPLES = 8'000;

// The watcher and the ticker for the length of the run. They are woken and joined before the
// run answers, so no ticker event can follow the job's final one.
class Companions {
 public:
  // The threads keep references to app, job and signals, so all three must outlive this object.
  Companions(App& app, TranscriptJobState& job, RecognitionRunSignals& signals, double step)
      : signals_(signals) {
    // A thread that cannot start ends the run as a failed task; the other is stopped first.
    try {
      watcher_ = std::thread([&job, &signals] { transcript_cancel_watcher(&job, signals); });
      ticker_ =
          std::thread([&app, &signals, step] { transcript_progress_ticker(app, signals, step); });
    } catch (...) {
      // The destructor doesn't run when a constructor throws, and destroying a joinable
      // std::thread ends the process, so a watcher already started is joined here.
      stop();
      throw;
    }
  }
  ~Companions() { stop(); }
  Companions(const Companions&) = delete;
  Companions& operator=(const Companions&) = delete;

 private:
  void stop() {
    // Finishing comes before the joins, since both threads loop until they see a signal; the
    // joinable checks cover a thread that never started.
    signals_.finish();
    if (watcher_.joinable()) watcher_.join();
    if (ticker_.joinable()) ticker_.join();
  }

  RecognitionRunSignals& signals_;
  std::thread watcher_;
  std::thread ticker_;
};

bool cancel_seen(const RecognitionRunSignals& signals, const TranscriptJobState& job) {
  // The watcher looks at the job once per period, so abort can lag behind the request; the job's
  // own flag shows it at once.
  return signals.abort.load() || job.cancel_requested.load();
}

std::int32_t share_percent(std::uint64_t next, std::uint64_t n) {
  return static_cast<std::int32_t>(
      std::round(static_cast<double>(next) / static_cast<double>(n) * 100.0));
}

// The samples from the chunk start up to where resume_offset seconds point.
std::uint64_t resume_point(std::uint64_t start, double resume_offset) {
  return start + floor_to_index(resume_offset * static_cast<double>(SAMPLE_RATE));
}

}  // namespace

Result<std::vector<TranscriptSegment>> run_recognition(App& app, TranscriptJobState& job,
                                                       ChunkRecognizer& recognizer,
                                                       std::span<const float> samples,
                                                       const std::string& language,
                                                       const ChunkObserver& observer) {
  {
    TranscriptProgressPayload loading;
    loading.phase = "load";
    loading.message = localized(LOADING_MODEL_MSG);
    loading.percent = 42.0;
    emit_transcript_progress(app, loading);
  }
  if (auto loaded = recognizer.load_model(); !loaded) {
    // The load gives up on a cancel: that is the cancel's answer, not a failed load.
    if (job.cancel_requested.load()) return err(localized(CANCELED_MSG));
    return err(localized(kModelLoadFailed, loaded.error()));
  }
  if (job.cancel_requested.load()) return err(localized(CANCELED_MSG));
  if (auto state = recognizer.init_state(); !state) {
    if (job.cancel_requested.load()) return err(localized(CANCELED_MSG));
    return err(localized(kStateInitFailed, state.error()));
  }

  const std::uint64_t n = samples.size();
  RecognitionRunSignals signals;
  signals.cancel = &job.cancel_requested;
  // Started after signals.cancel is set, because that pointer is not atomic. Declared after
  // signals, so it is destroyed first and the threads are joined while signals still exists.
  Companions companions(app, job, signals, chunk_step_percent(n));

  const VoiceProfile profile = build_voice_profile(samples);
  std::vector<TranscriptSegment> result;

  // Audio of 8,000 samples or fewer answers an empty list, not an error; past this check n is also
  // a nonzero divisor for share_percent.
  if (n > MIN_CHUNK_SAMPLES) {
    std::uint64_t start = 0;
    while (true) {
      if (cancel_seen(signals, job)) return err(localized(CANCELED_MSG));
      const std::uint64_t end = choose_chunk_end(samples, start);
      std::uint64_t next = end;
      const bool voiced = chunk_has_voice(profile, start, end);
      if (voiced) {
        auto recognized =
            recognizer.recognize(samples.subspan(start, end - start), language, signals);
        if (!recognized) {
          // An aborted recognition can come back as an error, so the cancel is looked for first.
          if (cancel_seen(signals, job)) return err(localized(CANCELED_MSG));
          return err(localized(kTranscriptionFailed, recognized.error()));
        }
        const double offset = static_cast<double>(start) / static_cast<double>(SAMPLE_RATE);
        double resume_offset = 0.0;
        bool long_verdict = false;
        const auto& segments = *recognized;
        // The first long verdict ends this loop: later segments of the chunk are left out, and
        // that verdict alone sets the resume point.
        for (std::size_t i = 0; i < segments.size() && !long_verdict; ++i) {
          const auto& seg = segments[i];
          if (!seg.text) {
            return err(localized(kTranscriptionFailed, fmt::format("segment {} has no text", i)));
          }
          const std::string text = trim_unicode_whitespace(lossy_utf8(*seg.text));
          const SegmentVerdict verdict = judge_segment(text, seg.t0, seg.t1, start, n, profile);
          const double t1s = static_cast<double>(seg.t1) / 100.0;
          if (std::holds_alternative<SegmentDrop>(verdict)) {
            // A dropped segment moves the resume point just as a kept one does.
            resume_offset = max_ignoring_nan(resume_offset, t1s);
          } else if (const auto* keep = std::get_if<SegmentKeep>(&verdict)) {
            resume_offset = max_ignoring_nan(resume_offset, t1s);
            auto pieces = time_sentence_pieces(text, keep->start, keep->end, profile);
            result.insert(result.end(), std::make_move_iterator(pieces.begin()),
                          std::make_move_iterator(pieces.end()));
          } else if (const auto* long_keep = std::get_if<SegmentLongKeep>(&verdict)) {
            result.push_back(TranscriptSegment{long_keep->start, long_keep->end, text});
            // The verdict's end counts from the start of the audio, while resume_point adds the
            // chunk start itself. In a chunk starting at 30 s, an end at 42.5 s becomes 12.5 s,
            // which is 200,000 samples into the chunk.
            resume_offset = long_keep->end - offset;
            long_verdict = true;
          } else {
            resume_offset = std::get<SegmentLongDrop>(verdict).resume;
            long_verdict = true;
          }
        }
        if (long_verdict) {
          // Segment times can run past the chunk; never skip audio nobody listened to, and
          // never stand still.
          next = std::min(resume_point(start, resume_offset), end);
          if (next <= start) next = end;
        } else {
          next = next_chunk_start(start, end, resume_offset, segments.size());
        }
      }
      // Counted from next, not end, so audio that the following chunk will hear again is not
      // reported as done.
      const std::int32_t percent = share_percent(next, n);
      signals.real_percent.store(percent);
      if (observer) observer(ChunkReport{start, end, next, voiced, percent});
      // With n at 488,000 and next at 480,000 the sum equals n, so the loop ends and the last half
      // second is not recognised.
      if (next + MIN_CHUNK_SAMPLES < n) {
        start = next;
      } else {
        break;
      }
    }
  }
  // A cancel during the last chunk still wins over a complete result.
  if (cancel_seen(signals, job)) return err(localized(CANCELED_MSG));
  return result;
}

}  // namespace mv
