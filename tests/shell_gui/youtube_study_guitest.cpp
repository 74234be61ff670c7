// The YouTube study window in the real application, with a stand-in video site on loopback:
// the two views side by side and re-laid out on resize, the relay both ways with sorted keys,
// the player's single command, the injected script's guard, and a player that neither opens
// outside pages on its own nor downloads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/app_script.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// The stand-in video page: __mrvnControl echoes each command back as a report.
constexpr const char* kStandInPage = R"(<!doctype html><html><head><title>stand-in</title>
<script>
  localStorage.setItem("stand-in", "kept");
  window.__mrvnControl = (command) => window.webkit.messageHandlers.miravaneInvoke.postMessage(
      {command: "youtube_study_event", args: {payload: {echo: command}}});
</script></head><body><p>video</p></body></html>)";

// A page that heads elsewhere on its own, with no user gesture.
constexpr const char* kAwayPage = R"(<!doctype html><html><body><script>
  setTimeout(() => { location.href = "https://elsewhere.invalid/page"; }, 10);
</script></body></html>)";

constexpr const char* kScript = R"(
  const s = window.__MIRAVANE__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => {
    for (let i = 0; i < 300; i++) {
      try { if (await test()) return true; } catch (e) {}
      await sleep(30);
    }
    return false;
  };
  const inView = (label, body) => s.invoke("test.run_in_view", {label, script: body});
  const player = (body) => inView("youtube-study-player", body);
  const panel = (body) => inView("youtube-study-panel", body);
  const rect = async (label) => Object.assign({}, await s.invoke("webview.position", {label}),
                                             await s.invoke("webview.size", {label}));
  const out = {};
  await s.invoke("open_youtube_study_window", {url: null});
  out.windows = await s.invoke("window.list");
  out.title = await s.invoke("window.title", {label: "youtube-study"});
  await until(async () => (await rect("youtube-study-panel")).x === 896);
  out.player = await rect("youtube-study-player");
  out.panel = await rect("youtube-study-panel");
  out.injected = await player("return [window.__mrvnInjected === true, location.pathname];");

  // The panel collects the relayed reports.
  await panel(`window.__got = [];
    await window.__MIRAVANE__.listen("youtube-study://event", (e) => window.__got.push(JSON.stringify(e.payload)));
    return null;`);
  const got = () => panel("return window.__got;");
  await player(`return window.webkit.messageHandlers.miravaneInvoke.postMessage(
      {command: "youtube_study_event", args: {payload: {b: 1, a: {d: 2, c: 3}}}});`);
  await until(async () => (await got()).length >= 1);
  out.refused = await player(`try {
      await window.webkit.messageHandlers.miravaneInvoke.postMessage(
          {command: "check_transcript_ready", args: {}});
      return "answered";
    } catch (e) { return String(e.message || e); }`);
  out.panelEvent = await panel(`try {
      await window.__MIRAVANE__.invoke("youtube_study_event", {payload: 1});
      return "answered";
    } catch (e) { return String(e); }`);
  await panel(`return window.__MIRAVANE__.invoke("youtube_study_control",
      {command: {z: 1, type: "seek", a: [2, {y: 1, x: 2}]}});`);
  await until(async () => (await got()).length >= 2);
  out.reports = await got();

  // The layout follows the window.
  await s.invoke("window.set_size", {label: "youtube-study", width: 1000, height: 700});
  await until(async () => (await rect("youtube-study-panel")).x === 640);
  out.resizedPanel = await rect("youtube-study-panel");
  out.resizedPlayer = await rect("youtube-study-player");
  // The views' sizes never hold the window above its own minimum.
  await s.invoke("window.set_size", {label: "youtube-study", width: 600, height: 300});
  await until(async () => (await rect("youtube-study-panel")).x === 540);
  out.shrunk = await s.invoke("window.inner_size", {label: "youtube-study"});
  out.shrunkPanel = await rect("youtube-study-panel");

  // "navigate" loads the site's page; a page heading elsewhere on its own is only cancelled.
  await panel(`return window.__MIRAVANE__.invoke("youtube_study_control",
      {command: {type: "navigate", url: "__ORIGIN__/away"}});`);
  out.navigated = await until(async () => (await player("return location.pathname;")) === "/away");
  await sleep(1500);
  out.afterAway = await player("return location.href;");

  // No downloads: a download link and an attachment response.
  await player(`const a = document.createElement("a");
    a.download = "from-link.txt"; a.href = "data:text/plain,hello";
    document.body.append(a); a.click(); return null;`);
  await player(`location.href = "__ORIGIN__/attachment"; return null;`);
  await sleep(1500);
  out.afterAttachment = await player("return location.pathname;");
  out.ok = true;
  return out;
)";

class YoutubeStudyWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/openbox"}) {
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/deps installs it)";
    }
    for (const char* d : {"data", "cache", "runtime", "config", "home", "Downloads"}) {
      fs::create_directories(dir / d);
    }
    chmod((dir / "runtime").c_str(), 0700);
    dir.write("config/user-dirs.dirs",
              "XDG_DOWNLOAD_DIR=\"" + (dir / "Downloads").string() + "\"\n");
  }

  test::TempDir dir;
};

TEST_F(YoutubeStudyWindowTest, ViewsLayoutRelayAndAGuardedPlayer) {
  test::HttpFixture site;
  site.serve("/", test::FixtureResponse::ok(kStandInPage, "text/html"));
  site.serve("/away", test::FixtureResponse::ok(kAwayPage, "text/html"));
  auto attachment = test::FixtureResponse::ok("secret", "text/plain");
  attachment.headers.emplace_back("Content-Disposition", "attachment; filename=\"report.txt\"");
  site.serve("/attachment", attachment);
  const std::string origin = site.url("");
  const auto opener = dir.write(
      "opener.sh",
      "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir / "opened.txt").string() + "\"\n", true);

  std::string script = kScript;
  for (std::size_t at; (at = script.find("__ORIGIN__")) != std::string::npos;) {
    script.replace(at, 10, origin);
  }
  auto file = dir.write("script.js", script);
  auto app = test::run_app_script(dir,
                                  {"env",
                                   "MIRAVANE_TEST_YOUTUBE_ORIGIN=" + origin,
                                   "MIRAVANE_TEST_OPENER=" + opener.string(),
                                   "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                   "HOME=" + (dir / "home").string(),
                                   "timeout",
                                   "-k",
                                   "10",
                                   "240",
                                   "xvfb-run",
                                   "-a",
                                   "-s",
                                   "-screen 0 1920x1080x24 -nolisten tcp",
                                   "sh",
                                   "-c",
                                   "openbox --sm-disable >/dev/null 2>&1 & exec \"$@\"",
                                   "sh",
                                   MIRAVANE_APP_PATH,
                                   "--test-script=" + file.string(),
                                   "--test-view=main"},
                                  "en");
  const json& r = app.result;
  ASSERT_EQ(app.code, 0) << app.out << app.errors;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;

  EXPECT_EQ(r["windows"], json({"main", "youtube-study"}));
  EXPECT_EQ(r["title"], "Study with YouTube");
  EXPECT_EQ(r["player"], json({{"x", 0}, {"y", 0}, {"width", 896}, {"height", 860}}));
  EXPECT_EQ(r["panel"], json({{"x", 896}, {"y", 0}, {"width", 504}, {"height", 860}}));
  EXPECT_EQ(r["injected"], json({true, "/"}));
  EXPECT_EQ(r["refused"], "Command check_transcript_ready not allowed by ACL");
  EXPECT_EQ(r["panelEvent"], "Command youtube_study_event not allowed by ACL");
  EXPECT_EQ(r["reports"], json({R"({"a":{"c":3,"d":2},"b":1})",
                                R"({"echo":{"a":[2,{"x":2,"y":1}],"type":"seek","z":1}})"}));
  EXPECT_EQ(r["resizedPanel"], json({{"x", 640}, {"y", 0}, {"width", 360}, {"height", 700}}));
  EXPECT_EQ(r["resizedPlayer"], json({{"x", 0}, {"y", 0}, {"width", 640}, {"height", 700}}));
  EXPECT_EQ(r["shrunk"], json({{"width", 900}, {"height", 520}}));
  EXPECT_EQ(r["shrunkPanel"], json({{"x", 540}, {"y", 0}, {"width", 360}, {"height", 520}}));
  EXPECT_EQ(r["navigated"], true);
  EXPECT_EQ(r["afterAway"], origin + "/away");
  EXPECT_EQ(r["afterAttachment"], "/away");
  EXPECT_EQ(test::read_file(dir / "opened.txt"), "");
  EXPECT_EQ(site.request_count("/attachment"), 1u);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("from-link") || name.starts_with("report")) << entry.path();
  }
  EXPECT_TRUE(fs::is_empty(dir / "Downloads"));
  // The player's store lives apart from the pages' one.
  EXPECT_TRUE(fs::is_directory(dir / "data" / "com.quobrel.tarnelo.free" / "webview-remote"));
}

}  // namespace
