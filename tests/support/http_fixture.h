// A loopback HTTP/1.1 server for tests: answers by path from a table of canned responses (or a
// handler), and records every request it received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mv::test {

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                            // de-chunked
  std::string header(const std::string& lower_name) const;
};

struct FixtureResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent as Content-Length instead of the body's size (a short body when larger).
  std::optional<std::uint64_t> declared_length;
  // No Content-Length: the body ends when the connection closes.
  bool omit_length = false;
  // After the head and the body, hold the connection open, sending nothing, until the
  // client leaves or the server stops.
  bool stall = false;
  // Send the body in pieces of this size with a pause between them (0: all at once).
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_pause{0};

  static FixtureResponse ok(std::string body, std::string content_type = "text/plain");
  static FixtureResponse file(const std::string& path);
  static FixtureResponse not_found();
  static FixtureResponse with_status(int status, std::string body = "");
  static FixtureResponse short_body(std::string body, std::uint64_t declared);
  static FixtureResponse no_length(std::string body);
  static FixtureResponse stall_after_head(std::string partial_body = "",
                                          std::optional<std::uint64_t> declared = 1000);
  static FixtureResponse redirect(const std::string& location, int status = 302);
  // The body in small pieces with a pause between them (a slow download).
  static FixtureResponse trickle(std::string body, std::size_t piece = 4096,
                                 std::chrono::milliseconds pause = std::chrono::milliseconds(50));
  // A small HTML page with status 200 and no Content-Length, as a captive portal or an error
  // page sends it.
  static FixtureResponse small_html();
};

class HttpFixture {
 public:
  using Handler = std::function<FixtureResponse(const RecordedRequest&)>;

  // Listens on 127.0.0.1 at a free port; unknown paths answer 404.
  HttpFixture();
  // Listens on a given port: a site that comes up where a closed one was.
  explicit HttpFixture(std::uint16_t port);
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  void serve(const std::string& path, FixtureResponse response);
  void handle(const std::string& path, Handler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path) const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(const std::string& path) const;
  // Waits until at least n requests have arrived; false on timeout.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mv::test
