// The live translation worker against the stand-in server: which requests it translates, in
// what order, what it emits and what it keeps as context.
#include "live_translate/translation_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "live_translate/engine_env.h"
#include "live_translate/live_fixture.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using test::EngineEnv;
using test::EventLogApp;
using test::LiveEvent;
using test::ScopedEnv;
using testing::HasSubstr;

TranslationRequest final_of(std::uint64_t id, std::string text) {
  return {RequestKind::Final, id, std::move(text)};
}
TranslationRequest preview_of(std::uint64_t id, std::string text) {
  return {RequestKind::Preview, id, std::move(text)};
}

// The JSON comes from live_segment_json, so the tests compare ids, texts, flags and order, while
// the payload's exact format is left to that function.
LiveEvent segment(std::uint64_t id, std::string translation, bool is_final) {
  LiveTranslateSegmentPayload payload;
  payload.id = id;
  payload.translation = std::move(translation);
  payload.is_final = is_final;
  return {"live-translate://segment", live_segment_json(payload)};
}

// A stand-in that answers "訳:" and the text, and a worker on its own thread.
struct WorkerRig {
  EngineEnv e;
  // Files here steer the held server: held-k shows that chat k has arrived, and release-k lets it
  // go on.
  test::TempDir hold;
  EventLogApp app;
  // Optional so that finish() can destroy the sender while the rig lives on.
  std::optional<TranslationSender> sender;
  std::thread worker;

  explicit WorkerRig(bool held = false, TranslateOptions options = {}) {
    // The variable has to be set before ensure_engine_running starts the server, which is why this
    // line comes first.
    ScopedEnv env{"STANDIN_HOLD",
                  held ? std::optional<std::string>(hold.path().string()) : std::nullopt};
    auto started = ensure_engine_running(e.state, e.installed(), EngineSlot::Translation);
    EXPECT_TRUE(started.ok()) << started.error();
    auto [tx, rx] = make_channel<TranslationRequest>();
    sender.emplace(std::move(tx));
    // The thread uses app through this, so it must be joined before the rig's members go; the
    // destructor sees to that. The lambda is mutable because rx is moved out of it into the
    // worker.
    worker = std::thread([this, rx = std::move(rx), options]() mutable {
      run_translation_worker(app, std::move(rx), options);
    });
  }
  ~WorkerRig() {
    // Releasing comes before joining: a worker still waiting for a held chat would never end, and
    // the join would hang. Both calls do no harm after a test has already made them.
    release_all();
    finish();
  }
  void send(const std::vector<TranslationRequest>& requests) {
    for (const auto& r : requests) sender->send(r);
  }
  bool held(int k) {
    // Polls for the file and gives false if it doesn't appear in time.
    return test::eventually(
        [&] { return std::filesystem::exists(hold / ("held-" + std::to_string(k))); });
  }
  void release_all() {
    // Release files may be written before their chats arrive, so later chats pass without a stop.
    // A test that holds more than 12 chats needs a higher bound here.
    for (int k = 1; k <= 12; ++k) hold.write("release-" + std::to_string(k), "");
  }
  // Closes the channel and waits for the worker to end.
  void finish() {
    // The reset has to come before the join, because the worker ends when its channel is closed
    // and would otherwise wait for more requests.
    sender.reset();
    if (worker.joinable()) worker.join();
  }
};

TEST(TranslationWorker, KeepsOnlyTheNewestPreviewAndDropsPreviewsOfQueuedFinals) {
  struct Case {
    const char* name;
    std::vector<TranslationRequest> first;   // sent before the server holds chat 1
    std::vector<TranslationRequest> during;  // sent while chat 1 is held
    std::vector<LiveEvent> events;
  } cases[] = {
      {"previews 1, 2, 3 during a final: only the third",
       {final_of(1, "One.")},
       {preview_of(2, "a"), preview_of(2, "a b"), preview_of(2, "a b c")},
       {segment(1, "訳:One.", true), segment(2, "訳:a b c", false)}},
      {"the final comes while its preview is translated: the preview's result is dropped",
       {preview_of(5, "Hello there")},
       {final_of(5, "Hello there.")},
       {segment(5, "訳:Hello there.", true)}},
      {"a preview while its final is queued is dropped",
       {final_of(1, "One.")},
       {final_of(2, "Two."), preview_of(2, "Two")},
       {segment(1, "訳:One.", true), segment(2, "訳:Two.", true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig(true);
    rig.send(c.first);
    // Once chat 1 is held, the first request has left the queue and is being translated. Whatever
    // is sent next therefore piles up behind it, which makes the outcome independent of thread
    // timing.
    ASSERT_TRUE(rig.held(1));
    rig.send(c.during);
    // Released after all of c.during is queued, so the worker finds the whole batch when it next
    // looks. With "a", "a b" and "a b c" waiting, that leaves one preview to translate.
    rig.release_all();
    rig.finish();
    EXPECT_EQ(rig.app.events(), c.events);
  }
}

TEST(TranslationWorker, APreviewFollowedByItsFinalBeforeTheWorkerLooksGivesTheFinalOnly) {
  EventLogApp app;
  EngineEnv e;
  ASSERT_TRUE(ensure_engine_running(e.state, e.installed(), EngineSlot::Translation).ok());
  auto [tx, rx] = make_channel<TranslationRequest>();
  tx.send(preview_of(7, "Good"));
  tx.send(final_of(7, "Good morning."));
  // Finals left when the session ended are all translated, in order, before the worker ends.
  tx.send(final_of(8, "Two."));
  tx.send(final_of(9, "Three."));
  { auto closed = std::move(tx); }
  // Runs on the test's own thread, with everything queued and the channel closed beforehand, so
  // there is no race and the call returns once the queue is used up.
  run_translation_worker(app, std::move(rx), {});
  EXPECT_EQ(app.events(),
            (std::vector<LiveEvent>{segment(7, "訳:Good morning.", true),
                                    segment(8, "訳:Two.", true), segment(9, "訳:Three.", true)}));
  const auto chats = e.chats();
  // Four requests but three chats: preview 7 never reached the server.
  ASSERT_EQ(chats.size(), 3u);
  // The earlier pairs go along as context.
  EXPECT_THAT(chats[2].body, HasSubstr(R"({"content":"Good morning.","role":"user"},)"
                                       R"({"content":"訳:Good morning.","role":"assistant"},)"
                                       R"({"content":"Two.","role":"user"},)"
                                       R"({"content":"訳:Two.","role":"assistant"},)"
                                       R"({"content":"Three.","role":"user"})"));
}

TEST(TranslationWorker, AnEmptyTranslationIsAnEmptyFinalAndNotRemembered) {
  EventLogApp app;
  EngineEnv e;
  ASSERT_TRUE(ensure_engine_running(e.state, e.installed(), EngineSlot::Translation).ok());
  auto [tx, rx] = make_channel<TranslationRequest>();
  tx.send(final_of(1, " \t "));
  tx.send(final_of(2, "Next."));
  { auto closed = std::move(tx); }
  testing::internal::CaptureStderr();
  run_translation_worker(app, std::move(rx), {});
  // A silent stderr tells this empty final apart from a failed one, which is also empty but logs a
  // line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(app.events(),
            (std::vector<LiveEvent>{segment(1, "", true), segment(2, "訳:Next.", true)}));
  const auto chats = e.chats();
  // One chat for two finals: the blank text was answered without asking the server.
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_THAT(chats[0].body, HasSubstr(R"("messages":[{"content":"Next.","role":"user"}])"));
}

TEST(TranslationWorker, EasyShowsTheRewriteButRemembersThePlainTranslation) {
  EventLogApp app;
  EngineEnv e;
  ASSERT_TRUE(ensure_engine_running(e.state, e.installed(), EngineSlot::Translation).ok());
  TranslateOptions easy;
  easy.easy = true;
  auto [tx, rx] = make_channel<TranslationRequest>();
  tx.send(final_of(1, "Hello."));
  tx.send(final_of(2, "Bye."));
  { auto closed = std::move(tx); }
  run_translation_worker(app, std::move(rx), easy);
  // The prefix is doubled because each final takes two chats: "Hello." becomes "訳:Hello.", and the
  // rewrite of that becomes "訳:訳:Hello.".
  EXPECT_EQ(app.events(), (std::vector<LiveEvent>{segment(1, "訳:訳:Hello.", true),
                                                  segment(2, "訳:訳:Bye.", true)}));
  const auto chats = e.chats();
  // Two finals of two chats each. Index 2 is the plain translation of the second final, the first
  // request that can carry an earlier pair.
  ASSERT_EQ(chats.size(), 4u);
  EXPECT_THAT(chats[2].body, HasSubstr(R"({"content":"Hello.","role":"user"},)"
                                       R"({"content":"訳:Hello.","role":"assistant"},)"
                                       R"({"content":"Bye.","role":"user"})"));
}

TEST(TranslationWorker, AServerGoneMidRunGivesEmptyFinalsAndStderrLines) {
  WorkerRig rig;
  testing::internal::CaptureStderr();
  rig.send({final_of(1, "One.")});
  // Waits for the first result before the kill; otherwise request 1 could fail too.
  ASSERT_TRUE(test::eventually([&] { return rig.app.events().size() == 1; }));
  kill_engine_process(rig.e.state, EngineSlot::Translation);
  rig.send({final_of(2, "Two."), preview_of(3, "Thr"), final_of(4, "Four.")});
  // Joining the worker before the capture is read makes sure that all its lines have been written.
  rig.finish();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.app.events(), (std::vector<LiveEvent>{segment(1, "訳:One.", true),
                                                      segment(2, "", true), segment(4, "", true)}));
  // One line per failed final; the failed preview is dropped silently.
  std::vector<std::string> lines;
  // Cuts err at each newline: at is the start of a line and end its newline, so "a\nb\n" gives "a"
  // and "b". Text after the last newline is not counted.
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(err.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 2u) << err;
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("[live-translate] translation failed: ")) << line;
    // Some reason must follow the prefix.
    EXPECT_GT(line.size(), std::string("[live-translate] translation failed: ").size());
  }
}

}  // namespace
}  // namespace mv
