// The shell's internals shared by its source files (GTK and WebKit types live only here).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "shell/asset_server.h"
#include "shell/shell.h"

namespace mv::shell {

// How long a closing page's unload handlers, and the calls they send, may hold up a close or the
// exit.
inline constexpr int kUnloadBoundMs = 3000;

struct ViewRec {
  std::string label, window_label;
  WebKitWebView* view = nullptr;
  bool local = true;  // shows the application's own pages
  std::set<std::string> listening;
  bool ready = false;
  bool drop_pending = false;
  bool drag_inside = false;  // a drag moves over the view (its "enter" was sent)
  // Remote child views: the owner's navigation handler, and whether the last top navigation
  // was started by the user (a redirect continues it).
  std::function<bool(const NavigationRequest&)> on_navigation;
  bool user_navigation = false;
  std::function<std::string(const std::string&)> on_load_failed;
};

struct WindowRec {
  std::string label;
  GtkWindow* window = nullptr;
  // GtkOverlay: the first view fills it, children float on it. A window without a view of its
  // own has a GtkLayout instead: its children sit at fixed places and never size the window.
  GtkWidget* layout = nullptr;
  bool placed_children = false;
  std::function<void(WindowEvent)> on_event;
  int last_scale = 0;
  std::vector<std::string> views;
  std::string theme;  // "", "light" or "dark"
  GtkCssProvider* css = nullptr;
  // The last primary-button press on one of its views, for a drag the page asks for.
  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press;
  int last_w = -1, last_h = -1, last_x = INT32_MIN, last_y = INT32_MIN;
  bool shadow = true;
  std::function<void()> on_destroyed;
  // A close was asked for and the page's unload handlers run; the window goes when its page
  // agrees or the bound runs out.
  bool closing = false;
};

struct WindowBuild {
  std::string label, url, title;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size;
  std::optional<std::pair<double, double>> position;
  bool center = true;
  bool transparent = false;
  std::string theme;
  bool keep_above = false;
  bool shadow = true;
  std::function<void()> on_destroyed;
  std::function<void(WindowEvent)> on_event;
};

struct Application::Impl {
  Application* self = nullptr;
  config::AppContext context;
  std::vector<std::string> args;
  std::string invoke_key;
  std::vector<Plugin> plugins;
  SetupHook setup;
  InvokeHandler invoke;
  RunEventHandler on_event;

  AssetServer assets;
  WebKitWebContext* web_context = nullptr;     // the application's pages
  WebKitWebContext* remote_context = nullptr;  // remote pages: no application schemes
  std::map<std::string, std::unique_ptr<WindowRec>> windows;
  std::map<std::string, std::unique_ptr<ViewRec>> views;
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exiting = false;
  bool automation = false;  // test builds: driven by WebKitWebDriver
  // Called once per page load of a view when its page reports ready (the test hook uses it).
  std::function<void(ViewRec&)> on_view_ready;
  // Called once the loop has ended, before the windows close (the test hook reports a script
  // that never answered).
  std::function<void()> before_exit;
#ifdef MIRAVANE_TEST_HOOKS
  // Test builds: every command dispatched, with its caller and its dispatch and answer times.
  struct CallRecord {
    std::string command, label;
    json args;  // the JSON arguments, null for a byte body
    double dispatched_ms = 0;
    std::optional<double> answered_ms;
  };
  std::mutex call_log_mutex;
  std::vector<CallRecord> call_log;
  // The next save dialog's answer: a typed path (none: cancel) or the suggested one, under the
  // given filter or the one the dialog starts on.
  struct SaveAnswer {
    std::optional<std::string> path;
    bool suggested = false;
    std::optional<int> filter;
    bool overwrite = false;
  };
  std::map<std::string, SaveAnswer> save_answers;
  // The next open dialog's answer by window label: a path, or none for a cancel.
  std::map<std::string, std::optional<std::string>> open_answers;
  // The preset answers of the next confirm boxes, in turn, by view label.
  std::map<std::string, std::deque<bool>> confirm_answers;
  // Commands whose next call fails with the given message, for failures the real back end
  // cannot be brought to.
  std::map<std::string, std::string> fail_next;
  // A wait of a script run in another view (test.run_in_view) that ran out: its view, page
  // address, script and stack. The test hook adds it to the result's "gaveUp".
  std::function<void(const std::string& label, const std::string& uri, const std::string& script,
                     const std::string& stack)>
      on_view_gave_up;
#endif

  bool on_main_thread() const {
    return std::this_thread::get_id() == main_thread;
  }

  // Runs `work` on the main thread and waits for its answer.
  template <class F>
  auto sync_main(F work) -> decltype(work()) {
    using R = decltype(work());
    if (on_main_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto answer = task->get_future();
    self->on_main([task] { (*task)(); });
    return answer.get();
  }

  ViewRec* view_of(WebKitWebView* view);
  ViewRec* view(const std::string& label);
  WindowRec* window(const std::string& label);
  WindowRec* window_of(const ViewRec& view) {
    return window(view.window_label);
  }

  Status create_window(const WindowBuild& build);
  Result<ViewRec*> create_view(WindowRec& window, const std::string& label, const std::string& url,
                               bool remote, const std::string& init_script = "",
                               std::function<bool(const NavigationRequest&)> on_navigation = {});
  // The remote pages' web context, made on first use with its own persistent store.
  WebKitWebContext* remote_web_context();
  void forget_window(const std::string& label);
  // Every close of a window: its page's unload handlers run first (beforeunload and friends),
  // then the window goes; a page that does not answer within the bound loses its window anyway.
  void request_close(WindowRec& window);
  // Runs the pages' unload of every window left and waits, within a bound, for those windows to
  // go (each once the calls its unload sent are answered).
  void close_all_for_exit();
  void apply_appearance(WindowRec& window, const std::string& theme, bool glass);
  // The window's own style: the appearance's background rule (may be empty) and, without a
  // shadow, the rule that removes it.
  void load_window_css(WindowRec& window, const std::string& background);
  double scale_of(WindowRec& window);

  // Delivers an event to the listening views that `target` selects (all when empty).
  void deliver_event(const std::string& target, const std::string& event,
                     const std::string& payload);

  std::string page_url(const std::string& page) const;
  std::string user_script(const ViewRec& view) const;
};

// The "app" and "ipc" schemes of the application's web context.
void register_app_schemes(Application::Impl& app);
// The shell's own page operations (window, web view, event, dialog, path, app, ...), after the
// capability check; answers through the request's resolver.
bool is_page_operation(const std::string& command);
// Hands a call that passed every check to the page operations or the application's handler.
void route_invoke(Application::Impl& app, ViewRec& caller, InvokeRequest request);
// Remote pages (no application schemes) call through a script message with a reply:
// `webkit.messageHandlers.miravaneInvoke.postMessage({command, args})`, under the same
// capability check with the page's URL.
void enable_remote_invoke(Application::Impl& app, WebKitUserContentManager* manager,
                          WebKitWebView* view);
void handle_page_operation(Application::Impl& app, ViewRec& caller, InvokeRequest request);
// Test builds: the --test-script hook; elsewhere nothing.
void install_test_hook(Application::Impl& app);
#ifdef MIRAVANE_TEST_HOOKS
// A test script as the body of an async function whose page writes the result as JSON itself,
// so that a result WebKit can't carry back, or an odd thing thrown, still says what it was.
std::string wrap_test_script(const std::string& script);
// The result that a wrapped script's answer text stands for (null for undefined), or why there
// is none: what it threw and at which line of `script`, or a result JSON can't hold.
Result<json> read_script_answer(const std::string& answer, const std::string& script);
// The stacks of the waits that ran out in a page whose view the test hook doesn't hear (a view
// other than the test's), as its wrapped script's answer text carries them.
std::vector<std::string> gave_up_in_answer(const std::string& answer);
// A finished call of a wrapped script: its result, or WebKit's error when the call failed, and
// the waits that ran out in its page.
struct ScriptCallAnswer {
  Result<json> result;
  std::vector<std::string> gave_up;
};
ScriptCallAnswer script_call_result(GObject* view, GAsyncResult* result, const std::string& script);
#endif

// Hands a drag over a view to its page as the event "drag-drop" ("enter", "over", "leave" or
// "drop" with the dropped paths; position in physical pixels).
void deliver_drag_event(Application::Impl& app, ViewRec& view, const char* type, json paths, int x,
                        int y);

// Wayland displays neither report nor set window positions.
bool is_wayland_display(GdkDisplay* display);

// Dialogs (main thread).
std::optional<std::vector<std::string>> run_open_dialog(GtkWindow* parent, const std::string& title,
                                                        const std::vector<FileFilter>& filters,
                                                        bool multiple, bool directory,
                                                        const std::string& default_path);
// The chosen name under the selected filter's extension rule; an existing file under a changed
// name gets the overwrite question (`overwrite` answers it in advance, and every other one too).
std::optional<std::string> finish_save_name(GtkWindow* parent, const std::string& typed,
                                            const std::vector<FileFilter>& filters, int selected,
                                            std::optional<bool> overwrite);
std::optional<std::string> run_save_dialog(GtkWindow* parent, const std::string& title,
                                           const std::vector<FileFilter>& filters,
                                           const std::string& default_path);

}  // namespace mv::shell
