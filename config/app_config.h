// The application's compiled-in configuration and the context the shell is built from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/capabilities.h"
#include "core/result.h"

namespace mv::config {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};
// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
Result<SemVer> parse_semver(const std::string& text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class WindowTheme { FollowSystem, Light, Dark };

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size, max_size;
  std::optional<std::pair<double, double>> position;
  bool center = false;
  bool transparent = false;
  bool hidden_title = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::pair<double, double>> traffic_light_position;
  WindowTheme theme = WindowTheme::FollowSystem;
  std::string additional_browser_args;
  bool create = true, visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, drag_drop = true;
  bool fullscreen = false, maximized = false, always_on_top = false;
};

struct BuildSettings {
  std::string frontend_dist = "../dist";
  // Present in the configuration; never used by a release build (see the policy).
  std::string dev_url = "http://localhost:1420/";
};

struct PackagingSettings {
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  std::pair<int, int> dmg_window_size;
  std::pair<int, int> dmg_app_position, dmg_applications_link_position;
};

struct SecuritySettings {
  std::string csp;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope;  // nothing allowed until the back end adds it
};

inline constexpr int kIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // 8-bit RGBA

struct AppContext {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  BuildSettings build;
  PackagingSettings packaging;
  SecuritySettings security;
  WindowIcon default_icon;
  AllowTable acl;
};

// The whole configuration, with the compiled permission tables. Fails only on an internal fault
// (a version or pattern that does not compile).
Result<AppContext> build_generated_context();

// The compiled-in default window icon.
WindowIcon default_window_icon();

}  // namespace mv::config
