/*
 * Runs a live translation from the start command to its last status event. The start command
 * claims the one session slot with a fresh stop flag, brings up the engines the mode needs and
 * hands the session to a background task. There, captions and PC audio feed requests into one
 * channel that a translation worker drains. Whichever way the sources end, the session raises its
 * stop flag, closes its end of the channel and frees the slot. Stopping is cooperative: other
 * threads only raise the flag, and the session does its own cleanup.
 */
#include "live_translate/live_session.h"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/runtime.h"
#include "live_translate/bridge_info.h"
#include "live_translate/caption_bridge.h"
#include "live_translate/engine_process.h"
#include "live_translate/engine_slots.h"
#include "live_translate/translate_commands.h"
#include "live_translate/translation_worker.h"
#include "platform/pc_audio.h"

namespace mv {

namespace {

const Msg kStarting{"Preparing the translation engines…", "翻訳エンジンを準備しています…"};
const Msg kStopped{"Stopped", "止めました"};
const Msg kListeningAudio{"Listening to PC audio", "PC音声を聞いています"};
const Msg kListeningCaptions{"Waiting for YouTube captions", "YouTube字幕を待っています"};
const Msg kListeningAuto{"Listening (captions win when they arrive)",
                         "PC音声を聞いています（字幕が届けば字幕を優先）"};
const Msg kNoSpeechServer{
    "Translating PC audio needs a speech recognition server, which isn't set up",
    "PC音声の翻訳には音声認識サーバーが必要ですが、準備されていません"};
const Msg kCaptureFailed{"Couldn't capture the PC audio: {}", "PC音声を取り込めません: {}"};

const Msg& listening_text(LiveInputMode mode) {
  switch (mode) {
    case LiveInputMode::Captions:
      return kListeningCaptions;
    case LiveInputMode::Auto:
      return kListeningAuto;
    case LiveInputMode::Audio:
      break;
  }
  return kListeningAudio;
}

// Auto counts as audio too: it needs the speech server even though captions may arrive.
bool listens_to_audio(LiveInputMode mode) {
  return mode != LiveInputMode::Captions;
}

// The match is exact, so "Audio" is refused just like an unknown word. The string check comes
// first because get_ref throws on another JSON type.
Result<LiveInputMode> read_mode(const json& value) {
  if (!value.is_string()) return err(json_type_error(value, "variant identifier"));
  const std::string& text = value.get_ref<const std::string&>();
  if (text == "audio") return LiveInputMode::Audio;
  if (text == "captions") return LiveInputMode::Captions;
  if (text == "auto") return LiveInputMode::Auto;
  return err(
      fmt::format("unknown variant `{}`, expected one of `audio`, `captions`, `auto`", text));
}

// Each start needs its own object, since release_session tells sessions apart by the flag's
// address.
SharedFlag new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Empties the slot when it still holds this flag (the same object, not an equal value).
void release_session(LiveTranslateState& state, const SharedFlag& stop) {
  state.session_stop.with([&](std::optional<SharedFlag>& held) {
    if (held && held->get() == stop.get()) held.reset();
  });
}

// The capture thread lives across reconnects, while each stream run borrows the same audio queue
// and sentence buffer. The result is ok when a run ends normally or stop is raised, and otherwise
// the last run's failure.
Status run_pc_audio_pipeline(App& app, const SharedFlag& stop, const TranslationSender& sender,
                             std::shared_ptr<CaptionActivity> activity,
                             const LiveAudioSeams& seams) {
  auto [audio_sender, audio] = make_channel<AudioChunk>();
  // Separate from `stop` because the capture must also end when the attempts run out, and the
  // session's own flag may still be down then.
  const SharedFlag capture_stop = new_flag();
  auto captured = seams.capture(std::move(audio_sender), capture_stop);
  if (!captured) return std::move(captured).take_error();
  CaptureThread capture = std::move(*captured);

  // Kept across runs: text heard before a lost connection is flushed, not lost.
  SentenceBuffer buffer;
  // Failures add up over the whole session; a run that worked for a while before failing doesn't
  // reset the count. With a limit of 3, two failures would each lead to a pause and a retry, and
  // the third would end the pipeline.
  int attempts = 0;
  Status result = ok_status();
  while (!stop->load()) {
    auto run = seams.stream(app, stop, sender, activity, audio, buffer);
    if (run) break;
    std::string failure = std::move(run).take_error().message;
    flush_speech_buffer(app, buffer, sender);
    if (++attempts >= LIVE_CONNECT_ATTEMPTS) {
      result = err(std::move(failure));
      break;
    }
    fmt::print(stderr, "[live-translate] reconnecting after: {}\n", failure);
    std::fflush(stderr);
    std::this_thread::sleep_for(LIVE_RECONNECT_PAUSE);
  }
  // Must come before the join. `audio` lives until this function returns, so the channel stays
  // open and its closing can't end the capture thread.
  capture_stop->store(true);
  flush_speech_buffer(app, buffer, sender);
  if (capture.joinable()) capture.join();
  return result;
}

// In Captions mode the bridge's result is the session's result. Otherwise the audio pipeline
// decides it, and the bridge, if any, runs alongside under a watcher task.
Status run_session_sources(LiveSessionContext& ctx, const SharedFlag& stop,
                           const StartOptions& options, const LiveAudioSeams& seams,
                           const TranslationSender& sender,
                           const std::shared_ptr<CaptionActivity>& activity) {
  std::optional<JoinHandle<Status>> bridge;
  if (options.mode != LiveInputMode::Audio) {
    std::string key = load_or_create_bridge_token();
    App& app = ctx.app;
    // The hold is taken here, on the spawning thread, so the exit step's wait also counts a task
    // that hasn't begun. The task's copy of `sender` keeps the translation channel open until the
    // bridge ends.
    bridge.emplace(ctx.runtime.spawn_joinable([&app, stop, sender, activity, key = std::move(key),
                                               hold = ctx.state.session_tasks.enter()]() mutable {
      return run_caption_bridge(app, stop, std::move(sender), activity, std::move(key));
    }));
  }
  emit_live_status(ctx.app, "listening", localized(listening_text(options.mode)));

  if (options.mode == LiveInputMode::Captions) {
    auto ended = bridge->join();
    // Two layers of failure: a task that didn't complete has no Status to return, so its failure
    // is turned into one. A completed task hands over its own Status.
    if (!ended.completed()) return err(ended.failure().message);
    return std::move(ended.value());
  }
  if (bridge) {
    auto watched = std::make_shared<JoinHandle<Status>>(std::move(*bridge));
    App& app = ctx.app;
    ctx.runtime.spawn([&app, watched, hold = ctx.state.session_tasks.enter()] {
      watch_caption_bridge(app, std::move(*watched));
    });
  }
  const bool auto_mode = options.mode == LiveInputMode::Auto;
  // In Auto the audio side shares the activity object with the bridge. In Audio mode there is no
  // bridge, so it gets null.
  return run_pc_audio_pipeline(ctx.app, stop, sender, auto_mode ? activity : nullptr, seams);
}

// What a start does after the check: register, start the engines, then run or report.
Result<Answer> start_session(Call& call, LiveTranslateState& state, const SharedFlag& stop,
                             const EngineInstallation& installation, StartOptions options) {
  App& app = call.app();
  emit_live_status(app, "starting", localized(kStarting));

  // B runs beside A; A's failure wins but both are awaited.
  Status speech = ok_status();
  std::optional<JoinHandle<Status>> speech_task;
  if (listens_to_audio(options.mode)) {
    if (installation.speech_executable.empty()) {
      speech = err(localized(kNoSpeechServer));
    } else {
      // The task borrows `state` and `installation`, so it must be joined before this function
      // returns. The installation itself lives in live_translate_start's frame.
      speech_task.emplace(call.ctx.runtime.spawn_joinable([&state, &installation] {
        return ensure_engine_running(state, installation, EngineSlot::Speech);
      }));
    }
  }
  Status translation = ensure_engine_running(state, installation, EngineSlot::Translation);
  if (speech_task) speech = task_result_or_failure(speech_task->join());
  Status started = translation ? std::move(speech) : std::move(translation);

  if (!started) {
    const std::string message = started.error();
    // The slot is freed before the status goes out, so a new start sent in reply isn't turned away
    // as Busy. run_live_session ends in the same order.
    release_session(state, stop);
    emit_live_status(app, "error", message);
    return err(message);
  }
  // Counted before the look at the stop flag, so that the exit step either sees this session
  // or stops it before it starts.
  TaskCount::Hold hold = state.session_tasks.enter();
  // Starting the engines can take minutes and doesn't look at this flag, so a stop requested
  // meanwhile takes effect here. This branch leaves the servers as they are.
  if (stop->load()) {
    release_session(state, stop);
    emit_live_status(app, "stopped", localized(kStopped));
    return null_answer();
  }
  LiveSessionContext ctx{app, call.ctx.runtime, state};
  call.ctx.runtime.spawn(
      [ctx, stop, options = std::move(options), hold = std::move(hold)]() mutable {
        run_live_session(ctx, stop, std::move(options));
      });
  // The answer means the session was launched, not that it finished; later failures reach the
  // window only as status events.
  return null_answer();
}

Result<Answer> live_translate_start(Call& call) {
  auto read = read_start_options(call.args.opt_record("options"));
  if (!read) {
    return err(
        fmt::format("invalid args `options` for command `live_translate_start`: {}", read.error()));
  }
  StartOptions options = std::move(*read);
  LiveTranslateState& state = call.states().live_translate;
  const std::optional<std::string> root = call.args.opt_text("root");
  const SharedFlag stop = new_flag();

  // The check, the lookup and the registration under one hold, so two starts can't overlap.
  enum class Checked { Busy, Registered };
  std::optional<Result<ResolvedEngine>> resolved;
  auto checked = state.session_stop.with([&](std::optional<SharedFlag>& held) {
    if (held) return Checked::Busy;
    options.translate = sanitize_translate_options(std::move(options.translate));
    resolved = resolve_engine(root);
    // A failed lookup leaves the slot empty, so the error return below has nothing to release.
    if (*resolved) held = stop;
    return Checked::Registered;
  });
  // A start during a running session does nothing and gets the same null answer as a successful
  // one. An empty `checked` doesn't equal Busy and falls through to the next test.
  if (checked == Checked::Busy) return null_answer();
  if (!checked) {
    // A broken slot counts as empty and stores nothing; the start goes on.
    options.translate = sanitize_translate_options(std::move(options.translate));
    resolved = resolve_engine(root);
  }
  if (!*resolved) return std::move(*resolved).take_error();
  return start_session(call, state, stop, (*resolved)->installation, std::move(options));
}

}  // namespace

// Absent or null options give the defaults, and members other than the two read here are ignored.
// A null mode keeps its default, but a null translate is still passed on to
// take_translate_options.
Result<StartOptions> read_start_options(const std::optional<json>& value) {
  StartOptions options;
  if (!value || value->is_null()) return options;
  if (!value->is_object()) return err(json_type_error(*value, "struct StartOptions"));
  if (auto mode = value->find("mode"); mode != value->end() && !mode->is_null()) {
    auto read = read_mode(*mode);
    if (!read) return std::move(read).take_error();
    options.mode = *read;
  }
  if (auto translate = value->find("translate"); translate != value->end()) {
    auto read = take_translate_options(*translate);
    if (!read) return std::move(read).take_error();
    options.translate = std::move(*read);
  }
  return options;
}

Result<CaptureThread> capture_pc_audio(AudioSender sender, SharedFlag capture_stop) {
  // The callback passes back what send returns, which is false once the pipeline's receiver is
  // gone.
  auto started = platform::start_pc_audio_capture(
      [sender = std::move(sender)](AudioChunk chunk) { return sender.send(std::move(chunk)); },
      std::move(capture_stop));
  if (!started) return err(localized(kCaptureFailed, started.error()));
  return std::move(*started);
}

void emit_live_status(App& app, std::string_view phase, std::string_view message) {
  ordered_json payload;
  payload["phase"] = phase;
  payload["message"] = message;
  // With `replace`, invalid UTF-8 in an error message becomes a replacement character; the default
  // handler would throw and the status would be lost.
  app.emit_all(LIVE_STATUS_EVENT, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

void run_live_session(LiveSessionContext ctx, SharedFlag stop, StartOptions options,
                      LiveAudioSeams seams) {
  Status result = ok_status();
  {
    // The scope matters: leaving it drops this sender, and the worker sees the channel closed once
    // the bridge's copy is gone too. The worker isn't joined, so it may still be draining requests
    // when the final status goes out.
    auto [sender, receiver] = make_channel<TranslationRequest>();
    // ChannelReceiver can't be copied, but a shared pointer to it can, which keeps this capture
    // copyable.
    auto owned_receiver = std::make_shared<TranslationReceiver>(std::move(receiver));
    App& app = ctx.app;
    ctx.runtime.spawn([&app, owned_receiver, translate = options.translate,
                       exiting = ctx.state.exiting, hold = ctx.state.session_tasks.enter()] {
      run_translation_worker(app, std::move(*owned_receiver), translate, exiting);
    });
    auto activity = std::make_shared<CaptionActivity>();
    // An exception escaping here would skip release_session, and the held slot would make every
    // later start Busy.
    try {
      result = run_session_sources(ctx, stop, options, seams, sender, activity);
    } catch (...) {
      result = err(describe_task_failure(std::current_exception()));
    }
    // The bridge and the speech client end on it, and the worker once the channel closes.
    stop->store(true);
  }
  release_session(ctx.state, stop);
  if (result) {
    emit_live_status(ctx.app, "stopped", localized(kStopped));
  } else {
    emit_live_status(ctx.app, "error", result.error());
  }
}

void register_live_session_commands(CommandTable& table) {
  table.add("live_translate_start", live_translate_start);
  // Returns without waiting for the session to end. Until the session frees its slot, a new start
  // is still answered as Busy.
  table.add("live_translate_stop", [](Call& call) -> Result<Answer> {
    signal_live_session_stop(call.states().live_translate);
    return null_answer();
  });
  table.refuse_nul_paths("live_translate_start", {{"root", kEngineNotSetUp}});
}

}  // namespace mv
