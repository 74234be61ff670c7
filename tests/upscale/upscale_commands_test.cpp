/*
 * Exercises the upscaling commands from the outside: the Vulkan support check, the guards in front
 * of a start, the kill and cancel paths, and the JSON of progress events. The start tests send
 * commands through a Harness whose start command ends in a recording body, so the guards run for
 * real but no engine does. What they check is the shared upscale state: the `running` flag, the
 * `cancel_requested` flag and the child slot. An environment variable picks the Vulkan loader, so
 * it has to be set before a command or support check that reads it.
 */
#include "upscale/upscale_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/messages.h"
#include "platform/managed_states.h"
#include "platform/process.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "upscale/upscale_fixture.h"

namespace mv {
namespace {

using test::error_of;
using test::Harness;
using test::ScopedEnv;

// A stand-in loader with one device, so the tests need no Vulkan driver.
constexpr const char* kLoadable = MIRAVANE_VULKAN_STANDIN_PATH;
// The expected support message is built from this path, so nothing may exist there.
constexpr const char* kMissingLoader = "/nonexistent/libvulkan.so.1";

// A job body that records its requests and holds `running` until released.
struct RecordingJob {
  // Guards `requests`, which the job appends to while the test is reading.
  std::mutex mutex;
  std::vector<UpscaleJobRequest> requests;
  // True lets a job end as soon as it has recorded its request; a test sets it to false to keep
  // `running` raised.
  std::atomic<bool> release{true};

  // The returned body keeps a pointer to this object, so the object must outlive its jobs. The
  // tests declare it before the Harness, which is therefore destroyed first.
  UpscaleJobBody body() {
    return [this](App&, ManagedStates& states, Runtime&, UpscaleJobRequest request) {
      {
        // The lock ends with this block, before the wait below. Held any longer, it would block
        // count() for as long as the job is being held.
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
      }
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Clearing the flag is the body's own duty, and it comes last: a test that sees `running`
      // false knows that the request was recorded.
      states.upscale.running.exchange(false);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

// Builds the full command table and gives it a start command that goes through start_upscale_job
// with the recorder as the work to do. The recorder is captured by pointer, through the body.
CommandTable table_with_start(RecordingJob& job) {
  CommandTable table = build_command_table();
  table.add("start_image_upscale", [body = job.body()](Call& call) -> Result<Answer> {
    // Success here means that the job was accepted, not that it finished; the command answers null
    // while the body may still be running.
    auto started = start_upscale_job(call, body);
    if (!started) return std::move(started).take_error();
    return null_answer();
  });
  return table;
}

// The paths need not exist, because the recorder stores them without opening them.
json start_args(const std::string& model, std::uint32_t scale) {
  return {{"input", "/tmp/in.png"}, {"output", "/tmp/out.png"}, {"model", model}, {"scale", scale}};
}

// Thirty seconds is far longer than the checks take, so a sleeper that has gone was killed and did
// not simply run out.
platform::ChildProcess sleeper() {
  auto child =
      platform::ChildProcess::spawn({.argv = {"sleep", "30"}, .in = platform::Stdio::Pipe});
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return std::move(*child);
}

// The answers are compared as raw text, since comparing parsed JSON objects would not notice a
// change in key order. The command and the direct call must give the same text.
TEST(UpscaleSupport, AnswersFromTheLoaderInKeyOrder) {
  {
    ScopedEnv env{{{"MIRAVANE_TEST_VULKAN_LOADER", kLoadable}, {"VULKAN_STANDIN_DEVICES", "2"}}};
    Harness h;
    auto answer = h.invoke("check_upscale_support");
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::get<JsonAnswer>(*answer).text,
              R"({"supported":true,"os":"linux","message":""})");
    EXPECT_EQ(upscale_support_json(upscale_support()),
              R"({"supported":true,"os":"linux","message":""})");
  }
  ScopedEnv env("MIRAVANE_TEST_VULKAN_LOADER", kMissingLoader);
  const UpscaleSupport support = upscale_support();
  EXPECT_FALSE(support.supported);
  EXPECT_EQ(support.os, "linux");
  // The placeholder is filled with the dynamic linker's own sentence, which starts with the path
  // that was tried.
  EXPECT_EQ(
      support.message,
      localized({"Upscaling needs Vulkan, which couldn't be loaded: {}",
                 "高画質化には Vulkan が必要ですが、読み込めませんでした: {}"},
                std::string(kMissingLoader) + ": cannot open shared object file: No such file or "
                                              "directory"));
}

// A loader that opens is not enough: without a device the engine can't run.
TEST(UpscaleSupport, CountsTheLoadersPhysicalDevices) {
  // Two localized texts are nested: the inner one gives the reason and fills the placeholder of
  // the outer one.
  const std::string no_device =
      localized({"Upscaling isn't supported on this computer: {}",
                 "このコンピューターでは高画質化に対応していません: {}"},
                localized({"no Vulkan device was found", "Vulkan のデバイスが見つかりません"}));
  // The -3 is the value that the last case below makes instance creation return; the message must
  // carry it through unchanged.
  const std::string unsupported =
      localized({"Upscaling isn't supported on this computer: {}",
                 "このコンピューターでは高画質化に対応していません: {}"},
                "vkCreateInstance failed: -3");
  // A creation result of -9 has to read the same as a device count of 0, while -3 is reported as a
  // failure with its number.
  struct Case {
    const char* name;
    test::EnvList env;
    std::string message;  // empty: supported
  } cases[] = {
      {"one device", {{"VULKAN_STANDIN_DEVICES", "1"}}, ""},
      {"none", {{"VULKAN_STANDIN_DEVICES", "0"}}, no_device},
      {"no driver", {{"VULKAN_STANDIN_CREATE", "-9"}}, no_device},
      {"instance refused", {{"VULKAN_STANDIN_CREATE", "-3"}}, unsupported},
  };
  for (auto& c : cases) {
    // The cases list just what differs between them; the loader path they share is added here,
    // before the environment is applied.
    c.env.push_back({"MIRAVANE_TEST_VULKAN_LOADER", kLoadable});
    ScopedEnv env(c.env);
    const UpscaleSupport support = upscale_support();
    EXPECT_EQ(support.supported, c.message.empty()) << c.name;
    EXPECT_EQ(support.message, c.message) << c.name;
  }
  {
    // A library that is no loader at all.
    ScopedEnv env("MIRAVANE_TEST_VULKAN_LOADER", "libm.so.6");
    // Formatting with an empty argument leaves the text in front of the placeholder, in whichever
    // language is active.
    const std::string prefix =
        localized({"Upscaling needs Vulkan, which couldn't be loaded: {}",
                   "高画質化には Vulkan が必要ですが、読み込めませんでした: {}"},
                  "");
    const std::string message = upscale_support().message;
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    // Only the start and the end are compared, because the linker may put the folder where it
    // found the library in between, and that differs between machines.
    EXPECT_TRUE(message.ends_with("libm.so.6: undefined symbol: vkGetInstanceProcAddr")) << message;
  }
  // Debian's own loader on a machine with no driver it may use.
  ScopedEnv env{{{"MIRAVANE_TEST_VULKAN_LOADER", "libvulkan.so.1"},
                 {"VK_DRIVER_FILES", "/nonexistent/icd.json"},
                 {"VK_ICD_FILENAMES", "/nonexistent/icd.json"}}};
  EXPECT_EQ(upscale_support().message, no_device);
  // Refused before anything is started or downloaded.
  Harness h;
  EXPECT_EQ(error_of(h.invoke("prepare_upscale_runtime")), no_device);
}

// Each refusal is provoked while later guards would refuse too, so the message shows which one
// came first: support, then a running transcription, then the model, then its scale.
TEST(UpscaleGuards, RefuseInOrderAndChangeNoState) {
  RecordingJob job;
  Harness h(table_with_start(job));
  auto& state = h.states.upscale;
  // An accepted start clears this flag, so finding it still raised at the end shows that no
  // attempt got through.
  state.cancel_requested.exchange(true);

  {
    // Support is checked before everything else, even a bad model.
    ScopedEnv env("MIRAVANE_TEST_VULKAN_LOADER", kMissingLoader);
    // With the loader missing, a transcription running, an unknown model and a scale of 9, four
    // refusals are possible and the support message must win.
    h.states.transcript.running.exchange(true);
    EXPECT_EQ(error_of(h.invoke("start_image_upscale", start_args("nope", 9))),
              upscale_support().message);
  }
  ScopedEnv env("MIRAVANE_TEST_VULKAN_LOADER", kLoadable);
  EXPECT_EQ(error_of(h.invoke("start_image_upscale", start_args("nope", 9))),
            localized({"You can't upscale while a transcription is running",
                       "文字起こしの実行中は高画質化できません"}));
  h.states.transcript.running.exchange(false);

  const std::string unsupported = localized({"Unsupported model", "未対応のモデルです"});
  const std::string anime = localized({"animevideov3 supports only 2×, 3×, or 4× scale",
                                       "animevideov3 の倍率は 2 / 3 / 4 のみです"});
  const std::string x4 = localized({"x4plus supports only 4× scale", "x4plus の倍率は 4 のみです"});
  // Model names must match exactly: a space at either end or capitals make them unknown. Scales 1
  // and 5 lie just outside the 2 to 4 that animevideov3 accepts.
  struct Case {
    std::string model;
    std::uint32_t scale;
    std::string error;
  } cases[] = {{" x4plus", 4, unsupported}, {"X4PLUS", 4, unsupported}, {"x4plus ", 4, unsupported},
               {"", 4, unsupported},        {"x4plus", 2, x4},          {"animevideov3", 1, anime},
               {"animevideov3", 5, anime}};
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(h.invoke("start_image_upscale", start_args(c.model, c.scale))), c.error)
        << "'" << c.model << "' x" << c.scale;
  }
  EXPECT_FALSE(state.running.load());
  EXPECT_TRUE(state.cancel_requested.load());
  EXPECT_EQ(job.count(), 0u);

  // A missing key is the dispatcher's, before any guard.
  EXPECT_EQ(error_of(h.invoke("start_image_upscale",
                              {{"input", "a"}, {"output", "b"}, {"model", "x4plus"}})),
            "invalid args `scale` for command `start_image_upscale`: command start_image_upscale "
            "missing required key scale");
  EXPECT_EQ(job.count(), 0u);
}

TEST(UpscaleGuards, AcceptedStartsClearCancelAndKillTheOldChild) {
  ScopedEnv env("MIRAVANE_TEST_VULKAN_LOADER", kLoadable);
  RecordingJob job;
  Harness h(table_with_start(job));
  auto& state = h.states.upscale;
  for (std::uint32_t scale : {2u, 3u, 4u}) {
    // The raised flag and the sleeper play the leftovers of an earlier job, which an accepted
    // start must clear away.
    state.cancel_requested.exchange(true);
    state.child.with([&](auto& slot) { slot.emplace(sleeper()); });
    ASSERT_TRUE(h.invoke("start_image_upscale", start_args("animevideov3", scale)));
    EXPECT_FALSE(state.cancel_requested.load());
    EXPECT_TRUE(state.child.with([](auto& slot) { return !slot.has_value(); }).value());
    // The next start would be refused as already running if this job had not ended yet.
    ASSERT_TRUE(test::eventually([&] { return !state.running.load(); }));
  }
  ASSERT_TRUE(h.invoke("start_image_upscale", start_args("x4plus", 4)));
  // Three animevideov3 starts and this one make 4. Each job was waited for, so the requests are
  // stored in the order of the starts.
  ASSERT_TRUE(test::eventually([&] { return job.count() == 4; }));
  // `requests` is read directly below; calling count() while this lock is held would deadlock, as
  // the mutex is not recursive.
  std::lock_guard lock(job.mutex);
  // The short model name of the command has become the engine's own name by the time the body sees
  // it.
  EXPECT_EQ(job.requests[0].engine_model, "realesr-animevideov3");
  EXPECT_EQ(job.requests[1].scale, 3u);
  EXPECT_EQ(job.requests[3].engine_model, "realesrgan-x4plus");
  EXPECT_EQ(job.requests[3].input, "/tmp/in.png");
  EXPECT_EQ(job.requests[3].output, "/tmp/out.png");
}

TEST(UpscaleGuards, SecondStartLeavesTheRunningJobAlone) {
  ScopedEnv env("MIRAVANE_TEST_VULKAN_LOADER", kLoadable);
  RecordingJob job;
  job.release = false;
  Harness h(table_with_start(job));
  auto& state = h.states.upscale;
  ASSERT_TRUE(h.invoke("start_image_upscale", start_args("x4plus", 4)));
  // Waiting for the recorded request, not just for `running`, makes sure the job is inside its
  // body before the state is changed.
  ASSERT_TRUE(test::eventually([&] { return job.count() == 1; }));
  // Set after the first start was accepted, since accepting clears the flag. A second start that
  // wrongly did the same clean-up would show here or in the child's pid.
  state.cancel_requested.exchange(true);
  state.child.with([&](auto& slot) { slot.emplace(sleeper()); });
  const pid_t pid = state.child.with([](auto& slot) { return slot->pid(); }).value();

  EXPECT_EQ(error_of(h.invoke("start_image_upscale", start_args("x4plus", 4))),
            localized({"Upscaling is already running", "すでに高画質化を実行中です"}));
  EXPECT_TRUE(state.running.load());
  EXPECT_TRUE(state.cancel_requested.load());
  // An empty slot gives -1, so a lost child fails the comparison instead of being dereferenced.
  EXPECT_EQ(state.child.with([](auto& slot) { return slot ? slot->pid() : -1; }).value(), pid);
  // A transcription is refused while the job runs.
  EXPECT_NE(error_of(h.invoke("start_transcript", {{"input", "/tmp/x.wav"}, {"language", "en"}})),
            "");
  EXPECT_FALSE(h.states.transcript.running.load());

  job.release = true;
  ASSERT_TRUE(test::eventually([&] { return !state.running.load(); }));
  // The sleeper is still in the slot, as the recorder never touches it, and would otherwise
  // outlive the test.
  kill_upscale_process(state);
  EXPECT_EQ(job.count(), 1u);
}

TEST(UpscaleGuards, TranscriptionAndUpscalingNeverRunTogether) {
  // Both sides hold their flag once accepted; each start that sees the other refuses.
  ScopedEnv env("MIRAVANE_TEST_VULKAN_LOADER", kLoadable);
  RecordingJob job;
  job.release = false;
  Harness h(table_with_start(job));
  test::TempDir home;
  // An accepted transcription holds its flag until cancelled: its model download trickles. One
  // that failed at once could end before the other start looked, and both would be accepted in
  // turn without ever running together.
  test::HttpFixture server;
  server.serve("/model.bin", test::FixtureResponse::trickle(std::string(1 << 20, 'x'), 16,
                                                            std::chrono::milliseconds(20)));
  ScopedEnv paths{{{"XDG_DATA_HOME", (home / "data").string()},
                   {"MIRAVANE_TEST_WHISPER_MODEL_URL", server.url("/model.bin")}}};
  // The outcome depends on timing, so the race is run twenty times.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> go{false};
    // Placeholders until the threads assign them. Each thread writes its own variable, and the
    // joins below make both readable here.
    Result<Answer> upscale = err(""), transcribe = err("");
    std::thread a([&] {
      // Spinning on `go` lets both threads start their command at nearly the same moment.
      while (!go.load()) {
      }
      upscale = h.invoke("start_image_upscale", start_args("x4plus", 4));
    });
    std::thread b([&] {
      while (!go.load()) {
      }
      transcribe =
          h.invoke("start_transcript", {{"input", "/nonexistent/x.wav"}, {"language", "en"}});
    });
    go = true;
    a.join();
    b.join();
    // Both being refused is acceptable, since each may see the other's flag; both being accepted
    // is not.
    EXPECT_FALSE(upscale && transcribe) << "round " << round;
    // Let both jobs end before the next round.
    job.release = true;
    h.states.transcript.cancel_requested = true;
    ASSERT_TRUE(test::eventually(
        [&] { return !h.states.upscale.running.load() && !h.states.transcript.running.load(); }));
    // Hold jobs again only after the wait above: lowering this earlier could trap the current job
    // in its loop, and `running` would never clear.
    job.release = false;
  }
}

TEST(UpscaleKill, KillsReapsAndEmptiesTheSlot) {
  UpscaleJobState state;
  state.child.with([&](auto& slot) { slot.emplace(sleeper()); });
  const pid_t pid = state.child.with([](auto& slot) { return slot->pid(); }).value();
  kill_upscale_process(state);
  EXPECT_TRUE(state.child.with([](auto& slot) { return !slot.has_value(); }).value());
  // Reaped: the pid is gone, no zombie left behind.
  EXPECT_NE(::kill(pid, 0), 0);
  // A second call finds the slot empty and must do nothing.
  kill_upscale_process(state);

  // A broken lock is left as it is, child included.
  state.child.with([&](auto& slot) { slot.emplace(sleeper()); });
  // Kept for the direct kill at the end, because kill_upscale_process must leave this child alone.
  const pid_t kept = state.child.with([](auto& slot) { return slot->pid(); }).value();
  state.child.mark_broken();
  kill_upscale_process(state);
  // Signal 0 delivers nothing and just tells whether the process exists.
  EXPECT_EQ(::kill(kept, 0), 0);
  ::kill(kept, SIGKILL);
}

// The first cancel has a child to kill and the second finds the slot empty. No job is running in
// either case, and the answer is still null.
TEST(UpscaleCancel, AnswersNullTwiceAndRaisesTheFlag) {
  Harness h;
  h.states.upscale.child.with([&](auto& slot) { slot.emplace(sleeper()); });
  EXPECT_EQ(Harness::json_of(h.invoke("cancel_upscale")), nullptr);
  EXPECT_TRUE(h.states.upscale.cancel_requested.load());
  EXPECT_TRUE(h.states.upscale.child.with([](auto& slot) { return !slot.has_value(); }).value());
  EXPECT_EQ(Harness::json_of(h.invoke("cancel_upscale")), nullptr);
}

// Compared as text for the key order. It also pins down that a whole percent is written as 0.0 and
// that an absent error is written as null, not left out.
TEST(UpscaleProgress, PayloadKeepsItsKeyOrder) {
  EXPECT_EQ(
      upscale_progress_json({"download", "Downloading engine…", 42.5, false, std::nullopt}),
      R"({"phase":"download","message":"Downloading engine…","percent":42.5,"done":false,"error":null})");
  EXPECT_EQ(upscale_progress_json({"error", "boom", 0, true, "boom"}),
            R"({"phase":"error","message":"boom","percent":0.0,"done":true,"error":"boom"})");
  Harness h;
  ASSERT_TRUE(emit_upscale_progress(h.app, "upscale-progress", {"done", "ok", 100, true, {}}));
  // The space and the exclamation mark make this event name invalid, so the call must fail and the
  // event count below stays at 1.
  EXPECT_FALSE(emit_upscale_progress(h.app, "bad name!", {"done", "ok", 100, true, {}}));
  ASSERT_EQ(h.events().size(), 1u);
  EXPECT_EQ(h.events()[0].event, "upscale-progress");
}

}  // namespace
}  // namespace mv
