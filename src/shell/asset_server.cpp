/*
 * Serves local files to the app's pages over HTTP on the loopback address, limited to files and
 * folders granted beforehand. start() creates a token and runs the server on a thread with its own
 * main context, then waits until it listens. Each file request must carry the right host, method
 * and token, and its path must pass resolve_granted before the file is mapped and sent, whole or
 * in part. Grants come from other threads, so a mutex guards them. base_url() gives pages their
 * address and is of use only after start() has succeeded.
 */
#include "shell/asset_server.h"

#include <fmt/format.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "config/capabilities.h"
#include "platform/secure_random.h"

namespace fs = std::filesystem;

namespace mv::shell {

// token and port are set during start() and only read afterwards, so they need no lock. The
// SoupServer is made, used and released on the server thread; the context and loop outlive that
// thread.
struct AssetServer::Impl {
  std::string token;
  int port = 0;

  // Guards the two sets below, and is mutable because the const resolve_granted locks it too.
  mutable std::mutex mutex;
  std::set<std::string> files, folders;  // resolved paths

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;

  void handle(SoupServerMessage* msg, const AssetServer& owner);
};

namespace {

bool same_text(std::string_view a, std::string_view b) {
  // Constant time for equal lengths; the token's length is not a secret.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  // tolower is undefined for negative values, which a plain char can have for non-ASCII names,
  // hence the cast. ".MP4" becomes ".mp4".
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Goes by the extension alone. handle() also sends nosniff, so the browser keeps to this type
// instead of guessing from the content.
std::string content_type_of(const fs::path& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".webm", "video/webm"},
      {".ogv", "video/ogg"},
      {".mov", "video/quicktime"},
      {".mkv", "video/x-matroska"},
      {".avi", "video/x-msvideo"},
      {".mpg", "video/mpeg"},
      {".mpeg", "video/mpeg"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".wav", "audio/wav"},
      {".flac", "audio/flac"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".avif", "image/avif"},
      {".heic", "image/heic"},
      {".heif", "image/heif"},
      {".txt", "text/plain; charset=utf-8"},
      {".srt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
  };
  const std::string ext = lower_extension(path);
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

struct ByteRange {
  std::uint64_t start, end;  // inclusive
};

// One "bytes=" range against a file of `size` bytes. none: no usable Range (serve it whole);
// an empty optional inside: unsatisfiable.
std::optional<std::optional<ByteRange>> parse_range(const char* header, std::uint64_t size) {
  if (!header) return std::nullopt;
  std::string_view v = header;
  if (!v.starts_with("bytes=") || v.find(',') != std::string_view::npos) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The whole text must be digits: "12x" stops early and is refused, as are an empty text and a
  // number too big for 64 bits.
  auto number = [](std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  std::uint64_t a = 0, b = 0;
  std::string_view first = v.substr(0, dash), second = v.substr(dash + 1);
  if (first.empty()) {  // the last `b` bytes
    if (!number(second, b)) return std::nullopt;
    if (b == 0 || size == 0) return std::optional<ByteRange>();
    // With 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to the whole file,
    // 0 to 999.
    return std::optional<ByteRange>(ByteRange{size - std::min(b, size), size - 1});
  }
  if (!number(first, a)) return std::nullopt;
  if (second.empty()) {
    b = size == 0 ? 0 : size - 1;
  } else if (!number(second, b) || b < a) {
    // An end before the start makes the header invalid rather than unsatisfiable, so "bytes=9-5"
    // gets the whole file.
    return std::nullopt;
  }
  // An empty file ends here for every start, which keeps size - 1 below from wrapping round. Only
  // the end is clipped: of 1000 bytes, "bytes=900-5000" gives 900 to 999, while "bytes=1000-"
  // can't be met.
  if (a >= size) return std::optional<ByteRange>();
  return std::optional<ByteRange>(ByteRange{a, std::min(b, size - 1)});
}

void set_header(SoupServerMessage* msg, const char* name, const std::string& value) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), name, value.c_str());
}

void refuse(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

}  // namespace

void AssetServer::Impl::handle(SoupServerMessage* msg, const AssetServer& owner) {
  // Set before the checks, so refusals carry the headers as well and the page can read their
  // status.
  set_header(msg, "Access-Control-Allow-Origin", std::string(config::kAppOrigin));
  set_header(msg, "Vary", "Origin");
  set_header(msg, "Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
  const std::string method = soup_server_message_get_method(msg);
  auto* request_headers = soup_server_message_get_request_headers(msg);

  // Only requests addressed to this endpoint by its own address (no rebinding through a name).
  const char* host = soup_message_headers_get_one(request_headers, "Host");
  if (!host || std::string_view(host) != fmt::format("127.0.0.1:{}", port)) {
    return refuse(msg, SOUP_STATUS_FORBIDDEN);
  }
  // A browser's preflight question is answered before the path is looked at, and the answer says
  // nothing about the file.
  if (method == "OPTIONS") {
    set_header(msg, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    set_header(msg, "Access-Control-Allow-Headers", "Range");
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  if (method != "GET" && method != "HEAD") return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);

  // "/<token>/<the file's full path>": the server has decoded the URL already (an encoded NUL
  // fails there), so the file path is everything after the token.
  std::string_view decoded = g_uri_get_path(soup_server_message_get_uri(msg));
  // base_url() ends in a slash and the file path starts with one, so a decoded path has two:
  // "/<token>//home/u/a.mp4" leaves "/home/u/a.mp4". A request with nothing after the prefix is
  // refused.
  const std::string prefix = "/" + token + "/";
  if (decoded.size() <= prefix.size() || !same_text(decoded.substr(0, prefix.size()), prefix)) {
    return refuse(msg, SOUP_STATUS_FORBIDDEN);
  }
  const std::string path(decoded.substr(prefix.size()));

  auto resolved = owner.resolve_granted(path);
  if (!resolved) return refuse(msg, SOUP_STATUS_FORBIDDEN);

  GError* error = nullptr;
  GMappedFile* mapped = g_mapped_file_new(resolved->c_str(), FALSE, &error);
  // The answer is the same as for a path that was not granted, so the status doesn't tell the two
  // apart.
  if (!mapped) {
    g_clear_error(&error);
    return refuse(msg, SOUP_STATUS_FORBIDDEN);
  }
  // The bytes keep the mapping alive, so our own reference can go. From here on, each way out must
  // release whole.
  GBytes* whole = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  const std::uint64_t size = g_bytes_get_size(whole);

  set_header(msg, "Accept-Ranges", "bytes");
  set_header(msg, "Cache-Control", "no-cache");
  set_header(msg, "X-Content-Type-Options", "nosniff");
  set_header(msg, "Content-Type", content_type_of(*resolved));

  // The end is inclusive, and an empty file has no last byte, so size - 1 would wrap round without
  // the check.
  ByteRange range{0, size == 0 ? 0 : size - 1};
  guint status = SOUP_STATUS_OK;
  auto requested = parse_range(soup_message_headers_get_one(request_headers, "Range"), size);
  if (requested) {
    if (!*requested) {
      g_bytes_unref(whole);
      set_header(msg, "Content-Range", fmt::format("bytes */{}", size));
      return refuse(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }
    range = **requested;
    status = SOUP_STATUS_PARTIAL_CONTENT;
    set_header(msg, "Content-Range", fmt::format("bytes {}-{}/{}", range.start, range.end, size));
  }
  // Both ends count: 900 to 999 is 100 bytes.
  const std::uint64_t length = size == 0 ? 0 : range.end - range.start + 1;
  soup_server_message_set_status(msg, status, nullptr);
  if (method == "GET" && length > 0) {
    // The part refers to the mapping instead of copying it, and the body keeps it alive after the
    // references here are dropped.
    GBytes* part = g_bytes_new_from_bytes(whole, range.start, length);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), part);
    g_bytes_unref(part);
  }
  // Set by hand so that HEAD, which gets no body, reports the same length as GET.
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), length);
  g_bytes_unref(whole);
}

AssetServer::AssetServer() : impl_(std::make_unique<Impl>()) {}

AssetServer::~AssetServer() {
  if (impl_->thread.joinable()) {
    // The quit is queued on the server's own context. Called directly, it could come before the
    // thread has entered its loop and be lost. The loop and context are released after the join,
    // when nothing uses them.
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop);
    impl_->thread.join();
  }
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  if (impl_->context) g_main_context_unref(impl_->context);
}

Status AssetServer::start() {
  auto token = platform::secure_random_hex(16);
  if (!token) return std::move(token).take_error();
  impl_->token = *token;
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);

  std::promise<Status> started;
  auto ready = started.get_future();
  impl_->thread = std::thread([this, &started] {
    Impl& d = *impl_;
    // libsoup attaches its sources to the thread's default context, so this must come before
    // listening, or requests would be handled by the application's main loop.
    g_main_context_push_thread_default(d.context);
    d.server = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(
        d.server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
          auto* owner = static_cast<AssetServer*>(self);
          owner->impl_->handle(msg, *owner);
        },
        this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, which is read back below.
    if (!soup_server_listen_local(d.server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::string why = error ? error->message : "unknown error";
      g_clear_error(&error);
      started.set_value(err("the asset endpoint cannot listen: " + why));
    } else {
      GSList* uris = soup_server_get_uris(d.server);
      d.port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      // Reported after the port is stored, so that origin() sees it once start() has returned.
      started.set_value(ok_status());
      g_main_loop_run(d.loop);
    }
    // Reached after a failed listen and after the loop has quit, so the server is released on its
    // own thread either way.
    soup_server_disconnect(d.server);
    g_object_unref(d.server);
    d.server = nullptr;
    g_main_context_pop_thread_default(d.context);
  });
  auto status = ready.get();
  // After a failure the thread ends by itself. Joining it here leaves the destructor with no
  // thread to stop.
  if (!status) impl_->thread.join();
  return status;
}

std::string AssetServer::origin() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}

std::string AssetServer::base_url() const {
  return origin() + "/" + impl_->token + "/";
}

namespace {

Result<fs::path> resolve_existing(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos || path[0] != '/') {
    return err("not an absolute path");
  }
  // Compares whole components, so "/a/../b" is refused but "/a/..b" is not. It comes before
  // canonical, which would resolve the dots away.
  for (const auto& part : fs::path(path)) {
    if (part == "." || part == "..") return err("relative components are not allowed");
  }
  std::error_code ec;
  // Follows symbolic links and fails for a path that doesn't exist, so grants and requests are
  // compared by the real file.
  fs::path real = fs::canonical(path, ec);
  if (ec) return err(ec.message());
  return real;
}

}  // namespace

Status AssetServer::allow_file(const std::string& path) {
  auto real = resolve_existing(path);
  if (!real) return std::move(real).take_error();
  std::error_code ec;
  if (!fs::is_regular_file(*real, ec)) return err("not a file: " + path);
  // The disk is read before the lock is taken, so a slow one doesn't hold up requests. A link is
  // stored as its target, and granting the same file twice changes nothing.
  std::lock_guard lock(impl_->mutex);
  impl_->files.insert(real->string());
  return ok_status();
}

// Grants the files lying directly in the folder; its sub-folders need grants of their own.
Status AssetServer::allow_folder(const std::string& path) {
  auto real = resolve_existing(path);
  if (!real) return std::move(real).take_error();
  std::error_code ec;
  if (!fs::is_directory(*real, ec)) return err("not a folder: " + path);
  std::lock_guard lock(impl_->mutex);
  impl_->folders.insert(real->string());
  return ok_status();
}

Result<std::string> AssetServer::resolve_granted(const std::string& path) const {
  auto real = resolve_existing(path);
  if (!real) return std::move(real).take_error();
  std::error_code ec;
  if (!fs::is_regular_file(*real, ec)) return err("not a file");
  std::lock_guard lock(impl_->mutex);
  // Tests the resolved path, so a link in a granted folder doesn't open a target elsewhere. With
  // "/v" granted, "/v/a.mp4" passes but "/v/sub/b.mp4" does not. The caller must open the path
  // returned here, not the one it was asked for.
  if (impl_->files.count(real->string()) || impl_->folders.count(real->parent_path().string())) {
    return real->string();
  }
  return err("not granted");
}

}  // namespace mv::shell
