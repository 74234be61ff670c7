/*
 * Builds the GTK and WebKit application, runs its main loop and answers calls on its windows and
 * web views. The builder collects plugins and hooks; build() then sets up the asset endpoint, the
 * shared web context and the configured windows, and run() drives the loop and closes what is left
 * at the end. Work on widgets goes to the main thread, through on_main when no answer is needed
 * and through sync_main when the caller wants a result. Windows and views are looked up by label
 * inside that work, since a window can be gone by the time it runs.
 */
#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <filesystem>

#include "config/embedded_pages.h"
#include "core/text.h"
#include "platform/folders.h"
#include "platform/languages.h"
#include "platform/private_file.h"
#include "platform/secure_random.h"
#include "shell/shell_impl.h"

namespace mv::shell {

namespace {

// The pages' browser language (navigator.language) follows the user's preferred languages, as
// the system web view does elsewhere: "ja_JP.UTF-8" becomes "ja-jp".
void set_page_languages(WebKitWebContext* context) {
  std::vector<std::string> tags;
  for (std::string name : platform::preferred_languages()) {
    // Cuts off the encoding and the variant, so "sr_RS@latin" becomes "sr_RS" and then "sr-rs". A
    // name with neither mark is kept whole, because find_first_of then returns npos.
    name = name.substr(0, name.find_first_of(".@"));
    for (auto& c : name) c = c == '_' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
    if (!name.empty()) tags.push_back(name);
  }
  if (tags.empty()) return;
  // WebKit takes a null-terminated array of C strings. The pointers borrow from tags, which
  // therefore must not change after this point.
  std::vector<const char*> list;
  for (const auto& t : tags) list.push_back(t.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

// Queued main-thread work, owned by the source until it runs.
gboolean run_queued(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

// Called by GLib when it lets go of the work, whether it has run or its source was dropped first,
// so the function is deleted exactly once.
void delete_queued(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

// ---- Builder ----

Result<Builder> Builder::create(std::vector<std::string> args) {
  // No builder is returned without a key. build() copies it into the application's state, and
  // user_script writes it into the configuration the page script gets.
  auto key = platform::secure_random_hex(16);
  if (!key) return err("Couldn't create the invoke key: " + key.error());
  Builder b;
  b.args_ = std::move(args);
  b.invoke_key_ = std::move(*key);
  return b;
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(config::AppContext context) {
  // Plugins get the arguments before GTK starts, so one that returns an error ends the build
  // before a display is needed. The error carries the plugin's name.
  for (auto& p : plugins_) {
    if (!p.on_build) continue;
    auto status = p.on_build(args_);
    if (!status) return err(fmt::format("plugin {}: {}", p.name, status.error()));
  }
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");

  auto impl = std::make_unique<Application::Impl>();
  impl->context = std::move(context);
  impl->args = args_;
  impl->invoke_key = invoke_key_;
  impl->plugins = plugins_;
  impl->setup = setup_;
  impl->invoke = invoke_handler_;
  impl->main_thread = std::this_thread::get_id();
  // The endpoint must be listening before any window is made: user_script puts its address, with
  // the port and token chosen here, into the page configuration.
  if (auto started = impl->assets.start(); !started) return std::move(started).take_error();

  auto data_dir = platform::app_data_dir();
  auto cache_dir = platform::app_cache_dir();
  if (!data_dir) return err("no application data folder: " + data_dir.error());
  if (!cache_dir) return err("no application cache folder: " + cache_dir.error());
  // The web view's store holds the pages' local storage (webhook addresses among it): private.
  if (auto made = platform::make_private_folder(*data_dir + "/webview"); !made) {
    return err("no private web view folder: " + made.error());
  }
  // One persistent store for every page: shared local storage and cross-window storage events.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (*data_dir + "/webview").c_str(), "base-cache-directory",
      (*cache_dir + "/webview").c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager, so ours can go at once.
  g_object_unref(data);
  webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  set_page_languages(impl->web_context);
#ifdef MIRAVANE_TEST_HOOKS
  // Test builds only: WebKitWebDriver starts the app with "--automation" and drives window main.
  for (const auto& a : impl->args) impl->automation = impl->automation || a == "--automation";
  if (impl->automation) {
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    // The handlers get the raw Impl pointer. It stays right when impl is moved into the
    // Application below, because moving a unique_ptr leaves the object where it is.
    g_signal_connect(
        impl->web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             auto* impl = static_cast<Application::Impl*>(d);
                             ViewRec* v = impl->view("main");
                             return v ? v->view : nullptr;
                           }),
                           data);
        }),
        impl.get());
  }
#endif

  std::unique_ptr<Application> app(new Application(std::move(impl)));
  // From here on the state is reached through the Application, since impl has been moved from and
  // is null. self is set before the first window, so that code run by create_window can find the
  // application.
  Application::Impl& d = app->impl();
  d.self = app.get();
  register_app_schemes(d);

  for (const auto& w : d.context.windows) {
    if (!w.create) continue;
    // The values go by position, in the order open_window spells out by name: the false is
    // keep_above, the true is shadow, and the two nulls are on_destroyed and on_event. A theme
    // that is neither dark nor light becomes an empty string.
    WindowBuild build{w.label,
                      w.url,
                      w.title,
                      w.width,
                      w.height,
                      w.min_size,
                      w.position,
                      w.center,
                      w.transparent,
                      w.theme == config::WindowTheme::Dark    ? "dark"
                      : w.theme == config::WindowTheme::Light ? "light"
                                                              : "",
                      false,
                      true,
                      nullptr,
                      nullptr};
    if (auto made = d.create_window(build); !made) {
      return err(fmt::format("window {}: {}", w.label, made.error()));
    }
  }
  install_test_hook(d);
  return app;
}

// ---- Application ----

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The records hold GObjects by raw pointer, so their references are dropped by hand. run() leaves
// the window map empty, and forget_window has then released the style providers; the loop matters
// when the application goes without having run, as when build() fails on a later window.
Application::~Application() {
  for (auto& [label, w] : impl_->windows) {
    if (w->css) g_object_unref(w->css);
  }
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->remote_context) g_object_unref(impl_->remote_context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

int Application::run(RunEventHandler on_event) {
  Impl& d = *impl_;
  d.on_event = std::move(on_event);
  d.loop = g_main_loop_new(nullptr, FALSE);
  // Plugins come first, then the setup hook, then the Ready event, all before the loop turns. The
  // loop object already exists, and d.on_event is set, so these callbacks may call exit() or emit
  // events.
  for (auto& p : d.plugins) {
    if (p.on_ready) p.on_ready(*this);
  }
  if (d.setup) d.setup(*this);
  if (d.on_event) d.on_event(*this, RunEvent{RunEventKind::Ready, {}});
  // Quitting a loop that isn't running yet has no lasting effect, so an exit() made by one of the
  // callbacks above is noticed through the exiting flag. With no window open, the loop is skipped
  // as well.
  if (!d.exiting && !d.windows.empty()) g_main_loop_run(d.loop);
  if (d.before_exit) d.before_exit();
  // Windows first get a bounded time to close by themselves, while the event handler is still in
  // place. The Exit event follows, and the forced close comes last.
  d.close_all_for_exit();
  if (d.on_event) d.on_event(*this, RunEvent{RunEventKind::Exit, {}});
  // Close what is left so the web processes end with the loop.
  while (!d.windows.empty()) {
    // The widget pointer is read before forget_window frees the record that holds it. Forgetting
    // before destroying also shortens the map on each pass, so the loop ends whatever the destroy
    // handlers do.
    GtkWindow* w = d.windows.begin()->second->window;
    d.forget_window(d.windows.begin()->first);
    gtk_widget_destroy(GTK_WIDGET(w));
  }
  return d.exit_code;
}

// May be called before run() has made its loop: the flag and the code are then all that is set,
// and run() reads both. With several calls the last code wins.
void Application::exit(int code) {
  on_main([this, code] {
    impl_->exit_code = code;
    impl_->exiting = true;
    if (impl_->loop) g_main_loop_quit(impl_->loop);
  });
}

const std::vector<std::string>& Application::args() const {
  return impl_->args;
}

const config::AppContext& Application::context() const {
  return impl_->context;
}

// On the main thread GLib runs the work at once, before this returns; from another thread it is
// queued while the main loop owns the context. Callers must not count on either order, nor hold a
// lock the work needs.
void Application::on_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_queued,
                             new std::function<void()>(std::move(work)), delete_queued);
}

// The strings are captured by value, because the caller's may be gone when the work runs. An empty
// target tells deliver_event to skip its label check.
void Application::emit_all(const std::string& event, const std::string& payload) {
  on_main([this, event, payload] { impl_->deliver_event("", event, payload); });
}

void Application::emit_to(const std::string& label, const std::string& event,
                          const std::string& payload) {
  on_main([this, label, event, payload] { impl_->deliver_event(label, event, payload); });
}

Result<std::string> Application::app_data_dir() {
  return platform::app_data_dir();
}

Result<std::string> Application::app_cache_dir() {
  return platform::app_cache_dir();
}

// Grants need no trip to the main thread, since the asset server guards its lists with a mutex of
// its own.
Status Application::allow_asset_file(const std::string& path) {
  return impl_->assets.allow_file(path);
}

Status Application::allow_asset_folder(const std::string& path) {
  return impl_->assets.allow_folder(path);
}

Result<std::optional<std::string>> Application::pick_file(const std::string& parent_label,
                                                          const std::string& title,
                                                          const std::vector<FileFilter>& filters) {
  // The lambda may use the caller's arguments by reference because sync_main returns its result,
  // so they outlive the run. The same holds for the other sync_main calls here.
  return impl_->sync_main([&]() -> Result<std::optional<std::string>> {
    WindowRec* parent = impl_->window(parent_label);
    auto chosen =
        run_open_dialog(parent ? parent->window : nullptr, title, filters, false, false, "");
    // Having no result and having an empty list both come back as success with no path, so the
    // caller sees them as one case. If the list has several paths, the first is used.
    if (!chosen || chosen->empty()) return std::optional<std::string>();
    return std::optional<std::string>(chosen->front());
  });
}

bool Application::window_exists(const std::string& label) {
  return impl_->sync_main([&] { return impl_->window(label) != nullptr; });
}

std::optional<std::pair<double, double>> Application::window_outer_position(
    const std::string& label) {
  return impl_->sync_main([&]() -> std::optional<std::pair<double, double>> {
    WindowRec* w = impl_->window(label);
    if (!w) return std::nullopt;
    gint x = 0, y = 0;
    // GTK answers in logical pixels, while callers get device pixels: a window at 100, 50 on a
    // display with scale 2 is reported at 200, 100.
    gtk_window_get_position(w->window, &x, &y);
    const double scale = impl_->scale_of(*w);
    return std::make_pair(x * scale, y * scale);
  });
}

std::optional<double> Application::window_scale_factor(const std::string& label) {
  return impl_->sync_main([&]() -> std::optional<double> {
    WindowRec* w = impl_->window(label);
    if (!w) return std::nullopt;
    return impl_->scale_of(*w);
  });
}

// None when no window of this application is active, for example while the user works in another
// program.
std::optional<std::string> Application::focused_window_label() {
  return impl_->sync_main([&]() -> std::optional<std::string> {
    for (auto& [label, w] : impl_->windows) {
      if (gtk_window_is_active(w->window)) return label;
    }
    return std::nullopt;
  });
}

Status Application::open_window(const WindowSpec& spec) {
  return impl_->sync_main([&]() -> Status {
    // A window without a position is centred, and the empty theme leaves light or dark unsaid.
    WindowBuild build{.label = spec.label,
                      .url = spec.page,
                      .title = spec.title,
                      .width = spec.width,
                      .height = spec.height,
                      .min_size = std::nullopt,
                      .position = spec.position,
                      .center = !spec.position.has_value(),
                      .transparent = spec.transparent,
                      .theme = "",
                      .keep_above = spec.always_on_top,
                      .shadow = spec.shadow,
                      .on_destroyed = spec.on_destroyed,
                      .on_event = spec.on_event};
    // One positive limit is enough to set the pair: a min_width of 400 with a min_height of 0
    // gives (400, 0), which leaves the height without a lower bound. With neither, min_size stays
    // empty.
    if (spec.min_width > 0 || spec.min_height > 0) {
      build.min_size = std::make_pair(spec.min_width, spec.min_height);
    }
    return impl_->create_window(build);
  });
}

void Application::show_and_focus_window(const std::string& label) {
  on_main([this, label] {
    if (WindowRec* w = impl_->window(label)) {
      gtk_window_deiconify(w->window);
      gtk_window_present(w->window);
    }
  });
}

void Application::close_window(const std::string& label) {
  on_main([this, label] {
    // Asks for the close the way the title bar's button does, so the window's close handlers run
    // and can hold it back. An unknown label does nothing.
    if (WindowRec* w = impl_->window(label)) gtk_window_close(w->window);
  });
}

std::optional<MonitorInfo> Application::primary_monitor() {
  return impl_->sync_main([]() -> std::optional<MonitorInfo> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    // Wayland often marks no monitor primary: the first one stands in.
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // GDK gives the geometry in logical pixels and the scale as a whole number. A monitor of 1920
    // by 1080 at scale 2 is therefore reported as 3840 by 2160, with 2 beside it so callers can go
    // back.
    const int scale = gdk_monitor_get_scale_factor(m);
    // A monitor without a size or a scale counts as none, so callers can divide by the scale and
    // the sizes they get.
    if (scale <= 0 || g.width <= 0 || g.height <= 0) return std::nullopt;
    return MonitorInfo{double(g.x) * scale, double(g.y) * scale, double(g.width) * scale,
                       double(g.height) * scale, double(scale)};
  });
}

void Application::apply_window_appearance(const std::string& label, const std::string& theme,
                                          bool glass) {
  on_main([this, label, theme, glass] {
    if (WindowRec* w = impl_->window(label)) impl_->apply_appearance(*w, theme, glass);
  });
}

// Lays a view over the window's own content. The window's layout must be a GtkOverlay; windows
// with placed_children use a GtkLayout and take their views through add_child_view.
Status Application::add_child_webview(const std::string& window_label,
                                      const ChildWebviewSpec& spec) {
  return impl_->sync_main([&]() -> Status {
    WindowRec* w = impl_->window(window_label);
    if (!w) return err("no window " + window_label);
    auto made = impl_->create_view(*w, spec.label, spec.url, spec.remote);
    if (!made) return std::move(made).take_error();
    GtkWidget* widget = GTK_WIDGET((*made)->view);
    // Aligned to the start, the margins act as the view's x and y and the size request as its
    // size. With GTK's default fill alignment the view would stretch over the rest of the overlay
    // instead.
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    gtk_widget_set_margin_start(widget, int(std::lround(spec.x)));
    gtk_widget_set_margin_top(widget, int(std::lround(spec.y)));
    gtk_widget_set_size_request(widget, int(std::lround(spec.width)),
                                int(std::lround(spec.height)));
    gtk_overlay_add_overlay(GTK_OVERLAY(w->layout), widget);
    gtk_widget_show(widget);
    return ok_status();
  });
}

Result<std::pair<double, double>> Application::window_inner_size(const std::string& label) {
  return impl_->sync_main([&]() -> Result<std::pair<double, double>> {
    WindowRec* w = impl_->window(label);
    if (!w) return err("window not found");
    gint width = 0, height = 0;
    // The size is for the content in logical pixels, so 800 by 600 at scale 2 comes back as 1600
    // by 1200.
    gtk_window_get_size(w->window, &width, &height);
    const double scale = impl_->scale_of(*w);
    return std::make_pair(width * scale, height * scale);
  });
}

namespace {

// Places a child view of a window that keeps its children at fixed places.
void place_child(WindowRec& w, GtkWidget* widget, const ViewRect& r) {
  const int x = int(std::lround(r.x)), y = int(std::lround(r.y));
  // A widget can be put into a container just once, so a view that is already there is moved. This
  // lets add_child_view and set_webview_rect share the function.
  if (gtk_widget_get_parent(widget) == w.layout) {
    gtk_layout_move(GTK_LAYOUT(w.layout), widget, x, y);
  } else {
    gtk_layout_put(GTK_LAYOUT(w.layout), widget, x, y);
  }
  // GTK reads a size of -1 as "use the natural size" and rejects anything lower, so negative sizes
  // are raised to 0.
  gtk_widget_set_size_request(widget, std::max(0, int(std::lround(r.width))),
                              std::max(0, int(std::lround(r.height))));
}

}  // namespace

Status Application::add_child_view(const std::string& window_label, const ChildViewSpec& spec) {
  return impl_->sync_main([&]() -> Status {
    WindowRec* w = impl_->window(window_label);
    if (!w) return err("window not found");
    // place_child casts the layout to a GtkLayout, which is what windows with placed_children
    // have, so other windows are turned away before a view is made.
    if (!w->placed_children) return err("window " + window_label + " has a view of its own");
    auto made = impl_->create_view(*w, spec.label, spec.url, spec.remote, spec.init_script,
                                   spec.on_navigation);
    if (!made) return std::move(made).take_error();
    // Set before the first load can end: its outcome comes on a later turn of the loop.
    (*made)->on_load_failed = spec.on_load_failed;
    // WebKit paints an opaque background of its own unless told otherwise, which would hide what
    // lies beneath the view.
    if (spec.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color((*made)->view, &clear);
    }
    GtkWidget* widget = GTK_WIDGET((*made)->view);
    place_child(*w, widget, spec.rect);
    gtk_widget_show(widget);
    return ok_status();
  });
}

bool Application::webview_exists(const std::string& label) {
  return impl_->sync_main([&] { return impl_->view(label) != nullptr; });
}

// Returns a copy of the labels, so the caller can go through it while views come and go. An
// unknown window gives an empty list.
std::vector<std::string> Application::window_webviews(const std::string& label) {
  return impl_->sync_main([&]() -> std::vector<std::string> {
    WindowRec* w = impl_->window(label);
    return w ? w->views : std::vector<std::string>{};
  });
}

Status Application::set_webview_rect(const std::string& label, const ViewRect& rect) {
  return impl_->sync_main([&]() -> Status {
    ViewRec* v = impl_->view(label);
    WindowRec* w = v ? impl_->window_of(*v) : nullptr;
    if (!v || !w) return err("web view not found");
    // Such a view is not in a GtkLayout and has no rectangle of its own to change.
    if (!w->placed_children) return err("web view " + label + " fills its window");
    place_child(*w, GTK_WIDGET(v->view), rect);
    return ok_status();
  });
}

Status Application::navigate_webview(const std::string& label, const std::string& url) {
  return impl_->sync_main([&]() -> Status {
    ViewRec* v = impl_->view(label);
    if (!v) return err("web view not found");
    // Local views take app pages, so "settings.html" is put under the app's origin, while other
    // views get the address as it is. The temporary string from page_url lives until the call has
    // returned, which keeps its c_str() valid.
    webkit_web_view_load_uri(v->view, v->local ? impl_->page_url(url).c_str() : url.c_str());
    return ok_status();
  });
}

Status Application::call_in_webview(const std::string& label, const std::string& body,
                                    const std::string& text) {
  return impl_->sync_main([&]() -> Status {
    ViewRec* v = impl_->view(label);
    if (!v) return err("web view not found");
    // The text travels as an argument, never as script text.
    const std::string arg = lossy_utf8(text);
    // WebKit hands each entry of this dictionary to the script as a variable of that name, so body
    // refers to the argument as text. GVariant strings must be valid UTF-8, hence the conversion
    // before.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(arg.c_str()));
    // No callback is given, so success means that the script was handed to the view, not that it
    // ran without an error.
    webkit_web_view_call_async_javascript_function(v->view, body.c_str(), -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    return ok_status();
  });
}

// ---- Impl ----

ViewRec* Application::Impl::view_of(WebKitWebView* v) {
  // The map is keyed by label, so finding a record from its widget takes a walk through all views.
  for (auto& [label, rec] : views) {
    if (rec->view == v) return rec.get();
  }
  return nullptr;
}

// The record is owned by a unique_ptr, so the pointer stays valid while other entries come and go,
// but not after forget_window has dropped its window.
ViewRec* Application::Impl::view(const std::string& label) {
  auto it = views.find(label);
  return it == views.end() ? nullptr : it->second.get();
}

WindowRec* Application::Impl::window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// Full web addresses pass unchanged, even for local views. Leading slashes are dropped before one
// is added, so "index.html" and "//index.html" both end as the origin followed by "/index.html".
std::string Application::Impl::page_url(const std::string& page) const {
  if (page.starts_with("https://") || page.starts_with("http://")) return page;
  std::string path = page;
  while (path.starts_with('/')) path.erase(0, 1);
  return std::string(config::kAppOrigin) + "/" + path;
}

std::string Application::Impl::user_script(const ViewRec& v) const {
  json cfg = {{"key", invoke_key},
              {"assetBase", assets.base_url()},
              {"windowLabel", v.window_label},
              {"webviewLabel", v.label}};
  // The script is copied and the marker's first occurrence replaced; JSON is also a valid script
  // value, so it needs no quoting there. Without the marker the script goes out unchanged.
  std::string script(config::shell_core_script());
  constexpr std::string_view kMarker = "__MIRAVANE_CONFIG__";
  auto at = script.find(kMarker);
  // The configuration is our own JSON text (labels, hex key, loopback URL), never page input.
  if (at != std::string::npos) script.replace(at, kMarker.size(), cfg.dump());
  return script;
}

double Application::Impl::scale_of(WindowRec& w) {
  // GTK gives a whole number here, so the positions and sizes multiplied by it stay whole too.
  return gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
}

void Application::Impl::apply_appearance(WindowRec& w, const std::string& theme, bool glass) {
  // Glass has no Linux counterpart beyond a transparent background; the title bar is the page's.
  GdkRGBA colour{0, 0, 0, 1};
  if (glass) {
    colour = GdkRGBA{0, 0, 0, 0};
  } else if (theme == "light") {
    colour = GdkRGBA{1, 1, 1, 1};
  }
  // Both the views and the window behind them are coloured, because either one left opaque would
  // cover the glass effect. Glass wins over the theme, and a theme other than "light" means black.
  // Views added later are not touched by this call.
  for (const auto& label : w.views) {
    if (ViewRec* v = view(label)) webkit_web_view_set_background_color(v->view, &colour);
  }
  std::string css = glass ? "window { background-color: transparent; }"
                          : fmt::format("window {{ background-color: {}; }}",
                                        theme == "light" ? "#ffffff" : "#000000");
  load_window_css(w, css);
}

// Loading replaces all the provider held before, so the shadow rule has to be added again with
// each new background or the shadow would come back.
void Application::Impl::load_window_css(WindowRec& w, const std::string& background) {
  std::string css = background;
  if (!w.shadow) css += " decoration { box-shadow: none; }";
  gtk_css_provider_load_from_data(w.css, css.c_str(), -1, nullptr);
}

// Sends an event to the local views that listen for it. A target matches a view's own label or its
// window's: "main" reaches the view main and also the other listening local views inside window
// main.
void Application::Impl::deliver_event(const std::string& target, const std::string& event,
                                      const std::string& payload) {
  for (auto& [label, v] : views) {
    if (!v->local || !v->listening.count(event)) continue;
    if (!target.empty() && v->label != target && v->window_label != target) continue;
    // The name and payload travel as arguments of the function, never as script text.
    const std::string name = lossy_utf8(event), data = lossy_utf8(payload);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(data.c_str()));
    // Runs in the page's own script world, where window.__MIRAVANE__ lives; a page that doesn't
    // have the object yet skips the event. The strings are copied into the arguments, so the
    // locals may go before the script runs.
    webkit_web_view_call_async_javascript_function(
        v->view, "const s = window.__MIRAVANE__; if (s) s.deliver(name, payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void Application::Impl::close_all_for_exit() {
  // The windows' own close rules (one taking another with it) play no part in the exit.
  std::vector<std::string> labels;
  // Labels are collected first because closing a window can take it out of the map, which would
  // break a walk over the map itself. Each is looked up again below for the same reason.
  for (auto& [label, w] : windows) {
    w->on_destroyed = nullptr;
    labels.push_back(label);
  }
  for (const auto& label : labels) {
    if (WindowRec* w = window(label)) request_close(*w);
  }
  // A tick wakes the loop now and then, so the bound holds even when nothing else happens.
  const guint tick = g_timeout_add(
      20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  // The monotonic clock counts microseconds, hence the factor of 1000, and doesn't jump when the
  // system time is changed.
  const gint64 deadline = g_get_monotonic_time() + gint64(kUnloadBoundMs) * 1000;
  // Each turn blocks until something happens, at the latest the 20 ms tick, so the wait passes its
  // deadline by little unless a handler is slow. Windows still open then are destroyed by run().
  while (!windows.empty() && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
}

// Drops the records of a window and its views but leaves the widgets alone; destroying them is up
// to the caller. Pointers to these records are invalid afterwards.
void Application::Impl::forget_window(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  for (const auto& v : it->second->views) views.erase(v);
  if (it->second->css) g_object_unref(it->second->css);
  // run() passes the map's own key as label, so label must not be read after this erase.
  windows.erase(it);
}

}  // namespace mv::shell
