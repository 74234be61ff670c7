// The allow-table: which web view, in which window, on which page, may call which command.
#include <gtest/gtest.h>

#include "config/capabilities.h"
#include "shell/allow_table_fixture.h"
#include "support/case_names.h"

namespace {

using namespace mv;

using test::allow_table;
using test::kLocal;

// One row of the command table: who asks (a view in a window, showing a page), which command, and
// the expected answer. Each row becomes a test of its own, so a refused or granted row that
// changes shows up by name without hiding the others. The text fields are borrowed pointers held
// until the tests run, so they must point at storage that lasts, as string literals do.
struct Case {
  const char* command;
  // The view and its window are separate labels because they can differ: the study window holds a
  // player view and a panel view, and the same command gets different answers from each.
  const char* webview;
  const char* window;
  const char* page;
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. Without it a parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.command << " from " << c.webview << " on " << c.page;
}

class CommandAllowed : public testing::TestWithParam<Case> {};

TEST_P(CommandAllowed, MatchesTheCapabilities) {
  const Case& c = GetParam();
  // The order here is view, then window, while the media check below takes window, then view. All
  // are plain strings, so a swap still compiles, and rows whose two labels are equal would not
  // notice it.
  EXPECT_EQ(config::command_allowed(allow_table(), c.command, c.webview, c.window, c.page),
            c.allowed)
      << c.command << " from " << c.webview << " in " << c.window << " on " << c.page;
}

// A row added in the middle shifts the index of every later one, and that index is passed on to
// the test names.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandAllowed,
    testing::Values(
        // Window label globs: "*" also matches an empty run; labels compare exactly.
        Case{"list_browser_dir", "main", "main", kLocal, true},
        Case{"list_browser_dir", "player-3", "player-3", kLocal, true},
        Case{"list_browser_dir", "player-", "player-", kLocal, true},
        Case{"list_browser_dir", "player", "player", kLocal, false},
        Case{"list_browser_dir", "PLAYER-1", "PLAYER-1", kLocal, false},
        Case{"list_browser_dir", "main ", "main ", kLocal, false},
        Case{"list_browser_dir", "live-subtitle", "live-subtitle", kLocal, true},
        Case{"list_browser_dir", "live-translate-2", "live-translate-2", kLocal, false},
        Case{"sync_titlebar_color_command", "main", "main", kLocal, true},
        // The application's windows only count on the application's own pages.
        Case{"list_browser_dir", "main", "main", "https://example.com/", false},
        Case{"list_browser_dir", "main", "main", "app://localhost.evil/index.html", false},
        // The YouTube event: only the player view, on local pages or the two https hosts.
        Case{"youtube_study_event", "main", "main", kLocal, false},
        Case{"youtube_study_event", "youtube-study-panel", "youtube-study", kLocal, false},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study", kLocal, true},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study",
             "https://www.youtube.com/watch?v=abc&t=3#x", true},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study",
             "https://m.youtube.com/watch?v=abc", true},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study",
             "https://www.youtube.com", true},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study",
             "https://www.youtube.com.evil.example/watch", false},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study",
             "http://www.youtube.com/watch?v=abc", false},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study",
             "https://www.youtube.com:8443/", false},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study",
             "https://www.youtube.com@evil.example/", false},
        Case{"youtube_study_event", "youtube-study-player", "youtube-study",
             "https://evil.example/?u=https://www.youtube.com/", false},
        // The remote YouTube page gets nothing else, the shell's operations included.
        Case{"list_browser_dir", "youtube-study-player", "youtube-study",
             "https://www.youtube.com/watch", false},
        Case{"event.listen", "youtube-study-player", "youtube-study",
             "https://www.youtube.com/watch", false},
        // The panel in the study window has the whole default set.
        Case{"youtube_study_control", "youtube-study-panel", "youtube-study", kLocal, true},
        Case{"lookup_english_word", "youtube-study-panel", "youtube-study", kLocal, true},
        Case{"translate_texts", "youtube-study-panel", "youtube-study", kLocal, true},
        // Names outside the table are refused.
        Case{"no_such_command", "main", "main", kLocal, false},
        Case{"", "main", "main", kLocal, false},
        // The shell's window operations: the granted ones and some refused ones.
        Case{"window.minimize", "main", "main", kLocal, true},
        Case{"window.toggle_maximize", "main", "main", kLocal, true},
        Case{"window.close", "main", "main", kLocal, true},
        Case{"window.start_dragging", "main", "main", kLocal, true},
        Case{"window.set_size", "main", "main", kLocal, true},
        Case{"window.internal_toggle_maximize", "main", "main", kLocal, true},
        Case{"window.inner_size", "player-1", "player-1", kLocal, true},
        Case{"window.maximize", "main", "main", kLocal, false},
        Case{"window.hide", "main", "main", kLocal, false},
        Case{"window.create", "main", "main", kLocal, false},
        Case{"window.set_title", "main", "main", kLocal, false},
        Case{"webview.create", "main", "main", kLocal, false},
        Case{"app.quit", "main", "main", kLocal, false},
        Case{"event.emit", "main", "main", kLocal, true},
        Case{"dialog.save", "main", "main", kLocal, true},
        Case{"notification.notify", "main", "main", kLocal, true}),
    [](const auto& info) {
      const Case& c = info.param;
      // Test names must be unique and made of letters, digits and underscores, while these texts
      // hold dots, spaces and slashes. The index goes along because rows such as "main" and "main
      // " differ only by a character that a name cannot carry. The first operand is made a
      // std::string since two character pointers cannot be added.
      return test::case_name(std::string(c.command) + " from " + c.webview + " on " + c.page,
                             info.index);
    });

// Which page may capture which media: the microphone alone, for the main and player windows'
// own pages; never a camera or the screen, never another window, view or origin.
TEST(MediaCapture, OnlyTheMicrophoneForTheMainAndPlayerPages) {
  // The window comes first here, matching the argument order of the call below. Every allowed row
  // has equal window and view labels, so those rows would not reveal a swap.
  struct M {
    const char* window;
    const char* webview;
    const char* page;
    // Only audio alone can pass. A request for audio with video is refused as a whole, not cut
    // down to its audio part, and a request with all three false is refused too.
    bool audio, video, display;
    // Stricter than the command table on labels: "player-" may list folders there but gets no
    // microphone here, and "player-1x" is refused while "player-12" passes.
    bool allowed;
  } cases[] = {
      {"main", "main", kLocal, true, false, false, true},
      {"player-1", "player-1", kLocal, true, false, false, true},
      {"player-12", "player-12", "app://localhost/index.html?x#y", true, false, false, true},
      // Cameras, screens and requests for no device.
      {"main", "main", kLocal, true, true, false, false},
      {"main", "main", kLocal, false, true, false, false},
      {"main", "main", kLocal, false, false, true, false},
      {"main", "main", kLocal, true, false, true, false},
      {"main", "main", kLocal, false, false, false, false},
      // Other windows, and views that are not their window's own page.
      {"player-", "player-", kLocal, true, false, false, false},
      {"player-1x", "player-1x", kLocal, true, false, false, false},
      {"player", "player", kLocal, true, false, false, false},
      {"live-subtitle", "live-subtitle", kLocal, true, false, false, false},
      {"youtube-study", "youtube-study-panel", kLocal, true, false, false, false},
      {"main", "youtube-study-player", kLocal, true, false, false, false},
      {"Main", "Main", kLocal, true, false, false, false},
      // Pages from anywhere but the application.
      {"main", "main", "https://example.com/", true, false, false, false},
      {"main", "main", "app://localhost.evil/index.html", true, false, false, false},
      {"main", "main", "about:blank", true, false, false, false},
      {"main", "main", "", true, false, false, false},
  };
  for (const auto& c : cases) {
    // An EXPECT, not an ASSERT, so one wrong row does not keep the rest from being checked; the
    // streamed text says which row it was.
    EXPECT_EQ(
        config::media_capture_allowed(c.window, c.webview, c.page, c.audio, c.video, c.display),
        c.allowed)
        << c.window << "/" << c.webview << " on " << c.page << " audio " << c.audio << " video "
        << c.video << " display " << c.display;
  }
}

// The pattern must cover the label from its first character to its last, so "main" does not match
// "main2" and "player-*" does not match "xplayer-1".
TEST(Glob, WholeLabelMatch) {
  struct G {
    // Each star takes a run of any length, none included. For "a*b*c" on "aXbYc" the stars take X
    // and Y; on "abc" both take nothing; on "aXbY" the last star can take Y, but no c is left to
    // match, so it fails.
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"player-*", "player-", true},
      {"player-*", "player-12", true},
      {"player-*", "xplayer-1", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"main", "main2", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

// A pattern with no path is widened to every path on its host, which is why a bare host in the
// table also covers watch pages with a query.
TEST(UrlPattern, WideningAndRefusals) {
  auto p = config::compile_url_pattern("https://www.youtube.com");
  // Must stop the test on failure, since the next lines read through the result.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, "*");
  // Host names compare without regard to case, unlike window labels, where "PLAYER-1" is refused.
  EXPECT_TRUE(config::url_matches(*p, "https://WWW.YouTube.com/anything?q=1"));
  EXPECT_FALSE(config::compile_url_pattern("not a url"));
  // The scheme and host are in order here; the user part alone makes the pattern unacceptable.
  EXPECT_FALSE(config::compile_url_pattern("https://user@host/"));
}

// Test builds: the stand-in video site on loopback reaches the player's one command only.
TEST(TestYoutubeOrigin, GrantsThePlayerItsEventOnThatPortOnly) {
  // The variable has to be set before the table is built, and it belongs to the whole process, so
  // it is kept only for the length of the build.
  setenv("MIRAVANE_TEST_YOUTUBE_ORIGIN", "http://127.0.0.1:8123", 1);
  auto built = config::build_allow_table();
  // Cleared before the assertion below, because a failed ASSERT returns at once and would leave
  // the variable set for later tests in this process. The built table keeps its grant, as the rows
  // after this show.
  unsetenv("MIRAVANE_TEST_YOUTUBE_ORIGIN");
  ASSERT_TRUE(built) << built.error();
  const struct {
    const char* command;
    const char* webview;
    const char* window;
    // The refused rows each depart from the first one in one main respect: another command, port
    // 8124 for 8123, https for http, or the panel in place of the player. The last row shows that
    // the test origin is added beside the usual YouTube hosts and does not replace them.
    const char* page;
    bool allowed;
  } cases[] = {
      {"youtube_study_event", "youtube-study-player", "youtube-study",
       "http://127.0.0.1:8123/watch?v=1", true},
      {"check_transcript_ready", "youtube-study-player", "youtube-study",
       "http://127.0.0.1:8123/watch?v=1", false},
      {"event.listen", "youtube-study-player", "youtube-study", "http://127.0.0.1:8123/", false},
      {"youtube_study_event", "youtube-study-player", "youtube-study", "http://127.0.0.1:8124/",
       false},
      {"youtube_study_event", "youtube-study-player", "youtube-study", "https://127.0.0.1:8123/",
       false},
      {"youtube_study_event", "youtube-study-panel", "youtube-study", "http://127.0.0.1:8123/",
       false},
      {"list_browser_dir", "youtube-study-panel", "youtube-study", "http://127.0.0.1:8123/", false},
      {"youtube_study_event", "youtube-study-player", "youtube-study",
       "https://www.youtube.com/watch", true},
  };
  for (const auto& c : cases) {
    // Asks the table built above, not the shared one, which is used only for the closing check
    // that the loopback page has no grant there.
    EXPECT_EQ(config::command_allowed(*built, c.command, c.webview, c.window, c.page), c.allowed)
        << c.command << " from " << c.webview << " on " << c.page;
  }
  // Without the variable the loopback site gets nothing.
  EXPECT_FALSE(config::command_allowed(allow_table(), "youtube_study_event", "youtube-study-player",
                                       "youtube-study", "http://127.0.0.1:8123/"));
}

}  // namespace
