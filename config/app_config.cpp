/*
 * Assembles the application's compiled-in settings into one AppContext: package data, the main
 * window, packaging, security and the icon. build_generated_context is the entry point and calls
 * the other functions here. Two of its steps can fail, reading the version and building the
 * permission table, and either error is returned in place of a partly filled context.
 */
#include "config/app_config.h"

#include <charconv>
#include <cmath>

#include "config/security_policy.h"
#include "core/identity.h"

namespace mv::config {

namespace {

// Accepts plain decimal digits only. "0" passes, while "", "01", "+1", "1a" and a value too big
// for 64 bits are errors; comparing end with the end of the text is what catches trailing
// characters.
Result<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return err("bad version number");
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return err("bad version number");
  return value;
}

// Fields not set here keep WindowConfig's defaults, so the window is also resizable, decorated and
// visible.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = kProductName;
  w.width = 1280;
  w.height = 860;
  w.min_size = {{760, 480}};
  w.center = true;
  w.transparent = true;
  w.hidden_title = true;
  w.title_bar_style = TitleBarStyle::Overlay;
  w.traffic_light_position = {{16, 29}};
  w.theme = WindowTheme::Dark;
  w.additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--disable-direct-composition-video-overlays --disable-gpu-compositing";
  return w;
}

}  // namespace

Result<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off first because it may contain a dash: in "1.2.3+a-b" the build is
  // "a-b" and there is no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return err("version is not MAJOR.MINOR.PATCH: " + text);
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return err("version is not MAJOR.MINOR.PATCH: " + text);
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

WindowIcon default_window_icon() {
  // A rounded dark tile with a light play triangle, drawn once.
  WindowIcon icon{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      auto* px = &icon[(y * kIconSize + x) * 4];
      double cx = std::abs(x + 0.5 - 16), cy = std::abs(y + 0.5 - 16);
      double corner = std::hypot(std::max(cx - 10, 0.0), std::max(cy - 10, 0.0));
      // Skipped pixels stay zero, thus fully transparent. Pixel (0, 0) has cx = cy = 15.5 and a
      // corner distance of about 7.8, so it is cut; (0, 16) has exactly 5.5 and is painted.
      if (corner > 5.5) continue;
      bool play = x >= 11 && x <= 23 && std::abs(y + 0.5 - 16) <= (x - 10) * 0.55 &&
                  std::abs(y + 0.5 - 16) <= (24 - x) * 1.2;
      px[0] = play ? 0xf2 : 0x1f;
      px[1] = play ? 0xf2 : 0x6f;
      px[2] = play ? 0xf2 : 0xd6;
      px[3] = 0xff;
    }
  }
  return icon;
}

Result<AppContext> build_generated_context() {
  AppContext c;
  c.product_name = kProductName;
  c.identifier = kIdentifier;
  auto version = parse_semver(kVersion);
  if (!version) return std::move(version).take_error();
  c.package = PackageInfo{kProductName, *version, "Quobrel", "Miravane", "miravane"};
  c.windows.push_back(main_window());
  c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"};
  c.packaging.macos_minimum_system_version = "10.13";
  c.packaging.dmg_window_size = {660, 400};
  c.packaging.dmg_app_position = {180, 170};
  c.packaging.dmg_applications_link_position = {480, 170};
  c.security.csp = std::string(kContentSecurityPolicy);
  c.default_icon = default_window_icon();
  auto acl = build_allow_table();
  // An unknown permission name or a bad URL pattern surfaces here, when the context is built, not
  // at the first command call.
  if (!acl) return std::move(acl).take_error();
  c.acl = std::move(*acl);
  return c;
}

}  // namespace mv::config
