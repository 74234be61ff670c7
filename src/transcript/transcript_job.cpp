/*
 * Runs one transcription at a time as a spawned task, from the start command to a final progress
 * event. start_transcript claims the shared running flag and spawns transcript_job, which calls
 * run_transcript_job and turns its result, or an exception, into the closing event before it gives
 * the flag back. Installing ffmpeg, extracting the audio and recognising it go to the blocking
 * pool, and the first failure ends the run. cancel_transcript only raises a flag, which the job
 * looks at between steps and hands on with its state.
 */
#include "transcript/transcript_job.h"

#include <exception>
#include <utility>

#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/runtime.h"
#include "ffmpeg/ffmpeg_installer.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "platform/managed_states.h"
#include "transcript/audio_extraction.h"
#include "transcript/job_messages.h"
#include "transcript/model_download.h"
#include "transcript/model_file.h"

namespace mv {

namespace {

constexpr Msg kUpscaleRunning{"You can't transcribe while upscaling is running",
                              "高画質化の実行中は文字起こしできません"};
constexpr Msg kTranscriptionRunning{"A transcription is already running",
                                    "すでに文字起こしを実行中です"};
constexpr Msg kTranscriptFfmpegTaskFailed{"FFmpeg setup task failed: {}",
                                          "FFmpeg 準備タスクに失敗しました: {}"};
constexpr Msg kAudioExtractTaskFailed{"Audio extraction task failed: {}", "音声抽出タスク失敗: {}"};
constexpr Msg kTranscribeTaskFailed{"Transcription task failed: {}", "文字起こしタスク失敗: {}"};

constexpr Msg kPreparing{"Preparing…", "準備中…"};
constexpr Msg kExtractingAudio{"Extracting audio…", "音声を抽出しています…"};
constexpr Msg kTranscribing{"Transcribing…", "文字起こし中…"};
constexpr Msg kTranscriptionFinished{"Transcription finished", "文字起こしが完了しました"};

void emit_phase(App& app, const char* phase, double percent, const std::string& message) {
  emit_transcript_progress(
      app, TranscriptProgressPayload{phase, message, percent, false, std::nullopt, std::nullopt});
}

// ffmpeg found working, or installed by the blocking installer task.
Status prepare_ffmpeg(TranscriptJobContext& job) {
  if (tool_runs(resolve_ffmpeg_program())) return ok_status();
  auto installed = job.runtime.run_blocking([] { return ensure_ffmpeg_task(); });
  // Two results are nested here: the outer one fails when the task itself failed, the inner one is
  // the installer's own answer, passed on unchanged.
  if (!installed) return err(localized(kTranscriptFfmpegTaskFailed, installed.error()));
  return std::move(*installed);
}

}  // namespace

Result<std::vector<TranscriptSegment>> run_transcript_job(TranscriptJobContext& job,
                                                          const std::string& input,
                                                          const std::string& language) {
  TranscriptJobState& state = job.states.transcript;
  emit_phase(job.app, "prepare", 1, localized(kPreparing));

  if (auto ready = prepare_ffmpeg(job); !ready) return std::move(ready).take_error();

  auto model_path = whisper_model_path(job.app);
  if (!model_path) return std::move(model_path).take_error();
  // A file that fails the check (cut short, an error page, a folder) is fetched anew rather
  // than handed to whisper.cpp, which would fail on it in every later job.
  if (!is_usable_model_file(*model_path)) {
    auto downloaded =
        download_whisper_model(state, *model_path, [&](const ModelDownloadReport& report) {
          emit_phase(job.app, "download", report.percent, report.message);
        });
    if (!downloaded) return std::move(downloaded).take_error();
  }
  // The ffmpeg step is not given the job's state, so with the model already in place a cancel
  // raised during it is first answered here, before extraction starts.
  if (state.cancel_requested.load()) return err(localized(kJobCanceled));

  emit_phase(job.app, "extract", 38, localized(kExtractingAudio));
  auto extracted =
      job.runtime.run_blocking([&state, input] { return extract_audio_samples(state, input); });
  if (!extracted) return err(localized(kAudioExtractTaskFailed, extracted.error()));
  if (!*extracted) return std::move(*extracted).take_error();
  // The first * opens the task's result, the second the extraction's. The samples are moved, as an
  // hour of 16 kHz floats is about 230 MB.
  std::vector<float> samples = std::move(**extracted);
  if (state.cancel_requested.load()) return err(localized(kJobCanceled));

  emit_phase(job.app, "transcribe", 45, localized(kTranscribing));
  // The lambda is mutable so that it can move its samples on; from a const capture they would be
  // copied.
  auto recognized = job.runtime.run_blocking(
      [&job, &state, path = *model_path, samples = std::move(samples), language]() mutable {
        return job.transcribe(job.app, state, path, std::move(samples), language);
      });
  if (!recognized) return err(localized(kTranscribeTaskFailed, recognized.error()));
  return std::move(*recognized);
}

void transcript_job(TranscriptJobContext job, const std::string& input,
                    const std::string& language) {
  Result<std::vector<TranscriptSegment>> result = err("");
  try {
    result = run_transcript_job(job, input, language);
  } catch (const std::exception& e) {
    // Every accepted start ends in one final event, and running is always cleared.
    result = err(e.what());
  } catch (...) {
    result = err("unknown failure");
  }
  TranscriptProgressPayload payload;
  payload.done = true;
  if (result) {
    payload.phase = "done";
    payload.message = localized(kTranscriptionFinished);
    payload.percent = 100;
    payload.segments = std::move(*result);
  } else {
    // A canceled job ends here too, as an error event that carries the cancel text.
    payload.phase = "error";
    payload.message = result.error();
    payload.error = result.error();
    payload.percent = 0;
  }
  // A start accepted before this event went out could emit its own prepare phase first, and this
  // job's ending would then look like the new one's.
  emit_transcript_progress(job.app, payload);
  // Cleared only after the final event has been handed on.
  job.states.transcript.running.store(false);
}

Status start_transcript(Call& call, const TranscribeSamples& transcribe) {
  // Checked before the running flag is taken, so a refused language leaves nothing to undo.
  auto code = check_transcript_language(call.args.text("language"));
  if (!code) return std::move(code).take_error();
  // `device` is accepted and ignored: recognition runs on the CPU.
  ManagedStates& states = call.states();
  if (states.upscale.running.load()) return err(localized(kUpscaleRunning));
  // The swap checks and claims in one step: of two starts at once, one reads false and goes on,
  // the other reads true and is refused without clearing the first one's flag.
  if (states.transcript.running.exchange(true)) return err(localized(kTranscriptionRunning));
  // An upscaling job may have started between the first look and the swap; it checks this
  // flag after its own swap, so one of the two always sees the other.
  if (states.upscale.running.load()) {
    // The claim is handed back, or every later start would be refused as already running.
    states.transcript.running.exchange(false);
    return err(localized(kUpscaleRunning));
  }
  // A cancel raised before this start is forgotten.
  states.transcript.cancel_requested.exchange(false);
  TranscriptJobContext job{call.app(), states, call.ctx.runtime, transcribe};
  // The task may outlive this call, so it holds its own input and language. The command answers
  // without waiting for the job, whose outcome arrives as the final event.
  call.ctx.runtime.spawn([job = std::move(job), input = call.args.text("input"),
                          language = std::string(*code)]() mutable {
    transcript_job(std::move(job), input, language);
  });
  return ok_status();
}

void add_transcript_job_commands(CommandTable& table, TranscribeSamples transcribe) {
  table.add("start_transcript", [transcribe](Call& call) -> Result<Answer> {
    auto started = start_transcript(call, transcribe);
    if (!started) return std::move(started).take_error();
    return null_answer();
  });
  table.add("cancel_transcript", [](Call& call) -> Result<Answer> {
    // With no job running this has no effect, since the next start clears the flag.
    call.states().transcript.cancel_requested.store(true);
    return null_answer();
  });
}

}  // namespace mv
