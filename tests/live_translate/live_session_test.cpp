// Live sessions through the real dispatcher: the start and stop commands, the session task with
// the caption bridge, and the PC-audio pipeline with fake capture and speech seams.
#include "live_translate/live_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "app/app_lifecycle.h"
#include "core/http_client.h"
#include "core/messages.h"
#include "live_translate/bridge_info.h"
#include "live_translate/engine_env.h"
#include "live_translate/live_fixture.h"
#include "media_convert/image_body.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "support/pulse_fixture.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using test::EngineEnv;
using test::Harness;
using test::LiveEvent;
using test::ScopedEnv;
using testing::HasSubstr;

const std::string kStatus = "live-translate://status";

std::string status(const std::string& phase, const std::string& message) {
  return nlohmann::ordered_json{{"phase", phase}, {"message", message}}.dump();
}

// The shell the session tasks run in lives as long as the process: a test that fails may leave
// them running. Each test reads the events that came after its start, and ends once the
// session's tasks have, so that none runs on into the program's end.
struct SessionRig {
  static Harness& harness() {
    static Harness* h = new Harness();
    return *h;
  }
  SessionRig() = default;
  explicit SessionRig(Harness& own) : h(own) {}
  Harness& h = harness();
  std::size_t from = h.events().size();
  LiveTranslateState& state = h.states.live_translate;

  ~SessionRig() {
    signal_live_session_stop(state);
    test::eventually([&] { return !registered(); });
    kill_engine_process(state, EngineSlot::Translation);
    kill_engine_process(state, EngineSlot::Speech);
    EXPECT_TRUE(state.session_tasks.wait_for_none(60s));
  }
  // The events of `name` since the rig was made; all live events when empty.
  std::vector<LiveEvent> events(const std::string& name = kStatus) const {
    std::vector<LiveEvent> out;
    auto all = h.events();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].event == name) out.push_back({all[i].event, all[i].payload});
    }
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.payload);
    return out;
  }
  bool registered() {
    return state.session_stop.with([](std::optional<SharedFlag>& f) { return f.has_value(); })
        .value_or(false);
  }
  Result<Answer> start(const json& args) { return h.invoke("live_translate_start", args); }
  void stop() { ASSERT_TRUE(h.invoke("live_translate_stop").ok()); }
  bool wait_statuses(std::size_t n) {
    return test::eventually([&] { return statuses().size() >= n; });
  }
};

// A POST of "/caption" to the bridge, as the extension sends it.
long post_caption(std::uint16_t port, const std::string& key, const std::string& text) {
  http::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/caption";
  request.allow_loopback_http = true;
  request.headers = {{"x-vuruz-token", key}, {"content-type", "application/json"}};
  request.body = json{{"text", text}, {"video_id", "v1"}}.dump();
  auto fetched = http::fetch(request);
  return fetched.response.status;
}

// A listening socket holding a port of the system's choosing.
struct TakenPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  TakenPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~TakenPort() { ::close(fd); }
};

std::string english(const Msg& msg) {
  return format_message(english_ui(), msg);
}

TEST(LiveSession, CaptionsFromStartToStopAndAgain) {
  EngineEnv e;
  e.installed();
  const std::uint16_t bridge = test::free_loopback_port();
  ScopedEnv env{"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(bridge)};
  SessionRig rig;
  const json args{{"options", {{"mode", "captions"}}}};
  ASSERT_TRUE(rig.start(args).ok());
  ASSERT_TRUE(rig.wait_statuses(2));
  EXPECT_TRUE(rig.registered());
  const auto opening = rig.statuses();
  EXPECT_EQ(opening[0], status("starting", english({"Preparing the translation engines…",
                                                    "翻訳エンジンを準備しています…"})));
  EXPECT_EQ(
      opening[1],
      status("listening", english({"Waiting for YouTube captions", "YouTube字幕を待っています"})));

  // A second start while one is registered does nothing at all.
  auto again = rig.start(args);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Harness::json_of(again), json(nullptr));

  ASSERT_TRUE(test::eventually([&] { return test::loopback_port_answers(bridge); }));
  ASSERT_EQ(post_caption(bridge, load_or_create_bridge_token(), "Good morning everyone. Today we"),
            200);
  const std::string segments = "live-translate://segment";
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& s : rig.events(segments)) {
      if (s.payload.find("訳:Good morning everyone.") != std::string::npos) return true;
    }
    return false;
  }));
  const auto seen = rig.events(segments);
  const json english_final = json::parse(seen.front().payload);
  EXPECT_EQ(english_final["source"], "Good morning everyone.");
  EXPECT_EQ(english_final["isFinal"], true);
  bool translated = false;
  for (const auto& s : seen) {
    const json p = json::parse(s.payload);
    if (p["translation"] == "訳:Good morning everyone.") {
      translated = true;
      EXPECT_EQ(p["id"], english_final["id"]);
      EXPECT_EQ(p["origin"], nullptr);
      EXPECT_EQ(p["source"], nullptr);
      EXPECT_EQ(p["isFinal"], true);
    }
  }
  EXPECT_TRUE(translated);

  rig.stop();
  ASSERT_TRUE(rig.wait_statuses(3));
  EXPECT_EQ(rig.statuses()[2], status("stopped", english({"Stopped", "止めました"})));
  ASSERT_TRUE(test::eventually([&] { return !rig.registered(); }));
  EXPECT_EQ(rig.statuses().size(), 3u);

  // A new start works once the old session is gone; the bridge port is free again.
  ASSERT_TRUE(test::eventually([&] { return !test::loopback_port_answers(bridge); }));
  ASSERT_TRUE(rig.start(args).ok());
  ASSERT_TRUE(rig.wait_statuses(5));
  rig.stop();
  ASSERT_TRUE(rig.wait_statuses(6));
  EXPECT_EQ(rig.statuses()[5], status("stopped", english({"Stopped", "止めました"})));
}

// The learner's form, glossary and easy Japanese reach the engine with the session's sentences:
// the translation asks with the form and the glossary, the easy rewrite follows it.
TEST(LiveSession, TheLearnersOptionsReachTheEngine) {
  EngineEnv e;
  e.installed();
  const std::uint16_t bridge = test::free_loopback_port();
  ScopedEnv env{"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(bridge)};
  SessionRig rig;
  const json translate{{"form", "polite"},
                       {"glossary", {{{"source", "everyone"}, {"target", "皆さん"}}}},
                       {"easy", true}};
  ASSERT_TRUE(rig.start({{"options", {{"mode", "captions"}, {"translate", translate}}}}).ok());
  ASSERT_TRUE(test::eventually([&] { return test::loopback_port_answers(bridge); }));
  ASSERT_EQ(post_caption(bridge, load_or_create_bridge_token(), "Good morning everyone. Today we"),
            200);
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& s : rig.events("live-translate://segment")) {
      if (s.payload.find("訳:訳:Good morning everyone.") != std::string::npos) return true;
    }
    return false;
  }));
  rig.stop();
  // The rest of the caption may follow as a preview, translated after these.
  const auto chats = e.chats();
  ASSERT_GE(chats.size(), 2u);
  EXPECT_THAT(
      chats[0].body,
      HasSubstr(R"("chat_template_kwargs":{"form":"polite","glossary":[{"source":)"
                R"("everyone","target":"皆さん"}],"source_lang":"en","target_lang":"ja"})"));
  EXPECT_THAT(chats[1].body,
              HasSubstr(R"j("chat_template_kwargs":{"source_lang":"ja","target_lang":"ja(easy)"},)j"
                        R"("max_tokens":384,"messages":[{"content":"訳:Good morning everyone.")"));
}

// Quitting while a caption's translation waits on a slow engine that the session didn't start,
// so that the exit's kill can't end the request: the exit step cuts it off and returns once
// the session task and the worker have ended, without translating what was still queued.
TEST(LiveSessionExit, QuitWhileACaptionIsTranslatedEndsTheSessionsTasksPromptly) {
  EngineEnv e;
  test::TempDir hold;
  {
    ScopedEnv held{"STANDIN_HOLD", hold.path().string()};
    ASSERT_TRUE(ensure_engine_running(e.state, e.installed(), EngineSlot::Translation).ok());
  }
  const std::uint16_t bridge = test::free_loopback_port();
  ScopedEnv env{"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(bridge)};
  // The exit signal stays raised, so the session runs in a shell of its own.
  static Harness* own = new Harness();
  SessionRig rig(*own);
  ASSERT_TRUE(rig.start({{"options", {{"mode", "captions"}}}}).ok());
  ASSERT_TRUE(test::eventually([&] { return test::loopback_port_answers(bridge); }));
  ASSERT_EQ(post_caption(bridge, load_or_create_bridge_token(), "Good morning everyone. Today we"),
            200);
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(hold / "held-1"); }));

  testing::internal::CaptureStderr();
  const auto began = std::chrono::steady_clock::now();
  handle_run_event(rig.h.app, rig.h.states, run_event::Exit{});
  const auto took = std::chrono::steady_clock::now() - began;
  const std::string err_text = testing::internal::GetCapturedStderr();
  // What the tasks did, as the exit step returned.
  const auto statuses = rig.statuses();
  const auto segments = rig.events("live-translate://segment");
  hold.write("release-1", "");

  EXPECT_LT(took, LIVE_EXIT_WAIT);
  EXPECT_TRUE(rig.state.session_tasks.wait_for_none(0ms));
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), status("stopped", english({"Stopped", "止めました"})));
  std::optional<json> source, translated;
  for (const auto& s : segments) {
    const json p = json::parse(s.payload);
    if (p["source"] == "Good morning everyone.") source = p;
    if (p["source"].is_null()) translated = p;
  }
  ASSERT_TRUE(source.has_value());
  ASSERT_TRUE(translated.has_value()) << "the cut-off final wasn't reported";
  EXPECT_EQ((*translated)["id"], (*source)["id"]);
  EXPECT_EQ((*translated)["translation"], "");
  EXPECT_EQ((*translated)["isFinal"], true);
  // The final of "Today we", flushed at the stop, was not sent.
  EXPECT_EQ(e.chats().size(), 1u);
  const std::string failed = "[live-translate] translation failed: ";
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = err_text.find(failed, at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(failures, 1u) << err_text;
}

TEST(LiveSession, StopDuringASlowEngineStartReportsStoppedAndKeepsTheEngine) {
  EngineEnv e;
  e.installed();
  const auto ready = e.home / "ready";
  ScopedEnv env{"STANDIN_READY_FILE", ready.string()};
  SessionRig rig;
  auto answer = std::async(std::launch::async, [&] {
    return rig.start({{"options", {{"mode", "captions"}}}});
  });
  ASSERT_TRUE(rig.wait_statuses(1));
  rig.stop();
  std::this_thread::sleep_for(300ms);
  e.home.write("ready", "");
  auto result = answer.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(Harness::json_of(result), json(nullptr));
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{
                                status("starting", english({"Preparing the translation engines…",
                                                            "翻訳エンジンを準備しています…"})),
                                status("stopped", english({"Stopped", "止めました"}))}));
  EXPECT_FALSE(rig.registered());
  // No session task: nothing is listening for captions.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.statuses().size(), 2u);
  EXPECT_TRUE(test::loopback_port_answers(e.port));
}

TEST(LiveSession, StartFailures) {
  EngineEnv e;
  SessionRig rig;
  // Nothing installed: the lookup's message, no event, nothing registered.
  auto missing = rig.start({{"root", (e.home / "nowhere").string()}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), resolve_engine((e.home / "nowhere").string()).error());
  EXPECT_TRUE(rig.statuses().empty());
  EXPECT_FALSE(rig.registered());

  // Modes are exact strings; a wrong one starts nothing.
  auto capital = rig.start({{"options", {{"mode", "Captions"}}}});
  ASSERT_FALSE(capital.ok());
  EXPECT_EQ(capital.error(),
            "invalid args `options` for command `live_translate_start`: unknown variant "
            "`Captions`, expected one of `audio`, `captions`, `auto`");
  EXPECT_TRUE(rig.statuses().empty());

  // A member given twice is refused under the argument it sits in, as the page's text reads.
  for (const auto& [text, reason] : std::vector<std::pair<std::string, std::string>>{
           {R"({"options":{"mode":"captions","mode":"audio"}})",
            "`options` for command "
            "`live_translate_start`: "
            "duplicate field `mode`"},
           {R"({"root":"a","options":{},"root":"b"})",
            "`root` for command "
            "`live_translate_start`: duplicate "
            "field `root`"}}) {
    auto twice =
        rig.h.invoke_request(InvokeRequest{.command = "live_translate_start",
                                           .body = parse_command_json("live_translate_start", text),
                                           .resolver = Resolver({})});
    ASSERT_FALSE(twice.ok()) << text;
    EXPECT_EQ(twice.error(), "invalid args " + reason);
  }
  EXPECT_TRUE(rig.statuses().empty());
  EXPECT_FALSE(rig.registered());

  // Audio (the default) without a speech server: the translation server stays up.
  e.installed();
  const std::string no_speech =
      english({"Translating PC audio needs a speech recognition server, which isn't set up",
               "PC音声の翻訳には音声認識サーバーが必要ですが、準備されていません"});
  auto audio = rig.start({{"options", nullptr}});
  ASSERT_FALSE(audio.ok());
  EXPECT_EQ(audio.error(), no_speech);
  ASSERT_EQ(rig.statuses().size(), 2u);
  EXPECT_EQ(rig.statuses().back(), status("error", no_speech));
  EXPECT_FALSE(rig.registered());
  EXPECT_TRUE(test::loopback_port_answers(e.port));
}

TEST(LiveSession, WhenBothEnginesFailOnlyTheTranslationServersErrorIsReported) {
  EngineEnv e;
  e.installed({.speech = true});
  // The record still reads, but the program can't be run.
  std::filesystem::permissions(
      e.own / "data/engine/bin/llama-server",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ScopedEnv env{"STANDIN_MODE", "exit"};
  SessionRig rig;
  auto answer = rig.start({{"options", {{"mode", "auto"}}}});
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), HasSubstr("llama-server"));
  ASSERT_EQ(rig.statuses().size(), 2u);
  EXPECT_EQ(rig.statuses().back(), status("error", answer.error()));
  EXPECT_FALSE(rig.registered());
}

TEST(LiveSession, TheExitPathLeavesNoEngineProcess) {
  EngineEnv e;
  e.installed();
  ScopedEnv env{"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(test::free_loopback_port())};
  SessionRig rig;
  ASSERT_TRUE(rig.start({{"options", {{"mode", "captions"}}}}).ok());
  ASSERT_TRUE(rig.wait_statuses(2));
  handle_run_event(rig.h.app, rig.h.states, run_event::Exit{});
  EXPECT_FALSE(test::loopback_port_answers(e.port));
  ASSERT_TRUE(rig.wait_statuses(3));
  EXPECT_EQ(rig.statuses()[2], status("stopped", english({"Stopped", "止めました"})));
}

// The PC-audio pipeline with a capture that starts and a speech client the test scripts.
struct AudioRig {
  SessionRig rig;
  SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> runs{0};
  std::shared_ptr<std::atomic<bool>> capture_stopped = std::make_shared<std::atomic<bool>>(false);

  LiveAudioSeams seams(std::function<Status(int, const SharedFlag&)> run) {
    LiveAudioSeams s;
    s.capture = [done = capture_stopped](AudioSender,
                                         SharedFlag capture_stop) -> Result<CaptureThread> {
      return CaptureThread([done, capture_stop] {
        test::eventually([&] { return capture_stop->load(); }, 60s);
        done->store(true);
      });
    };
    s.stream = [this, run](App&, SharedFlag stop_flag, const TranslationSender&,
                           std::shared_ptr<CaptionActivity>, AudioReceiver&,
                           SentenceBuffer&) { return run(++runs, stop_flag); };
    return s;
  }
  void run_session(LiveInputMode mode, LiveAudioSeams s) {
    rig.state.session_stop.with([&](std::optional<SharedFlag>& held) { held = stop; });
    run_live_session({rig.h.app, rig.h.runtime, rig.state}, stop, {mode, {}}, std::move(s));
  }
};

TEST(LiveSessionAudio, SixFailedRunsEndWithTheLastError) {
  AudioRig a;
  testing::internal::CaptureStderr();
  a.run_session(LiveInputMode::Audio, a.seams([](int n, const SharedFlag&) -> Status {
    return err("lost " + std::to_string(n));
  }));
  const std::string err_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.runs.load(), 6);
  EXPECT_EQ(err_text,
            "[live-translate] reconnecting after: lost 1\n"
            "[live-translate] reconnecting after: lost 2\n"
            "[live-translate] reconnecting after: lost 3\n"
            "[live-translate] reconnecting after: lost 4\n"
            "[live-translate] reconnecting after: lost 5\n");
  EXPECT_EQ(a.rig.statuses(),
            (std::vector<std::string>{
                status("listening", english({"Listening to PC audio", "PC音声を聞いています"})),
                status("error", "lost 6")}));
  EXPECT_TRUE(a.stop->load());
  EXPECT_FALSE(a.rig.registered());
  EXPECT_TRUE(test::eventually([&] { return a.capture_stopped->load(); }));
}

TEST(LiveSessionAudio, AStopDuringThePauseEndsStopped) {
  AudioRig a;
  testing::internal::CaptureStderr();
  a.run_session(LiveInputMode::Audio, a.seams([&](int, const SharedFlag&) -> Status {
    // Raised as the pause begins, which looks at the flag only as it ends: a thread that raised
    // it a little later could miss the pause on a busy machine.
    a.stop->store(true);
    return err("lost");
  }));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.runs.load(), 1);
  EXPECT_EQ(a.rig.statuses().back(), status("stopped", english({"Stopped", "止めました"})));
}

TEST(LiveSessionAudio, AutoModeGoesOnWhenTheBridgeCannotListen) {
  TakenPort taken;
  ScopedEnv env{"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(taken.port)};
  EngineEnv e;
  AudioRig a;
  std::atomic<bool> bridge_error_seen{false};
  a.run_session(LiveInputMode::Auto, a.seams([&](int, const SharedFlag& stop) -> Status {
    // The audio side keeps running after the bridge failed, until the session is stopped.
    bridge_error_seen =
        test::eventually([&] { return !a.rig.events("live-translate://bridge").empty(); });
    stop->store(true);
    return ok_status();
  }));
  EXPECT_TRUE(bridge_error_seen.load());
  const auto bridge = a.rig.events("live-translate://bridge");
  ASSERT_EQ(bridge.size(), 1u);
  EXPECT_THAT(bridge[0].payload, HasSubstr(R"("kind":"error")"));
  EXPECT_EQ(a.rig.statuses(),
            (std::vector<std::string>{
                status("listening", english({"Listening (captions win when they arrive)",
                                             "PC音声を聞いています（字幕が届けば字幕を優先）"})),
                status("stopped", english({"Stopped", "止めました"}))}));
}

TEST(LiveSession, CaptionsModeEndsWithTheBridgesErrorWhenItsPortIsTaken) {
  EngineEnv e;
  e.installed();
  TakenPort taken;
  ScopedEnv env{"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(taken.port)};
  SessionRig rig;
  ASSERT_TRUE(rig.start({{"options", {{"mode", "captions"}}}}).ok());
  ASSERT_TRUE(rig.wait_statuses(3));
  const json last = json::parse(rig.statuses()[2]);
  EXPECT_EQ(last["phase"], "error");
  EXPECT_THAT(last["message"].get<std::string>(), HasSubstr(std::to_string(taken.port)));
  ASSERT_TRUE(test::eventually([&] { return !rig.registered(); }));
}

// The invoke tool runs a whole session: the start, then a stop read from its input.
TEST(LiveSessionTool, RunsACaptionsSessionFromStartToStop) {
  EngineEnv e;
  e.installed();
  const std::uint16_t bridge = test::free_loopback_port();
  ScopedEnv env{"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(bridge)};
  const std::string key = load_or_create_bridge_token();
  platform::SpawnOptions options{
      .argv = {MIRAVANE_INVOKE_PATH, "--stdin", "--wait-event", kStatus, "--until",
               "phase=stopped,error", "live_translate_start",
               json{{"root", e.own.string()}, {"options", {{"mode", "captions"}}}}.dump()},
      .in = platform::Stdio::Pipe,
      .out = platform::Stdio::Pipe};
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  platform::FdLineReader reader(child->stdout_pipe().get());
  std::vector<std::string> lines;
  auto read_until = [&](const std::string& part) {
    for (;;) {
      auto line = reader.next_line();
      if (!line.ok() || !*line) return false;
      lines.push_back(**line);
      if (lines.back().find(part) != std::string::npos) return true;
    }
  };
  ASSERT_TRUE(read_until(R"("phase":"listening")"));
  ASSERT_TRUE(test::eventually([&] { return test::loopback_port_answers(bridge); }));
  ASSERT_EQ(post_caption(bridge, key, "Good morning everyone. Today we"), 200);
  ASSERT_TRUE(read_until(R"("translation":"訳:Good morning everyone.")"));
  const std::string stop = "live_translate_stop {}\n";
  ASSERT_EQ(::write(child->stdin_pipe().get(), stop.data(), stop.size()),
            static_cast<ssize_t>(stop.size()));
  child->stdin_pipe().reset();
  read_until("<the end of the output>");
  auto ended = child->wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->code, 0);

  const std::string prefix = "EVENT " + kStatus + " ";
  std::vector<std::string> statuses;
  int answers = 0;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) statuses.push_back(line.substr(prefix.size()));
    answers += line == "OK null";
  }
  EXPECT_EQ(answers, 2);
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_THAT(statuses[0], HasSubstr(R"("phase":"starting")"));
  EXPECT_THAT(statuses[1], HasSubstr(R"("phase":"listening")"));
  EXPECT_EQ(statuses[2], status("stopped", english({"Stopped", "止めました"})));
  // The English segment came before its translation under the same id.
  std::optional<json> source;
  for (const auto& line : lines) {
    const std::string seg = "EVENT live-translate://segment ";
    if (!line.starts_with(seg)) continue;
    const json p = json::parse(line.substr(seg.size()));
    if (p["source"] == "Good morning everyone.") source = p;
    if (p["translation"] == "訳:Good morning everyone.") {
      ASSERT_TRUE(source.has_value());
      EXPECT_EQ(p["id"], (*source)["id"]);
    }
  }
  EXPECT_FALSE(test::loopback_port_answers(e.port));
}

// A whole audio session: the engines started as stand-ins, the sound from a private sound
// server's default output.
TEST(LiveSessionAudioEndToEnd, SpeechBecomesASegmentAndALostServerEndsTheSession) {
  test::PrivatePulse pulse;
  if (!pulse.running()) GTEST_SKIP() << pulse.why_not();
  test::TempDir dir;
  double seconds = 0;
  auto wav = test::write_speech_wav(dir, "Good morning everyone, this is a test.", seconds);
  ASSERT_TRUE(wav.ok()) << wav.error();
  EngineEnv e;
  e.installed({.speech = true});
  SessionRig rig;
  ASSERT_TRUE(rig.start({{"options", {{"mode", "audio"}}}}).ok());
  ASSERT_TRUE(rig.wait_statuses(2));
  EXPECT_EQ(rig.statuses()[1],
            status("listening", english({"Listening to PC audio", "PC音声を聞いています"})));
  // Sound played before the client has announced itself is dropped.
  ASSERT_TRUE(test::eventually([&] {
    return e.log("speech.log").find("standin ws text: ") != std::string::npos;
  })) << e.log("speech.log");
  ASSERT_TRUE(pulse.play(*wav).ok());

  const std::string segments = "live-translate://segment";
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& s : rig.events(segments)) {
      if (s.payload.find("訳:Good morning everyone.") != std::string::npos) return true;
    }
    return false;
  })) << e.log("speech.log");
  std::optional<json> heard;
  for (const auto& s : rig.events(segments)) {
    const json p = json::parse(s.payload);
    if (p["source"] == "Good morning everyone." && p["isFinal"] == true) heard = p;
  }
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ((*heard)["origin"], nullptr);

  // The speech server dies: five reconnects, then the last failure ends the session.
  const auto pid = rig.state.engine_slot(EngineSlot::Speech)
                       .with([](std::optional<platform::ChildProcess>& held) -> pid_t {
                         return held ? held->pid() : 0;
                       })
                       .value_or(0);
  ASSERT_GT(pid, 0);
  testing::internal::CaptureStderr();
  ::kill(pid, SIGKILL);
  const bool ended = rig.wait_statuses(3);
  const std::string err_text = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  std::size_t reconnects = 0;
  for (std::size_t at = 0;
       (at = err_text.find("[live-translate] reconnecting after: ", at)) != std::string::npos;
       ++at) {
    ++reconnects;
  }
  EXPECT_EQ(reconnects, 5u) << err_text;
  EXPECT_EQ(rig.statuses()[2],
            status("error", format_message(english_ui(),
                                           Msg{"Couldn't connect to speech recognition: {}",
                                               "音声認識に接続できません: {}"},
                                           "Connection refused")));
  EXPECT_TRUE(test::eventually([&] { return !rig.registered(); }));
}

// Mode "auto": speech heard while captions arrive adds nothing.
TEST(LiveSessionAudioEndToEnd, RecentCaptionsWinOverSpeech) {
  test::PrivatePulse pulse;
  if (!pulse.running()) GTEST_SKIP() << pulse.why_not();
  test::TempDir dir;
  double seconds = 0;
  auto wav = test::write_speech_wav(dir, "Good morning everyone.", seconds);
  ASSERT_TRUE(wav.ok()) << wav.error();
  EngineEnv e;
  e.installed({.speech = true});
  const std::uint16_t bridge = test::free_loopback_port();
  ScopedEnv env{"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(bridge)};
  SessionRig rig;
  ASSERT_TRUE(rig.start({{"options", {{"mode", "auto"}}}}).ok());
  ASSERT_TRUE(rig.wait_statuses(2));
  ASSERT_TRUE(test::eventually([&] {
    return e.log("speech.log").find("standin ws text: ") != std::string::npos &&
           test::loopback_port_answers(bridge);
  }));
  ASSERT_EQ(post_caption(bridge, load_or_create_bridge_token(), "Captions came first. Then"), 200);
  ASSERT_TRUE(pulse.play(*wav).ok());
  // The stand-in answered the speech; the client has read it before the stop's tick.
  ASSERT_TRUE(test::eventually([&] {
    return e.log("speech.log").find("standin ws sent: ") != std::string::npos;
  })) << e.log("speech.log");
  std::this_thread::sleep_for(200ms);
  rig.stop();
  ASSERT_TRUE(rig.wait_statuses(3));
  EXPECT_EQ(rig.statuses()[2], status("stopped", english({"Stopped", "止めました"})));
  bool caption_seen = false;
  for (const auto& s : rig.events("live-translate://segment")) {
    const json p = json::parse(s.payload);
    EXPECT_NE(p["source"], "Good morning everyone.") << s.payload;
    caption_seen = caption_seen || p["source"] == "Captions came first.";
  }
  EXPECT_TRUE(caption_seen);
}

}  // namespace
}  // namespace mv
