/*
 * Runs HTTP exchanges through libcurl and reports each as an Outcome: the final head, a byte count
 * and at most one failure. perform_on does the work: it refuses disallowed URLs, sets the options,
 * and points curl's callbacks at a Transfer on its own stack. The callbacks feed the caller's
 * handlers and note in the Transfer why they stopped, because curl reports just a generic error
 * for that. The one-shot calls make a handle per exchange, while a Session resets and reuses one.
 * Both fetch forms go through fetch_with, which gathers the body in memory.
 */
#include "core/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/messages.h"
#include "core/text.h"

namespace mv::http {

namespace {

using Clock = std::chrono::steady_clock;

// Folds A to Z by adding 32 ('A' is 65, 'a' is 97) instead of calling tolower, so the result does
// not depend on the locale and bytes outside ASCII must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's text. The back also loses CR and LF, as curl hands over
// header lines with their line ending; a bare line ending becomes empty, which is how header_line
// sees the end of a head.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Owns a curl URL handle. h is null when curl can't allocate one, so users test it before the
// first call.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  // Copies the part out before freeing curl's buffer. A part the URL lacks gives none.
  std::optional<std::string> part(CURLUPart which) const {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

bool is_loopback_host(std::string host) {
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Whether an absolute URL may be used under the request's policy; the reason otherwise.
std::optional<std::string> refuse_url(const std::string& url, bool allow_loopback_http) {
  UrlHandle u;
  // With flags 0 curl wants a scheme, so a bare host name ends here as "invalid URL".
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "invalid URL";
  }
  auto scheme = u.part(CURLUPART_SCHEME).value_or("");
  auto host = u.part(CURLUPART_HOST).value_or("");
  if (scheme == "https") return std::nullopt;
  if (scheme == "http" && allow_loopback_http && is_loopback_host(host)) return std::nullopt;
  // Quotes the scheme and host alone, which keeps the path and query out of the message.
  return fmt::format("refused a non-https address ({}://{})", scheme, host);
}

// Resolves a Location header against the address it came from.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // A second set on a handle that already holds a URL resolves relative to it: a base path of /a/b
  // with the location "c" gives /a/c, and an absolute location replaces the base.
  if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return u.part(CURLUPART_URL);
}

// The state of one exchange, reached from the C callbacks through their user pointer. perform_on
// fills the first eight members by position, so reordering them or adding one among them means
// changing that initializer too.
struct Transfer {
  const Request& request;
  Handlers& handlers;
  CURL* curl = nullptr;
  Outcome outcome;

  // The head being read (possibly an interim or redirect answer).
  ResponseHead pending;
  // True from a status line to the blank line that ends its head. Header lines outside that span,
  // such as the trailers of a chunked body, are ignored.
  bool in_head = false;
  bool skip_body = false;  // the current answer is a redirect being followed

  // This and the two flags below record which callback ended the exchange and why; perform_on
  // reads them before curl's own result code.
  std::optional<Failure> handler_failure;
  bool timed_out = false;
  bool cancelled = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_dl = 0, last_ul = 0;

  void touch() { last_activity = Clock::now(); }

  // Runs at the blank line ending each head and sorts it as interim, followed redirect or final.
  // With redirects on, a 302 with a Location is checked and its body skipped, then the 200 after
  // it becomes outcome.head and reaches on_head. A 302 without a Location counts as final. False
  // aborts the exchange.
  bool finish_head() {
    const long code = pending.status;
    if (code >= 100 && code < 200) return true;  // interim (100 Continue)
    auto location = pending.header("Location");
    if (request.follow_redirects && location &&
        (code == 301 || code == 302 || code == 303 || code == 307 || code == 308)) {
      char* current = nullptr;
      // The address that gave this answer, not the one first asked for: after one redirect, a
      // relative Location must resolve against the new address.
      curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
      auto next = resolve_location(current ? current : request.url, *location);
      if (!next) {
        handler_failure = Failure{FailureKind::Connect, "invalid redirect address"};
        return false;
      }
      // Curl's protocol list can't judge hosts: once loopback http is allowed, it admits http to
      // any host. The policy is therefore applied here to each hop, before curl follows it.
      if (auto why = refuse_url(*next, request.allow_loopback_http)) {
        handler_failure = Failure{FailureKind::Connect, "redirect " + *why};
        return false;
      }
      // Keeps the redirect's own body out of body_bytes and away from on_data.
      skip_body = true;
      return true;
    }
    skip_body = false;
    // Stored before on_head is asked, so an exchange refused there still returns its head.
    outcome.head = pending;
    if (handlers.on_head) {
      auto accepted = handlers.on_head(*outcome.head);
      if (!accepted) {
        handler_failure = Failure{FailureKind::Handler, accepted.error()};
        return false;
      }
    }
    return true;
  }

  // Curl passes one whole header line per call. A status line opens a head, a blank line closes
  // it, and a line without a colon is passed over. False makes curl stop.
  bool header_line(std::string_view line) {
    touch();
    if (line.rfind("HTTP/", 0) == 0) {
      // Starting afresh drops the headers of an earlier interim or redirect answer.
      pending = ResponseHead{};
      in_head = true;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        auto rest = line.substr(sp + 1);
        // For "HTTP/1.1 404 Not Found", rest is "404 Not Found": the first three characters give
        // 404 and the text from index 4 gives the reason. HTTP/2 sends no reason, which leaves it
        // empty.
        pending.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
        pending.reason = rest.size() > 4 ? std::string(trim_ows(rest.substr(4))) : "";
      }
      return true;
    }
    if (!in_head) return true;
    auto trimmed = trim_ows(line);
    if (trimmed.empty()) {
      in_head = false;
      return finish_head();
    }
    auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return true;
    Header h{std::string(trim_ows(trimmed.substr(0, colon))),
             std::string(trim_ows(trimmed.substr(colon + 1)))};
    if (iequals(h.name, "Content-Length")) {
      // strtoull sets errno on overflow but does not clear it on success, so it is zeroed first.
      // An overflowing value, or one with text after the digits such as "12x", leaves
      // content_length unset by this line, though the header is still stored.
      errno = 0;
      char* end = nullptr;
      unsigned long long n = std::strtoull(h.value.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0' && !h.value.empty()) pending.content_length = n;
    }
    pending.headers.push_back(std::move(h));
    return true;
  }

  bool body_chunk(std::string_view chunk) {
    touch();
    if (skip_body) return true;
    // Counted before the handler is asked, so the total includes a chunk it refuses.
    outcome.body_bytes += chunk.size();
    if (handlers.on_data) {
      auto accepted = handlers.on_data(chunk);
      if (!accepted) {
        handler_failure = Failure{FailureKind::Handler, accepted.error()};
        return false;
      }
    }
    return true;
  }

  // Curl calls this regularly, also while nothing moves, which lets it enforce the read timeout.
  // With a limit of 5000 ms and the last activity at 2.0 s, a call at 7.3 s sees 5.3 s of silence
  // and aborts. A nonzero return ends the exchange.
  int progress(curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    // Sent bytes count as activity too, so a long upload with a silent server does not time out
    // while it advances.
    if (dlnow != last_dl || ulnow != last_ul) {
      last_dl = dlnow;
      last_ul = ulnow;
      touch();
    }
    if (request.read_timeout_ms > 0 &&
        Clock::now() - last_activity > std::chrono::milliseconds(request.read_timeout_ms)) {
      timed_out = true;
      return 1;
    }
    if (handlers.on_progress) {
      Progress p{static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal),
                 static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal)};
      // A redirect's body is not the caller's download, so its bytes are reported as zero.
      if (skip_body) p.received = p.receive_total = 0;
      if (!handlers.on_progress(p)) {
        cancelled = true;
        return 1;
      }
    }
    return 0;
  }
};

// Curl treats a return other than the byte count it passed as an error, so 0 is how a refusal
// stops the exchange. on_write works the same way.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->header_line(std::string_view(data, size * n)) ? size * n : 0;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->body_chunk(std::string_view(data, size * n)) ? size * n : 0;
}

int on_xferinfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                curl_off_t ulnow) {
  return static_cast<Transfer*>(user)->progress(dltotal, dlnow, ultotal, ulnow);
}

// How often a stoppable exchange looks at its stop flag, which nothing notifies.
constexpr int kStopPollMs = 20;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// curl_easy_perform's loop with a short wait: it looks at its progress callback only about once
// a second while the peer sends nothing.
CURLcode perform_stoppable(CURL* c, Transfer& t, const std::atomic<bool>& stop) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  // running starts at 1 to enter the loop; curl sets it to 0 once the transfer is over. The flag
  // is read before each step, so one already set ends the exchange before anything is sent.
  for (int running = 1; running > 0;) {
    if (stop.load()) {
      // This flag is what makes perform_on report Cancelled; rc need only differ from CURLE_OK.
      t.cancelled = true;
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    int left = 0;
    // With the multi interface the transfer's result comes solely in its DONE message. The queue
    // is drained before the loop condition is tested, so the final result is not lost.
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == c) rc = m->data.result;
    }
    // Returns early on socket activity; the timeout just bounds how long a set stop flag goes
    // unnoticed.
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, kStopPollMs, nullptr);
  }
  // Reached after a break as well: the handle is the caller's and outlives multi, so it must be
  // detached before multi is cleaned up.
  curl_multi_remove_handle(multi.get(), c);
  return rc;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

Failure setup_failure(std::string message) {
  return Failure{FailureKind::Setup, std::move(message)};
}

}  // namespace

// Named outside the anonymous namespace, as Session::Handle holds one.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string status_text(long status, const std::string& reason) {
  // The reason phrase is the server's own text: a message quotes only its start.
  return reason.empty() ? fmt::format("HTTP status {}", status)
                        : fmt::format("HTTP status {} {}", status,
                                      truncate_chars(lossy_utf8(reason), kPeerTextQuote));
}

std::string body_too_large_text(std::uint64_t max_body_bytes) {
  return fmt::format("the response is larger than {} bytes", max_body_bytes);
}

namespace {

// One exchange on a handle whose options are at their defaults; its connections may be
// live from earlier exchanges.
Outcome perform_on(CURL* c, const Request& request, Handlers& handlers) {
  // Refusals before the exchange starts return this one, with a Setup failure and no head.
  Outcome refused;
  if (auto why = refuse_url(request.url, request.allow_loopback_http)) {
    refused.failure = setup_failure(*why);
    return refused;
  }
  Transfer t{request, handlers, c, {}, {}, false, false, {}};
  // Curl writes here during the exchange; a first byte still zero afterwards means it left no
  // specific text.
  char errbuf[CURL_ERROR_SIZE] = {0};

  const char* protocols = request.allow_loopback_http ? "http,https" : "https";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // Going past the limit fails before a final head exists, so it is reported as Connect.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  // Stops curl from using signals for its timeouts, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (request.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent->c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  // Loopback servers are reached directly even when the environment names a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_xferinfo);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Curl leaves the progress callback uncalled by default; without this neither the read timeout
  // nor on_progress would work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  // Without "Expect:" curl would wait for 100-continue before large bodies.
  curl_slist* raw_headers = curl_slist_append(nullptr, "Expect:");
  for (const auto& h : request.headers) {
    // A line break would let one entry add further header lines, and a colon would end the name
    // early. The list is freed by hand here because header_list takes ownership after the loop.
    if (h.name.find_first_of("\r\n:") != std::string::npos ||
        h.value.find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(raw_headers);
      refused.failure = setup_failure("invalid header " + h.name);
      return refused;
    }
    raw_headers = curl_slist_append(raw_headers, (h.name + ": " + h.value).c_str());
  }
  // Curl keeps bare pointers to this list and to the form below, so both owners must live until
  // the exchange has ended.
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // A form wins over a raw body, and either one already implies POST, so the method is set just
  // when it differs. Without both, GET needs no option.
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      CURLcode rc = part.file_path ? curl_mime_filedata(p, part.file_path->c_str())
                                   : curl_mime_data(p, part.data.data(), part.data.size());
      if (rc != CURLE_OK) {
        refused.failure = setup_failure(curl_easy_strerror(rc));
        return refused;
      }
      // Must follow curl_mime_filedata, which sets the part's file name to the path's last
      // component; an explicit name then replaces it.
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    if (request.method != "POST")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body) {
    // The explicit size lets the body hold zero bytes, as curl would otherwise measure it with
    // strlen. Curl does not copy the data, so request.body must stay unchanged during the
    // exchange.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    // Merely renaming the method to HEAD would leave curl waiting for the body that Content-Length
    // announces.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // Restarts the idle clock, so time spent building the request does not count toward the read
  // timeout.
  t.touch();
  CURLcode rc =
      handlers.stop == nullptr ? curl_easy_perform(c) : perform_stoppable(c, t, *handlers.stop);
  Outcome out = std::move(t.outcome);
  if (rc == CURLE_OK) {
    if (!out.head) {
      // An answer whose head ended without a blank line reaching us still has a status.
      long code = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      out.head = ResponseHead{};
      out.head->status = code;
    }
    return out;
  }
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  // Causes noted by the callbacks come first. When on_data refuses, for example, on_write returns
  // 0 and curl reports a write error, but the caller gets Handler with the handler's own text.
  if (t.handler_failure) {
    out.failure = t.handler_failure;
  } else if (t.timed_out) {
    out.failure = Failure{FailureKind::TimedOut,
                          fmt::format("no data received for {} ms", request.read_timeout_ms)};
  } else if (t.cancelled) {
    out.failure = Failure{FailureKind::Cancelled, "cancelled"};
  } else if (rc == CURLE_PARTIAL_FILE) {
    out.failure = Failure{FailureKind::Partial, text};
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Covers curl's own limits, the connect timeout and the total timeout; silence in mid-exchange
    // was handled above.
    out.failure = Failure{FailureKind::TimedOut, text};
  } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    out.failure = Failure{FailureKind::Setup, text};
  } else {
    out.failure = Failure{out.head ? FailureKind::Receive : FailureKind::Connect, text};
  }
  return out;
}

constexpr const char* kNoClient = "couldn't create an HTTP client";

FetchResult fetch_with(const Request& request, std::uint64_t max_body_bytes,
                       std::function<bool(const Progress&)> on_progress,
                       const std::function<Outcome(const Request&, Handlers)>& perform_one);

}  // namespace

Outcome perform(const Request& request, Handlers handlers) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    Outcome refused;
    refused.failure = setup_failure(kNoClient);
    return refused;
  }
  return perform_on(easy.get(), request, handlers);
}

struct Session::Handle {
  std::unique_ptr<CURL, EasyDeleter> easy;
};

Result<Session> Session::open() {
  global_init();
  auto handle = std::make_unique<Handle>();
  handle->easy.reset(curl_easy_init());
  if (!handle->easy) return err(kNoClient);
  Session session;
  session.handle_ = std::move(handle);
  return session;
}

// Defined here, where Handle is complete, because destroying the unique_ptr needs its full type.
Session::Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// Needs a session that has not been moved from, since handle_ is dereferenced unchecked.
Outcome Session::perform(const Request& request, Handlers handlers) {
  // Options go back to their defaults; the handle keeps its live connections.
  CURL* c = handle_->easy.get();
  curl_easy_reset(c);
  Outcome out = perform_on(c, request, handlers);
  // Nothing the handle keeps may point at this exchange's buffers and lists.
  curl_easy_reset(c);
  return out;
}

FetchResult Session::fetch(const Request& request, std::uint64_t max_body_bytes,
                           std::function<bool(const Progress&)> on_progress) {
  return fetch_with(request, max_body_bytes, std::move(on_progress),
                    [this](const Request& r, Handlers h) { return perform(r, std::move(h)); });
}

FetchResult fetch(const Request& request, std::uint64_t max_body_bytes,
                  std::function<bool(const Progress&)> on_progress) {
  return fetch_with(request, max_body_bytes, std::move(on_progress),
                    [](const Request& r, Handlers h) { return perform(r, std::move(h)); });
}

namespace {

// The handlers refer to the local result, which works because perform_one finishes the exchange
// before it returns. After a failure the response keeps the body gathered so far.
FetchResult fetch_with(const Request& request, std::uint64_t max_body_bytes,
                       std::function<bool(const Progress&)> on_progress,
                       const std::function<Outcome(const Request&, Handlers)>& perform_one) {
  FetchResult result;
  Handlers handlers;
  handlers.on_data = [&](std::string_view chunk) -> Status {
    // Tested before appending, so the body stays within the limit: with a limit of 10 and 8 bytes
    // held, a chunk of 2 fits, while one of 3 is refused and leaves 8.
    if (result.response.body.size() + chunk.size() > max_body_bytes) {
      return err(body_too_large_text(max_body_bytes));
    }
    result.response.body.append(chunk);
    return ok_status();
  };
  handlers.on_progress = std::move(on_progress);
  result.outcome = perform_one(request, std::move(handlers));
  // Without a final head the response's status stays 0.
  if (result.outcome.head) {
    result.response.head = *result.outcome.head;
    result.response.status = result.outcome.head->status;
  }
  return result;
}

}  // namespace

}  // namespace mv::http
