/*
 * Builds and steers a window that holds two child views, a remote video page on the left and a
 * local panel on the right. Opening it measures the window, adds the player with its script,
 * navigation filter and fallback page, then the panel, and only after that lets window events
 * re-place them. Reports travel from the player through youtube_study_event to the panel; commands
 * reach the player through youtube_study_control. Typed addresses pass through
 * youtube_url_from_input before the player loads them.
 */
#include "youtube_study/study_window.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/runtime.h"
#include "core/text.h"
#include "platform/opener.h"
#include "youtube_study/youtube_study_script.h"
#include "youtube_study/youtube_urls.h"

namespace mv {

namespace {

using json = nlohmann::json;

constexpr Msg kWindowTitle{"Study with YouTube", "YouTubeで学習"};
constexpr Msg kNotOpen{"YouTube isn't open", "YouTube の画面が開いていません"};
constexpr Msg kSiteUnreachable{"Can't reach the video site", "動画サイトに接続できません"};
constexpr Msg kCheckConnection{"Check your internet connection, then press Open again.",
                               "接続を確かめてから、もう一度「開く」を押してください。"};
constexpr const char* kNotAllowed = "not allowed";
constexpr const char* kPanelPage = "youtube-study.html";
// Placeholder inside the injected script's text; youtube_study_script swaps each occurrence for a
// JSON array, so the spelling has to match the script source exactly.
constexpr const char* kHostsMarker = "__MRVN_YOUTUBE_HOSTS__";
// The control command reaches the page as data: its JSON text is the function's argument.
constexpr const char* kControlCall =
    "window.__mrvnControl && window.__mrvnControl(JSON.parse(text));";

// The current layout of a window, or none when its size cannot be read.
std::optional<StudyLayout> current_layout(App& app, const std::string& label) {
  // The size is divided by the scale to get the logical pixels the layout works in: 2800 x 1720 at
  // scale 2 lays out as 1400 x 860.
  auto size = app.window_inner_size(label);
  if (!size) return std::nullopt;
  double scale = app.window_scale_factor(label).value_or(1.0);
  // Written as a negation so that NaN is caught along with zero and negative scales.
  if (!(scale > 0)) scale = 1.0;
  return study_layout(size->first / scale, size->second / scale);
}

}  // namespace

// The text is a fmt pattern, so the CSS braces are doubled and the three single pairs take the
// language code, the heading and the advice. The messages go in without HTML escaping, which works
// only while they are constants free of markup. The policy needs its inline-style exception, or
// the page's own style block would be ignored.
std::string player_unreachable_page() {
  // Light text on the window's dark ground, and nothing in it that runs.
  return fmt::format(
      R"(<!doctype html><html lang="{}"><head><meta charset="utf-8">)"
      R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">)"
      R"(<style>html{{background:#1c1c1e;color:#f2f2f7;font-family:sans-serif;height:100%}})"
      R"(body{{display:flex;flex-direction:column;justify-content:center;align-items:center;)"
      R"(height:100%;margin:0;padding:0 32px;box-sizing:border-box;text-align:center}})"
      R"(h1{{font-size:22px;font-weight:600;margin:0 0 12px}}p{{font-size:15px;margin:0;)"
      R"(color:#d1d1d6;max-width:36em}}</style></head><body><h1 id="unreachable">{}</h1>)"
      R"(<p>{}</p></body></html>)",
      english_ui() ? "en" : "ja", localized(kSiteUnreachable), localized(kCheckConnection));
}

// At 1400 wide the panel takes 0.36 x 1400 = 504 and the player 896. Below 1000 the floor of 360
// wins, so 900 gives 360 and 540. At 360 or less the panel takes the full width and the player
// shrinks to zero.
StudyLayout study_layout(double width, double height) {
  const double panel = std::min(width, std::max(360.0, 0.36 * width));
  const double player = std::max(0.0, width - panel);
  return StudyLayout{ViewRect{0, 0, player, height}, ViewRect{player, 0, panel, height}};
}

void layout_youtube_study(App& app, const std::string& window_label, WindowEvent event) {
  if (event != WindowEvent::Resized && event != WindowEvent::ScaleChanged) return;
  auto layout = current_layout(app, window_label);
  if (!layout) return;
  // Walks the views the window holds at this moment, so a missing view needs no special case and
  // unknown labels are left alone.
  for (const auto& label : app.window_webviews(window_label)) {
    if (label == kYoutubeStudyPlayerLabel) {
      (void)app.set_webview_rect(label, layout->player);
    } else if (label == kYoutubeStudyPanelLabel) {
      (void)app.set_webview_rect(label, layout->panel);
    }
  }
}

// The time is recorded only for an accepted URL, so refused offers don't extend the wait: after
// one accepted at 0.0 s, an offer at 0.9 s is refused and one at 1.0 s passes.
bool BrowserHandOff::offer(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    if (last_ && now - *last_ < std::chrono::seconds(1)) return false;
    last_ = now;
  }
  // Called after the lock is released, so a slow opener doesn't hold up other offers.
  open_(url);
  return true;
}

// An address that doesn't parse is cancelled without being offered to the browser. Plain http is
// not kept in the player even for the site's own host; it goes to the browser if the user started
// it.
bool filter_player_navigation(const NavigationRequest& navigation, BrowserHandOff& hand_off) {
  auto url = parse_absolute_url(navigation.url);
  if (!url) return false;
  const std::string& scheme = url->scheme;
  // parse_absolute_url fills in nothing but the scheme for these, so there is no host to check.
  if (scheme == "blob" || scheme == "data" || scheme == "about") return true;
  if ((scheme == "https" && is_allowed_youtube_host(url->host)) || is_test_video_site(*url)) {
    return true;
  }
  // A page the site itself heads for elsewhere is only cancelled: nothing opens on its own.
  if ((scheme == "https" || scheme == "http") && navigation.user_started) {
    // The result is ignored because the navigation is cancelled whether or not the URL was handed
    // on.
    hand_off.offer(navigation.url);
  }
  return false;
}

std::string youtube_study_script() {
  json hosts = json::array({{{"host", "youtube.com"}, {"subdomains", true}}});
  if (test_youtube_origin_port()) {
    hosts.push_back({{"host", "127.0.0.1"}, {"subdomains", false}});
  }
  std::string script(youtube_study_script_text());
  const std::string list = hosts.dump();
  // The search resumes after the inserted list, so inserted text is not scanned again.
  for (auto at = script.find(kHostsMarker); at != std::string::npos;
       at = script.find(kHostsMarker, at + list.size())) {
    script.replace(at, std::string_view(kHostsMarker).size(), list);
  }
  return script;
}

Status open_youtube_study_window(App& app, Runtime& runtime,
                                 const std::optional<std::string>& url) {
  if (app.window_exists(kYoutubeStudyLabel)) {
    app.show_and_focus_window(kYoutubeStudyLabel);
    // Blank text would otherwise resolve to the home page and replace what is playing.
    if (url && !trim_unicode_whitespace(*url).empty() &&
        app.webview_exists(kYoutubeStudyPlayerLabel)) {
      return app.navigate_webview(kYoutubeStudyPlayerLabel, youtube_url_from_input(*url));
    }
    return ok_status();
  }
  const std::string start_url = youtube_url_from_input(url.value_or(""));

  WindowSpec spec;
  spec.label = kYoutubeStudyLabel;
  spec.title = localized(kWindowTitle);
  spec.width = 1400, spec.height = 860;
  spec.min_width = 900, spec.min_height = 520;
  spec.transparent = true;
  spec.shadow = true;
  // The layout follows the window once both views are in place.
  auto armed = std::make_shared<std::atomic<bool>>(false);
  // The handler can run after this function returns, so it shares ownership of the flag; app is
  // held by reference and has to outlive the window.
  spec.on_event = [&app, armed](WindowEvent event) {
    if (*armed) layout_youtube_study(app, kYoutubeStudyLabel, event);
  };
  if (auto opened = app.open_window(spec); !opened) return opened;
  app.apply_window_appearance(kYoutubeStudyLabel, "dark", false);

  // Measured instead of taken from the spec, and kept so that a change during the set-up below can
  // be noticed.
  auto size = app.window_inner_size(kYoutubeStudyLabel);
  if (!size) return std::move(size).take_error();
  double scale = app.window_scale_factor(kYoutubeStudyLabel).value_or(1.0);
  if (!(scale > 0)) scale = 1.0;
  const StudyLayout layout = study_layout(size->first / scale, size->second / scale);

  // The navigation callback keeps this object alive after the function returns. Opening is spawned
  // on the runtime, so the navigation decision doesn't wait for it; the runtime is held by
  // reference and must outlive the callback.
  auto hand_off = std::make_shared<BrowserHandOff>([&runtime](std::string target) {
    runtime.spawn([target = std::move(target)] { (void)platform::open_with_default_app(target); });
  });
  ChildViewSpec player;
  player.label = kYoutubeStudyPlayerLabel;
  player.url = start_url;
  player.remote = true;
  player.rect = layout.player;
  player.init_script = youtube_study_script();
  player.on_navigation = [hand_off](const NavigationRequest& navigation) {
    return filter_player_navigation(navigation, *hand_off);
  };
  // Without this the engine's own error page shows, drawn black on the dark window.
  player.on_load_failed = [](const std::string&) { return player_unreachable_page(); };
  if (auto added = app.add_child_view(kYoutubeStudyLabel, player); !added) return added;

  ChildViewSpec panel;
  panel.label = kYoutubeStudyPanelLabel;
  panel.url = kPanelPage;
  panel.rect = layout.panel;
  panel.transparent = true;
  if (auto added = app.add_child_view(kYoutubeStudyLabel, panel); !added) return added;

  *armed = true;
  // The window may have been fitted to the screen while the views were added.
  if (auto now = app.window_inner_size(kYoutubeStudyLabel); now && *now != *size) {
    // Events that arrived before the flag was set were ignored, so one is passed in by hand; the
    // layout reads the size afresh.
    layout_youtube_study(app, kYoutubeStudyLabel, WindowEvent::Resized);
  }
  return ok_status();
}

// The sender is judged by its webview label, not by anything in the payload.
Status youtube_study_event(App& app, const std::string& caller_webview, const json& payload) {
  if (caller_webview != kYoutubeStudyPlayerLabel) return err(kNotAllowed);
  app.emit_to(kYoutubeStudyPanelLabel, kYoutubeStudyEvent, payload.dump());
  return ok_status();
}

Status youtube_study_control(App& app, const json& command) {
  if (!app.webview_exists(kYoutubeStudyPlayerLabel)) return err(localized(kNotOpen));
  // value() throws on anything but an object, hence the test before it; a missing type gives null,
  // which doesn't equal "navigate".
  if (command.is_object() && command.value("type", json()) == "navigate") {
    auto it = command.find("url");
    // A missing or non-string url becomes empty text and so leads to the home page.
    const std::string text = it != command.end() && it->is_string() ? it->get<std::string>() : "";
    return app.navigate_webview(kYoutubeStudyPlayerLabel, youtube_url_from_input(text));
  }
  // The called text tests for the control function first, so a page without it ignores the
  // command.
  return app.call_in_webview(kYoutubeStudyPlayerLabel, kControlCall, command.dump());
}

void register_youtube_study_commands(CommandTable& table) {
  table.add("open_youtube_study_window", [](Call& call) -> Result<Answer> {
    auto opened =
        open_youtube_study_window(call.app(), call.ctx.runtime, call.args.opt_text("url"));
    if (!opened) return std::move(opened).take_error();
    return null_answer();
  });
  table.add("youtube_study_event", [](Call& call) -> Result<Answer> {
    auto sent =
        youtube_study_event(call.app(), call.request.webview_label, call.args.value("payload"));
    if (!sent) return std::move(sent).take_error();
    return null_answer();
  });
  table.add("youtube_study_control", [](Call& call) -> Result<Answer> {
    auto done = youtube_study_control(call.app(), call.args.value("command"));
    if (!done) return std::move(done).take_error();
    return null_answer();
  });
}

}  // namespace mv
