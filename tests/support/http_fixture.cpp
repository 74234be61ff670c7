/*
 * Each HttpFixture runs one acceptor thread, which sleeps in poll on the listening socket and a
 * wake pipe and starts a thread for each connection it accepts. That thread reads one request,
 * records it, runs the handler found for its path, writes the response and closes the socket. A
 * single mutex guards the routes, the recorded requests and the lists of threads and sockets,
 * while a condition variable announces both new requests and the stop. Shutting down depends on
 * order: raise the stop flag, end the acceptor, break the open connections, then join their
 * threads.
 */
#include "support/http_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mv::test {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters, since tolower is undefined for the negative values a plain
  // char may hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Trailing "\r" goes too, because read_request splits lines at "\n" alone and leaves it there.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// Matches the name exactly, so it must be given in lower case, as read_request stores it. An
// absent header and an empty one both give an empty string.
std::string RecordedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

FixtureResponse FixtureResponse::ok(std::string body, std::string content_type) {
  FixtureResponse r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

// Reads the whole file when called, so later changes to it don't reach the response. Throws if it
// can't be opened, which fails the test at setup and not in a connection thread.
FixtureResponse FixtureResponse::file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fixture file missing: " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ok(ss.str(), "application/octet-stream");
}

FixtureResponse FixtureResponse::not_found() {
  return with_status(404, "not found");
}

FixtureResponse FixtureResponse::with_status(int status, std::string body) {
  FixtureResponse r = ok(std::move(body));
  r.status = status;
  return r;
}

// With body "abc" and declared 10, the head promises ten bytes, three follow, and the stream then
// ends.
FixtureResponse FixtureResponse::short_body(std::string body, std::uint64_t declared) {
  FixtureResponse r = ok(std::move(body), "application/octet-stream");
  r.declared_length = declared;
  return r;
}

FixtureResponse FixtureResponse::no_length(std::string body) {
  FixtureResponse r = ok(std::move(body), "application/octet-stream");
  r.omit_length = true;
  return r;
}

// By default the client sees Content-Length: 1000, no body bytes, then silence. Passing nullopt
// leaves the length out, so the client can't tell how much is still to come.
FixtureResponse FixtureResponse::stall_after_head(std::string partial_body,
                                                  std::optional<std::uint64_t> declared) {
  FixtureResponse r = ok(std::move(partial_body), "application/octet-stream");
  r.declared_length = declared;
  r.omit_length = !declared;
  r.stall = true;
  return r;
}

FixtureResponse FixtureResponse::redirect(const std::string& location, int status) {
  FixtureResponse r = with_status(status);
  r.headers.emplace_back("Location", location);
  return r;
}

// A body of 10000 bytes with the default piece goes out as 4096, 4096 and 1808 bytes, with two
// pauses. A piece of 0 sends it all at once.
FixtureResponse FixtureResponse::trickle(std::string body, std::size_t piece,
                                         std::chrono::milliseconds pause) {
  FixtureResponse r = ok(std::move(body), "application/octet-stream");
  r.chunk_size = piece;
  r.chunk_pause = pause;
  return r;
}

FixtureResponse FixtureResponse::small_html() {
  FixtureResponse r = ok("<!doctype html><html><body><p>Sign in to continue</p></body></html>\n",
                         "text/html; charset=utf-8");
  r.omit_length = true;
  return r;
}

// The threads hold plain pointers to this object, so it must outlive them; the fixture's
// destructor joins them all before it lets go of it.
struct HttpFixture::State {
  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, Handler> routes;
  std::vector<RecordedRequest> requests;
  std::vector<std::thread> connections;
  std::vector<int> open_fds;
  std::thread acceptor;

  // Returns a copy of the handler, so that it runs after the lock is released. A slow handler then
  // holds up no other connection, and one may call the fixture's own methods without a deadlock.
  Handler route_for(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = routes.find(path);
    if (it != routes.end()) return it->second;
    return [](const RecordedRequest&) { return FixtureResponse::not_found(); };
  }

  // Sleeps unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // New requests notify the same condition variable, so the predicate keeps them from cutting a
    // pause short.
    return !changed.wait_for(lock, d, [&] { return stopping.load(); });
  }

  bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a write to a client that has left into an error return; SIGPIPE would
      // otherwise end the test process.
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until `buffer` holds at least `want` bytes; false at the end of the stream.
  bool fill(int fd, std::string& buffer, size_t want) {
    char buf[65536];
    while (buffer.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Gives nullopt if the stream ends before the blank line that closes the head. If it ends within
  // the body, the request is still returned with what could be read of it.
  std::optional<RecordedRequest> read_request(int fd) {
    std::string buffer;
    size_t head_end;
    char buf[65536];
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer.append(buf, static_cast<size_t>(n));
    }
    RecordedRequest req;
    std::istringstream head(buffer.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    std::istringstream request_line(trim(line));
    request_line >> req.method >> req.target;
    // Without a '?' find returns npos and the whole target is kept; "/a?x=1" gives "/a".
    req.path = req.target.substr(0, req.target.find('?'));
    while (std::getline(head, line)) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    // The last recv may already have brought part of the body, so reading goes on from these
    // bytes.
    std::string rest = buffer.substr(head_end + 4);
    // For "3\r\nabc\r\n0\r\n\r\n", size 3 moves pos to 3, "abc" is taken once 8 bytes are there,
    // and pos becomes 8. The zero chunk moves pos to 11, and the loop ends once 13 bytes are in.
    if (lower(req.header("transfer-encoding")) == "chunked") {
      size_t pos = 0;
      for (;;) {
        size_t eol;
        while ((eol = rest.find("\r\n", pos)) == std::string::npos) {
          if (!fill(fd, rest, rest.size() + 1)) return req;
        }
        // Parsing stops at the first character that is no hex digit, so a chunk extension after
        // ';' is ignored.
        size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
        pos = eol + 2;
        if (!fill(fd, rest, pos + size + 2)) return req;
        if (size == 0) break;
        req.body.append(rest, pos, size);
        pos += size + 2;
      }
    } else if (auto len = req.header("content-length"); !len.empty()) {
      size_t want = std::stoul(len);
      fill(fd, rest, want);
      req.body = rest.substr(0, want);
    }
    return req;
  }

  void respond(int fd, const FixtureResponse& r) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason_of(r.status));
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    if (!r.omit_length) {
      head += fmt::format("Content-Length: {}\r\n", r.declared_length.value_or(r.body.size()));
    }
    head += "Connection: close\r\n\r\n";
    if (!send_all(fd, head)) return;
    if (r.chunk_size == 0) {
      if (!send_all(fd, r.body)) return;
    } else {
      // The pause comes before each piece but the first, so the last piece is followed by none. A
      // server stop during a pause leaves the body cut off.
      for (size_t off = 0; off < r.body.size(); off += r.chunk_size) {
        if (off > 0 && !pause(r.chunk_pause)) return;
        if (!send_all(fd, r.body.substr(off, r.chunk_size))) return;
      }
    }
    if (r.stall) {
      // Hold until the client goes away or the server stops.
      while (!stopping.load()) {
        // The 100 ms limit lets the loop look at the stop flag again. Bytes the client still sends
        // are dropped; a recv of 0 or less means it has gone.
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 100);
        if (rc > 0) {
          char c;
          if (::recv(fd, &c, 1, 0) <= 0) return;
        }
      }
    }
  }

  void serve_connection(int fd) {
    if (auto req = read_request(fd)) {
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so wait_for_requests can return while the response is
        // still being made or stalled.
        requests.push_back(*req);
      }
      changed.notify_all();
      respond(fd, route_for(req->path)(*req));
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the close.
    char buf[4096];
    // Closing a socket with unread input can reset the connection and lose the response's tail, so
    // input is drained until the client closes, 200 ms pass quietly or the server stops.
    pollfd p{fd, POLLIN, 0};
    while (!stopping.load() && ::poll(&p, 1, 200) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    std::lock_guard lock(mutex);
    // Removal and close happen under one lock. Otherwise the destructor could shut down a
    // descriptor number that had been closed and reused elsewhere.
    open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
    ::close(fd);
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (stopping.load() || rc < 0 || (fds[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // The lock is held until both lists are updated, so a short connection can't try to remove
      // its socket before it is listed. Finished threads stay in the list until the destructor
      // joins them.
      open_fds.push_back(fd);
      connections.emplace_back([this, fd] { serve_connection(fd); });
    }
  }
};

HttpFixture::HttpFixture() : HttpFixture(0) {}

HttpFixture::HttpFixture(std::uint16_t port) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // For port 0 the system picks a free port at bind, and getsockname writes it back into addr.
  if (s.listen_fd < 0 ||
      ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listen_fd, 64) != 0 ||
      ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(s.wake_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("http fixture: cannot listen on 127.0.0.1");
  }
  s.port = ntohs(addr.sin_port);
  // Clients may connect even before this thread runs, as the listening socket already queues them.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

HttpFixture::~HttpFixture() {
  State& s = *state_;
  s.stopping.store(true);
  {
    std::lock_guard lock(s.mutex);
    // Notifying under the lock ensures that a waiter which has just found the flag unset is
    // already asleep and gets woken.
    s.changed.notify_all();
  }
  char c = 1;
  (void)!::write(s.wake_pipe[1], &c, 1);
  // Once the acceptor has ended, no socket or thread can be added to the lists handled below.
  s.acceptor.join();
  {
    std::lock_guard lock(s.mutex);
    // Shutdown wakes threads blocked in recv or send; each still closes its own socket.
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mutex);
    threads.swap(s.connections);
  }
  // Joined without the lock, since each thread takes it to finish. A handler that never returns
  // would block here.
  for (auto& t : threads) t.join();
  ::close(s.listen_fd);
  ::close(s.wake_pipe[0]);
  ::close(s.wake_pipe[1]);
}

void HttpFixture::serve(const std::string& path, FixtureResponse response) {
  handle(path, [response](const RecordedRequest&) { return response; });
}

// Replaces an earlier handler for the path, and may be called while the server runs.
void HttpFixture::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = std::move(handler);
}

std::uint16_t HttpFixture::port() const {
  return state_->port;
}

std::string HttpFixture::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", state_->port, path);
}

std::vector<RecordedRequest> HttpFixture::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t HttpFixture::request_count(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  // Compares the path without its query, so "/a?x=1" counts for "/a".
  return std::count_if(state_->requests.begin(), state_->requests.end(),
                       [&](const RecordedRequest& r) { return r.path == path; });
}

bool HttpFixture::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts requests to all paths since the start, not just those that come after the call.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

}  // namespace mv::test
