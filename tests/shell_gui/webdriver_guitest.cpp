// One smoke test through WebKitWebDriver: a WebDriver session drives the real app's window
// `main` (real element lookup, click and script), as an outside test tool would.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/webdriver_http.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
using test::http;
using test::Reply;
namespace fs = std::filesystem;

TEST(WebDriverSmoke, DrivesTheMainWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  if (!fs::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "webkit2gtk-driver missing";
  test::TempDir dir;
  test::DrivenApp app = test::start_driven_app(dir.path(), {{"LANGUAGE", "en"}});
  ASSERT_FALSE(app.session.empty()) << app.failure;
  const std::string& s = app.session;

  EXPECT_EQ(http("GET", s + "/url").body["value"], "app://localhost/index.html");
  EXPECT_EQ(http("GET", s + "/title").body["value"], "Miravane");

  // A real click on the settings button opens the settings dialog.
  json find = {{"using", "css selector"}, {"value", "#settings-button"}};
  Reply found = http("POST", s + "/element", &find);
  ASSERT_EQ(found.status, 200) << found.body.dump();
  const std::string element = found.body["value"].begin().value();
  json none = json::object();
  EXPECT_EQ(http("POST", s + "/element/" + element + "/click", &none).status, 200);
  json title = {{"using", "css selector"}, {"value", "#settings-title"}};
  Reply heading = http("POST", s + "/element", &title);
  ASSERT_EQ(heading.status, 200) << heading.body.dump();
  const std::string text =
      http("GET",
           s + "/element/" + heading.body["value"].begin().value().get<std::string>() + "/text")
          .body["value"];
  EXPECT_TRUE(text == "設定" || text == "Settings") << text;

  // The page's shell object works from a driven session as from the page itself.
  json script = {
      {"script",
       "const done = arguments[0];"
       "window.__MIRAVANE__.invoke('test.echo_json', {clicked: true}).then(done, done);"},
      {"args", json::array()}};
  Reply answer = http("POST", s + "/execute/async", &script);
  EXPECT_EQ(answer.body["value"], json({{"clicked", true}})) << answer.body.dump();

  Reply closed = http("DELETE", s);
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
  // The driver serves until it is told to stop.
  EXPECT_TRUE(app.driver->kill(SIGTERM).ok());
  EXPECT_TRUE(app.driver->wait().ok());
}

}  // namespace
