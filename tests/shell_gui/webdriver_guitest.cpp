// One smoke test through WebKitWebDriver: a WebDriver session drives the real app's window
// `main` (real element lookup, click and script), as an outside test tool would.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"
#include "shell_gui/webdriver_http.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
using test::free_port;
using test::http;
using test::Reply;
namespace fs = std::filesystem;

TEST(WebDriverSmoke, DrivesTheMainWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  if (!fs::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "webkit2gtk-driver missing";
  test::TempDir dir;
  for (const char* d : {"data", "cache", "runtime"}) fs::create_directories(dir / d);
  chmod((dir / "runtime").c_str(), 0700);
  const int port = free_port();
  auto driver = platform::ChildProcess::spawn(
      {.argv = {"timeout", "-k", "10", "300", "/usr/bin/WebKitWebDriver", "--host=127.0.0.1",
                "--port=" + std::to_string(port)},
       .err_file = (dir / "driver.log").string(),
       .env = {{"XDG_DATA_HOME", (dir / "data").string()},
               {"XDG_CACHE_HOME", (dir / "cache").string()},
               {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
               {"LANGUAGE", "en"}}});
  ASSERT_TRUE(driver) << driver.error();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = http("GET", base + "/status").status == 200;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << "the driver did not start";

  json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions",
                    {{"binary", MIRAVANE_APP_PATH}, {"args", json::array({"--automation"})}}}}}}}};
  Reply session = http("POST", base + "/session", &caps);
  ASSERT_EQ(session.status, 200) << session.body.dump();
  const std::string id = session.body["value"]["sessionId"];
  const std::string s = base + "/session/" + id;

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
  driver->kill(SIGTERM);
  driver->wait();
}

}  // namespace
