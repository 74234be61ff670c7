// The least a WebKitGTK program does to show a page: one 1280x860 window with one web view on a
// persistent data folder, a page whose document-start script reports ready after
// DOMContentLoaded (as the app's pages do), then one script run in the page and exit, as the
// app's test hook does. With PAGES_DIR it shows that folder's index.html and the files it loads
// (the app's own bundled pages) from an app:// scheme, secure and CORS-enabled as the app
// registers it; without, a tiny page. Timed as a whole process beside `miravane --test-script=...`:
//   bare_webkit_page [DATA_DIR [PAGES_DIR]]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

const char* content_type(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

// Serves app://localhost/<path> from the folder, read whole as the app's table hands it out.
void serve_file(WebKitURISchemeRequest* request, gpointer folder) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const std::string file = static_cast<const char*>(folder) + path;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents(file.c_str(), &bytes, &size, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>ready</p></body></html>";

constexpr const char* kReadyScript =
    "document.addEventListener('DOMContentLoaded', () => setTimeout(() =>"
    " window.webkit.messageHandlers.ready.postMessage(location.href), 0), {once: true});";

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* text = jsc_value_to_json(value, 0);
    std::printf("RESULT %s\n", text ? text : "null");
    g_free(text);
    g_object_unref(value);
  } else {
    std::printf("ERROR %s\n", error ? error->message : "script failed");
    g_clear_error(&error);
  }
  std::fflush(stdout);
  gtk_main_quit();
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), "return {ok: true};", -1,
                                                 nullptr, nullptr, nullptr, nullptr, on_script_done,
                                                 nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string data = argc > 1 ? argv[1] : std::string(g_get_tmp_dir()) + "/bare-webkit-page";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data + "/data").c_str(),
                                      "base-cache-directory", (data + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  const char* pages = argc > 2 ? argv[2] : nullptr;
  if (pages) {
    webkit_web_context_register_uri_scheme(context, "app", serve_file, const_cast<char*>(pages),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(on_ready), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (pages) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://localhost/");
  }
  gtk_widget_show_all(window);
  gtk_main();

  g_object_unref(ucm);
  g_object_unref(context);
  g_object_unref(manager);
  return 0;
}
