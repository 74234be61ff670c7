// The study window's URL rules (checked against node's URL parser as well), its host list,
// the player's navigation filter, the layout, the window command on a recording application
// and the relay through the real dispatcher.
#include "youtube_study/study_window.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/fake_window_app.h"
#include "support/test_support.h"
#include "youtube_study/youtube_urls.h"

namespace {

using namespace mv;
using nlohmann::json;

struct UrlCase {
  const char* input;
  const char* expected;
};

const std::vector<UrlCase>& url_cases() {
  static const std::vector<UrlCase> cases = {
      {"", "https://www.youtube.com/"},
      {" \t\u3000 ", "https://www.youtube.com/"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=30s",
       "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=30s"},
      {"http://www.youtube.com/watch?v=dQw4w9WgXcQ",
       "https://www.youtube.com/results?search_query=http%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%"
       "3DdQw4w9WgXcQ"},
      {"www.youtube.com/watch?v=dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"m.youtube.com/watch?v=abc", "https://m.youtube.com/watch?v=abc"},
      {"youtube.com", "https://www.youtube.com/results?search_query=youtube.com"},
      {"https://youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ"},
      {"https://www.youtu.be/x",
       "https://www.youtube.com/results?search_query=https%3A%2F%2Fwww."
       "youtu.be%2Fx"},
      {"https://accounts.google.com/signin", "https://accounts.google.com/signin"},
      {"https://evil.example/watch",
       "https://www.youtube.com/results?search_query=https%3A%2F%2F"
       "evil.example%2Fwatch"},
      // Video ids: exactly 11 of A-Z a-z 0-9 - _.
      {"dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"a-b_c-d_e-f", "https://www.youtube.com/watch?v=a-b_c-d_e-f"},
      {"dQw4w9WgXc", "https://www.youtube.com/results?search_query=dQw4w9WgXc"},
      {"dQw4w9WgXcQQ", "https://www.youtube.com/results?search_query=dQw4w9WgXcQQ"},
      {"dQw4w9WgX.Q", "https://www.youtube.com/results?search_query=dQw4w9WgX.Q"},
      {"dQw4w9 WgXQ", "https://www.youtube.com/results?search_query=dQw4w9+WgXQ"},
      {"dQw4w9WgXcé", "https://www.youtube.com/results?search_query=dQw4w9WgXc%C3%A9"},
      // Searches.
      {"hello world", "https://www.youtube.com/results?search_query=hello+world"},
      {"rock & roll", "https://www.youtube.com/results?search_query=rock+%26+roll"},
      {"日本語", "https://www.youtube.com/results?search_query=%E6%97%A5%E6%9C%AC%E8%AA%9E"},
      {"a*b-c.d_e~+", "https://www.youtube.com/results?search_query=a*b-c.d_e%7E%2B"},
      // Backslashes, tabs and newlines, leading controls.
      {"https:\\\\www.youtube.com\\watch?v=x", "https://www.youtube.com/watch?v=x"},
      {"https:www.youtube.com/x", "https://www.youtube.com/x"},
      {"https://www.you\ttube.com/wa\ntch\r", "https://www.youtube.com/watch"},
      {"\x01 https://www.youtube.com/", "https://www.youtube.com/"},
      // User info.
      {"https://a@www.youtube.com/", "https://a@www.youtube.com/"},
      {"a@www.youtube.com/x", "https://a@www.youtube.com/x"},
      {"a@www.youtube.com", "https://www.youtube.com/results?search_query=a%40www.youtube.com"},
      {"evil.example\\@www.youtube.com/",
       "https://www.youtube.com/results?search_query=evil.example%5C%40www.youtube.com%2F"},
      {"https://evil.example\\@www.youtube.com/",
       "https://www.youtube.com/results?search_query=https%3A%2F%2Fevil.example%5C%40www."
       "youtube.com%2F"},
      {"https://www.youtube.com@evil.example/",
       "https://www.youtube.com/results?search_query="
       "https%3A%2F%2Fwww.youtube.com%40evil.example%2F"},
      // Ports.
      {"https://www.youtube.com:443/x", "https://www.youtube.com/x"},
      {"https://www.youtube.com:0443/x", "https://www.youtube.com/x"},
      {"https://www.youtube.com:8443/x", "https://www.youtube.com:8443/x"},
      {"https://www.youtube.com:99999/",
       "https://www.youtube.com/results?search_query=https%3A%2F%2Fwww.youtube.com%3A99999%2F"},
      {"https://www.youtube.com:x/",
       "https://www.youtube.com/results?search_query=https%3A%2F%2Fwww.youtube.com%3Ax%2F"},
      // Case.
      {"HTTPS://WWW.YOUTUBE.COM/Watch?V=X", "https://www.youtube.com/Watch?V=X"},
      {"WWW.YouTube.COM/a", "https://www.youtube.com/a"},
      // Addresses.
      {"https://[::1]/watch",
       "https://www.youtube.com/results?search_query=https%3A%2F%2F%5B%3A%"
       "3A1%5D%2Fwatch"},
      {"[::1]/watch", "https://www.youtube.com/results?search_query=%5B%3A%3A1%5D%2Fwatch"},
      {"https://0x7f.1/", "https://www.youtube.com/results?search_query=https%3A%2F%2F0x7f.1%2F"},
      // Dot segments and encoding.
      {"https://www.youtube.com/a/%2e%2E/watch", "https://www.youtube.com/watch"},
      {"https://www.youtube.com/a/./b/%2e/../c/..", "https://www.youtube.com/a/"},
      {"https://www.youtube.com/path with space{}`^|",
       "https://www.youtube.com/path%20with%20space%7B%7D%60^|"},
      {"https://www.youtube.com/q?a='b' c#t=1 2`",
       "https://www.youtube.com/q?a=%27b%27%20c#t=1%202%60"},
      {"https://%77ww.youtube.com/", "https://www.youtube.com/"},
      {"https://a^|b:c^@www.youtube.com/", "https://a%5E%7Cb:c%5E@www.youtube.com/"},
      // International hosts.
      {"https://ｗｗｗ．ｙｏｕｔｕｂｅ．ｃｏｍ/watch?v=1", "https://www.youtube.com/watch?v=1"},
      {"https://www.youtube.com/watch?v=é", "https://www.youtube.com/watch?v=%C3%A9"},
      {"https://www.yоutube.com/",  // a Cyrillic "о"
       "https://www.youtube.com/results?search_query=https%3A%2F%2Fwww.y%D0%BEutube.com%2F"},
      {"https://www.youtube.com.evil.example/",
       "https://www.youtube.com/results?search_query=https%3A%2F%2Fwww.youtube.com.evil.example%"
       "2F"},
      {"https://xn--a.youtube.com/",
       "https://www.youtube.com/results?search_query=https%3A%2F%2Fxn--a.youtube.com%2F"},
  };
  return cases;
}

TEST(YoutubeUrlFromInput, AnswersTheUrlOfEachInput) {
  for (const auto& c : url_cases()) {
    EXPECT_EQ(youtube_url_from_input(c.input), c.expected) << json(c.input).dump();
  }
}

// The same rules written with node's URL parser must give the same answers.
TEST(YoutubeUrlFromInput, AgreesWithNodesUrlParser) {
  test::TempDir dir;
  json inputs = json::array();
  for (const auto& c : url_cases()) inputs.push_back(c.input);
  const auto script = dir.write("rules.mjs", R"(
    import fs from "node:fs";
    const allowed = (h) => {
      h = h.toLowerCase();
      return h === "youtube.com" || h === "youtu.be" || h.endsWith(".youtube.com") ||
             h.endsWith(".google.com") || h.endsWith(".googleusercontent.com");
    };
    const parse = (t) => { try { return new URL(t); } catch { return null; } };
    const rule = (input) => {
      const t = input.replace(/^[\s]+|[\s]+$/gu, "");
      if (t === "") return "https://www.youtube.com/";
      let u = parse(t);
      if (u && u.protocol === "https:" && u.hostname && allowed(u.hostname)) return u.href;
      u = parse("https://" + t);
      if (u && allowed(u.hostname) && t.includes("/")) return u.href;
      if (/^[A-Za-z0-9_-]{11}$/.test(t)) return "https://www.youtube.com/watch?v=" + t;
      return "https://www.youtube.com/results?" + new URLSearchParams({search_query: t});
    };
    const inputs = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
    process.stdout.write(JSON.stringify(inputs.map(rule)));
  )");
  const auto input_file = dir.write("inputs.json", inputs.dump());
  auto child = platform::ChildProcess::spawn(platform::SpawnOptions{
      .argv = {"node", script.string(), input_file.string()}, .out = platform::Stdio::Pipe});
  ASSERT_TRUE(child.ok()) << child.error();
  auto text = platform::read_all(child->stdout_pipe().get());
  ASSERT_TRUE(text.ok());
  (void)child->wait();
  json answers = json::parse(*text, nullptr, false);
  ASSERT_TRUE(answers.is_array() && answers.size() == inputs.size()) << *text;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(youtube_url_from_input(inputs[i].get<std::string>()), answers[i].get<std::string>())
        << inputs[i].dump();
  }
}

TEST(YoutubeHosts, AllowListByRole) {
  const std::pair<const char*, bool> cases[] = {
      {"youtube.com", true},
      {"YouTube.COM", true},
      {"www.youtube.com", true},
      {"m.youtube.com", true},
      {"a.b.youtube.com", true},
      {".youtube.com", true},
      {"notyoutube.com", false},
      {"youtube.com.evil.example", false},
      {"youtu.be", true},
      {"www.youtu.be", false},
      {"accounts.google.com", true},
      {"google.com", false},
      {"x.googleusercontent.com", true},
      {"googleusercontent.com", false},
      {"", false},
  };
  for (auto [host, allowed] : cases) EXPECT_EQ(is_allowed_youtube_host(host), allowed) << host;
}

TEST(YoutubeUrls, TestOriginStandsInForTheSiteOnlyWhenWellFormed) {
  const std::pair<const char*, std::optional<int>> origins[] = {
      {"http://127.0.0.1:8123", 8123}, {"http://127.0.0.1:65535", 65535},
      {"http://127.0.0.1:0", {}},      {"http://127.0.0.1:65536", {}},
      {"http://127.0.0.1:08123", {}},  {"http://127.0.0.1:8123/", {}},
      {"https://127.0.0.1:8123", {}},  {"http://localhost:8123", {}},
  };
  for (auto [origin, port] : origins) {
    setenv("MIRAVANE_TEST_YOUTUBE_ORIGIN", origin, 1);
    EXPECT_EQ(test_youtube_origin_port(), port) << origin;
  }
  setenv("MIRAVANE_TEST_YOUTUBE_ORIGIN", "http://127.0.0.1:8123", 1);
  EXPECT_EQ(youtube_url_from_input(""), "http://127.0.0.1:8123/");
  EXPECT_EQ(youtube_url_from_input("dQw4w9WgXcQ"), "http://127.0.0.1:8123/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(youtube_url_from_input("a b"), "http://127.0.0.1:8123/results?search_query=a+b");
  EXPECT_EQ(youtube_url_from_input("http://127.0.0.1:8123/x/../p?q"), "http://127.0.0.1:8123/p?q");
  EXPECT_EQ(youtube_url_from_input("http://127.0.0.1:8124/p"),
            "http://127.0.0.1:8123/results?search_query=http%3A%2F%2F127.0.0.1%3A8124%2Fp");
  EXPECT_EQ(youtube_url_from_input("https://www.youtube.com/x"), "https://www.youtube.com/x");
  const std::string script = youtube_study_script();
  EXPECT_NE(script.find(R"({"host":"127.0.0.1","subdomains":false})"), std::string::npos);
  unsetenv("MIRAVANE_TEST_YOUTUBE_ORIGIN");
  EXPECT_EQ(youtube_url_from_input(""), "https://www.youtube.com/");
  EXPECT_EQ(youtube_study_script().find("127.0.0.1"), std::string::npos);
}

TEST(YoutubeStudyScript, CarriesTheHostListOnceFilledIn) {
  const std::string script = youtube_study_script();
  EXPECT_EQ(script.find("__MRVN_YOUTUBE_HOSTS__"), std::string::npos);
  EXPECT_NE(script.find(R"([{"host":"youtube.com","subdomains":true}])"), std::string::npos);
  for (const char* never : {"youtu.be", "google.com", "googleusercontent"}) {
    EXPECT_EQ(script.find(never), std::string::npos) << never;
  }
  EXPECT_NE(script.find("__mrvnInjected"), std::string::npos);
  EXPECT_NE(script.find("miravaneInvoke"), std::string::npos);
}

// Navigation, with a recording opener and a clock the test moves.
TEST(PlayerNavigation, AllowsTheSiteAndHandsUserStartedPagesToTheBrowser) {
  std::vector<std::string> opened;
  auto now = BrowserHandOff::Clock::time_point{} + std::chrono::hours(1);
  BrowserHandOff hand_off([&](std::string url) { opened.push_back(std::move(url)); },
                          [&] { return now; });
  struct Case {
    const char* url;
    bool user;
    bool allowed;
    bool opens;
  } cases[] = {
      {"blob:https://www.youtube.com/1234", false, true, false},
      {"data:text/html,hi", false, true, false},
      {"about:blank", false, true, false},
      {"https://www.youtube.com/watch?v=1", false, true, false},
      {"https://accounts.google.com/signin", true, true, false},
      {"https://evil.example/", true, false, true},
      {"http://www.youtube.com/watch", true, false, true},
      {"https://other.example/", false, false, false},  // not started by the user
      {"mailto:someone@example.com", true, false, false},
      {"javascript:alert(1)", true, false, false},
      {"file:///etc/passwd", true, false, false},
      {"not a url", true, false, false},
  };
  for (const auto& c : cases) {
    now += std::chrono::seconds(2);
    const std::size_t before = opened.size();
    EXPECT_EQ(filter_player_navigation({c.url, c.user}, hand_off), c.allowed) << c.url;
    EXPECT_EQ(opened.size() - before, c.opens ? 1u : 0u) << c.url;
    if (c.opens && opened.size() > before) EXPECT_EQ(opened.back(), c.url);
  }
  // Two hand-offs within a second: the second is cancelled unopened; a second later it opens.
  now += std::chrono::seconds(2);
  opened.clear();
  EXPECT_FALSE(filter_player_navigation({"https://a.example/", true}, hand_off));
  now += std::chrono::milliseconds(500);
  EXPECT_FALSE(filter_player_navigation({"https://b.example/", true}, hand_off));
  now += std::chrono::milliseconds(600);
  EXPECT_FALSE(filter_player_navigation({"https://c.example/", true}, hand_off));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://a.example/", "https://c.example/"}));
}

TEST(StudyLayout, PanelWidthFollowsTheWindow) {
  struct Case {
    double width, panel, player;
  } cases[] = {{900, 360, 540}, {1000, 360, 640}, {1400, 504, 896}, {300, 300, 0}};
  for (auto c : cases) {
    StudyLayout l = study_layout(c.width, 700);
    EXPECT_DOUBLE_EQ(l.panel.width, c.panel) << c.width;
    EXPECT_DOUBLE_EQ(l.player.width, c.player) << c.width;
    EXPECT_DOUBLE_EQ(l.panel.x, c.player) << c.width;
    EXPECT_DOUBLE_EQ(l.player.x, 0);
    EXPECT_DOUBLE_EQ(l.panel.height, 700);
    EXPECT_DOUBLE_EQ(l.player.height, 700);
  }
}

using test::WindowHarness;

TEST(StudyWindow, CreatesTheWindowWithBothViewsAndFollowsResizes) {
  WindowHarness h;
  ASSERT_TRUE(h.invoke("open_youtube_study_window", json::object()).ok());
  auto opened = h.app.opened();
  ASSERT_EQ(opened.size(), 1u);
  const WindowSpec& spec = opened[0];
  EXPECT_EQ(spec.label, "youtube-study");
  EXPECT_TRUE(spec.page.empty());
  EXPECT_EQ(spec.title, english_ui() ? "Study with YouTube" : "YouTubeで学習");
  EXPECT_EQ(std::make_pair(spec.width, spec.height), std::make_pair(1400.0, 860.0));
  EXPECT_EQ(std::make_pair(spec.min_width, spec.min_height), std::make_pair(900.0, 520.0));
  EXPECT_TRUE(spec.transparent);
  EXPECT_FALSE(spec.position.has_value());
  EXPECT_EQ(h.app.log(),
            (std::vector<std::string>{
                "open youtube-study", "appearance youtube-study dark opaque",
                "view youtube-study youtube-study-player https://www.youtube.com/ 0 0 896 860",
                "view youtube-study youtube-study-panel youtube-study.html 896 0 504 860"}));
  auto player = h.app.child("youtube-study-player");
  ASSERT_TRUE(player.has_value());
  EXPECT_TRUE(player->remote);
  EXPECT_FALSE(player->transparent);
  EXPECT_EQ(player->init_script, youtube_study_script());
  ASSERT_TRUE(bool(player->on_navigation));
  EXPECT_TRUE(player->on_navigation({"https://www.youtube.com/watch?v=1", false}));
  EXPECT_FALSE(player->on_navigation({"mailto:a@b.example", true}));
  EXPECT_TRUE(h.app.child("youtube-study-panel")->transparent);

  // The window's size and scale as they are now; the event's own sizes are never used.
  const struct {
    double w, h, scale;
    WindowEvent event;
    const char* player;
    const char* panel;
  } steps[] = {
      {1000, 700, 1, WindowEvent::Resized, "0 0 640 700", "640 0 360 700"},
      {900, 520, 1, WindowEvent::Resized, "0 0 540 520", "540 0 360 520"},
      {2800, 1720, 2, WindowEvent::ScaleChanged, "0 0 896 860", "896 0 504 860"},
      {600, 400, 2, WindowEvent::Resized, "0 0 0 200", "0 0 300 200"},
  };
  for (const auto& s : steps) {
    h.app.clear_log();
    h.app.resize_window("youtube-study", {s.w, s.h}, s.scale, s.event);
    EXPECT_EQ(h.app.log(),
              (std::vector<std::string>{std::string("rect youtube-study-player ") + s.player,
                                        std::string("rect youtube-study-panel ") + s.panel}))
        << s.w;
  }
}

// Fitted to a small screen while its views are added (before the layout follows the window),
// the window ends with its views laid out for the fitted size.
TEST(StudyWindow, AWindowFittedWhileItsViewsAreAddedIsLaidOutForItsSize) {
  WindowHarness h;
  h.app.fit_while_viewed({1000, 700});
  ASSERT_TRUE(h.invoke("open_youtube_study_window", json::object()).ok());
  const auto log = h.app.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"rect youtube-study-player 0 0 640 700",
                                      "rect youtube-study-panel 640 0 360 700"}));
}

TEST(StudyWindow, AnOpenWindowIsBroughtForwardAndNavigatedOnlyWithAUrl) {
  WindowHarness h;
  ASSERT_TRUE(h.invoke("open_youtube_study_window", {{"url", "dQw4w9WgXcQ"}}).ok());
  EXPECT_EQ(h.app.child("youtube-study-player")->url,
            "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  for (json args : {json::object(), json{{"url", nullptr}}, json{{"url", "  "}}}) {
    h.app.clear_log();
    ASSERT_TRUE(h.invoke("open_youtube_study_window", args).ok()) << args;
    EXPECT_EQ(h.app.log(), (std::vector<std::string>{"forward youtube-study"})) << args;
  }
  h.app.clear_log();
  ASSERT_TRUE(h.invoke("open_youtube_study_window", {{"url", "cats"}}).ok());
  EXPECT_EQ(
      h.app.log(),
      (std::vector<std::string>{
          "forward youtube-study",
          "navigate youtube-study-player https://www.youtube.com/results?search_query=cats"}));
  h.app.fail_navigation_with("navigation refused");
  auto failed = h.invoke("open_youtube_study_window", {{"url", "dogs"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "navigation refused");
  // Without its player the window is only brought forward.
  h.app.remove_view("youtube-study-player");
  h.app.clear_log();
  ASSERT_TRUE(h.invoke("open_youtube_study_window", {{"url", "dogs"}}).ok());
  EXPECT_EQ(h.app.log(), (std::vector<std::string>{"forward youtube-study"}));
  EXPECT_EQ(h.app.opened().size(), 1u);
}

TEST(StudyWindow, FailuresAnswerTheShellsTextAndStopThere) {
  {
    WindowHarness h;
    h.app.fail_open_with("a window labelled youtube-study already exists");
    auto r = h.invoke("open_youtube_study_window", json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "a window labelled youtube-study already exists");
    EXPECT_EQ(h.app.log(), (std::vector<std::string>{"open youtube-study"}));
  }
  for (const char* failing : {"youtube-study-player", "youtube-study-panel"}) {
    WindowHarness h;
    h.app.fail_view_with(failing, "web view refused");
    auto r = h.invoke("open_youtube_study_window", json::object());
    ASSERT_FALSE(r.ok()) << failing;
    EXPECT_EQ(r.error(), "web view refused");
    // The window stays without the resize handler.
    h.app.clear_log();
    h.app.resize_window("youtube-study", {1000, 700}, 1, WindowEvent::Resized);
    EXPECT_TRUE(h.app.log().empty()) << failing;
    EXPECT_FALSE(h.app.child("youtube-study-panel").has_value()) << failing;
  }
}

TEST(StudyRelay, PlayerReportsReachOnlyThePanelWithSortedKeys) {
  WindowHarness h;
  const json payloads[] = {
      json::parse(R"({"type":"time","b":1,"a":{"z":1,"y":[2,{"d":1,"c":2}]}})"), "text", 42,
      nullptr};
  for (const auto& p : payloads) {
    h.app.clear_log();
    auto r =
        h.invoke("youtube_study_event", {{"payload", p}}, "youtube-study", "youtube-study-player");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(h.app.log(), (std::vector<std::string>{"emit youtube-study-panel "
                                                     "youtube-study://event " +
                                                     p.dump()}));
  }
  EXPECT_EQ(payloads[0].dump(), R"({"a":{"y":[2,{"c":2,"d":1}],"z":1},"b":1,"type":"time"})");
  for (auto [window, view] : {std::pair{"youtube-study", "youtube-study-panel"},
                              std::pair{"main", "main"}, std::pair{"youtube-study", ""}}) {
    h.app.clear_log();
    auto r = h.invoke("youtube_study_event", {{"payload", 1}}, window, view);
    ASSERT_FALSE(r.ok()) << view;
    EXPECT_EQ(r.error(), "not allowed");
    EXPECT_TRUE(h.app.log().empty());
  }
  auto missing =
      h.invoke("youtube_study_event", json::object(), "youtube-study", "youtube-study-player");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `payload` for command `youtube_study_event`: command "
            "youtube_study_event missing required key payload");
}

// A report nested a million deep from the player's page is refused by the dispatcher, before
// anything writes it out level by level; the tool answers in place of ending on the stack.
TEST(StudyRelay, ADeeplyNestedReportIsRefusedThroughTheInvokeTool) {
  test::TempDir dir;
  const std::size_t levels = 1000000;
  const auto body = dir.write(
      "deep.json", R"({"payload":)" + std::string(levels, '[') + std::string(levels, ']') + "}");
  const auto run = test::run_invoke_tool({"--window", "youtube-study-player", "--timeout", "60",
                                          "--json-file", body.string(), "youtube_study_event"});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_FALSE(run.lines().empty());
  EXPECT_EQ(run.lines().back(),
            "ERR invalid args `payload` for command `youtube_study_event`: nested deeper than 32 "
            "levels");
}

TEST(StudyRelay, ControlNeedsThePlayerAndPassesCommandsAsData) {
  WindowHarness h;
  auto closed = h.invoke("youtube_study_control", {{"command", {{"type", "navigate"}}}});
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), english_ui() ? "YouTube isn't open" : "YouTube の画面が開いていません");

  ASSERT_TRUE(h.invoke("open_youtube_study_window", json::object()).ok());
  struct Case {
    json command;
    std::string logged;
  } cases[] = {
      {{{"type", "navigate"}}, "navigate youtube-study-player https://www.youtube.com/"},
      {{{"type", "navigate"}, {"url", 5}},
       "navigate youtube-study-player https://www.youtube.com/"},
      {{{"type", "navigate"}, {"url", nullptr}},
       "navigate youtube-study-player https://www.youtube.com/"},
      {{{"type", "navigate"}, {"url", "dQw4w9WgXcQ"}},
       "navigate youtube-study-player https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {{{"type", "seek"}, {"time", 12.5}},
       R"(call youtube-study-player {"time":12.5,"type":"seek"})"},
      {{{"type", "loop"}, {"start", 1}, {"end", 2}},
       R"(call youtube-study-player {"end":2,"start":1,"type":"loop"})"},
      {{{"kind", "x"}}, R"(call youtube-study-player {"kind":"x"})"},
      {"navigate", R"(call youtube-study-player "navigate")"},
      {7, "call youtube-study-player 7"},
      {json::parse(R"({"type":"x","s":"');alert(1);//"})"),
       R"(call youtube-study-player {"s":"');alert(1);//","type":"x"})"},
  };
  for (const auto& c : cases) {
    h.app.clear_log();
    auto r = h.invoke("youtube_study_control", {{"command", c.command}}, "youtube-study",
                      "youtube-study-panel");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(test::Harness::json_of(r), nullptr);
    EXPECT_EQ(h.app.log(), (std::vector<std::string>{c.logged})) << c.command;
  }
  EXPECT_EQ(h.app.last_call_body(),
            "window.__mrvnControl && window.__mrvnControl(JSON.parse(text));");
}

TEST(StudyRelay, InvokeToolRelaysSortedPayloads) {
  auto run = test::run_invoke_tool(
      {"--window", "youtube-study-player", "youtube_study_event", R"({"payload":{"b":1,"a":2}})"});
  EXPECT_EQ(run.lines(),
            (std::vector<std::string>{R"(EVENT youtube-study://event {"a":2,"b":1})", "OK null"}));
  run = test::run_invoke_tool(
      {"--window", "youtube-study-panel", "youtube_study_event", R"({"payload":1})"});
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"ERR not allowed"}));
  run = test::run_invoke_tool({"youtube_study_control", R"({"command":{"type":"play"}})"},
                              {"LANGUAGE=ja"});
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"ERR YouTube の画面が開いていません"}));
}

}  // namespace
