// The translation commands through the real dispatcher against the stand-in server: batches
// with context, progress, retries and cancels; single words; and one batch on the real
// llama-server.
#include "live_translate/translate_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "core/messages.h"
#include "live_translate/engine_env.h"
#include "live_translate/translate_request.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::EngineEnv;
using test::ScopedEnv;
using testing::HasSubstr;
using testing::StartsWith;

// The tests compare errors through localized(), so both wordings here must match the command's own
// text exactly.
const Msg kCancelled{"Translation was cancelled", "翻訳を中止しました"};
const Msg kChooseWord{"Choose a word to translate", "訳す言葉を選んでください"};
// A fragment without outer braces, so it can be searched for inside a request body and also pasted
// into a whole expected one. Bodies are compared as text, which makes the member order here
// matter.
constexpr const char* kPlainKwargs =
    R"("chat_template_kwargs":{"source_lang":"en","target_lang":"ja"})";

// An engine environment with a dispatcher whose state holds the engines it starts.
struct BatchEnv {
  // Members are destroyed in reverse order, so the harness goes before the engine environment it
  // was run against.
  EngineEnv e;
  test::Harness h;
  // A destructor's body runs before the members are destroyed, so the states are still alive when
  // the engine process is taken down.
  ~BatchEnv() { kill_engine_process(h.states.live_translate, EngineSlot::Translation); }

  // Command and arguments are copied into the thread because the caller's temporaries are gone
  // before it reads them. The environment itself is captured by pointer and must outlive the call.
  // A future from std::async joins in its destructor, so tests declare it after the BatchEnv.
  std::future<Result<Answer>> start(const std::string& command, json args) {
    return std::async(std::launch::async,
                      [this, command, args] { return h.invoke(command, args); });
  }
  // Keeps the payloads in the order they were sent and skips events of other names, so tests can
  // compare the whole run at once.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& ev : h.events()) {
      if (ev.event == TRANSLATE_PROGRESS_EVENT) out.push_back(ev.payload);
    }
    return out;
  }
  // The registered batch flag, as an identity.
  const void* registered() {
    // The address is taken under the lock but used after it, when the flag may already be gone.
    // Compare it or check it for null, but don't dereference it. Null means that no batch is
    // registered.
    return *h.states.live_translate.translate_job_cancel.with(
        [](std::optional<SharedFlag>& held) -> const void* {
          return held ? held->get() : nullptr;
        });
  }
  // Tells whether the slot holds a child process, not whether that process still answers; tests
  // that need the latter probe the port as well.
  bool slot_held() {
    return *h.states.live_translate.translation_engine.with(
        [](std::optional<platform::ChildProcess>& held) { return held.has_value(); });
  }
};

// Polls every 10 ms for at most 30 seconds, on the steady clock so that a change of the system
// time can't shorten or stretch the wait. A fatal failure here returns from this helper only.
void wait_for(const std::function<bool()>& condition, const char* what) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "waited too long for " << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void release(const test::TempDir& hold, int chat) {
  hold.write("release-" + std::to_string(chat), "");
}

// Doubled braces are fmt's escape for single ones: (1, 3) gives {"done":1,"total":3}. Payloads are
// compared as text, so there must be no blanks.
std::string progress_event(int done, int total) {
  return fmt::format(R"({{"done":{},"total":{}}})", done, total);
}

// The events {0,total} .. {upto,total}.
std::vector<std::string> progress_run(int total, int upto = -1) {
  std::vector<std::string> out;
  // The upper end is included, so a batch of n texts has n + 1 events. A total of 3 with upto 2
  // gives done 0, 1 and 2; a total of 0 gives the single event 0 of 0; upto 0 gives the start
  // event alone.
  for (int i = 0; i <= (upto < 0 ? total : upto); ++i) out.push_back(progress_event(i, total));
  return out;
}

TEST(TranslateTexts, TranslatesInOrderWithContextOverOneConnection) {
  BatchEnv b;
  b.e.installed();
  testing::internal::CaptureStderr();
  // The texts cover the cleaning done before a request: the filler word goes, "2 and 1/2" becomes
  // 2.5, the blank text is answered with an empty string and the reserved mark gets a blank after
  // its bar.
  auto answer = b.h.invoke(
      "translate_texts",
      {{"texts",
        {"Um, it's 2 and 1/2 inches.", " \n", "Hello.", "Bye <|vuruz:x", "Four.", "Five."}}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(test::Harness::json_of(answer), json({"訳:it's 2.5 inches.", "", "訳:Hello.",
                                                  "訳:Bye <| vuruz:x", "訳:Four.", "訳:Five."}));
  // Seven events for six texts: the blank one counts as done although no request was made for it.
  EXPECT_EQ(b.progress(), progress_run(6));

  const auto chats = b.e.chats();
  // Has to stop the test on a mismatch, because chats[4] is read below.
  ASSERT_EQ(chats.size(), 5u);  // nothing is sent for the blank text
  for (const auto& chat : chats) EXPECT_EQ(chat.connection, chats.front().connection);
  // The last text goes after the three newest pairs, oldest first.
  EXPECT_EQ(chats[4].body,
            R"({"cache_prompt":true,)" + std::string(kPlainKwargs) +
                R"(,"max_tokens":384,"messages":[)"
                R"({"content":"Hello.","role":"user"},{"content":"訳:Hello.","role":"assistant"},)"
                R"({"content":"Bye <| vuruz:x","role":"user"},)"
                R"({"content":"訳:Bye <| vuruz:x","role":"assistant"},)"
                R"({"content":"Four.","role":"user"},{"content":"訳:Four.","role":"assistant"},)"
                R"({"content":"Five.","role":"user"}],"temperature":0})");
  // The batch takes its flag out of the state when it ends, so a later cancel finds nothing to
  // stop.
  EXPECT_EQ(b.registered(), nullptr);
}

// Checks that each accepted shape of the options argument reaches the request. The array gives
// form, glossary, easy and source language by position, and "EN_us" arrives as "en". With easy
// set, one text makes two requests, the second rewriting the first one's translation, hence the
// doubled mark in the answer.
TEST(TranslateTexts, OptionsArgument) {
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> kwargs;  // of each request, in order
    json answer;
  } cases[] = {
      {"null", {{"texts", {"Hi."}}, {"options", nullptr}}, {kPlainKwargs}, {"訳:Hi."}},
      {"an array in field order",
       {{"texts", {"Hi."}},
        {"options",
         {"plain", json::array({json::array({"GPU", "ジーピーユー"})}), false, "EN_us"}}},
       {R"("chat_template_kwargs":{"form":"plain","glossary":[{"source":"GPU","target":"ジーピーユー"}],)"
        R"("source_lang":"en","target_lang":"ja"})"},
       {"訳:Hi."}},
      {"easy",
       {{"texts", {"Hi."}}, {"options", {{"easy", true}}}},
       {kPlainKwargs, R"j("chat_template_kwargs":{"source_lang":"ja","target_lang":"ja(easy)"})j"},
       {"訳:訳:Hi."}},
  };
  BatchEnv b;
  b.e.installed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kill_engine_process(b.h.states.live_translate, EngineSlot::Translation);
    auto answer = b.h.invoke("translate_texts", c.args);
    EXPECT_EQ(test::Harness::json_of(answer), c.answer);
    const auto chats = b.e.chats();
    // The loop below indexes the expected list by request number, so the counts must agree first.
    ASSERT_EQ(chats.size(), c.kwargs.size());
    for (std::size_t i = 0; i < chats.size(); ++i)
      EXPECT_THAT(chats[i].body, HasSubstr(c.kwargs[i]));
  }

  // A number is refused by the reader before anything runs.
  kill_engine_process(b.h.states.live_translate, EngineSlot::Translation);
  // Both "texts" and "text" are passed, so the same arguments suit either command and the options
  // are the only thing left to refuse.
  for (const char* command : {"translate_texts", "translate_word"}) {
    auto answer = b.h.invoke(command, {{"texts", {"Hi."}}, {"text", "Hi"}, {"options", 5}});
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.error(),
                StartsWith(fmt::format("invalid args `options` for command `{}`: ", command)));
  }
  // The kill before the loop emptied the slot, so an empty slot now shows that neither refused
  // call got as far as starting an engine.
  EXPECT_FALSE(b.slot_held());
}

// With no texts there is no request to make, yet the call still starts the engine and sends one
// event, 0 of 0.
TEST(TranslateTexts, AnEmptyListStillReadiesTheEngine) {
  BatchEnv b;
  b.e.installed();
  auto answer = b.h.invoke("translate_texts", {{"texts", json::array()}});
  EXPECT_EQ(test::Harness::json_of(answer), json::array());
  EXPECT_EQ(b.progress(), progress_run(0));
  EXPECT_TRUE(b.slot_held());
  // A held slot alone could belong to a process that has died, so the port is asked too.
  EXPECT_TRUE(test::loopback_port_answers(b.e.port));
}

// The fault list is used up one entry per request, and requests beyond its end are answered
// normally. In "ok,500,500" the first text passes, the second takes both failures on its two tries
// and the third passes again.
TEST(TranslateTexts, AFailedTextIsTriedOnceMoreAfterTheEngineCheck) {
  const std::string server_error =
      R"({"error":{"code":500,"message":"standin failure","type":"server_error"}})";
  struct Case {
    const char* faults;
    json answer;
    std::string stderr_text;
    // Two messages for each remembered pair plus the text itself: 5 means that both earlier texts
    // left a pair, 3 that only the first did.
    std::size_t last_messages;  // in the last request
  } cases[] = {
      // The connection drops: the server still answers its probe, the text is sent again.
      {"drop", {"訳:One.", "訳:Two.", "訳:Three."}, "", 5},
      // The second text fails twice: its place is empty and it leaves no pair behind.
      {"ok,500,500", {"訳:One.", "", "訳:Three."}, "[translate-texts] " + server_error + "\n", 3},
      // Each server leaves after one answer: every next text restarts it.
      {"exit", {"訳:One.", "訳:Two.", "訳:Three."}, "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    BatchEnv b;
    b.e.installed();
    ScopedEnv faults{"STANDIN_CHAT_FAULTS", std::string(c.faults)};
    testing::internal::CaptureStderr();
    auto answer = b.h.invoke("translate_texts", {{"texts", {"One.", "Two.", "Three."}}});
    // Only a text that fails on both tries is reported on stderr; one saved by its second try
    // leaves no trace there.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(test::Harness::json_of(answer), c.answer);
    // A text given up after its second failure still counts as done, so the run always reaches its
    // total.
    EXPECT_EQ(b.progress(), progress_run(3));
    const auto chats = b.e.chats();
    ASSERT_FALSE(chats.empty());
    EXPECT_EQ(json::parse(chats.back().body)["messages"].size(), c.last_messages);
  }
}

// A text that fails twice only leaves an empty place, but an engine that can't be restarted ends
// the whole batch with the start error. The test kills the server while the first request is held
// and keeps its successor from becoming ready.
TEST(TranslateTexts, AnEngineThatCannotComeBackFailsTheCall) {
  BatchEnv b;
  b.e.installed();
  test::TempDir hold;
  const fs::path ready = hold.write("ready", "");
  ScopedEnv env{{{"STANDIN_HOLD", hold.path().string()}, {"STANDIN_READY_FILE", ready.string()}}};
  // Only the restart is cut short: the first start, which may be slow on a busy machine, is
  // done before the limit is set, and the limit before the call's threads start.
  ASSERT_TRUE(b.h.invoke("translate_engine_warmup").ok());
  // The limit is cut to 400 ms so that the failing restart ends quickly.
  ScopedEnv limit{"MIRAVANE_TEST_ENGINE_START_LIMIT_MS", "400"};
  auto call = b.start("translate_texts", {{"texts", {"One.", "Two."}}});
  wait_for([&] { return fs::exists(hold / "held-1"); }, "the first request");
  // The ready file has to go before the kill; otherwise the restarted server could find it and
  // come up, and the batch would go on.
  fs::remove(ready);
  kill_engine_process(b.h.states.live_translate, EngineSlot::Translation);
  auto answer = call.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), localized(Msg{"The engines didn't finish starting in time",
                                          "翻訳エンジンの起動が時間内に終わりませんでした"}));
  // Just the start event: the first text never finished, and the error stops the batch before
  // another is counted.
  EXPECT_EQ(b.progress(), progress_run(2, 0));
  // A batch that fails must clear its registration as one that succeeds does.
  EXPECT_EQ(b.registered(), nullptr);
}

// Cancelling doesn't cut a request short. The batch looks at its flag between texts, so the second
// text, held while the cancel arrives, is still finished and counted, and the third is never sent.
TEST(TranslateTextsCancel, StopsTheBatchAfterTheTextInFlight) {
  BatchEnv b;
  b.e.installed();
  test::TempDir hold;
  ScopedEnv held{"STANDIN_HOLD", hold.path().string()};
  // Released ahead of time, so the batch runs through its first text and waits in its second.
  release(hold, 1);
  auto call = b.start("translate_texts", {{"texts", {"One.", "Two.", "Three."}}});
  wait_for([&] { return fs::exists(hold / "held-2"); }, "the second request");
  EXPECT_NE(b.registered(), nullptr);
  EXPECT_TRUE(test::Harness::json_of(b.h.invoke("translate_texts_cancel")).is_null());
  // The batch is still held here, so it is the cancel command itself that took the flag out of the
  // state.
  EXPECT_EQ(b.registered(), nullptr);
  release(hold, 2);
  auto answer = call.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), localized(kCancelled));
  // Events for 0, 1 and 2 of 3: the text in flight at the cancel was still counted.
  EXPECT_EQ(b.progress(), progress_run(3, 2));
  EXPECT_FALSE(fs::exists(hold / "held-3"));

  // Nothing running: nothing to do.
  EXPECT_TRUE(test::Harness::json_of(b.h.invoke("translate_texts_cancel")).is_null());
}

// Registering a new batch cancels the one before it. Requests 1 and 2 belong to the first batch
// and request 3 to the second, which the server takes while request 2 is still held.
TEST(TranslateTexts, ANewerBatchCancelsTheOlder) {
  BatchEnv b;
  b.e.installed();
  test::TempDir hold;
  ScopedEnv held{"STANDIN_HOLD", hold.path().string()};
  release(hold, 1);
  auto first = b.start("translate_texts", {{"texts", {"One.", "Two.", "Three."}}});
  wait_for([&] { return fs::exists(hold / "held-2"); }, "the first batch's second request");
  // The first batch keeps its own share of the flag while it runs, so the second batch's flag
  // can't turn up at the same address and the comparison below is sound.
  const void* first_flag = b.registered();
  auto second = b.start("translate_texts", {{"texts", {"New."}}});
  wait_for([&] { return b.registered() != first_flag; }, "the second batch");
  const void* second_flag = b.registered();
  wait_for([&] { return fs::exists(hold / "held-3"); }, "the second batch's request");

  // The first batch gets its answer for "Two." and only then sees that it was cancelled; "Three."
  // is never requested.
  release(hold, 2);
  auto answer = first.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), localized(kCancelled));
  // The older call's end leaves the newer one's flag in place.
  EXPECT_EQ(b.registered(), second_flag);
  release(hold, 3);
  EXPECT_EQ(test::Harness::json_of(second.get()), json({"訳:New."}));
  EXPECT_EQ(b.registered(), nullptr);
  // Three requests in all: two of the older batch and one of the newer.
  EXPECT_FALSE(fs::exists(hold / "held-4"));
}

// The batch is registered before the engine is ready, so it can be cancelled during the start. It
// must then look at its flag before its first text, not only between texts.
TEST(TranslateTexts, ANewerBatchDuringTheEngineStartCancelsBeforeTheFirstText) {
  BatchEnv b;
  b.e.installed();
  test::TempDir gate;
  // Only the path is passed on. As the file doesn't exist yet, the server keeps answering that it
  // isn't ready.
  ScopedEnv env{"STANDIN_READY_FILE", (gate / "ready").string()};
  auto first = b.start("translate_texts", {{"texts", {"One.", "Two."}}});
  // The probe in the log shows that the first call is waiting for the engine, which is the moment
  // this test needs.
  wait_for([&] { return b.e.log().find("standin probe") != std::string::npos; },
           "the engine start");
  const void* first_flag = b.registered();
  ASSERT_NE(first_flag, nullptr);
  auto second = b.start("translate_texts", {{"texts", {"New."}}});
  // The gate may open only after the second batch has registered, or the first could send "One."
  // before it was cancelled.
  wait_for([&] { return b.registered() != first_flag; }, "the second batch");
  gate.write("ready", "");

  auto answer = first.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), localized(kCancelled));
  EXPECT_EQ(test::Harness::json_of(second.get()), json({"訳:New."}));
  // The events of both calls, interleaved: the first sent only its start.
  auto events = b.progress();
  // The two calls run on different threads, so the order of their events isn't fixed; sorting
  // makes the comparison stable.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{progress_event(0, 1), progress_event(0, 2),
                                              progress_event(1, 1)}));
  // The only request is for "New."; the cancelled batch sent none.
  EXPECT_EQ(b.e.chats().size(), 1u);
}

// The engine's folder is resolved before the batch registers, so a call refused at that step must
// not cancel the batch already running.
TEST(TranslateTexts, AFailedResolveLeavesTheRunningBatchAlone) {
  BatchEnv b;
  test::TempDir chosen;
  // The engine is installed in a folder that only the first call names as its root; the
  // environment's own installation is left out on purpose.
  test::install_engine_standin(chosen.path());
  test::TempDir hold;
  ScopedEnv held{"STANDIN_HOLD", hold.path().string()};
  auto first = b.start("translate_texts", {{"texts", {"One."}}, {"root", chosen.path().string()}});
  wait_for([&] { return fs::exists(hold / "held-1"); }, "the batch's request");
  const void* flag = b.registered();
  // No root of its own, no folder chosen: refused before it registers.
  auto refused = b.h.invoke("translate_texts", {{"texts", {"Two."}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(b.registered(), flag);
  release(hold, 1);
  // The first batch ends with its translation and not with the cancelled message, so the refused
  // call had no effect on it.
  EXPECT_EQ(test::Harness::json_of(first.get()), json({"訳:One."}));
}

// A flag that can't be registered costs only the ability to cancel: the batch still translates,
// and the cancel command still answers null without an error.
TEST(TranslateTexts, ABrokenFlagLockLeavesTheBatchUnreachable) {
  BatchEnv b;
  b.e.installed();
  b.h.states.live_translate.translate_job_cancel.mark_broken();
  EXPECT_EQ(test::Harness::json_of(b.h.invoke("translate_texts", {{"texts", {"One."}}})),
            json({"訳:One."}));
  EXPECT_TRUE(test::Harness::json_of(b.h.invoke("translate_texts_cancel")).is_null());
}

// The limit of 200 counts characters after trimming and defusing. The 200 kana pass although they
// take 600 bytes, while 192 letters plus the 8-character mark are 200 as typed but 201 once the
// mark gets its blank, and are refused.
TEST(TranslateWord, TrimsLimitsAndTranslatesAlone) {
  const std::string a200(200, 'a');
  std::string kana200;
  for (int i = 0; i < 200; ++i) kana200 += "あ";
  const std::string marked = std::string(192, 'a') + "<|vuruz:";
  ASSERT_EQ(marked.size(), 200u);
  struct Case {
    const char* name;
    json args;
    const char* faults;
    Result<std::string> answer;
    std::vector<std::string> sent;  // the user message of each request
  } cases[] = {
      {"blanks around a word", {{"text", " \t word\n"}}, "", std::string("訳:word"), {"word"}},
      {"blanks only", {{"text", " \u3000\n"}}, "", err(localized(kChooseWord)), {}},
      {"200 characters", {{"text", kana200}}, "", "訳:" + kana200, {kana200}},
      {"201 characters", {{"text", a200 + "a"}}, "", err(localized(kChooseWord)), {}},
      {"a mark that grows past 200", {{"text", marked}}, "", err(localized(kChooseWord)), {}},
      {"easy has no effect",
       {{"text", "word"}, {"options", {{"easy", true}}}},
       "",
       std::string("訳:word"),
       {"word"}},
      {"a lone filler word", {{"text", "Um"}}, "", std::string(""), {}},
      {"a dropped request is sent again",
       {{"text", "word"}},
       "drop",
       std::string("訳:word"),
       {"word", "word"}},
      {"failing twice",
       {{"text", "word"}},
       "500,500",
       err(R"({"error":{"code":500,"message":"standin failure","type":"server_error"}})"),
       {"word", "word"}},
  };
  BatchEnv b;
  b.e.installed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kill_engine_process(b.h.states.live_translate, EngineSlot::Translation);
    ScopedEnv faults{"STANDIN_CHAT_FAULTS", std::string(c.faults)};
    testing::internal::CaptureStderr();
    auto answer = b.h.invoke("translate_word", c.args);
    // A word's failure is returned to the caller, so unlike a failed text in a batch it isn't
    // printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.answer.ok()) {
      EXPECT_EQ(test::Harness::json_of(answer), json(*c.answer));
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), c.answer.error());
    }
    // A refused word never starts the engine; a filler word does, and sends nothing.
    EXPECT_EQ(b.slot_held(), answer.ok() || !c.sent.empty());
    // With no engine started for this case, the log may still show an earlier case's requests, so
    // it isn't read.
    if (!b.slot_held()) continue;
    std::vector<std::string> sent;
    for (const auto& chat : b.e.chats()) {
      const json body = json::parse(chat.body);
      // A word goes alone: no earlier pair is sent with it, even though the cases before it were
      // translated in the same environment.
      ASSERT_EQ(body["messages"].size(), 1u);
      sent.push_back(body["messages"][0]["content"]);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(TranslateWord, ARequestThatHangsIsCutByTheTimeLimit) {
  BatchEnv b;
  b.e.installed();
  test::TempDir hold;
  ScopedEnv env{
      {{"STANDIN_HOLD", hold.path().string()}, {"MIRAVANE_TEST_TRANSLATE_TIMEOUT_MS", "300"}}};
  auto answer = b.h.invoke("translate_word", {{"text", "word"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), HasSubstr("timed out"));
  // The engine still answered its probe, so the word was sent once more.
  EXPECT_TRUE(fs::exists(hold / "held-2"));
}

// Runs the command in a separate process with its own home, data, cache and config folders, so
// neither the user's settings nor an installed engine can affect the result.
TEST(TranslateTexts, InvokeToolPrintsProgressAndTheList) {
  test::TempDir home;
  test::TempDir fixture;
  test::install_engine_standin(fixture.path());
  const auto port = test::free_loopback_port();
  const fs::path args =
      fixture.write("args.json", json{{"texts", {"Um, it's 2 and 1/2 inches.", "", "Hello."}},
                                      {"root", fixture.path().string()}}
                                     .dump());
  auto run = test::run_invoke_tool(
      {"--json-file", args.string(), "translate_texts"},
      {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "XDG_CACHE_HOME=" + (home / "cache").string(),
       "XDG_CONFIG_HOME=" + (home / "config").string(),
       "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(port), "MIRAVANE_TEST_ENGINE_POLL_MS=50",
       "LANGUAGE=en"});
  // Events and the final answer share one output, in the order in which they happened, with the OK
  // line last.
  EXPECT_EQ(run.lines(),
            (std::vector<std::string>{R"(EVENT translate-texts://progress {"done":0,"total":3})",
                                      R"(EVENT translate-texts://progress {"done":1,"total":3})",
                                      R"(EVENT translate-texts://progress {"done":2,"total":3})",
                                      R"(EVENT translate-texts://progress {"done":3,"total":3})",
                                      R"(OK ["訳:it's 2.5 inches.","","訳:Hello."])"}));
  const std::string log =
      test::read_file(home / "cache" / config::kIdentifier / "live-translate/translation.log");
  // The empty text left no pair behind: "Hello." follows the first text's pair directly.
  EXPECT_THAT(log, HasSubstr(R"("messages":[{"content":"it's 2.5 inches.","role":"user"},)"
                             R"({"content":"訳:it's 2.5 inches.","role":"assistant"},)"
                             R"({"content":"Hello.","role":"user"}])"));
  // The tool must stop the engine it started before it exits, or the port would still answer.
  EXPECT_FALSE(test::loopback_port_answers(port));
}

// An answer nested a million deep, twice (the word is tried once more): the tool answers with
// the reader's refusal instead of ending on the stack.
TEST(TranslateWord, ADeeplyNestedAnswerThroughTheInvokeToolIsAMessage) {
  test::TempDir home;
  test::TempDir fixture;
  test::install_engine_standin(fixture.path());
  const auto port = test::free_loopback_port();
  auto run = test::run_invoke_tool(
      {"--timeout", "120", "translate_word",
       json{{"text", "word"}, {"root", fixture.path().string()}}.dump()},
      {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "XDG_CACHE_HOME=" + (home / "cache").string(),
       "XDG_CONFIG_HOME=" + (home / "config").string(),
       "MIRAVANE_TEST_TRANSLATION_PORT=" + std::to_string(port), "MIRAVANE_TEST_ENGINE_POLL_MS=50",
       "STANDIN_CHAT_FAULTS=deep,deep"});
  // The refusal is an ordinary error with exit code 1, where a crash would end the process by a
  // signal and print no ERR line.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"ERR nested deeper than 32 levels"}));
  EXPECT_FALSE(test::loopback_port_answers(port));
}

#ifdef MIRAVANE_LLAMA_SERVER_PATH
TEST(TranslateTexts, RealLlamaServerAcceptsTheRequests) {
  BatchEnv b;
  ScopedEnv threads{"LLAMA_ARG_THREADS", "1"};
  test::install_real_llama(b.e.own);
  auto answer = b.h.invoke("translate_texts", {{"texts", {"Good morning.", "Um,", "Thank you."}}});
  const json list = test::Harness::json_of(answer);
  ASSERT_EQ(list.size(), 3u) << list;
  // Only the start of the model's output is compared; the exact length of the answer doesn't
  // matter here.
  EXPECT_THAT(list[0].get<std::string>(), StartsWith("okok"));
  // A text of filler words alone is answered without a request, with the real server too.
  EXPECT_EQ(list[1], "");
  EXPECT_THAT(list[2].get<std::string>(), StartsWith("okok"));

  // What the template refuses comes back as the server's answer, compact and sorted.
  auto client = make_translate_client(60000);
  // The engine started by the batch is still running, so this client can send it a request
  // directly.
  ASSERT_TRUE(client.ok());
  // Goes past the command on purpose to send a target language it wouldn't, "ja-JP" in place of
  // "ja", so that the chat template itself refuses.
  auto refused = request_chat_completion(*client, {{"user", "Hello."}},
                                         json{{"source_lang", "en"}, {"target_lang", "ja-JP"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), StartsWith(R"({"error":{"code":400,"message":")"));
  EXPECT_THAT(refused.error(), testing::EndsWith(R"(","type":"invalid_request_error"}})"));
}
#endif

}  // namespace
}  // namespace mv
