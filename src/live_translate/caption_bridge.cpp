/*
 * Runs a small HTTP server on the loopback address, with accepting, reading, timing and caption
 * handling all on one thread's event loop. A connection is accepted, its request read under a
 * deadline, its key compared, and a caption body handed to the caption intake. Handlers for ticks
 * and accepts leave flags and sockets behind, and the serve loop acts on them, so the intake state
 * needs no lock. The listening socket must be opened before the port is reported or the loop
 * starts. Ticks in the same loop drive the quiet flush and notice the stop signal.
 */
#include "live_translate/caption_bridge.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <limits>

#include "core/app.h"
#include "core/messages.h"
#include "live_translate/caption_intake.h"
#include "whisper_pieces/unicode_text.h"

namespace mv {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr Msg kStartFailure{"Couldn't open the YouTube caption bridge (port {}): {}",
                            "YouTube字幕の受け口（ポート{}）を開けません: {}"};
constexpr Msg kHealthMessage{"Connected to the extension", "拡張機能とつながりました"};
constexpr Msg kKeyMessage{
    "The extension's connection key doesn't match. Copy the key again.",
    "拡張機能の接続キーが違います。「接続キーをコピー」で貼り直してください。"};

constexpr std::string_view kOk = "200 OK", kNoContent = "204 No Content",
                           kBadRequest = "400 Bad Request", kUnauthorized = "401 Unauthorized",
                           kNotFoundStatus = "404 Not Found";
constexpr std::string_view kOkBody = R"({"ok":true})", kFailBody = R"({"ok":false})";

// An accepted connection, served on the bridge's own event loop.
struct Connection {
  // Borrowed from the bridge, which must outlive the connection.
  asio::io_context& io;
  tcp::socket socket;
  // Set by the deadline handler and kept, so that reads after the deadline fail too.
  bool timed_out = false;
};

// Reads at most `size` bytes, running the event loop until the read ends. End of stream,
// a read error and a passed deadline all answer an error.
std::size_t read_some(Connection& conn, char* into, std::size_t size, error_code& ec) {
  // Cancelling the socket ends only operations already pending, so a deadline that fires between
  // two reads would go unnoticed without this test.
  if (conn.timed_out) {
    ec = asio::error::timed_out;
    return 0;
  }
  bool done = false;
  std::size_t got = 0;
  // The handler writes to locals by reference, so this function must keep running the loop until
  // the handler has run. The loop may also run tick and deadline handlers meanwhile.
  conn.socket.async_read_some(asio::buffer(into, size), [&](error_code e, std::size_t n) {
    ec = e;
    got = n;
    done = true;
  });
  while (!done) conn.io.run_one();
  // Data and the deadline can arrive together; the deadline wins, even though bytes were read.
  if (!ec && conn.timed_out) ec = asio::error::timed_out;
  return got;
}

std::u32string trim32(std::u32string_view s) {
  return trim_white_space(s);
}

// Lines of the head, split at every CR LF.
std::vector<std::u32string> head_lines(const std::u32string& head) {
  // The remainder after the last CR LF is added even when empty, so the result has at least one
  // line and the caller may use front().
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = head.find(U"\r\n", start);
    if (end == std::u32string::npos) {
      lines.push_back(head.substr(start));
      return lines;
    }
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
}

std::vector<std::u32string> words_of(std::u32string_view line) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : line) {
    if (is_white_space(c)) {
      // The clear that follows gives the moved-from string a definite empty state before the next
      // word.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// One optional "+", then at least one ASCII digit, at most 2^64 - 1.
std::optional<std::uint64_t> parse_content_length(std::u32string_view value) {
  // "+12" gives 12, while "+" alone and an empty value are refused by the next test.
  if (!value.empty() && value.front() == U'+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char32_t c : value) {
    if (c < U'0' || c > U'9') return std::nullopt;
    const std::uint64_t digit = c - U'0';
    // Tests before multiplying, so n * 10 + digit cannot wrap. With n = 1844674407370955161, digit
    // 5 gives exactly 2^64 - 1 and passes; digit 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Reads the head up to the blank line, then as much body as Content-Length announces. None covers
// a malformed head, an oversized part, an early end and a timeout alike; the caller then closes
// the connection without an answer.
std::optional<BridgeRequest> read_bridge_request(Connection& conn) {
  std::string buffer;
  buffer.reserve(BRIDGE_HEAD_RESERVE);
  char chunk[BRIDGE_READ_SIZE];
  error_code ec;
  std::size_t head_end;
  for (;;) {
    const std::size_t n = read_some(conn, chunk, sizeof chunk, ec);
    if (ec || n == 0) return std::nullopt;
    buffer.append(chunk, n);
    if (buffer.size() < 4) continue;
    // Searches the whole buffer again, so an end mark split between two reads is still found.
    head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) break;
    // Tested only without an end, so a head ending in the read that passes the limit is served.
    if (buffer.size() > BRIDGE_HEAD_LIMIT) return std::nullopt;
  }

  const auto lines = head_lines(decode_utf8(std::string_view(buffer).substr(0, head_end)));
  const auto request_line = words_of(lines.front());
  // Method and path are enough; the protocol version is not checked.
  if (request_line.size() < 2) return std::nullopt;
  BridgeRequest request{encode_utf8(request_line[0]), encode_utf8(request_line[1]), {}, {}};

  // Without a Content-Length the body is empty, whatever bytes follow the head. When the length or
  // key header is repeated, the last one counts.
  std::uint64_t content_length = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(U':');
    if (colon == std::u32string::npos) continue;
    std::u32string name = trim32(std::u32string_view(lines[i]).substr(0, colon));
    if (name.empty()) continue;
    for (auto& c : name) {
      // Folds ASCII letters only, which is enough to match the two lower-case names below.
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    }
    const std::u32string value = trim32(std::u32string_view(lines[i]).substr(colon + 1));
    if (name == U"x-vuruz-token") {
      request.token = encode_utf8(value);
    } else if (name == U"content-length") {
      auto parsed = parse_content_length(value);
      if (!parsed) return std::nullopt;
      content_length = *parsed;
    }
  }
  // Refused before more of the body is read; exactly 65536 bytes still pass.
  if (content_length > BRIDGE_BODY_LIMIT) return std::nullopt;

  // The read that completed the head may already hold the start of the body.
  request.body = buffer.substr(head_end + 4);
  while (request.body.size() < content_length) {
    const std::size_t n = read_some(conn, chunk, sizeof chunk, ec);
    if (ec || n == 0) return std::nullopt;
    request.body.append(chunk, n);
  }
  // The loop leaves at least content_length bytes, so this only shrinks: with a length of 10 and
  // 14 bytes received, the last 4 are dropped.
  request.body.resize(content_length);
  return request;
}

void write_bridge_response(Connection& conn, std::string_view status, std::string_view body) {
  std::string answer;
  answer.reserve(256 + body.size());
  answer.append("HTTP/1.1 ").append(status).append("\r\n");
  answer.append("Content-Type: application/json\r\n");
  answer.append("Access-Control-Allow-Origin: *\r\n");
  answer.append("Access-Control-Allow-Headers: Content-Type, X-Vuruz-Token\r\n");
  answer.append("Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n");
  // The length counts bytes, not characters.
  answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  answer.append("Connection: close\r\n\r\n");
  answer.append(body);
  error_code ec;
  // The synchronous write retries interrupted writes and fails on one that takes no bytes.
  asio::write(conn.socket, asio::buffer(answer), ec);
  // Ends the sending side so the peer sees the end of the answer; the caller closes the socket.
  conn.socket.shutdown(tcp::socket::shutdown_send, ec);
}

// Owns the event loop, the listening socket and the caption state for one run. The order of the
// members matters: io_ is declared before the acceptor, timer and pending socket that use it, so
// it is destroyed after them.
class Bridge {
 public:
  Bridge(App& app, SharedFlag stop, TranslationSender sender,
         std::shared_ptr<CaptionActivity> activity, std::string key, BridgeOptions options)
      : app_(app),
        stop_(std::move(stop)),
        sender_(std::move(sender)),
        activity_(std::move(activity)),
        key_(std::move(key)),
        options_(std::move(options)) {
    // The intake and the key-event limit read the same clock, so a substituted clock moves both.
    intake_.clock = options_.clock;
  }

  // A failed step skips the later ones, and its error code reaches the message unchanged.
  Status open() {
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(BRIDGE_BACKLOG, ec);
    if (ec) return err(localized(kStartFailure, options_.port, ec.message()));
    return ok_status();
  }

  // Asks the socket rather than the options, because with port 0 the system picks the number at
  // bind.
  std::uint16_t port() const {
    error_code ec;
    return acceptor_.local_endpoint(ec).port();
  }

  Status serve() {
    arm_tick(Clock::now() + BRIDGE_TICK);
    arm_accept();
    for (;;) {
      while (!tick_due_ && !incoming_) io_.run_one();
      // Whatever else is ready joins in, so that a tick and a connection seen together go in
      // that order: a flood of connections cannot starve the stop or the quiet flush.
      io_.poll();
      if (tick_due_) {
        tick_due_ = false;
        // The stop signal is looked at only here, so a request in progress is finished first.
        if (stop_->load()) return finish();
        flush_quiet_captions(intake_, app_, sender_);
        // Keeps a steady 200 ms beat without replaying missed ticks. A tick due at 1000 ms and
        // handled at 1050 is followed by one at 1200; handled at 1500, the next is due at once,
        // and those for 1200 and 1400 are skipped.
        arm_tick(std::max(tick_.expiry() + BRIDGE_TICK, Clock::now()));
        continue;
      }
      Connection conn{io_, std::move(*incoming_)};
      // A moved-from socket still leaves the optional engaged, so without the reset the loop would
      // serve it again.
      incoming_.reset();
      serve_bridge_connection(conn);
      // The next accept is armed only after this connection is done, so at most one is held here
      // and later callers wait in the listen queue.
      arm_accept();
    }
  }

 private:
  void arm_tick(Clock::time_point at) {
    tick_.expires_at(at);
    // The handler only sets a flag, because read_some runs this same loop in the middle of a
    // request; flushing here could change the intake at that point.
    tick_.async_wait([this](error_code ec) {
      if (!ec) tick_due_ = true;
    });
  }

  void arm_accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec) {
        // A failed accept is dropped; wait for the next caller.
        if (acceptor_.is_open()) arm_accept();
        return;
      }
      incoming_.emplace(std::move(socket));
      // The request deadline counts from this moment, not from when serving starts.
      accepted_at_ = Clock::now();
    });
  }

  Status finish() {
    flush_captions_at_stop(intake_, app_, sender_);
    error_code ec;
    // Closing cancels the pending accept, and its handler sees the closed acceptor and does not
    // arm another.
    acceptor_.close(ec);
    // Let the cancelled accept and timer handlers run while their objects still live.
    tick_.cancel();
    io_.poll();
    return ok_status();
  }

  void serve_bridge_connection(Connection& conn) {
    asio::steady_timer deadline(io_);
    bool deadline_done = false;
    deadline.expires_at(accepted_at_ + BRIDGE_REQUEST_DEADLINE);
    deadline.async_wait([&](error_code ec) {
      deadline_done = true;
      // An error here means the timer was cancelled because reading ended in time.
      if (ec) return;
      conn.timed_out = true;
      error_code ignored;
      conn.socket.cancel(ignored);
    });
    auto request = read_bridge_request(conn);
    // The deadline handler holds references to locals, so after the cancel the loop runs until
    // that handler has finished.
    deadline.cancel();
    while (!deadline_done) io_.run_one();
    if (request) answer(conn, *request);
    error_code ignored;
    conn.socket.close(ignored);
  }

  // The first route whose test holds answers; its follow-up runs after the answer.
  void answer(Connection& conn, const BridgeRequest& request) {
    // Answered before the key test, because a browser's preflight request names the custom key
    // header but does not carry its value.
    if (request.method == "OPTIONS") return write_bridge_response(conn, kNoContent, "");
    if (!request.token || !keys_match(*request.token, key_)) {
      write_bridge_response(conn, kUnauthorized, kFailBody);
      return report_key_mismatch();
    }
    // The path is compared whole, so "/health?x=1" falls through to the 404 answer.
    if (request.method == "GET" && request.path == "/health") {
      write_bridge_response(conn, kOk, kOkBody);
      return emit_bridge_status(app_, "health", localized(kHealthMessage));
    }
    if (request.method == "POST" && request.path == "/caption") {
      auto caption = read_caption_payload(request.body);
      if (!caption) return write_bridge_response(conn, kBadRequest, kFailBody);
      write_bridge_response(conn, kOk, kOkBody);
      return accept_caption(intake_, *caption, app_, sender_, *activity_);
    }
    write_bridge_response(conn, kNotFoundStatus, kFailBody);
  }

  void report_key_mismatch() {
    const auto now = options_.clock();
    if (last_key_event_ && now - *last_key_event_ < BRIDGE_KEY_EVENT_INTERVAL) return;
    // Set only when an event is sent, so a steady stream of wrong keys is still reported:
    // mismatches at 0, 0.4, 0.9 and 1.0 seconds give events at 0 and 1.0.
    last_key_event_ = now;
    emit_bridge_status(app_, "error", localized(kKeyMessage));
  }

  App& app_;
  SharedFlag stop_;
  TranslationSender sender_;
  std::shared_ptr<CaptionActivity> activity_;
  std::string key_;
  BridgeOptions options_;
  CaptionIntake intake_;
  asio::io_context io_{1};
  // Without it the loop stops for good the moment no operation is pending (between a tick that
  // fired and the next accept), and every later run_one returns at once.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{io_.get_executor()};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer tick_{io_};
  bool tick_due_ = false;
  std::optional<tcp::socket> incoming_;
  Clock::time_point accepted_at_;
  std::optional<Clock::time_point> last_key_event_;
};

}  // namespace

std::uint16_t bridge_port() {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* port = std::getenv("MIRAVANE_TEST_BRIDGE_PORT"); port && *port) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(port, &end, 10);
    // The whole text must be a number that fits a port: "8080x" or 70000 falls back to
    // BRIDGE_PORT.
    if (*end == '\0' && value <= std::numeric_limits<std::uint16_t>::max()) {
      return static_cast<std::uint16_t>(value);
    }
  }
#endif
  return BRIDGE_PORT;
}

bool keys_match(std::string_view given, std::string_view key) {
  // Every byte of the longer text is looked at whatever the contents.
  unsigned diff = given.size() != key.size() ? 1u : 0u;
  const std::size_t n = std::max(given.size(), key.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Positions past the shorter text read as 0, so the length test above is what tells a text
    // from the same text with a zero byte added.
    const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    const auto b = static_cast<unsigned char>(i < key.size() ? key[i] : 0);
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

Status run_caption_bridge(App& app, SharedFlag stop, TranslationSender sender,
                          std::shared_ptr<CaptionActivity> caption_activity, std::string key,
                          BridgeOptions options) {
  // Copied out first, because options is moved into the bridge below.
  auto on_listening = options.on_listening;
  Bridge bridge(app, std::move(stop), std::move(sender), std::move(caption_activity),
                std::move(key), std::move(options));
  if (auto opened = bridge.open(); !opened) return opened;
  if (on_listening) on_listening(bridge.port());
  return bridge.serve();
}

void watch_caption_bridge(App& app, JoinHandle<Status> bridge) {
  auto outcome = bridge.join();
  // Two levels are told apart: whether the task completed, and whether the status it returned is a
  // success.
  if (outcome.completed() && !outcome.value().ok()) {
    emit_bridge_status(app, "error", outcome.value().error());
  }
}

}  // namespace mv
