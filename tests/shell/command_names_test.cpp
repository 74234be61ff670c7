// Checks over the sources: every command name a page, the page core or the player script calls
// is one the back end catalogues or a shell operation the app's windows are granted, and every
// catalogued command is granted where its callers live.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "config/capabilities.h"
#include "core/catalogue.h"
#include "shell/allow_table_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
namespace fs = std::filesystem;

using test::allow_table;
using test::kLocal;
constexpr const char* kPlayerPage = "https://www.youtube.com/watch?v=abc";

// The script sources that call the back end: the pages, the page core and the player script.
std::vector<fs::path> calling_sources() {
  const fs::path root = MIRAVANE_SOURCE_DIR;
  std::vector<fs::path> files = {root / "pages/shell/core.ts"};
  for (const auto& e : fs::recursive_directory_iterator(root / "pages/src")) {
    if (e.is_regular_file() && e.path().extension() == ".ts") files.push_back(e.path());
  }
  for (const auto& e : fs::directory_iterator(root / "src/youtube_study")) {
    if (e.path().extension() == ".ts") files.push_back(e.path());
  }
  return files;
}

// Every command name the sources call, with the first file that calls it.
std::map<std::string, std::string> called_names() {
  // invoke("name", ...), invoke<T>("name"), a sender's {command: "name"}, a shell operation
  // named in a literal, and the window interface's this.call("op") for "window.op".
  static const std::regex invoke_call(
      R"(\binvoke\w*\s*(?:<[^(]*?>)?\(\s*["'`]([A-Za-z0-9_.]*)["'`])");
  static const std::regex command_member(R"(\bcommand\s*:\s*["'`]([A-Za-z0-9_.]*)["'`])");
  static const std::regex shell_literal(
      R"(["'`]((?:app|event|image|menu|path|resource|tray|webview|window|dialog|notification)\.[a-z_]+)["'`])");
  static const std::regex window_call(R"(\bthis\.call\s*(?:<[^(]*?>)?\(\s*["'`]([a-z_]+)["'`])");
  std::map<std::string, std::string> names;
  for (const auto& file : calling_sources()) {
    const std::string text = test::read_file(file);
    const std::string where = fs::relative(file, MIRAVANE_SOURCE_DIR).string();
    auto collect = [&](const std::regex& re, const std::string& prefix) {
      for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        names.emplace(prefix + (*it)[1].str(), where);
      }
    };
    collect(invoke_call, "");
    collect(command_member, "");
    collect(shell_literal, "");
    if (file.filename() == "window.ts") collect(window_call, "window.");
  }
  return names;
}

TEST(CalledCommandNames, AreCataloguedOrGrantedShellOperations) {
  const auto names = called_names();
  // The reading must find the calls at all: a few known ones from each kind of caller.
  for (const char* known : {"open_external_url", "youtube_study_event", "window.start_dragging",
                            "window.minimize", "event.listen", "dialog.save"}) {
    EXPECT_TRUE(names.count(known)) << known << " was not found in the sources";
  }
  for (const auto& [name, file] : names) {
    const bool catalogued = find_command_spec(name) != nullptr;
    const bool shell_operation =
        name.find('.') != std::string::npos &&
        config::command_allowed(allow_table(), name, "main", "main", kLocal);
    EXPECT_TRUE(catalogued || shell_operation)
        << file << " calls " << name << ", which is neither a command nor a granted operation";
  }
}

TEST(CommandPermissions, EveryCataloguedCommandIsGrantedToItsCallers) {
  const auto& set = config::app_default_set();
  const std::set<std::string> in_default(set.begin(), set.end());
  std::set<std::string> manifest;
  for (const auto& p : config::app_permission_manifest()) manifest.insert(p.identifier);

  for (const auto& spec : command_catalogue()) {
    const std::string name(spec.name), id = config::permission_identifier(name);
    EXPECT_TRUE(manifest.count(id)) << name << " has no permission " << id;
    const bool player_only = name == "youtube_study_event";
    EXPECT_EQ(in_default.count(id), player_only ? 0u : 1u) << id;
    for (const char* window : {"main", "player-2", "live-translate", "live-subtitle"}) {
      EXPECT_EQ(config::command_allowed(allow_table(), name, window, window, kLocal), !player_only)
          << name << " from " << window;
    }
    EXPECT_EQ(config::command_allowed(allow_table(), name, "youtube-study-panel", "youtube-study",
                                      kLocal),
              !player_only)
        << name << " from the study panel";
    EXPECT_EQ(config::command_allowed(allow_table(), name, "youtube-study-player", "youtube-study",
                                      kPlayerPage),
              player_only)
        << name << " from the video site's page";
  }
  // Nothing in the set names a command the back end does not have.
  for (const auto& id : set) EXPECT_TRUE(manifest.count(id)) << id << " allows no command";
}

}  // namespace
