// The YouTube study window: the video site's page (the player view) beside the study panel,
// its layout, the player's navigation filter, and the relay between the two views.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/result.h"

namespace mv {

class CommandTable;
class Runtime;

inline constexpr const char* kYoutubeStudyLabel = "youtube-study";
inline constexpr const char* kYoutubeStudyPlayerLabel = "youtube-study-player";
inline constexpr const char* kYoutubeStudyPanelLabel = "youtube-study-panel";
inline constexpr const char* kYoutubeStudyEvent = "youtube-study://event";

// The two views' rectangles for a window of W x H logical pixels: the panel
// min(W, max(360, 0.36 W)) wide on the right, the player the rest.
struct StudyLayout {
  ViewRect player, panel;
};
StudyLayout study_layout(double width, double height);

// Resize and scale changes re-place the two views from the window's current size.
void layout_youtube_study(App& app, const std::string& window_label, WindowEvent event);

// Hands URLs to the default browser off the event loop, at most one a second; the ones that
// come sooner are dropped unopened.
class BrowserHandOff {
 public:
  using Clock = std::chrono::steady_clock;
  explicit BrowserHandOff(std::function<void(std::string)> open,
                          std::function<Clock::time_point()> now = Clock::now)
      : open_(std::move(open)), now_(std::move(now)) {}
  // True when the URL was handed on.
  bool offer(const std::string& url);

 private:
  std::function<void(std::string)> open_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
};

// The player's navigation handler: true lets the navigation go on. Pages of the site, blank
// pages, blob and data URLs stay; other web pages started by the user go to the browser; the
// rest is cancelled.
bool filter_player_navigation(const NavigationRequest& navigation, BrowserHandOff& hand_off);

// What the player shows when the site's page can't be loaded, in the interface language.
std::string player_unreachable_page();

// The injected player script, with the host list of its load guard filled in.
std::string youtube_study_script();

// Opens the window, or brings it forward and, given a URL, navigates its player.
Status open_youtube_study_window(App& app, Runtime& runtime, const std::optional<std::string>& url);

// Relays a player report to the panel; only the player view may send one.
Status youtube_study_event(App& app, const std::string& caller_webview,
                           const nlohmann::json& payload);
// Steers the player: "navigate" in the back end, anything else to the page's control function.
Status youtube_study_control(App& app, const nlohmann::json& command);

void register_youtube_study_commands(CommandTable& table);

}  // namespace mv
