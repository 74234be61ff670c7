// The compiled-in configuration: identity, window `main`, version and the permission manifest.
#include <gtest/gtest.h>

#include <set>

#include "config/app_config.h"
#include "core/catalogue.h"
#include "core/identity.h"

namespace {

using namespace mv;

// Pins the compiled-in values, so a deliberate change to the version, identifier or window
// geometry has to be made here as well. ASSERT guards the context, the window count and the
// optional minimum size, because the lines after each one dereference them.
TEST(AppConfig, ContextCarriesIdentityAndTheMainWindow) {
  auto ctx = config::build_generated_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Miravane");
  EXPECT_EQ(ctx->identifier, "com.quobrel.tarnelo.free");
  EXPECT_NE(ctx->identifier, config::kToolsFolderName);
  EXPECT_EQ(ctx->package.version.major, 0u);
  EXPECT_EQ(ctx->package.version.minor, 3u);
  EXPECT_EQ(ctx->package.version.patch, 3u);
  EXPECT_EQ(ctx->package.crate_name, "miravane");
  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Miravane");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 860);
  ASSERT_TRUE(w.min_size);
  EXPECT_EQ(*w.min_size, std::make_pair(760.0, 480.0));
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.hidden_title);
  EXPECT_EQ(w.theme, config::WindowTheme::Dark);
  EXPECT_EQ(ctx->default_icon.size(), 4096u);
  EXPECT_FALSE(ctx->security.freeze_prototype);
  EXPECT_TRUE(ctx->security.asset_scope.empty());
}

TEST(AppConfig, SemVerReading) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
  } cases[] = {
      {"0.3.3", true, 0, 3, 3},  {"10.20.30-rc.1+b5", true, 10, 20, 30},
      {"1.2", false, 0, 0, 0},   {"01.2.3", false, 0, 0, 0},
      {"1.2.x", false, 0, 0, 0}, {"", false, 0, 0, 0},
  };
  // The expected numbers count only when ok is true. For "10.20.30-rc.1+b5" just the 10, 20 and 30
  // are compared, not the suffixes; "01.2.3" must fail for its leading zero.
  for (const auto& c : cases) {
    auto v = config::parse_semver(c.text);
    // Must be an ASSERT: after a mismatch the lines below could read a value that is not there.
    ASSERT_EQ(v.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
  }
}

TEST(AppConfig, ManifestHasOnePermissionPerCommandAndDefaultLeavesOutTheYoutubeEvent) {
  auto manifest = config::app_permission_manifest();
  EXPECT_EQ(manifest.size(), command_catalogue().size());
  std::set<std::string> ids;
  for (const auto& p : manifest) ids.insert(p.identifier);
  // A set drops duplicates, so equal sizes prove that no identifier occurs twice.
  EXPECT_EQ(ids.size(), manifest.size());
  EXPECT_TRUE(ids.count("allow-sync-titlebar-color"));
  EXPECT_TRUE(ids.count("allow-allow-video"));
  EXPECT_TRUE(ids.count("allow-list-browser-dir"));
  EXPECT_FALSE(ids.count("allow-sync-titlebar-color-command"));

  const auto& defaults = config::app_default_set();
  std::set<std::string> in_default(defaults.begin(), defaults.end());
  EXPECT_EQ(in_default.size(), defaults.size());
  // With the loop below this fixes the default set exactly. It has one entry fewer than the
  // manifest, all distinct, and each identifier but the YouTube event is found in it, which leaves
  // no room for an entry unknown to the manifest.
  EXPECT_EQ(defaults.size(), manifest.size() - 1);
  for (const auto& id : ids) {
    EXPECT_EQ(in_default.count(id) == 1, id != "allow-youtube-study-event") << id;
  }
}

}  // namespace
