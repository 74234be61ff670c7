// The application's two schemes: "app" serves the embedded pages with their policy, "ipc" takes
// the pages' command calls.
#include <fmt/format.h>

#include <chrono>

#include "config/capabilities.h"
#include "media_convert/image_body.h"
#include "shell/page_loader.h"
#include "shell/shell_impl.h"

namespace mv::shell {

namespace {

using Impl = Application::Impl;

// Written in lower case because request_headers lowers the names it stores, and the lookup is
// exact.
constexpr const char* kKeyHeader = "x-miravane-key";

// Answers a request with the whole body at once. Both schemes end here, for errors as well as
// results, and the caller keeps its own reference to the request.
void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // The length has to be read before the body is moved away on the next statement.
  const auto size = static_cast<gssize>(body.size());
  // The stream takes the text itself: a large answer is not copied once more.
  auto* owned = new std::string(std::move(body));
  // The bytes point into the heap string, and the free function deletes it when the last reference
  // goes. The stream holds its own reference, so dropping ours right after its creation does not
  // end the text's life.
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Fetch only sees the type through the headers.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", type.c_str());
  for (const auto& [name, value] : headers)
    soup_message_headers_replace(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The pages and the "ipc" scheme have different origins, so the browser lets a page read an answer
// only when these headers allow it. The list is built on first use and shared by later calls.
const std::vector<std::pair<std::string, std::string>>& cors_headers() {
  static const std::vector<std::pair<std::string, std::string>> h = {
      {"Access-Control-Allow-Origin", std::string(config::kAppOrigin)},
      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "*"},
      {"Access-Control-Expose-Headers", "Content-Type"},
      {"Vary", "Origin"},
  };
  return h;
}

// Answers requests for the embedded pages. An address that is not a local page is refused before
// the lookup, and any lookup status other than 200 is passed on with a plain text body.
void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!config::is_local_page(uri ? uri : "")) {
    return finish(request, 404, "text/plain", "not found", {});
  }
  ServedPage page =
      serve_embedded_page(webkit_uri_scheme_request_get_path(request), d.assets.origin());
  if (page.status != 200) return finish(request, page.status, "text/plain", "not found", {});
  std::vector<std::pair<std::string, std::string>> headers;
  // The policy travels as a response header, and just for pages that come with one.
  if (page.policy) headers.emplace_back("Content-Security-Policy", *page.policy);
  finish(request, 200, page.content_type, std::move(page.body), headers);
}

// Copies the headers into a map under lower-case names, so lookups do not depend on how the sender
// wrote them. When a name is repeated, the later value replaces the earlier one.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        std::string key(name);
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
      },
      &out);
  return out;
}

// Gathers the body in pieces of up to 64 KiB. A request without a body stream gives an empty
// string, which take_invoke treats as a call without arguments.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return body;
}

// Compares without stopping at the first difference, so the time taken does not tell how many
// leading characters were right. Differing bits pile up in diff: 'a' against 'b' leaves 3, and
// later equal characters cannot clear it. Unequal lengths return at once.
bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Refusals carry the cross-origin headers too; without them the page's fetch would fail without
// showing the status or the message.
void reject(WebKitURISchemeRequest* request, int status, const std::string& message) {
  finish(request, status, "text/plain; charset=utf-8", message, cors_headers());
}

// Handles one command call. The checks run from method to key, caller, origin and capability, and
// the body is read after they have passed. Each refusal finishes the request at once; an accepted
// call is finished later, through its resolver.
void take_invoke(WebKitURISchemeRequest* request, gpointer data) {
  auto& d = *static_cast<Impl*>(data);
  const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                 ? webkit_uri_scheme_request_get_http_method(request)
                                 : "GET";
  // The browser's preflight cannot carry the key's value, so it must be answered before the key is
  // checked.
  if (method == "OPTIONS") return finish(request, 204, "text/plain", "", cors_headers());
  if (method != "POST") return reject(request, 405, "IPC calls are POST requests");

  // The key proves the call comes from the injected transport of one of our pages.
  auto headers = request_headers(request);
  auto key = headers.find(kKeyHeader);
  if (key == headers.end() || !same_key(key->second, d.invoke_key)) {
    return reject(request, 403, "Invalid invoke key");
  }
  ViewRec* caller = d.view_of(webkit_uri_scheme_request_get_web_view(request));
  if (!caller || !caller->local) return reject(request, 403, "Unknown caller");
  const char* page = webkit_web_view_get_uri(caller->view);
  const std::string page_url = page ? page : "";
  // A missing Origin header is accepted, but one that is present must equal the app's origin. The
  // view's current address has to be a local page in either case.
  auto origin = headers.find("origin");
  if (!config::is_local_page(page_url) ||
      (origin != headers.end() && origin->second != config::kAppOrigin)) {
    return reject(request, 403, "Invalid origin");
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  // The command is the path without its leading slash, with escapes resolved: "/a%2Fb" names
  // "a/b". A malformed escape such as "%zz" yields null and is answered with 400.
  char* name = g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr);
  if (!name) return reject(request, 400, "Invalid command name");
  std::string command(name);
  g_free(name);

  if (!config::command_allowed(d.context.acl, command, caller->label, caller->window_label,
                               page_url)) {
    return reject(request, 403, fmt::format("Command {} not allowed by ACL", command));
  }

  // An empty body keeps this empty object, so handlers get an object and not null when no
  // arguments were sent.
  Body body = json::object();
  std::string raw = read_body(request);
  auto type = headers.find("content-type");
  // A prefix test, so parameters after the media type do not matter. Raw bytes skip JSON parsing
  // altogether.
  if (type != headers.end() && type->second.starts_with("application/octet-stream")) {
    body = Bytes(raw.begin(), raw.end());
  } else if (!raw.empty()) {
    auto parsed = parse_command_json(command, raw);
    if (parsed.is_discarded()) return reject(request, 400, "The arguments are not valid JSON");
    body = std::move(parsed);
  }
  // The key has done its work and is removed so that command handlers do not receive it with the
  // other headers.
  headers.erase(kKeyHeader);

  // This function returns before the answer is known, so the request is kept alive until the
  // main-thread task has finished it and drops this reference.
  g_object_ref(request);
  Application* app = d.self;
  InvokeRequest invoke{
      .command = command,
      .body = std::move(body),
      .headers = std::move(headers),
      .window_label = caller->window_label,
      .webview_label = caller->label,
      .resolver = Resolver([app, request](Result<Answer> answer) {
        // Settled on any thread; the request is finished on the main one.
        auto shared = std::make_shared<Result<Answer>>(std::move(answer));
        app->on_main([request, shared] {
          Result<Answer>& a = *shared;
          // A failed command becomes status 400 with the error as plain text, whereas 200 tells
          // success and the content type tells JSON from raw bytes.
          if (!a) {
            reject(request, 400, a.error());
          } else if (auto* text = std::get_if<JsonAnswer>(&*a)) {
            finish(request, 200, "application/json", std::move(text->text), cors_headers());
          } else {
            const Bytes& bytes = std::get<Bytes>(*a);
            finish(request, 200, "application/octet-stream",
                   std::string(bytes.begin(), bytes.end()), cors_headers());
          }
          g_object_unref(request);
        });
      }),
  };
  route_invoke(d, *caller, std::move(invoke));
}

}  // namespace

// Common entry for calls from both transports, which have checked the capabilities beforehand; no
// check is repeated here. Page operations are tried first, so the application's handler does not
// see them, and without a handler the call is rejected so that the page still gets an answer.
void route_invoke(Application::Impl& d, ViewRec& caller, InvokeRequest request) {
#ifdef MIRAVANE_TEST_HOOKS
  // A planned failure works once: its message is moved out before the entry is erased. The call
  // returns here, so it does not appear in the call log.
  if (auto failing = d.fail_next.find(request.command); failing != d.fail_next.end()) {
    const std::string message = std::move(failing->second);
    d.fail_next.erase(failing);
    request.resolver.reject(message);
    return;
  }
  // Reading the log must not add an entry to it.
  if (request.command != "test.call_log") {
    const auto now_ms = [] {
      using namespace std::chrono;
      return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
    };
    std::size_t index = 0;
    {
      std::lock_guard lock(d.call_log_mutex);
      // The position is remembered instead of a reference, since later calls may make the log grow
      // and move its entries before this one is answered.
      index = d.call_log.size();
      const json* args = std::get_if<json>(&request.body);
      // A binary body is logged as null, and the answer time stays empty until the resolver below
      // fills it in.
      d.call_log.push_back(
          {request.command, caller.label, args ? *args : json(nullptr), now_ms(), std::nullopt});
    }
    auto inner = std::make_shared<Resolver>(std::move(request.resolver));
    Application::Impl* app = &d;
    // Wraps the original resolver: the answer time is noted first, then the result goes on
    // unchanged. The lock is released before forwarding, so code run by the inner resolver can
    // take it again.
    request.resolver = Resolver([app, index, inner, now_ms](Result<Answer> answer) {
      {
        std::lock_guard lock(app->call_log_mutex);
        app->call_log[index].answered_ms = now_ms();
      }
      if (answer) {
        inner->resolve(std::move(*answer));
      } else {
        inner->reject(answer.error());
      }
    });
  }
#endif
  if (is_page_operation(request.command)) {
    handle_page_operation(d, caller, std::move(request));
  } else if (d.invoke) {
    d.invoke(*d.self, std::move(request));
  } else {
    request.resolver.reject(fmt::format("Command {} not found", request.command));
  }
}

void register_app_schemes(Application::Impl& d) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.web_context);
  // Pages load from "app" and fetch from "ipc". Marking both as secure avoids mixed-content
  // blocking, and marking them as CORS-enabled lets such cross-origin fetches be made.
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // Both callbacks receive d as a bare pointer with no destroy function, so it must outlive the
  // requests the web context delivers.
  webkit_web_context_register_uri_scheme(d.web_context, "app", serve_app_page, &d, nullptr);
  webkit_web_context_register_uri_scheme(d.web_context, "ipc", take_invoke, &d, nullptr);
}

}  // namespace mv::shell
