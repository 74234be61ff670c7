// The HTTP client every download, upload and webhook uses (libcurl underneath).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mv::http {

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body: text or bytes in `data`, or a file streamed from
// `file_path`.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_path = std::nullopt;
  std::optional<std::string> filename = std::nullopt;
  std::optional<std::string> content_type = std::nullopt;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // None sends no User-Agent header.
  std::optional<std::string> user_agent = "Miravane";
  // A raw body (JSON or anything else; name its type in `headers`), or a multipart form.
  std::optional<std::string> body;
  std::vector<FormPart> form;
  long connect_timeout_ms = 30000;
  // The longest wait for further data while the exchange runs; 0: no limit.
  long read_timeout_ms = 60000;
  // A limit on the whole exchange; 0: none.
  long total_timeout_ms = 0;
  bool follow_redirects = true;
  long max_redirects = 10;
  // Plain http is refused (for the URL and every redirect) unless this is set, and even then
  // only toward the loopback interface: our own local servers and test fixtures.
  bool allow_loopback_http = false;
};

struct ResponseHead {
  long status = 0;
  std::string reason;
  std::optional<std::uint64_t> content_length;
  std::vector<Header> headers;  // names as sent
  // The first value of a header, its name compared ASCII case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

enum class FailureKind {
  Setup,      // the client could not be built, or the URL or its scheme is refused
  Connect,    // before the response head: connecting, sending, receiving the head
  Status,     // a 4xx/5xx answer where the call asks for success (platform::download_to_file)
  Receive,    // while receiving the body
  Partial,    // the body ended before the length the response declared
  TimedOut,   // the read or the overall limit passed
  Cancelled,  // the progress callback asked to stop
  Handler,    // a head or data handler refused (its own text is the message)
};

struct Failure {
  FailureKind kind;
  std::string message;
};

struct Progress {
  std::uint64_t received = 0;
  std::uint64_t receive_total = 0;  // 0 when unknown
  std::uint64_t sent = 0;
  std::uint64_t send_total = 0;
};

// Streaming handlers. on_head sees the final response's head once (not redirects); on_data
// each body chunk. Either may refuse with a message, which ends the exchange as a Handler
// failure. on_progress returning false cancels (it is called about once a second while nothing
// arrives); so does `stop` reading true, within a few tens of milliseconds whatever the peer does.
struct Handlers {
  std::function<Status(const ResponseHead&)> on_head;
  std::function<Status(std::string_view)> on_data;
  std::function<bool(const Progress&)> on_progress;
  const std::atomic<bool>* stop = nullptr;
};

struct Outcome {
  std::optional<ResponseHead> head;  // present once the final head arrived
  std::uint64_t body_bytes = 0;
  std::optional<Failure> failure;
  bool ok() const { return !failure; }
  const std::string& error() const { return failure->message; }
};

// libcurl's global set-up. It isn't thread-safe, so programs call it first thing; later calls
// do nothing.
void global_init();

// Runs one exchange, streaming the body to the handlers.
Outcome perform(const Request& request, Handlers handlers);

struct Response {
  long status = 0;
  ResponseHead head;
  std::string body;
};

// The whole answer in memory, whatever its status; more than max_body_bytes fails.
inline constexpr std::uint64_t kFetchBodyLimit = 16u << 20;
struct FetchResult {
  Outcome outcome;
  Response response;
};
FetchResult fetch(const Request& request, std::uint64_t max_body_bytes = kFetchBodyLimit,
                  std::function<bool(const Progress&)> on_progress = {});

// One client for a run of sequential exchanges: it keeps its connections between them, so
// requests to one server reuse a kept-alive connection. Not for use by two threads at once.
class Session {
 public:
  // Fails with the client's error text when no client can be made.
  static Result<Session> open();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  Outcome perform(const Request& request, Handlers handlers);
  FetchResult fetch(const Request& request, std::uint64_t max_body_bytes = kFetchBodyLimit,
                    std::function<bool(const Progress&)> on_progress = {});

 private:
  Session();
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// "HTTP status 404 Not Found".
std::string status_text(long status, const std::string& reason);

// The failure text of a body over max_body_bytes.
std::string body_too_large_text(std::uint64_t max_body_bytes);

}  // namespace mv::http
