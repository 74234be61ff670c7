/*
 * Drives the caption bridge over real loopback sockets and compares its HTTP answers, events and
 * translation requests with exact expectations. BridgeRig runs the bridge as a task in this
 * process and lets a test move its clock; talk sends raw bytes and returns what came back until
 * the connection closed. Posted captions come out of the rig's receiver as requests, while status
 * events collect in the app's log. The tool tests run the same exchange against a child process
 * and follow its printed lines. A rig's port is valid only after start has succeeded.
 */
#include "live_translate/caption_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/messages.h"
#include "live_translate/caption_intake.h"
#include "live_translate/live_fixture.h"
#include "platform/line_reader.h"
#include "platform/process.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kKey = "k3y-0123456789abcdef";

// A bridge on a port of the system's choosing, with a clock the test can move forward.
struct BridgeRig {
  // The task reaches app, stop, activity and the clock offset through this, so it has to be joined
  // before they are destroyed; the destructor sees to that. For the same reason a rig must stay
  // where it was built.
  test::EventLogApp app;
  Runtime runtime;
  SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<TranslationReceiver> receiver;
  std::shared_ptr<CaptionActivity> activity = std::make_shared<CaptionActivity>();
  // Atomic because the test moves it while the bridge reads the clock on another thread.
  std::atomic<long long> clock_offset_ms{0};
  std::promise<std::uint16_t> listening;
  std::optional<JoinHandle<Status>> task;
  std::uint16_t port = 0;

  // Port 0 lets the system pick a free one, so rigs don't collide with each other or with a
  // running bridge.
  explicit BridgeRig(std::uint16_t wanted_port = 0) {
    auto [sender, rx] = make_channel<TranslationRequest>();
    receiver.emplace(std::move(rx));
    BridgeOptions options;
    options.port = wanted_port;
    options.on_listening = [this](std::uint16_t p) { listening.set_value(p); };
    // The offset is added to the real clock, so time keeps running between the jumps a test makes.
    options.clock = [this] {
      return Clock::now() + std::chrono::milliseconds(clock_offset_ms.load());
    };
    // The sender is moved into the task and no copy stays behind. The receiver therefore sees the
    // channel close once the bridge has ended. The lambda is mutable because sender and options
    // are moved on from it.
    task.emplace(runtime.spawn_joinable([this, sender = std::move(sender),
                                         options = std::move(options)]() mutable {
      return run_caption_bridge(app, stop, std::move(sender), activity, kKey, std::move(options));
    }));
  }
  ~BridgeRig() {
    // A test that stopped the bridge itself has left task empty, and a second join is skipped.
    if (task) (void)stop_and_join();
  }

  // May be called once, since a promise gives out its future once. A bridge that can't listen
  // never fulfils it, so this would wait the full 20 s and answer false.
  bool start() {
    auto future = listening.get_future();
    if (future.wait_for(20s) != std::future_status::ready) return false;
    port = future.get();
    return true;
  }
  // Sets the flag before joining, as an idle bridge ends only when it sees it. Resetting task
  // tells the destructor that nothing is left to join.
  Status stop_and_join() {
    stop->store(true);
    auto outcome = task_result_or_failure(task->join());
    task.reset();
    return outcome;
  }
  std::vector<test::LiveEvent> bridge_events() {
    std::vector<test::LiveEvent> out;
    for (auto& e : app.events()) {
      if (e.name == "live-translate://bridge") out.push_back(e);
    }
    return out;
  }
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds every recv on this socket to 10 s, so a bridge that neither answers nor closes gives
  // "TIMEOUT" in read_all and doesn't hang the test.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // The bridge may close while a request is still being sent. MSG_NOSIGNAL turns that into an
    // error return; without it, SIGPIPE would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Not a failure in itself: the caller still reads what the bridge wrote before closing, and
    // compares that.
    if (n <= 0) return;
    // send may take fewer bytes than offered, so the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the bridge wrote until it closed; "TIMEOUT" when it neither answered nor closed.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // The receive timeout ran out. The text so far stays in front of the marker, so a partial
    // answer is visible in the failure message.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return out + "TIMEOUT";
    return out;  // end of stream or a reset
  }
}

// Sends the parts in turn (a short pause between them), optionally half-closes, and answers
// what came back.
std::string talk(std::uint16_t port, const std::vector<std::string>& parts,
                 bool half_close = false) {
  int fd = connect_to(port);
  if (fd < 0) return "CONNECT FAILED";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Without the pause the parts could reach the bridge in a single read, and the cases that
    // depend on separate reads would test nothing.
    if (i > 0) std::this_thread::sleep_for(100ms);
    send_all(fd, parts[i]);
  }
  // Ends the sending side only, so the bridge sees the end of the stream while its answer can
  // still be read.
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

std::string talk(std::uint16_t port, const std::string& request) {
  return talk(port, std::vector<std::string>{request});
}

// Builds the complete response, since the tests compare whole answers: a header added, dropped or
// moved in the bridge fails them. Content-Length counts the bytes of body.
std::string answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Headers: Content-Type, X-Vuruz-Token\r\n"
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kOk = answer("200 OK", R"({"ok":true})");
const std::string kNoContent = answer("204 No Content", "");
const std::string kBad = answer("400 Bad Request", R"({"ok":false})");
const std::string kDenied = answer("401 Unauthorized", R"({"ok":false})");
const std::string kNotFound = answer("404 Not Found", R"({"ok":false})");
// Not a single byte: the bridge closed the connection without an answer.
const std::string kClosed = "";

std::string with_key(const std::string& request_line, const std::string& extra_head = "",
                     const std::string& body = "") {
  // extra_head must bring its own line ends, because the CRLF after it is the blank line that
  // closes the head. No Content-Length is added for the body; callers pass length_head when they
  // want one.
  return request_line + "\r\nx-vuruz-token: " + kKey + "\r\n" + extra_head + "\r\n" + body;
}

// Takes text, so a case can send what no integer holds. Lengths up to 65536 are served, a leading
// plus included. A minus, an empty value, a letter or a larger number closes the connection: 2^64
// - 1 fits 64 bits but is over the limit, and 2^64 doesn't even fit.
std::string length_head(const std::string& value) {
  return "Content-Length: " + value + "\r\n";
}

const std::string kCaption = R"({"text":"hello there","video_id":"abc"})";
const std::string kDuplicate = R"({"text":"a","text":"b","video_id":""})";

TEST(CaptionBridge, AnswersEveryRouteByteForByte) {
  BridgeRig rig;
  ASSERT_TRUE(rig.start());
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  };
  // The expectations fix the order of the checks. A bad Content-Length closes the connection
  // before the key is looked at, and OPTIONS is answered without a key. The key comes before the
  // route, so an unknown path gives 401 with a wrong key and 404 with the right one. Method and
  // path must match exactly, while the words of the request line may be separated by tabs and the
  // protocol word may be absent.
  const std::vector<Case> cases = {
      {"OPTIONS without a key", "OPTIONS /caption HTTP/1.1\r\nOrigin: x\r\n\r\n", kNoContent},
      {"health", with_key("GET /health HTTP/1.1"), kOk},
      {"key header in mixed case with blanks",
       "GET /health HTTP/1.1\r\nX-VuRuZ-ToKeN: \t " + kKey + "  \r\n\r\n", kOk},
      {"two key lines: the last wins",
       "GET /health HTTP/1.1\r\nx-vuruz-token: wrong\r\nX-Vuruz-Token: " + kKey + "\r\n\r\n", kOk},
      {"two key lines: the last loses",
       "GET /health HTTP/1.1\r\nx-vuruz-token: " + kKey + "\r\nx-vuruz-token: wrong\r\n\r\n",
       kDenied},
      {"missing key", "GET /health HTTP/1.1\r\n\r\n", kDenied},
      {"wrong key on caption",
       "POST /caption HTTP/1.1\r\nx-vuruz-token: " + kKey + "x\r\n" +
           length_head(std::to_string(kCaption.size())) + "\r\n" + kCaption,
       kDenied},
      {"key prefix on an unknown path",
       "GET /nothing HTTP/1.1\r\nx-vuruz-token: " + kKey.substr(0, 5) + "\r\n\r\n", kDenied},
      {"query part", with_key("GET /health?x HTTP/1.1"), kNotFound},
      {"trailing slash", with_key("GET /health/ HTTP/1.1"), kNotFound},
      {"lower-case method", with_key("get /health HTTP/1.1"), kNotFound},
      {"GET of caption", with_key("GET /caption HTTP/1.1"), kNotFound},
      {"tab-separated request line", with_key("GET\t/health\tHTTP/1.1"), kOk},
      {"no protocol word", with_key("GET /health"), kOk},
      {"one-word request line", with_key("GET"), kClosed},
      {"Content-Length 65536",
       with_key("GET /health HTTP/1.1", length_head("65536"), std::string(65536, 'x')), kOk},
      {"Content-Length with a plus", with_key("GET /health HTTP/1.1", length_head("+5"), "hello"),
       kOk},
      {"Content-Length 65537",
       with_key("GET /health HTTP/1.1", length_head("65537"), std::string(65537, 'x')), kClosed},
      {"negative Content-Length", with_key("GET /health HTTP/1.1", length_head("-1")), kClosed},
      {"empty Content-Length", with_key("GET /health HTTP/1.1", length_head("")), kClosed},
      {"Content-Length with a letter", with_key("GET /health HTTP/1.1", length_head("1a"), "x"),
       kClosed},
      {"Content-Length of 2^64",
       with_key("GET /health HTTP/1.1", length_head("18446744073709551616")), kClosed},
      {"Content-Length of 2^64 - 1",
       with_key("GET /health HTTP/1.1", length_head("18446744073709551615")), kClosed},
      {"a bad Content-Length even before the key check",
       "GET /health HTTP/1.1\r\nContent-Length: 1a\r\n\r\n", kClosed},
      {"caption without Content-Length", with_key("POST /caption HTTP/1.1", "", kCaption), kBad},
      {"valid caption",
       with_key("POST /caption HTTP/1.1", length_head(std::to_string(kCaption.size())), kCaption),
       kOk},
      {"bytes after the body are ignored",
       with_key("POST /caption HTTP/1.1", length_head(std::to_string(kCaption.size())),
                kCaption + "garbage}{"),
       kOk},
      {"invalid caption", with_key("POST /caption HTTP/1.1", length_head("2"), "{}"), kBad},
      {"duplicate member in the caption",
       with_key("POST /caption HTTP/1.1", length_head(std::to_string(kDuplicate.size())),
                kDuplicate),
       kBad},
      {"a second pipelined request is never answered",
       with_key("GET /health HTTP/1.1") + with_key("GET /health HTTP/1.1"), kOk},
      {"head without an end beyond 16 KiB",
       "GET /health HTTP/1.1\r\nX-Pad: " + std::string(20000, 'p'), kClosed},
  };
  // All cases share one bridge, so each one also shows that the connection before it, refused or
  // cut off, left the bridge able to serve.
  for (const auto& c : cases) {
    EXPECT_EQ(talk(rig.port, c.request), c.expected) << c.name;
  }

  // The head's end arrives in the read that takes the buffer past 16384 bytes: served.
  const std::string pad = "GET /health HTTP/1.1\r\nx-vuruz-token: " + kKey + "\r\nX-Pad: ";
  // Exactly 16000 bytes without the end of the head, so the bridge has to read on. The second part
  // adds 996 + 4 = 1000 and takes the buffer to 17000, past 16384, but brings the end with it. The
  // size limit thus applies only while the end is missing.
  std::string first = pad + std::string(16000 - pad.size(), 'p');
  EXPECT_EQ(talk(rig.port, {first, std::string(996, 'q') + "\r\n\r\n"}), kOk);

  // The end of the stream inside the body.
  EXPECT_EQ(talk(rig.port, {with_key("GET /health HTTP/1.1", length_head("10"), "abc")},
                 /*half_close=*/true),
            kClosed);
  // The bridge still serves after all of these.
  EXPECT_EQ(talk(rig.port, with_key("GET /health HTTP/1.1")), kOk);
}

TEST(CaptionBridge, ReportsHealthAndAtMostOneKeyErrorASecond) {
  BridgeRig rig;
  ASSERT_TRUE(rig.start());
  // The expected text follows the interface language, as the bridge's own messages do.
  const auto health = bridge_status_json(
      "health", english_ui() ? "Connected to the extension" : "拡張機能とつながりました");
  const auto key_error = bridge_status_json(
      "error", english_ui()
                   ? "The extension's connection key doesn't match. Copy the key again."
                   : "拡張機能の接続キーが違います。「接続キーをコピー」で貼り直してください。");
  const test::LiveEvent health_event{"live-translate://bridge", health};
  const test::LiveEvent key_event{"live-translate://bridge", key_error};
  const std::string denied = "GET /health HTTP/1.1\r\nx-vuruz-token: nope\r\n\r\n";

  EXPECT_EQ(talk(rig.port, "OPTIONS /health HTTP/1.1\r\n\r\n"), kNoContent);
  EXPECT_EQ(talk(rig.port, with_key("GET /health HTTP/1.1")), kOk);
  EXPECT_EQ(talk(rig.port, denied), kDenied);
  EXPECT_EQ(talk(rig.port, "GET /other HTTP/1.1\r\n\r\n"), kDenied);
  // At most one key error is reported in a second. The real clock runs on under the offset, so the
  // second report may come at this step or at the next one. Once it has come, the next denial is
  // again too early, and the total stays at two.
  rig.clock_offset_ms += 999;
  EXPECT_EQ(talk(rig.port, denied), kDenied);
  rig.clock_offset_ms += 1;
  EXPECT_EQ(talk(rig.port, denied), kDenied);
  // With the right key an unknown path is no key error, so it adds no event, just as the OPTIONS
  // request above added none.
  EXPECT_EQ(talk(rig.port, with_key("GET /nothing HTTP/1.1")), kNotFound);

  EXPECT_EQ(rig.bridge_events(),
            (std::vector<test::LiveEvent>{health_event, key_event, key_event}));
}

TEST(CaptionBridge, TakesCaptionsAndFlushesThemWhenQuietAndAtStop) {
  BridgeRig rig;
  ASSERT_TRUE(rig.start());
  auto post = [&](const std::string& body) {
    return talk(rig.port,
                with_key("POST /caption HTTP/1.1", length_head(std::to_string(body.size())), body));
  };
  // A caption may also come as an array holding the text and then the video id. The object posted
  // later continues the same video.
  ASSERT_EQ(post(R"(["hello there","v1"])"), kOk);
  auto first = rig.receiver->recv();
  ASSERT_TRUE(first);
  // Stored before the request went out (the intake runs after the answer).
  EXPECT_TRUE(captions_recently_active(*rig.activity));
  EXPECT_EQ(first->kind, RequestKind::Preview);
  EXPECT_EQ(first->text, "hello there");

  // No new words for 1.2 s on the bridge's clock: the next tick makes the final.
  rig.clock_offset_ms += 1200;
  auto flushed = rig.receiver->recv();
  ASSERT_TRUE(flushed);
  // The final carries the preview's id, so it replaces that preview and doesn't start a new
  // segment.
  EXPECT_EQ(*flushed, (TranslationRequest{RequestKind::Final, first->id, "hello there"}));

  ASSERT_EQ(post(R"({"text":"hello there and more","video_id":"v1","epoch":0})"), kOk);
  auto more = rig.receiver->recv();
  ASSERT_TRUE(more);
  // The posted text repeats the words already made final. Only what follows them goes out: "hello
  // there and more" leaves "and more".
  EXPECT_EQ(more->text, "and more");

  // The stop ends an idle bridge after flushing; the bridge's sender goes with it.
  ASSERT_TRUE(rig.stop_and_join().ok());
  // The request was queued before the bridge ended, and the channel still hands it out before it
  // reports the close.
  auto last = rig.receiver->recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (TranslationRequest{RequestKind::Final, more->id, "and more"}));
  EXPECT_FALSE(rig.receiver->recv());  // closed
  // The listening socket is gone along with the task, so the connection is refused.
  EXPECT_EQ(talk(rig.port, with_key("GET /health HTTP/1.1")), "CONNECT FAILED");
}

TEST(CaptionBridge, StopsPromptlyWhenIdleAndUnderAFloodOfConnections) {
  {
    BridgeRig rig;
    ASSERT_TRUE(rig.start());
    const auto t0 = Clock::now();
    ASSERT_TRUE(rig.stop_and_join().ok());
    // One tick is 200 ms; the margin is for a loaded machine.
    EXPECT_LT(Clock::now() - t0, 3s);
  }
  {
    BridgeRig rig;
    ASSERT_TRUE(rig.start());
    std::atomic<bool> flooding{true};
    std::vector<std::thread> clients;
    // Four clients reconnect without a pause, so there is nearly always a connection waiting. The
    // bridge must look at the stop flag between connections too, not just when none comes in.
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        while (flooding) talk(rig.port, "OPTIONS / HTTP/1.1\r\n\r\n");
      });
    }
    std::this_thread::sleep_for(300ms);
    // Runs on another thread so that the wait can be limited to 10 s; joining directly could hang
    // the test.
    auto stopped = std::async(std::launch::async, [&] { return rig.stop_and_join().ok(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    // Ends the flood before the result is fetched, so even a bridge that stops only when idle can
    // finish and the test fails without hanging. The clients use rig and flooding by reference and
    // must be joined before the block ends.
    flooding = false;
    for (auto& t : clients) t.join();
    EXPECT_TRUE(stopped.get());
  }
}

TEST(CaptionBridge, DropsASilentClientAfterTheDeadline) {
  BridgeRig rig;
  ASSERT_TRUE(rig.start());
  const auto t0 = Clock::now();
  // No parts at all: the client connects and stays silent. The type is spelled out to pick the
  // overload that takes parts.
  EXPECT_EQ(talk(rig.port, std::vector<std::string>{}), kClosed);
  // The lower bound shows that a slow client gets some time. The upper one is the 10 s receive
  // timeout, after which talk would have answered "TIMEOUT".
  EXPECT_GE(Clock::now() - t0, 2500ms);
  // A client that connected meanwhile waited in the backlog and is served next.
  EXPECT_EQ(talk(rig.port, with_key("GET /health HTTP/1.1")), kOk);
}

TEST(CaptionBridge, APortInUseIsTheStartFailure) {
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is still zero here, so the system picks the port and getsockname reads it back
  // below.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t taken = ntohs(addr.sin_port);

  // The holder stays open until the bridge has failed; closed sooner, the port could be free
  // again.
  BridgeRig rig(taken);
  // start is left out because a bridge that can't listen never reports a port. The stop flag may
  // already be set when the bridge gets going, so the port has to be tried before the flag can end
  // it.
  auto failed = rig.stop_and_join();
  ::close(holder);
  ASSERT_FALSE(failed.ok());
  const std::string expected =
      english_ui() ? fmt::format("Couldn't open the YouTube caption bridge (port {}): {}", taken,
                                 std::strerror(EADDRINUSE))
                   : fmt::format("YouTube字幕の受け口（ポート{}）を開けません: {}", taken,
                                 std::strerror(EADDRINUSE));
  EXPECT_EQ(failed.error(), expected);
  // The bridge only returns its failure. Turning it into an event is left to watch_caption_bridge,
  // tested next.
  EXPECT_TRUE(rig.app.events().empty());
}

TEST(WatchCaptionBridge, ReportsOnlyTheBridgesOwnFailure) {
  Runtime runtime;
  struct Case {
    const char* name;
    std::function<Status()> bridge;
    std::vector<test::LiveEvent> expected;
  };
  // Only an error the bridge itself returned becomes an event. A regular stop stays silent, and so
  // does a task that ended by an exception.
  const std::vector<Case> cases = {
      {"start failure",
       [] { return Status(err("port taken")); },
       {{"live-translate://bridge", R"({"kind":"error","message":"port taken"})"}}},
      {"stopped", [] { return ok_status(); }, {}},
      {"the task threw", []() -> Status { throw std::runtime_error("crash"); }, {}},
  };
  for (const auto& c : cases) {
    test::EventLogApp app;
    watch_caption_bridge(app, runtime.spawn_joinable(c.bridge));
    // The log is read as soon as the call returns, so watch_caption_bridge has to wait for the
    // task to end.
    EXPECT_EQ(app.events(), c.expected) << c.name;
  }
}

TEST(KeysMatch, OnlyTheSameBytes) {
  EXPECT_TRUE(keys_match("abc", "abc"));
  EXPECT_TRUE(keys_match("", ""));
  EXPECT_FALSE(keys_match("abd", "abc"));
  EXPECT_FALSE(keys_match("ab", "abc"));
  EXPECT_FALSE(keys_match("abcd", "abc"));
  EXPECT_FALSE(keys_match("", "abc"));
  // The explicit length keeps the zero byte in the string. A comparison that stopped at the zero
  // would take the two for equal.
  EXPECT_FALSE(keys_match(std::string("ab\0", 3), "ab"));
}

TEST(BridgePort, IsTheFixedPortUnlessATestOverridesIt) {
  ::unsetenv("MIRAVANE_TEST_BRIDGE_PORT");
  EXPECT_EQ(bridge_port(), BRIDGE_PORT);
  ::setenv("MIRAVANE_TEST_BRIDGE_PORT", "17999", 1);
  // The variable was set after the first call and counts at once, so it is read anew on each call.
  EXPECT_EQ(bridge_port(), 17999);
  ::unsetenv("MIRAVANE_TEST_BRIDGE_PORT");
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// Reads the tool's lines until one starts with `prefix`; every line read is kept in `seen`.
std::optional<std::string> line_starting(platform::FdLineReader& reader, const std::string& prefix,
                                         std::vector<std::string>& seen) {
  // Lines passed over are consumed, so calls have to follow the order in which the tool prints;
  // seen keeps them for later checks. The end of the output or a read error gives nullopt.
  for (;;) {
    auto line = reader.next_line();
    if (!line.ok() || !*line) return std::nullopt;
    seen.push_back(**line);
    if (seen.back().rfind(prefix, 0) == 0) return seen.back();
  }
}

platform::ChildProcess start_tool(std::uint16_t port) {
  // The language is fixed to English, so the tool tests can compare messages literally whatever
  // the machine's settings are.
  auto child = platform::ChildProcess::spawn(
      {.argv = {MIRAVANE_CAPTION_BRIDGE_PATH, "--port", std::to_string(port), "--key", kKey},
       .out = platform::Stdio::Pipe,
       .env = {{"LANGUAGE", "en_US"}}});
  EXPECT_TRUE(child.ok());
  return std::move(*child);
}

TEST(CaptionBridgeTool, ServesPrintsAndStopsOnSigterm) {
  auto tool = start_tool(0);
  platform::FdLineReader reader(tool.stdout_pipe().get());
  std::vector<std::string> seen;
  auto ready = line_starting(reader, "READY ", seen);
  ASSERT_TRUE(ready);
  // Skips the six characters of "READY ". The tool was started with port 0, so this line is the
  // only way to learn the real one.
  const auto port = static_cast<std::uint16_t>(std::stoi(ready->substr(6)));

  EXPECT_EQ(talk(port, "GET /health HTTP/1.1\r\nX-Vuruz-Token: " + kKey + "\r\n\r\n"), kOk);
  EXPECT_EQ(line_starting(reader, "EVENT", seen),
            "EVENT live-translate://bridge "
            R"({"kind":"health","message":"Connected to the extension"})");

  // The sentence end splits the caption: "Hello there." is complete and goes out as a final at
  // once, while "How" may still grow and is sent as a preview under the next id.
  const std::string body = R"({"text":"Hello there. How","video_id":"v"})";
  EXPECT_EQ(talk(port, with_key("POST /caption HTTP/1.1", length_head(std::to_string(body.size())),
                                body)),
            kOk);
  auto final_line = line_starting(reader, "REQUEST", seen);
  ASSERT_TRUE(final_line);
  // The first id isn't assumed but read from the line; stoull stops at the blank after the number.
  // Later lines are compared relative to it.
  const auto id = std::stoull(final_line->substr(std::string("REQUEST final ").size()));
  EXPECT_EQ(*final_line, "REQUEST final " + std::to_string(id) + " \"Hello there.\"");
  EXPECT_EQ(line_starting(reader, "REQUEST", seen),
            "REQUEST preview " + std::to_string(id + 1) + " \"How\"");

  ASSERT_TRUE(tool.kill(SIGTERM).ok());
  // SIGTERM has to flush the open preview before the tool ends, so "How" becomes final under its
  // own id.
  EXPECT_EQ(line_starting(reader, "REQUEST", seen),
            "REQUEST final " + std::to_string(id + 1) + " \"How\"");
  EXPECT_EQ(line_starting(reader, "STOPPED", seen), "STOPPED");
  auto status = tool.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success()) << status->describe();
  // Everything the tool printed up to "STOPPED" is in seen, so the key must not show up in events,
  // requests or status lines.
  for (const auto& line : seen) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  // The segment events went out before their requests, caption event included.
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      "EVENT live-translate://bridge "
                      R"({"kind":"caption","message":"Receiving YouTube captions"})"),
            seen.end());
}

TEST(CaptionBridgeTool, APortInUseEndsWithTheStartFailure) {
  auto first = start_tool(0);
  platform::FdLineReader first_reader(first.stdout_pipe().get());
  std::vector<std::string> seen;
  auto ready = line_starting(first_reader, "READY ", seen);
  // Waiting for this line makes sure the first tool holds the port before the second one tries it.
  // The first keeps running while the second fails.
  ASSERT_TRUE(ready);
  const std::string port = ready->substr(6);

  auto second = start_tool(static_cast<std::uint16_t>(std::stoi(port)));
  auto out = platform::read_until_end(second.stdout_pipe().get());
  EXPECT_EQ(out.text, "ERR Couldn't open the YouTube caption bridge (port " + port +
                          "): Address already in use\n");
  auto status = second.wait();
  ASSERT_TRUE(status.ok());
  // Tells a regular exit from an end by a signal; the code has a meaning only for the former.
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
}

TEST(CaptionBridge, ChildrenStartedLaterDoNotHoldTheListeningSocket) {
  BridgeRig rig;
  ASSERT_TRUE(rig.start());
  // find lists its own open descriptors and prints what they link to; a socket shows as "socket:"
  // and a number. A child that inherited the listening socket would keep the port in use after the
  // bridge has stopped.
  auto run = platform::run_captured({"find", "/proc/self/fd", "-mindepth", "1", "-printf", "%l\n"});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out.find("socket:"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace mv
