#include "app/open_paths.h"

#include <gtest/gtest.h>

#include "core/messages.h"
#include "support/fake_window_app.h"
#include "support/test_support.h"

namespace mv {
namespace {

using test::FakeWindowApp;
using test::TempDir;
using test::WindowHarness;
using Paths = std::vector<std::string>;
namespace fs = std::filesystem;

// A folder with the files the intake tests name.
struct IntakeFiles {
  TempDir dir;
  IntakeFiles() {
    dir.write("My Clip.mp4", "x");
    dir.write("notes.csv", "x");
    dir.write(".mp4", "x");
    dir.write("notes.TXT", "x");
    dir.write("clip.MOV", "x");
    std::filesystem::create_directory(dir / "folder.mp4");
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
};

TEST(ArgumentCleaning, TrimsWhiteSpaceThenQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"  \"/tmp/x/My Clip.mp4\"  ", "/tmp/x/My Clip.mp4"},
      {"\u3000\t/a.mp4\n", "/a.mp4"},
      {"\"\"/a.mp4\"", "/a.mp4"},
      {"\" /a b.mp4 \"", " /a b.mp4 "},  // blanks inside the quotes stay
      {"/a\"b\".mp4", "/a\"b\".mp4"},    // quotes inside stay
      {" \" ", ""},
      {"\" \"", " "},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_open_argument(in), out) << in;
}

TEST(LaunchArguments, KeepOnlyOpenableFilesInOrder) {
  IntakeFiles f;
  const Paths argv = {
      f.at("clip.MOV"),  // the program path is skipped whatever it names
      "  \"" + f.at("My Clip.mp4") + "\"  ",
      f.at("folder.mp4"),
      f.at("missing.mp4"),
      f.at("notes.csv"),
      f.at(".mp4"),
      f.at("notes.TXT"),
      "\"" + f.at("clip.MOV") + "\"",
      "",
      f.at("clip.MOV") + std::string("\0.txt", 5),
  };
  EXPECT_EQ(openable_arguments(argv, "/"),
            (Paths{f.at("My Clip.mp4"), f.at("notes.TXT"), f.at("clip.MOV")}));
  EXPECT_TRUE(openable_arguments({"/usr/bin/miravane"}, "/").empty());
}

// A name that isn't text would, with its bytes replaced, name its twin beside it: every road in
// leaves it out and says why, and the twin itself still passes.
TEST(LaunchArguments, NamesThatAreNotTextAreLeftOutWithInvalidPath) {
  TempDir dir;
  const std::string odd = dir.write("caf\xe9.mp4", "x").string();
  const std::string twin = dir.write("caf\xef\xbf\xbd.mp4", "y").string();
  const std::string said = "miravane: " + localized(kInvalidPath) + ": " + twin + "\n";

  testing::internal::CaptureStderr();
  EXPECT_EQ(openable_arguments({"prog", odd, twin}, "/"), Paths{twin});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), said);

  FakeWindowApp app;
  app.add_window("main");
  ManagedStates states;
  testing::internal::CaptureStderr();
  on_second_instance(app, states, {"miravane", odd}, dir.path().string());
  handle_open_request(app, states, {"file://" + dir.path().string() + "/caf%E9.mp4"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), said + said);
  EXPECT_EQ(app.log(), Paths{"forward main"});
  EXPECT_TRUE(take_open_paths(states.pending_open_paths).empty());
}

// What a shell hands over from the media's folder or beside it arrives absolute, without "." or
// "..", as the page's grant takes it; ".." past a link leaves the link's target, as the file
// system resolves it, and a link to a file keeps its own name.
TEST(LaunchArguments, RelativeNamesResolveAgainstTheLaunchFolderAndAreNormalised) {
  IntakeFiles f;
  const fs::path media = f.dir.path();
  fs::create_directories(media / "sub");
  fs::create_directories(media / "elsewhere/deep");
  f.dir.write("elsewhere/far.mp4", "x");
  fs::create_symlink(media / "elsewhere/deep", media / "via");
  fs::create_symlink(media / "clip.MOV", media / "alias.mp4");
  const std::string sub = (media / "sub").string();
  struct Case {
    std::string folder, argument, delivered;
  };
  const Case cases[] = {
      {media.string(), "clip.MOV", f.at("clip.MOV")},
      {media.string(), "./clip.MOV", f.at("clip.MOV")},
      {media.string(), "sub/.././notes.TXT", f.at("notes.TXT")},
      {sub, "../clip.MOV", f.at("clip.MOV")},
      {sub, "./../sub/.././notes.TXT", f.at("notes.TXT")},
      {sub, "..//My Clip.mp4", f.at("My Clip.mp4")},
      {"/", sub + "/../clip.MOV", f.at("clip.MOV")},
      {"/", media.string() + "/./sub/../../" + media.filename().string() + "/clip.MOV",
       f.at("clip.MOV")},
      {sub, "../via/../far.mp4", f.at("elsewhere/far.mp4")},
      {sub, "../alias.mp4", f.at("alias.mp4")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openable_arguments({"miravane", c.argument}, c.folder), Paths{c.delivered})
        << c.argument << " from " << c.folder;
  }
  // Nothing past the file system's root, and no missing folder, lets a name through.
  for (const char* argument : {"missing/../clip.MOV", "../clip.MOV/..", "../clip.MOV/."}) {
    EXPECT_EQ(openable_arguments({"miravane", argument}, sub), Paths{}) << argument;
  }
}

TEST(SecondLaunch, RelativeArgumentsResolveAgainstTheHandedOverFolder) {
  IntakeFiles f;
  const Paths argv = {"miravane", "clip.MOV", "./notes.TXT", "missing.mp4", f.at("My Clip.mp4")};
  EXPECT_EQ(openable_arguments(argv, f.dir.path().string()),
            (Paths{f.at("clip.MOV"), f.at("notes.TXT"), f.at("My Clip.mp4")}));
  // A folder that is not absolute resolves nothing; absolute arguments still pass.
  EXPECT_EQ(openable_arguments(argv, "relative/dir"), Paths{f.at("My Clip.mp4")});
  EXPECT_EQ(openable_arguments(argv, ""), Paths{f.at("My Clip.mp4")});
}

TEST(SecondLaunch, AlwaysBringsMainForwardThenDelivers) {
  IntakeFiles f;
  FakeWindowApp app;
  app.add_window("main");
  ManagedStates states;
  on_second_instance(app, states, {"miravane"}, f.dir.path().string());
  EXPECT_EQ(app.log(), Paths{"forward main"});

  on_second_instance(app, states, {"miravane", "clip.MOV"}, f.dir.path().string());
  EXPECT_EQ(app.log(), (Paths{"forward main", "forward main",
                              "emit * open-files [\"" + f.at("clip.MOV") + "\"]"}));

  FakeWindowApp no_main;
  on_second_instance(no_main, states, {"miravane", "clip.MOV"}, f.dir.path().string());
  EXPECT_EQ(no_main.log(), Paths{"emit * open-files [\"" + f.at("clip.MOV") + "\"]"});
}

TEST(UrlIntake, LocalPathsOfUrlsWithoutAForeignHost) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///tmp/x/My%20Clip.mp4", "/tmp/x/My Clip.mp4"},
      {"file://localhost/tmp/a.mp4", "/tmp/a.mp4"},
      {"file://LocalHost/tmp/a.mp4", "/tmp/a.mp4"},
      {"file:///tmp/%E3%81%82.mp4", "/tmp/\xe3\x81\x82.mp4"},
      {"file:///tmp/%FF.mp4", "/tmp/\xff.mp4"},
      {"file:///tmp/a.mp4?x=1#frag", "/tmp/a.mp4"},
      {"http://localhost/a.mp4", "/a.mp4"},  // the scheme is not examined
      {"file://server/share/a.mp4", std::nullopt},
      {"file://127.0.0.1/tmp/a.mp4", std::nullopt},
      {"file://[::1]/tmp/a.mp4", std::nullopt},
      {"https://example.com/a.mp4", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"file:relative/a.mp4", std::nullopt},
      {"file:///tmp/%zz.mp4", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(url_to_local_path(url), path) << url;
}

TEST(UrlIntake, OpenRequestKeepsOpenableFilesAndBringsMainForwardOnlyThen) {
  IntakeFiles f;
  FakeWindowApp app;
  app.add_window("main");
  ManagedStates states;
  handle_open_request(app, states,
                      {"https://example.com/clip.mp4", "file://" + f.at("folder.mp4"),
                       "file://" + f.at("clip.MOV") + "%00.txt"});
  EXPECT_TRUE(app.log().empty());

  handle_open_request(app, states,
                      {"file://localhost" + f.dir.path().string() + "/My%20Clip.mp4",
                       "file://" + f.at("notes.csv"), "file://" + f.at("clip.MOV")});
  const Paths expected = {f.at("My Clip.mp4"), f.at("clip.MOV")};
  EXPECT_EQ(app.log(), (Paths{"forward main", "emit * open-files " + json(expected).dump()}));
  EXPECT_EQ(take_open_paths(states.pending_open_paths), expected);
}

TEST(PendingOpenPaths, TheLastDeliveryWinsAndATakeEmptiesIt) {
  FakeWindowApp app;
  PendingOpenPaths pending;
  deliver_open_paths(app, pending, {"/a.mp4", "/b.mp4"});
  deliver_open_paths(app, pending, {"/c.mp4"});
  deliver_open_paths(app, pending, {});  // changes nothing, announces nothing
  EXPECT_EQ(app.log(),
            (Paths{R"(emit * open-files ["/a.mp4","/b.mp4"])", R"(emit * open-files ["/c.mp4"])"}));
  EXPECT_EQ(take_open_paths(pending), Paths{"/c.mp4"});
  EXPECT_EQ(take_open_paths(pending), Paths{});
}

TEST(PendingOpenPaths, ABrokenLockStillAnnouncesAndTakesNothing) {
  FakeWindowApp app;
  PendingOpenPaths pending;
  pending.paths.mark_broken();
  deliver_open_paths(app, pending, {"/a.mp4"});
  EXPECT_EQ(app.log(), Paths{R"(emit * open-files ["/a.mp4"])"});
  EXPECT_EQ(take_open_paths(pending), Paths{});

  PendingWindowOpenPaths windows;
  windows.paths.with([](auto& map) { map["player-1"] = "/a.mp4"; });
  windows.paths.mark_broken();
  EXPECT_EQ(take_window_open_path(windows, "player-1"), std::nullopt);
}

TEST(OpenPathCommands, TakeThroughTheDispatcher) {
  WindowHarness h;
  EXPECT_EQ(test::Harness::json_of(h.invoke("take_open_paths", json::object())), json::array());
  deliver_open_paths(h.app, h.states.pending_open_paths, {"/x/a.mp4"});
  deliver_open_paths(h.app, h.states.pending_open_paths, {"/x/b.mp4", "/x/c.txt"});
  EXPECT_EQ(test::Harness::json_of(h.invoke("take_open_paths", json::object())),
            json({"/x/b.mp4", "/x/c.txt"}));
  EXPECT_EQ(test::Harness::json_of(h.invoke("take_open_paths", json::object())), json::array());

  h.states.pending_window_open_paths.paths.with([](auto& map) { map["player-7"] = "/x/a.mp4"; });
  EXPECT_EQ(test::Harness::json_of(h.invoke("take_window_open_path", json::object(), "main")),
            nullptr);
  EXPECT_EQ(test::Harness::json_of(h.invoke("take_window_open_path", json::object(), "player-7")),
            "/x/a.mp4");
  EXPECT_EQ(test::Harness::json_of(h.invoke("take_window_open_path", json::object(), "player-7")),
            nullptr);
}

TEST(OpenPathCommands, InvokeToolAnswersAnEmptyList) {
  auto run = test::run_invoke_tool({"take_open_paths", "{}"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines(), Paths{"OK []"});
}

}  // namespace
}  // namespace mv
