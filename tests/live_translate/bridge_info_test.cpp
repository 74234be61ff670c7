// The bridge key file, the extension folder lookup and the live-translate page's info commands.
#include "live_translate/bridge_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <regex>
#include <thread>

#include "core/identity.h"
#include "core/messages.h"
#include "engine_setup/installation.h"
#include "live_translate/engine_process.h"
#include "platform/process.h"
#include "support/engine_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// regex_match has to cover the whole text, so a trailing line break, an upper-case digit or a 65th
// character fails. The pattern is static and therefore compiled once.
bool is_hex_key(const std::string& text) {
  static const std::regex hex("[0-9a-f]{64}");
  return std::regex_match(text, hex);
}

// Keeps the permission bits with setuid, setgid and sticky, and masks off the file type. A path
// that can't be read gives 0, so a missing file shows up as a failed comparison with 0600 or 0700.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The error_code overload makes a folder that can't be opened an empty list instead of an
// exception. Sorting is needed since directory order is unspecified, and comparing the full list
// also reveals leftover temporary files.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh data folder of its own for one test.
struct DataEnv {
  // Declaration order matters: env, folder and key_file are all built from home, and env is
  // destroyed before home.
  TempDir home;
  ScopedEnv env{{{"HOME", home.path().string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()}}};
  // These are only paths. The code under test has to create the folder and the file, unless a test
  // does so first.
  fs::path folder = home / "data" / config::kIdentifier;
  fs::path key_file = folder / kBridgeTokenFileName;
};

TEST(BridgeToken, FirstCallStoresAPrivateKeyAndLaterCallsReuseIt) {
  DataEnv e;
  const std::string key = load_or_create_bridge_token();
  EXPECT_TRUE(is_hex_key(key)) << key;
  // Equal to the last byte, so the key is stored without a line break after it.
  EXPECT_EQ(test::read_file(e.key_file), key);
  EXPECT_EQ(mode_of(e.key_file), 0600u);
  EXPECT_EQ(mode_of(e.folder), 0700u);
  EXPECT_EQ(load_or_create_bridge_token(), key);
  EXPECT_EQ(names_in(e.folder), std::vector<std::string>{kBridgeTokenFileName});
}

TEST(BridgeToken, StoredTextIsKeptOrReplaced) {
  const std::string forty(40, 'k');
  struct Case {
    std::string name, stored;
    bool kept;
    std::string answer;
  };
  // What counts is the text after trimming: valid UTF-8 of at least 32 bytes is kept, hex or not.
  // Fifty blanks trim down to nothing and are replaced, as are 31 characters.
  const std::vector<Case> cases = {
      {"blanks around 40 characters", "  " + forty + "\n", true, forty},
      {"exactly 32 bytes, not hex", std::string(32, 'Z'), true, std::string(32, 'Z')},
      {"31 characters", std::string(31, 'a'), false, ""},
      {"40 bytes that are not UTF-8", std::string(39, 'a') + "\xff", false, ""},
      {"only blanks", std::string(50, ' '), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataEnv e;
    fs::create_directories(e.folder);
    e.home.write(fs::relative(e.key_file, e.home.path()).string(), c.stored);
    const std::string key = load_or_create_bridge_token();
    if (c.kept) {
      EXPECT_EQ(key, c.answer);
      // Blanks are trimmed in the answer only; the file keeps its text as it was, so an accepted
      // key is not written back.
      EXPECT_EQ(test::read_file(e.key_file), c.stored);
    } else {
      EXPECT_TRUE(is_hex_key(key)) << key;
      EXPECT_EQ(test::read_file(e.key_file), key);
      // The test's own write didn't ask for this mode, so replacing the text must set it as well.
      EXPECT_EQ(mode_of(e.key_file), 0600u);
    }
    EXPECT_EQ(names_in(e.folder), std::vector<std::string>{kBridgeTokenFileName});
  }
}

TEST(BridgeToken, WithoutADataFolderEveryCallMakesAFreshKey) {
  // Only a privileged process may switch to an arbitrary user id.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to a user without a passwd entry";
  TempDir cwd;
  // Dropping root can't be undone and the environment belongs to the whole process, so this
  // happens in a child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child has to leave through _exit. Returning would run the remaining tests a second time
  // and destroy objects the parent still uses.
  if (pid == 0) {
    // No HOME, no XDG_DATA_HOME and a user the password database doesn't know.
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    // The order matters: the folder is entered while still root, and the group changes before the
    // user, because after setuid the right to change the group is gone. Exit code 10 marks a
    // failure of this preparation, 11 a wrong pair of keys.
    if (::chdir(cwd.path().c_str()) != 0 || ::setgid(54321) != 0 || ::setuid(54321) != 0) {
      ::_exit(10);
    }
    // Two valid but different keys show that the second call found nothing stored by the first.
    const std::string first = load_or_create_bridge_token();
    const std::string second = load_or_create_bridge_token();
    ::_exit(is_hex_key(first) && is_hex_key(second) && first != second ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(names_in(cwd.path()).empty());
}

TEST(BridgeToken, UnwritableFolderStillAnswersAKey) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run the tool as nobody";
  TempDir home;
  fs::create_directories(home / "data" / config::kIdentifier);
  // The folders belong to root, so 0755 lets user 65534 walk into them but not write there.
  fs::permissions(home.path(), fs::perms(0755));
  fs::permissions(home / "data", fs::perms(0755));
  fs::permissions(home / "data" / config::kIdentifier, fs::perms(0755));
  // The first path exists but can't be written; the second doesn't exist and can't be created,
  // because its parent is closed to writing too.
  for (const auto& data : {home / "data", home / "missing"}) {
    SCOPED_TRACE(data.string());
    // setpriv gives up user, group and extra groups for the child alone, so this process stays
    // root for the checks and the tidying up.
    platform::SpawnOptions options{
        .argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 MIRAVANE_INVOKE_PATH, "live_translate_bridge_info", "{}"},
        .out = platform::Stdio::Pipe};
    options.env = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", data.string()}};
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    // Reading to the end before waiting keeps the child from blocking on a full pipe.
    auto out = platform::read_all(child->stdout_pipe().get());
    ASSERT_TRUE(child->wait().ok());
    ASSERT_TRUE(out.ok());
    const std::string prefix = "OK {\"token\":\"";
    ASSERT_TRUE(out->starts_with(prefix)) << *out;
    EXPECT_TRUE(is_hex_key(out->substr(prefix.size(), 64))) << *out;
  }
  EXPECT_TRUE(names_in(home / "data" / config::kIdentifier).empty());
  EXPECT_FALSE(fs::exists(home / "missing"));
}

TEST(BridgeToken, TwoFirstCallsAtOnceEndWithTheStoredKey) {
  // Whether the two calls really overlap depends on timing, so the race is run 20 times, each on a
  // fresh data folder.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    DataEnv e;
    // Holds both threads until the second has arrived, which brings their calls as close together
    // as possible.
    std::barrier start(2);
    std::string keys[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      // i is copied, since the loop changes it while the thread starts. Each thread writes its own
      // element of keys, so no lock is needed, and they are read only after the joins.
      threads[i] = std::thread([&, i] {
        start.arrive_and_wait();
        keys[i] = load_or_create_bridge_token();
      });
    }
    for (auto& t : threads) t.join();
    const std::string stored = test::read_file(e.key_file);
    EXPECT_TRUE(is_hex_key(stored));
    // The call whose key was not stored has to answer the stored one. Returning its own would hand
    // out a key that later calls no longer give.
    EXPECT_EQ(keys[0], stored);
    EXPECT_EQ(keys[1], stored);
    EXPECT_EQ(names_in(e.folder), std::vector<std::string>{kBridgeTokenFileName});
  }
}

TEST(ExtensionDir, TakesOnlyAFolderWithAManifestFileAndResolvesLinks) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> lay_out;
    std::string expected;  // relative to the temp folder; empty: none
  };
  // The manifest has to be a file, so a folder of that name doesn't count. The answer is the
  // resolved path: res/extension, a link in the last case, comes back as real/ext.
  const std::vector<Case> cases = {
      {"no folder", [](const TempDir&) {}, ""},
      {"folder without manifest", [](const TempDir& d) { d.write("res/extension/x.js", "1"); }, ""},
      {"manifest that is a folder",
       [](const TempDir& d) { fs::create_directories(d / "res/extension/manifest.json"); }, ""},
      {"folder with manifest",
       [](const TempDir& d) { d.write("res/extension/manifest.json", "{}"); }, "res/extension"},
      {"link to a folder",
       [](const TempDir& d) {
         d.write("real/ext/manifest.json", "{}");
         fs::create_directories(d / "res");
         fs::create_directory_symlink(d / "real/ext", d / "res/extension");
       },
       "real/ext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.lay_out(d);
    ScopedEnv env{"MIRAVANE_TEST_RESOURCE_DIR", (d / "res").string()};
    auto found = find_extension_dir();
    if (c.expected.empty()) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      // The expected side is resolved too, since the temp folder itself may lie behind a link.
      EXPECT_EQ(*found, fs::canonical(d / c.expected));
    }
  }
}

TEST(BridgeInfoCommands, BridgeInfoAnswersKeyPortAndFolder) {
  DataEnv e;
  TempDir res;
  test::Harness h;
  {
    // The override ends with this block. The tool started below must find the extension by its own
    // location instead.
    ScopedEnv env{"MIRAVANE_TEST_RESOURCE_DIR", res.path().string()};
    auto answer = h.invoke("live_translate_bridge_info");
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::string key = test::read_file(e.key_file);
    // Compared as text and not as parsed JSON, so the order of the members is fixed too. The empty
    // resource folder gives null for the extension.
    EXPECT_EQ(std::get<JsonAnswer>(*answer).text,
              "{\"token\":\"" + key + "\",\"port\":17962,\"extensionDir\":null}");
  }
  // The build lays the extension beside the tool: a fresh data folder's first call.
  TempDir fresh;
  auto run = test::run_invoke_tool(
      {"live_translate_bridge_info", "{}"},
      {"HOME=" + fresh.path().string(), "XDG_DATA_HOME=" + (fresh / "data").string()});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const fs::path stored = fresh / "data" / config::kIdentifier / kBridgeTokenFileName;
  const std::string key = test::read_file(stored);
  EXPECT_TRUE(is_hex_key(key));
  EXPECT_EQ(mode_of(stored), 0600u);
  // The tool's path is resolved first, so the expected folder lies beside the real program even
  // when the build path contains a link.
  const fs::path extension =
      fs::canonical(fs::path(MIRAVANE_INVOKE_PATH).parent_path()) / "resources" / "extension";
  EXPECT_EQ(run.out, "OK {\"token\":\"" + key + "\",\"port\":17962,\"extensionDir\":\"" +
                         extension.string() + "\"}\n");
}

TEST(BridgeInfoCommands, InfoReportsEngineAndSession) {
  DataEnv e;
  test::Harness h;
  // A lambda that returns a value can't use ASSERT, so a refused call records a failure and gives
  // an empty text for the comparison.
  auto info = [&](const json& args) {
    auto answer = h.invoke("live_translate_info", args);
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? std::get<JsonAnswer>(*answer).text : std::string();
  };
  const std::string not_set_up = localized(kEngineNotSetUp);
  EXPECT_EQ(info({{"root", nullptr}}),
            "{\"root\":null,\"running\":false,\"message\":" + json(not_set_up).dump() + "}");

  TempDir chosen;
  // With an engine in the chosen folder the answer echoes that folder as root and the message
  // becomes empty.
  test::install_engine_standin(chosen.path());
  EXPECT_EQ(
      info({{"root", chosen.path().string()}}),
      "{\"root\":" + json(chosen.path().string()).dump() + ",\"running\":false,\"message\":\"\"}");

  // A stop flag being present is what makes a session count as running. Its value false means that
  // no stop has been asked for.
  h.states.live_translate.session_stop.with(
      [](std::optional<SharedFlag>& flag) { flag = std::make_shared<std::atomic<bool>>(false); });
  // A missing root is treated like a null one, and a running session doesn't hide the message
  // about the engine.
  EXPECT_EQ(info(json::object()),
            "{\"root\":null,\"running\":true,\"message\":" + json(not_set_up).dump() + "}");
  EXPECT_EQ(json::parse(info({{"root", chosen.path().string()}}))["running"], true);
}

TEST(BridgeInfoCommands, OpenExtensionDirHandsTheFolderToTheOpener) {
  TempDir d;
  d.write("res/extension/manifest.json", "{}");
  fs::create_directory_symlink(d / "res", d / "via-link");
  const fs::path seen = d / "seen.txt";
  // The script writes its first argument to a file. printf with %s adds no line break, so the file
  // holds exactly the path that was handed over.
  const auto opener =
      d.write("opener.sh", "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() + "'\n", true);
  const auto failing =
      d.write("failing.sh", "#!/bin/sh\necho 'no file manager here' >&2\nexit 3\n", true);
  test::Harness h;
  {
    ScopedEnv env{{{"MIRAVANE_TEST_RESOURCE_DIR", (d / "via-link").string()},
                   {"MIRAVANE_TEST_OPENER", opener.string()}}};
    auto answer = h.invoke("live_translate_open_extension_dir");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(test::Harness::json_of(answer).is_null());
    // The path went in through via-link and must reach the opener resolved. Reading the file right
    // after the answer also requires that the command waited for the opener to end.
    EXPECT_EQ(test::read_file(seen), fs::canonical(d / "res/extension").string());
  }
  {
    ScopedEnv env{{{"MIRAVANE_TEST_RESOURCE_DIR", (d / "res").string()},
                   {"MIRAVANE_TEST_OPENER", failing.string()}}};
    auto answer = h.invoke("live_translate_open_extension_dir");
    ASSERT_FALSE(answer.ok());
    // The opener's stderr becomes the error text with its line break trimmed; the exit code 3
    // isn't mentioned.
    EXPECT_EQ(answer.error(), "no file manager here");
  }
  {
    // The opener would work here, so the error has to come from the folder lookup.
    ScopedEnv env{{{"MIRAVANE_TEST_RESOURCE_DIR", (d / "nothing").string()},
                   {"MIRAVANE_TEST_OPENER", opener.string()}}};
    auto answer = h.invoke("live_translate_open_extension_dir");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), localized(Msg{"The extension folder wasn't found",
                                            "拡張機能のフォルダが見つかりません"}));
  }
}

}  // namespace
}  // namespace mv
