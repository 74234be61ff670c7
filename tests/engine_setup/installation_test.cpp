// Engine installation records: where roots are looked for, how records are read, mapped into
// their root, verified and written.
#include "engine_setup/installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "core/messages.h"
#include "platform/process.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ScopedEnv;
using test::TempDir;

// The tests compare whole messages, so a reworded message in the reader has to be reworded here
// too. kEngineNotSetUp is not spelled out here and comes from an included header.
const Msg kUnreadable{"Couldn't read the translation engine setup files",
                      "翻訳エンジンの設定ファイルを読めません"};
const Msg kSetUpAgain{"Please set up the translation engine again",
                      "翻訳エンジンをもう一度準備してください"};
// The placeholder takes the path as the reader ends up with it: a stored path that maps to nothing
// under the root appears there as it was stored.
const Msg kFileMissing{"A required file is missing: {}", "必要なファイルが見つかりません: {}"};

// A root with the engine files in place and a translation record naming them as a Windows
// installation elsewhere saw them.
struct EngineRootFixture {
  // Declared before root, whose initializer calls dir.path(); members are initialized in
  // declaration order.
  TempDir dir;
  fs::path root = dir.path();
  EngineRootFixture() {
    dir.write("data/engine/bin/llama-server", "#!/bin/sh\n", true);
    dir.write("data/engine/models/m.gguf", "model");
    dir.write("data/engine/vuruz-translate.jinja", "template");
  }
  static json windows_record() {
    return json{
        {"backend", "cpu"},
        {"llama_server", "C:\\Users\\u\\Desktop\\orrindel\\data\\engine\\bin\\llama-server"},
        {"model_path", "\\\\?\\\\\\?\\C:\\Users\\u\\orrindel\\data\\engine\\models\\m.gguf"},
        {"template_path", "/old/home/data/engine/vuruz-translate.jinja"},
        {"version", 1}};
  }
  // Takes raw text instead of json so that cases can also place records that don't parse.
  void record(const std::string& text) const { dir.write("data/engine/installation.json", text); }
  // The constructor writes no speech record, so a fixture has no speech engine until this is
  // called.
  void speech(const std::string& text) const { dir.write("data/nemotron/installation.json", text); }
};

TEST(ResolveInstalledPath, MapsStoredPathsIntoTheRoot) {
  TempDir dir;
  dir.write("data/engine/a", "x");
  // Gives /s/data/x/data/engine/a two possible matches. Its first "data" leads to this file, its
  // last one to data/engine/a, so the expected path shows which of them is taken.
  dir.write("data/x/data/engine/a", "x");
  // The capital D matters: there is no data/engine/b in lower case, so on a case-sensitive file
  // system a mapping that changed the letters would find nothing.
  dir.write("Data/engine/b", "x");
  const fs::path root = dir.path();
  struct Case {
    std::string stored;
    fs::path expected;
  } cases[] = {
      {"C:\\Users\\u\\orrindel\\data\\engine\\a", root / "data/engine/a"},
      // The last "data" component that exists wins.
      {"/s/data/x/data/engine/a", root / "data/engine/a"},
      {"\\\\?\\\\\\?\\D:\\old\\data\\engine\\a", root / "data/engine/a"},
      // The component keeps its letters as stored.
      {"C:/x/Data/engine/b", root / "Data/engine/b"},
      // Nothing under the root: the text without its prefixes, unchanged.
      {"\\\\?\\C:\\gone\\data\\engine\\missing", "C:\\gone\\data\\engine\\missing"},
      {"/opt/engine/a", "/opt/engine/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(resolve_installed_path(root, c.stored), c.expected);
  }
}

TEST(ReadEngineInstallation, ReadsAMovedInstallationAndItsSpeechEngine) {
  EngineRootFixture f;
  f.record(EngineRootFixture::windows_record().dump());
  auto read = read_engine_installation(f.root);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->llama_server, f.root / "data/engine/bin/llama-server");
  EXPECT_EQ(read->model_path, f.root / "data/engine/models/m.gguf");
  EXPECT_EQ(read->template_path, f.root / "data/engine/vuruz-translate.jinja");
  // An empty speech_executable is how a result says that the root has no speech engine; the
  // missing speech record is not an error.
  EXPECT_TRUE(read->speech_executable.empty());
  EXPECT_FALSE(read->gpu);

  f.dir.write("data/nemotron/bin/asr", "x", true);
  f.dir.write("data/nemotron/model.nemo", "x");
  // Here the two paths sit inside an "installation" member. The speech cases of the next test put
  // them at the top level, and that form is read as well.
  f.speech(json{{"installation",
                 {{"executable", "C:\\n\\data\\nemotron\\bin\\asr"},
                  {"model", "C:\\n\\data\\nemotron\\model.nemo"}}}}
               .dump());
  read = read_engine_installation(f.root);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->speech_executable, f.root / "data/nemotron/bin/asr");
  EXPECT_EQ(read->speech_model, f.root / "data/nemotron/model.nemo");
}

// The server names probe what counts as an .exe. "llama-server.EXE" does, whatever its case;
// "llama-server.exe.bak" has the extension .bak, and "/o/.exe" is a dot name without an extension,
// so both go on to the check for missing files. For speech records, text that isn't JSON counts as
// no speech engine, while valid JSON of the wrong shape fails the whole read.
TEST(ReadEngineInstallation, RefusesBrokenRecordsWithTheirMessages) {
  const json good = EngineRootFixture::windows_record();
  // Works on a copy, so each case differs from the good record in exactly one member.
  auto with = [&](const char* key, json value) {
    json r = good;
    r[key] = std::move(value);
    return r.dump();
  };
  json no_template = good;
  no_template.erase("template_path");
  json no_version = good;
  no_version.erase("version");
  // Has no "data" component, so nothing can be mapped into the root and the message must show this
  // text unchanged.
  const std::string kGone = "C:\\gone\\models\\m.gguf";
  struct Case {
    const char* name;
    // Without a value no file is written, which is a different case from a file with broken
    // content.
    std::optional<std::string> record;
    std::optional<std::string> speech;
    std::optional<std::string> expected;  // none: reads
  } cases[] = {
      {"no record", std::nullopt, std::nullopt, localized(kEngineNotSetUp)},
      {"record not JSON", "{", std::nullopt, localized(kEngineNotSetUp)},
      {"record an array", "[]", std::nullopt, localized(kUnreadable)},
      {"server a number", with("llama_server", 5), std::nullopt, localized(kUnreadable)},
      {"no template", no_template.dump(), std::nullopt, localized(kUnreadable)},
      {"no version", no_version.dump(), std::nullopt, std::nullopt},
      // An .exe server is refused before its missing model is looked at.
      {".EXE server", with("llama_server", "C:\\o\\data\\engine\\llama-server.EXE"), std::nullopt,
       localized(kSetUpAgain)},
      {".exe.bak server", with("llama_server", "C:\\o\\data\\engine\\llama-server.exe.bak"),
       std::nullopt, localized(kFileMissing, "C:\\o\\data\\engine\\llama-server.exe.bak")},
      {"server named .exe", with("llama_server", "/o/.exe"), std::nullopt,
       localized(kFileMissing, "/o/.exe")},
      {"model missing", with("model_path", kGone), std::nullopt, localized(kFileMissing, kGone)},
      {"speech not JSON", good.dump(), "not json", std::nullopt},
      {"speech wrapper holds a number", good.dump(), R"({"installation":5})",
       localized(kUnreadable)},
      {"speech lacks model", good.dump(), R"({"executable":"/x"})", localized(kUnreadable)},
      // A speech engine with missing files spoils a complete translation engine.
      {"speech files missing", good.dump(), R"({"executable":"/gone/asr","model":"/gone/m"})",
       localized(kFileMissing, "/gone/asr")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so that no record of an earlier case is still there when a later
    // one expects none.
    EngineRootFixture f;
    if (c.record) f.record(*c.record);
    if (c.speech) f.speech(*c.speech);
    auto read = read_engine_installation(f.root);
    if (c.expected) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), *c.expected);
    } else {
      EXPECT_TRUE(read.ok()) << read.error();
    }
  }
}

// Records are read through the shared limited reader: whatever is not a small regular file of
// JSON within the nesting limit is no record, read without waiting and without reading it whole.
TEST(ReadEngineInstallation, ARecordThatIsNoSmallJsonFileIsNoRecord) {
  struct Case {
    const char* name;
    // Returns void because ASSERT_EQ, used by the pipe case, contains a plain return. A failed
    // assertion there leaves only this function, not the test.
    std::function<void(const fs::path&)> place;
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link loop", [](const fs::path& p) { fs::create_symlink(p, p); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"40 MB of brackets",
       [](const fs::path& p) {
         // 40u << 20 is 41,943,040 bytes, all of them opening brackets.
         std::ofstream(p, std::ios::binary) << std::string(40u << 20, '[');
       }},
      {"nested 33 deep",
       [](const fs::path& p) {
         // Only 66 bytes and valid JSON, so size and syntax can't be what rules it out, only the
         // depth. Had it been parsed, it would be an array, and "[]" as a translation record gives
         // kUnreadable instead of kEngineNotSetUp.
         std::ofstream(p, std::ios::binary) << std::string(33, '[') + std::string(33, ']');
       }},
  };
  const json good = EngineRootFixture::windows_record();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // As the translation record: not set up.
      EngineRootFixture f;
      fs::create_directories(f.root / "data/engine");
      c.place(f.root / "data/engine/installation.json");
      // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero never ends,
      // so the read gets its own thread and a time limit. launch::async is required: a deferred
      // task would make wait_for answer deferred, not ready.
      auto read = std::async(std::launch::async, [&] { return read_engine_installation(f.root); });
      ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      const auto answer = read.get();
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), localized(kEngineNotSetUp));
    }
    {
      // As the speech record: the root simply has no speech engine.
      EngineRootFixture f;
      f.record(good.dump());
      // The fixture creates only data/engine, and the place functions need the parent folder to
      // exist.
      fs::create_directories(f.root / "data/nemotron");
      c.place(f.root / "data/nemotron/installation.json");
      auto read = std::async(std::launch::async, [&] { return read_engine_installation(f.root); });
      ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      const auto answer = read.get();
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_TRUE(answer->speech_executable.empty());
    }
  }
}

// Only the text "cpu" in any case turns the GPU off; other text turns it on, even "" and "cpu "
// with its trailing space. A backend that isn't text, such as 0, or a missing one means no GPU.
TEST(ReadEngineInstallation, GpuFollowsTheBackend) {
  struct Case {
    json backend;  // null: no member
    bool gpu;
  } cases[] = {{"gpu", true}, {"CPU", false}, {"cpu", false},  {"cpu ", true},
               {"", true},    {0, false},     {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend.dump());
    EngineRootFixture f;
    json record = EngineRootFixture::windows_record();
    // Null stands for a missing member here, so a record that stores a literal null is not among
    // the cases.
    if (c.backend.is_null()) {
      record.erase("backend");
    } else {
      record["backend"] = c.backend;
    }
    f.record(record.dump());
    auto read = read_engine_installation(f.root);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->gpu, c.gpu);
  }
}

TEST(WriteInstallationJson, WritesTheIndentedSortedFormAndReplacesTheFile) {
  TempDir dir;
  const auto path = dir.write("installation.json", "an older, longer record that must go away");
  json record = {{"version", 1},
                 {"template_path", "C:\\t\\vuruz.jinja"},
                 {"model_path", "/m/モデル.gguf"},
                 {"llama_server", "/s/llama-server"},
                 {"backend", "cpu"}};
  ASSERT_TRUE(write_installation_json(path, record).ok());
  EXPECT_EQ(test::read_file(path),
            "{\n"
            "  \"backend\": \"cpu\",\n"
            "  \"llama_server\": \"/s/llama-server\",\n"
            "  \"model_path\": \"/m/モデル.gguf\",\n"
            "  \"template_path\": \"C:\\\\t\\\\vuruz.jinja\",\n"
            "  \"version\": 1\n"
            "}");
  // One entry means the write left no temporary file beside the record.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The parent folder is not created on the way; the system's error text is handed back.
  auto failed = write_installation_json(dir / "missing/installation.json", record);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), os_error_text(ENOENT));
}

// HOME and the data folder in a temp folder, with Orrindel-like folders on the Desktop.
struct SearchFixture {
  // Must come before env and desktop, which are both built from its path.
  TempDir home;
  ScopedEnv env{{{"HOME", home.path().string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()}}};
  fs::path desktop = home / "Desktop";
  SearchFixture() {
    home.write("Desktop/orrindel 1.2/keep", "");
    home.write("Desktop/Orrindel 1.10/keep", "");
    // Contains the name but doesn't start with it, so it is not expected among the finds.
    home.write("Desktop/my-orrindel/keep", "");
    // Starts with the right name but is a file, so it must be left out.
    home.write("Desktop/orrindel.zip", "zip");
    home.write("Downloads/elsewhere/keep", "");
    home.write("target/keep", "");
    // A link to a folder does count, and it is listed under the link's own path, not under its
    // target.
    fs::create_directory_symlink(home / "target", desktop / "orrindel-link");
    // Not engine folders: a link to a file, a dangling link, a name that isn't text.
    fs::create_symlink(home / "target/keep", desktop / "orrindel-file-link");
    fs::create_symlink(home / "gone", desktop / "orrindel-dangling");
    // The byte \xFF is never valid in UTF-8. The escape ends at the slash, which is no hex digit.
    home.write("Desktop/orrindel \xFF/keep", "");
  }
};

TEST(EngineLocationCandidates, OwnRootThenTheChosenFolderThenOrrindelFolders) {
  SearchFixture f;
  const fs::path own = f.home / "data/com.quobrel.tarnelo/live-translate";
  ASSERT_EQ(engine_root(), own);
  // This matches descending text order: "-" ranks above a space, and "1.2" above "1.10" because
  // "2" beats "1" at the first difference. The numbers are not compared as versions.
  const std::vector<fs::path> desktop_finds = {
      f.desktop / "orrindel-link", f.desktop / "orrindel 1.2", f.desktop / "Orrindel 1.10"};
  // Neither of these two folders exists, so candidates are listed without a check; finding out
  // whether they can be read is left to the caller.
  std::vector<fs::path> expected = {own, "/chosen/root"};
  // The Desktop is searched first and last.
  for (int i = 0; i < 2; ++i)
    expected.insert(expected.end(), desktop_finds.begin(), desktop_finds.end());
  // The ideographic space U+3000 is trimmed like the ASCII blanks. Repeated finds stay in the
  // list.
  EXPECT_EQ(engine_location_candidates(std::string(" \u3000/chosen/root\t")), expected);
  // Drops the chosen folder at index 1. A choice of nothing but blanks must give the same list as
  // no choice.
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(engine_location_candidates(std::string(" \t ")), expected);
  EXPECT_EQ(engine_location_candidates(std::nullopt), expected);
}

TEST(FindOrrindelFolder, AnswersTheFirstReadableFolderOtherThanTheOwnRoot) {
  SearchFixture f;
  EXPECT_EQ(find_orrindel_folder(std::nullopt), std::nullopt);
  // The own root reads but is never the answer, even when it is the chosen folder.
  auto install = [](const fs::path& root) {
    std::filesystem::create_directories(root / "data/engine");
    for (const char* name : {"llama-server", "m.gguf", "t.jinja"}) {
      std::ofstream(root / "data/engine" / name) << "x";
    }
    // The temporary stream is closed at the end of the statement, so the record is complete on
    // disk before the next search. The /x/data/engine paths map into whichever root is being
    // installed, and neither backend nor version is needed.
    std::ofstream(root / "data/engine/installation.json") << json{
        {"llama_server", "/x/data/engine/llama-server"},
        {"model_path", "/x/data/engine/m.gguf"},
        {"template_path", "/x/data/engine/t.jinja"}}.dump();
  };
  const fs::path own = *engine_root();
  install(own);
  EXPECT_EQ(find_orrindel_folder(own.string()), std::nullopt);
  // The last of the Desktop finds, so the search has to pass over the unreadable ones before it.
  install(f.desktop / "Orrindel 1.10");
  EXPECT_EQ(find_orrindel_folder(std::nullopt), f.desktop / "Orrindel 1.10");
  // Makes orrindel-link readable through its target. The link ranks before "Orrindel 1.10" and now
  // wins, until the next check chooses the latter explicitly.
  install(f.home / "target");
  EXPECT_EQ(find_orrindel_folder(std::nullopt), f.desktop / "orrindel-link");
  EXPECT_EQ(find_orrindel_folder((f.desktop / "Orrindel 1.10").string()),
            f.desktop / "Orrindel 1.10");
}

// Run in a child under a uid without a passwd entry and without HOME.
TEST(EngineLocationCandidates, NoHomeLeavesOnlyTheChosenFolder) {
  // The test starts its own program again, and this variable tells the child to do the checks
  // instead of starting yet another child.
  if (std::getenv("MIRAVANE_TEST_NO_HOME_CHILD")) {
    EXPECT_EQ(engine_root(), std::nullopt);
    EXPECT_EQ(engine_location_candidates(std::string(" /picked ")),
              std::vector<fs::path>{"/picked"});
    EXPECT_TRUE(engine_location_candidates(std::nullopt).empty());
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a uid without a passwd entry";
  // XDG_DATA_HOME has to go as well as HOME, since the own root can be derived from it alone.
  ScopedEnv env{{{"MIRAVANE_TEST_NO_HOME_CHILD", "1"},
                 {"HOME", std::nullopt},
                 {"XDG_DATA_HOME", std::nullopt}}};
  // readlink adds no terminator; the zeroed buffer and the size reduced by one make sure that
  // there is one.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The filter repeats this test's full name, so renaming the test means changing it here too.
  auto run = platform::run_captured(
      {"setpriv", "--reuid", "54321", "--regid", "54321", "--clear-groups", self,
       "--gtest_filter=EngineLocationCandidates.NoHomeLeavesOnlyTheChosenFolder"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success()) << run->out << run->err;
  // A filter that matches nothing also exits with success, so the output must show that one test
  // really ran.
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace mv
