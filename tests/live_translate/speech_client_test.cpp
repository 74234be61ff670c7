// The realtime speech client: its tick decisions on a made-up clock, and whole connections to
// the engine stand-in playing a script.
#include "live_translate/speech_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/messages.h"
#include "live_translate/live_fixture.h"
#include "live_translate/live_session.h"
#include "platform/process.h"
#include "support/engine_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
using testing::HasSubstr;

constexpr const char* kDelta = "conversation.item.input_audio_transcription.delta";
constexpr const char* kCompleted = "conversation.item.input_audio_transcription.completed";

std::string lost_text() {
  return format_message(english_ui(), Msg{"Lost the connection to speech recognition",
                                          "音声認識との接続が切れました"});
}
std::string connect_text(const std::string& reason) {
  return format_message(
      english_ui(),
      Msg{"Couldn't connect to speech recognition: {}", "音声認識に接続できません: {}"}, reason);
}

std::string text_step(const nlohmann::json& message) {
  return "text:" + message.dump();
}
std::string delta(const std::string& text) {
  return text_step({{"type", kDelta}, {"delta", text}});
}
std::string completed() {
  return text_step({{"type", kCompleted}});
}

TEST(SpeechTicker, SendsAudioThenPadsFrom150MsUntil3s) {
  const SpeechClock::time_point t0{};
  SpeechTicker ticker{t0};
  struct Case {
    std::chrono::milliseconds at;
    TickSend expected;
  };
  // The audio stopped at 0; ticks fall every 40 ms from there.
  const Case cases[] = {
      {40ms, TickSend::Nothing},   {80ms, TickSend::Nothing},    {120ms, TickSend::Nothing},
      {150ms, TickSend::Nothing},  {160ms, TickSend::Padding},   {200ms, TickSend::Padding},
      {2960ms, TickSend::Padding}, {2999ms, TickSend::Padding},  {3000ms, TickSend::Nothing},
      {3040ms, TickSend::Nothing}, {60000ms, TickSend::Nothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ticker.decide(false, t0 + c.at), c.expected) << c.at.count() << " ms";
    EXPECT_EQ(ticker.last_audio, t0) << "padding moved the last-audio time at " << c.at.count();
  }
  // Audio again: sent, and the silence window starts over from there.
  EXPECT_EQ(ticker.decide(true, t0 + 61s), TickSend::Batch);
  EXPECT_EQ(ticker.last_audio, t0 + 61s);
  EXPECT_EQ(ticker.decide(false, t0 + 61s + 120ms), TickSend::Nothing);
  EXPECT_EQ(ticker.decide(false, t0 + 61s + 160ms), TickSend::Padding);
  // A clock that runs backwards counts as no time at all.
  EXPECT_EQ(ticker.decide(false, t0), TickSend::Nothing);
}

TEST(SpeechTicker, MissedTicksAreSkippedOnTheGrid) {
  const SpeechClock::time_point t0{};
  EXPECT_EQ(next_speech_tick(t0, t0), t0 + 40ms);
  EXPECT_EQ(next_speech_tick(t0, t0 + 39ms), t0 + 40ms);
  EXPECT_EQ(next_speech_tick(t0, t0 + 40ms), t0 + 80ms);
  // A slow send over several periods: the next tick is the grid's next one, no burst.
  EXPECT_EQ(next_speech_tick(t0, t0 + 250ms), t0 + 280ms);
}

// The engine stand-in serving the realtime websocket on a port of its own, with a script.
struct SpeechStandin {
  TempDir dir;
  std::uint16_t port = test::free_loopback_port();
  ScopedEnv env{{{"MIRAVANE_TEST_SPEECH_PORT", std::to_string(port)},
                 {"MIRAVANE_TEST_SPEECH_CONNECT_MS", std::nullopt}}};
  std::optional<platform::ChildProcess> child;

  // One script for each connection in turn (the last one repeats); none: the default.
  using Script = std::vector<std::string>;
  explicit SpeechStandin(const std::vector<Script>& scripts = {}) {
    platform::SpawnOptions options{
        .argv = {"python3",
                 (std::filesystem::path(MIRAVANE_SOURCE_DIR) / "tests/support/engine_standin.py")
                     .string(),
                 "serve", "--asr-model", "model", "--port", std::to_string(port), "--no-ui",
                 "--endpointing", "--stop-history-eou-ms", "600", "--asr.batching.enabled=false",
                 "--gpu", "-1"},
        .out_file = (dir / "log").string(),
        .err_file = (dir / "err").string(),
        .env = {{"STANDIN_SPEECH_SCRIPT", nlohmann::json(scripts).dump()}}};
    auto spawned = platform::ChildProcess::spawn(options);
    EXPECT_TRUE(spawned.ok()) << spawned.error();
    if (spawned.ok()) child.emplace(std::move(*spawned));
    EXPECT_TRUE(test::eventually([&] { return test::loopback_port_answers(port); }))
        << test::read_file(dir / "err");
  }
  // The log's lines that begin with the prefix, the prefix taken off.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream log(test::read_file(dir / "log"));
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  std::vector<std::string> binaries() const { return lines("standin ws binary "); }
};

// One client call with the inputs a session gives it.
struct ClientRun {
  test::EventLogApp app;
  SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::pair<TranslationSender, TranslationReceiver> translation =
      make_channel<TranslationRequest>();
  std::pair<AudioSender, AudioReceiver> audio = make_channel<AudioChunk>();
  SentenceBuffer buffer;
  std::shared_ptr<CaptionActivity> activity;

  Status run() {
    return stream_speech_recognition(app, stop, translation.first, activity, audio.second, buffer);
  }
  // Mode "auto" with a caption that just arrived.
  void captions_active() {
    activity = std::make_shared<CaptionActivity>();
    activity->with([](auto& at) { at = std::chrono::steady_clock::now(); });
  }
  std::vector<nlohmann::json> segments() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app.events()) {
      if (e.name == "live-translate://segment") out.push_back(nlohmann::json::parse(e.payload));
    }
    return out;
  }
  std::vector<std::string> finals() const {
    std::vector<std::string> out;
    for (const auto& s : segments()) {
      if (s["isFinal"] == true) out.push_back(s["source"]);
    }
    return out;
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    ChannelState state = ChannelState::Item;
    while (auto item = translation.second.try_recv(state)) out.push_back(item->text);
    return out;
  }
};

// A call on a thread of its own, stopped and joined however the test ends.
struct BackgroundCall {
  ClientRun& c;
  Status result = err("not run");
  std::atomic<bool> ended = false;
  std::thread thread{[this] {
    result = c.run();
    ended = true;
  }};
  ~BackgroundCall() { (void)stop(); }
  // The call's first message reached the stand-in, or why not.
  testing::AssertionResult announced_to(const SpeechStandin& server) const {
    const auto seen = [&] { return !server.lines("standin ws text: ").empty(); };
    test::eventually([&] { return seen() || ended; });
    if (seen()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << (ended ? "the call ended: " + result.error() : "no message yet") << "\nlog:\n"
           << test::read_file(server.dir / "log") << "err:\n"
           << test::read_file(server.dir / "err");
  }
  Status stop() {
    c.stop->store(true);
    if (thread.joinable()) thread.join();
    return result;
  }
};

TEST(SpeechClient, ADeltaThenCompletedMakesOneFinal) {
  SpeechStandin server(
      {{"messages:1", delta("Hello there my"), delta(" friends"), completed(), "close"}});
  ClientRun c;
  EXPECT_EQ(c.run().error(), lost_text());
  EXPECT_EQ(c.finals(), std::vector<std::string>{"Hello there my friends"});
  EXPECT_EQ(c.requests().back(), "Hello there my friends");
  EXPECT_EQ(c.buffer.text, "");
  EXPECT_EQ(c.buffer.consumed, 0u);
}

TEST(SpeechClient, AnErrorMessageEndsTheCallWithItsText) {
  struct Case {
    nlohmann::json message;
    std::string expected;
  };
  const Case cases[] = {
      {{{"type", "error"}, {"message", "model not loaded"}}, "model not loaded"},
      {{{"type", "error"}, {"message", 5}}, "error"},
      {{{"type", "error"}}, "error"},
      {{{"type", "error"}, {"message", ""}}, ""},
  };
  std::vector<SpeechStandin::Script> scripts;
  for (const auto& c : cases) scripts.push_back({"messages:1", text_step(c.message), "sleep:5000"});
  SpeechStandin server(scripts);
  for (const auto& c : cases) {
    ClientRun run;
    // Also in mode "auto" while captions are active.
    run.captions_active();
    auto result = run.run();
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), c.expected) << c.message;
  }
}

TEST(SpeechClient, MessagesWithoutAKnownTypeAreIgnored) {
  struct Case {
    std::string step;
    bool finishes_pending_under_captions;
  };
  const Case cases[] = {
      {"text:not json", false},
      {"text:[]", true},
      {"text:{}", true},
      {R"(text:{"type":5})", true},
      {R"(text:{"type":"Conversation.item.input_audio_transcription.completed"})", true},
  };
  // Each case twice, in mode "audio" and then in mode "auto" under recent captions.
  std::vector<SpeechStandin::Script> scripts;
  for (const auto& c : cases) {
    scripts.push_back({"messages:1", c.step, "close"});
    scripts.push_back({"messages:1", c.step, "close"});
  }
  SpeechStandin server(scripts);
  for (const auto& c : cases) {
    {
      ClientRun audio_mode;
      audio_mode.buffer.text = "words still pending";
      EXPECT_EQ(audio_mode.run().error(), lost_text()) << c.step;
      EXPECT_TRUE(audio_mode.segments().empty()) << c.step;
      EXPECT_EQ(audio_mode.buffer.text, "words still pending") << c.step;
    }
    ClientRun auto_mode;
    auto_mode.captions_active();
    auto_mode.buffer.text = "words still pending";
    EXPECT_EQ(auto_mode.run().error(), lost_text()) << c.step;
    if (c.finishes_pending_under_captions) {
      EXPECT_EQ(auto_mode.finals(), std::vector<std::string>{"words still pending"}) << c.step;
      EXPECT_EQ(auto_mode.buffer.text, "") << c.step;
    } else {
      EXPECT_TRUE(auto_mode.segments().empty()) << c.step;
      EXPECT_EQ(auto_mode.buffer.text, "words still pending") << c.step;
    }
  }
}

TEST(SpeechClient, UnderRecentCaptionsSpeechOnlyFinishesWhatWasPending) {
  SpeechStandin server(
      {{"messages:1", delta("more words here"), delta(" and more."), completed(), "close"},
       {"messages:1", delta("Speech wins again."), completed(), "close"}});
  ClientRun c;
  c.captions_active();
  c.buffer.text = "pending speech";
  EXPECT_EQ(c.run().error(), lost_text());
  EXPECT_EQ(c.finals(), std::vector<std::string>{"pending speech"});
  EXPECT_EQ(c.segments().size(), 1u);
  EXPECT_EQ(c.buffer.text, "");
  EXPECT_EQ(c.buffer.consumed, 0u);

  // Captions more than 5 s old no longer win.
  ClientRun old;
  old.captions_active();
  old.activity->with([](auto& at) { at = std::chrono::steady_clock::now() - 6s; });
  EXPECT_EQ(old.run().error(), lost_text());
  EXPECT_EQ(old.finals(), std::vector<std::string>{"Speech wins again."});
}

TEST(SpeechClient, StreamsAnnouncedAudioInOneMessageATickAndClosesOnStop) {
  SpeechStandin server;
  ClientRun c;
  c.audio.first.send({1, 2, 3});  // queued before the announcement: never sent
  BackgroundCall call{c};
  ASSERT_TRUE(call.announced_to(server));
  // Padding goes once no audio came for 150 ms: the first says the streaming began, so what was
  // queued before is gone, and one after the audio says the audio went.
  const std::string padding = "1280 bytes, 0 non-zero: " + std::string(512, '0');
  ASSERT_TRUE(test::eventually([&] { return !server.binaries().empty(); }));
  c.audio.first.send({4, 5});
  c.audio.first.send({6, -1});
  c.audio.first.send({7});
  ASSERT_TRUE(test::eventually([&] {
    const auto sent = server.binaries();
    const auto audio =
        std::find_if(sent.begin(), sent.end(), [&](auto& b) { return b != padding; });
    return audio != sent.end() && std::find(audio, sent.end(), padding) != sent.end();
  }));
  const auto result = call.stop();
  EXPECT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(test::eventually([&] { return !server.lines("standin ws close: ").empty(); }));

  EXPECT_EQ(server.lines("standin ws handshake: "),
            std::vector<std::string>{"GET /v1/audio/transcriptions/realtime HTTP/1.1"});
  EXPECT_THAT(server.lines("standin ws header: "),
              testing::UnorderedElementsAre("Host: 127.0.0.1:" + std::to_string(server.port),
                                            "Upgrade: websocket", "Connection: Upgrade",
                                            testing::StartsWith("Sec-WebSocket-Key: "),
                                            "Sec-WebSocket-Version: 13"));
  EXPECT_EQ(
      server.lines("standin ws text: "),
      std::vector<std::string>{
          R"({"session":{"automatic_punctuation":true,"sample_rate":16000},"type":"session.update"})"});
  // One message holds the three chunks in order; everything else is padding.
  std::vector<std::string> audio;
  for (const auto& b : server.binaries()) {
    if (b != padding) audio.push_back(b);
  }
  EXPECT_EQ(audio, std::vector<std::string>{"10 bytes, 6 non-zero: 040005000600ffff0700"});
  // An empty Close, once.
  EXPECT_EQ(server.lines("standin ws close: "), std::vector<std::string>{""});
  EXPECT_TRUE(server.lines("standin ws unmasked").empty());
}

TEST(SpeechClient, StopSucceedsWhenTheServerNoLongerAnswers) {
  SpeechStandin server;
  ClientRun c;
  BackgroundCall call{c};
  ASSERT_TRUE(call.announced_to(server));
  ::kill(server.child->pid(), SIGSTOP);
  const auto result = call.stop();
  ::kill(server.child->pid(), SIGCONT);
  EXPECT_TRUE(result.ok()) << result.error();
  // The Close went out all the same.
  EXPECT_TRUE(test::eventually([&] { return !server.lines("standin ws close: ").empty(); }));
}

TEST(SpeechClient, ConnectionFailures) {
  SpeechStandin server({{"messages:1", "close"},
                        {"hang"},
                        {"hang"},
                        {"messages:1", "drop"},
                        {"messages:1", "long:1048577"}});
  {
    ClientRun c;
    EXPECT_EQ(c.run().error(), lost_text());
  }
  {
    // A handshake that never gets its answer ends at the limit.
    ScopedEnv limit("MIRAVANE_TEST_SPEECH_CONNECT_MS", "300");
    ClientRun c;
    EXPECT_EQ(c.run().error(), connect_text("The socket was closed due to a timeout"));
  }
  {
    // ... and a stop seen while waiting ends it with success.
    ClientRun c;
    std::thread stopper([stop = c.stop] {
      std::this_thread::sleep_for(100ms);
      stop->store(true);
    });
    const auto result = c.run();
    stopper.join();
    EXPECT_TRUE(result.ok()) << result.error();
  }
  {
    // Cut without a Close: the library's own text.
    ClientRun c;
    const auto result = c.run();
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error(), "");
    EXPECT_NE(result.error(), lost_text());
  }
  {
    // A message over 1 MiB.
    ClientRun c;
    EXPECT_THAT(c.run().error(), HasSubstr("exceeded"));
  }
  {
    ScopedEnv port("MIRAVANE_TEST_SPEECH_PORT", std::to_string(test::free_loopback_port()));
    ClientRun c;
    EXPECT_EQ(c.run().error(), connect_text("Connection refused"));
  }
}

}  // namespace
}  // namespace mv
