// A live session: the commands that start and stop it, its status events, and the session task
// that runs its translation worker, caption bridge and PC-audio pipeline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ipc.h"
#include "core/result.h"
#include "live_translate/channel.h"
#include "live_translate/sentence_cutter.h"
#include "live_translate/translate_options.h"
#include "platform/managed_states.h"

namespace mv {

class App;
class CommandTable;
class Runtime;

inline constexpr const char* LIVE_STATUS_EVENT = "live-translate://status";
inline constexpr int LIVE_CONNECT_ATTEMPTS = 6;
inline constexpr auto LIVE_RECONNECT_PAUSE = std::chrono::milliseconds(300);

enum class LiveInputMode { Audio, Captions, Auto };

struct StartOptions {
  LiveInputMode mode = LiveInputMode::Audio;
  TranslateOptions translate;
};

// The `options` argument: absent or null gives the defaults. The error is the reader's reason.
Result<StartOptions> read_start_options(const std::optional<json>& value);

// 16 kHz mono signed 16-bit samples, from the capture to the speech client.
using AudioChunk = std::vector<std::int16_t>;
using AudioSender = ChannelSender<AudioChunk>;
using AudioReceiver = ChannelReceiver<AudioChunk>;

// The capture's own thread, joined when the pipeline drops it.
using CaptureThread = std::jthread;

// Starts capturing the computer's sound onto the channel until the flag is raised. The sound
// server's refusal is the answer; a later read error just closes the channel.
Result<CaptureThread> capture_pc_audio(AudioSender sender, SharedFlag capture_stop);

// One run of the realtime speech client: success when it ended on the stop signal. The
// caption activity is given in mode "auto" only.
Status stream_speech_recognition(App& app, SharedFlag stop, const TranslationSender& sender,
                                 std::shared_ptr<CaptionActivity> caption_activity,
                                 AudioReceiver& audio, SentenceBuffer& buffer);

// The PC-audio side of a session, replaceable where the sound can't be captured for real.
struct LiveAudioSeams {
  std::function<Result<CaptureThread>(AudioSender, SharedFlag)> capture = capture_pc_audio;
  std::function<Status(App&, SharedFlag, const TranslationSender&, std::shared_ptr<CaptionActivity>,
                       AudioReceiver&, SentenceBuffer&)>
      stream = stream_speech_recognition;
};

// What a session task is given of the application: all live as long as the process.
struct LiveSessionContext {
  App& app;
  Runtime& runtime;
  LiveTranslateState& state;
};

// Emits "live-translate://status" {phase, message}; a failed delivery is ignored.
void emit_live_status(App& app, std::string_view phase, std::string_view message);

// The session task: worker, bridge (captions, auto), "listening", then the bridge's end or
// the PC-audio pipeline; at the end the stop flag is raised, the slot emptied when it still
// holds this session's flag, and "stopped" or "error" reported. Blocks the calling thread.
void run_live_session(LiveSessionContext ctx, SharedFlag stop, StartOptions options,
                      LiveAudioSeams seams = {});

void register_live_session_commands(CommandTable& table);

}  // namespace mv
