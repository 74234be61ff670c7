// The engine's download branch against a loopback server: size and digest checks, retries,
// reuse, cancel, unpacking and the unset records.
#include "engine_setup/engine_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/headless_app.h"
#include "core/messages.h"
#include "engine_setup/chat_template.h"
#include "engine_setup/engine_progress.h"
#include "engine_setup/install_job.h"
#include "engine_setup/installation.h"
#include "platform/download_file.h"
#include "platform/process.h"
#include "support/as_nobody.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FixtureResponse;
using test::ScopedEnv;
using test::TempDir;
using testing::AllOf;
using testing::HasSubstr;

// These messages are spelled out in both languages and compared through localized, so the tests
// pass whichever language the UI picked.
const Msg kCorrupted{"The downloaded file is corrupted ({})",
                     "ダウンロードしたファイルが壊れています（{}）"};
const Msg kDownloadFailed{"Download failed ({}): {}", "ダウンロードできません（{}）: {}"};
const Msg kCancelled{"Cancelled", "中止しました"};
const Msg kDiskWrite{"Couldn't write the file (the disk may be full): {}",
                     "ファイルを書き込めません（ディスクの空きが足りない可能性があります）: {}"};

// The part before "-bin-" names the folder the archive is unpacked into: llama-b9999.
constexpr const char* kArchiveName = "llama-b9999-bin-linux-x64.tar.gz";

std::string sha256_hex(const std::string& data) {
  Sha256 digest;
  digest.update(data);
  return digest.hex();
}

// A .tar.gz of the files given (path, contents, executable).
std::string tar_gz(const std::vector<std::tuple<std::string, std::string, bool>>& files) {
  TempDir dir;
  // The folder "tree" keeps the contents apart from the archive, which is written beside it and so
  // is not packed into itself.
  for (const auto& [path, contents, exec] : files) dir.write("tree/" + path, contents, exec);
  // Needed when the list of files is empty, as tar would otherwise have no folder to enter.
  fs::create_directories(dir / "tree");
  // With -C the stored paths start at the tree, so the archive holds llama-b9999/... and nothing
  // of the temporary path.
  auto run = platform::run_captured(
      {"tar", "-czf", (dir / "a.tar.gz").string(), "-C", (dir / "tree").string(), "."});
  EXPECT_TRUE(run && run->status.success());
  return test::read_file(dir / "a.tar.gz");
}

// One progress event: which step of how many, and the bytes done out of the step's total.
struct Step {
  std::uint32_t step, steps;
  std::uint64_t done, total;
  bool operator==(const Step&) const = default;
};
// Lets a failed comparison print the four numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "(" << s.step << "," << s.steps << "," << s.done << "," << s.total << ")";
}

// Fresh HOME and XDG folders, a loopback server and records pointing at it.
struct DownloadEnv {
  // The order of the members matters. home must exist before env, which takes its paths from it,
  // and env must be in place before root asks engine_root for the folder. app comes last because
  // its callback uses the mutex, steps and on_event above it.
  TempDir home;
  test::HttpFixture server;
  // Points every folder at the temporary home so that nothing of the real user is touched,
  // shortens the pause between retries to 10 ms, and starts with no records for runtime and model.
  ScopedEnv env{{{"HOME", home.path().string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"MIRAVANE_TEST_ENGINE_RETRY_PAUSE_MS", "10"},
                 {"MIRAVANE_TEST_ENGINE_RUNTIME", std::nullopt},
                 {"MIRAVANE_TEST_ENGINE_MODEL", std::nullopt}}};
  fs::path root = *engine_root();
  // Packed like a release, with its own top folder and the server a few levels down, so the code
  // has to search for the server.
  std::string archive = tar_gz({{"llama-b9999/build/bin/llama-server", "#!/bin/sh\nexit 0\n", true},
                                {"llama-b9999/build/bin/libggml.so", "lib", false},
                                {"llama-b9999/LICENSE", "text", false}});
  // 96 KiB plus 3 bytes, 98307 in all, so the last piece of a chunked read is a short one.
  std::string model = std::string(96 * 1024, 'm') + "end";
  // Behind a pointer so that a test can drop the records while the rest of the environment stays.
  std::unique_ptr<ScopedEnv> records;
  std::mutex mutex;
  std::vector<Step> steps;
  std::function<void(const Step&)> on_event;
  HeadlessApp app{[this](const std::string&, const std::string& event, const std::string& text) {
    // Other events have other payloads and must not be read as progress.
    if (event != "live-engine://progress") return;
    const json p = json::parse(text);
    Step s{p["step"], p["steps"], p["done"], p["total"]};
    {
      // The lock ends with the inner block, before on_event runs, so a hook may call events
      // without locking the mutex twice.
      std::lock_guard lock(mutex);
      steps.push_back(s);
    }
    if (on_event) on_event(s);
  }};

  // The cancel flag is shared by the whole process, and the cancel test leaves it raised; without
  // this reset a later run in the same process would stop at once.
  DownloadEnv() { INSTALL_CANCEL.store(false); }

  // The archive behind one redirect hop, the model served directly.
  void serve(FixtureResponse archive_response, FixtureResponse model_response) {
    server.serve(std::string("/hop/") + kArchiveName,
                 FixtureResponse::redirect(server.url(std::string("/files/") + kArchiveName)));
    server.serve(std::string("/files/") + kArchiveName, std::move(archive_response));
    server.serve("/files/model.gguf", std::move(model_response));
    // The records always describe the archive and model held here, not the responses passed in.
    // That is how a test serves a wrong body: the server sends one thing while the record promises
    // another.
    use_records(archive, model);
  }
  void use_records(const std::string& archive_bytes, const std::string& model_bytes) {
    // A record is the address, the size in bytes and the SHA-256 digest in hex, with single spaces
    // between them.
    records = std::make_unique<ScopedEnv>(test::EnvList{
        {"MIRAVANE_TEST_ENGINE_RUNTIME",
         fmt::format("{} {} {}", server.url(std::string("/hop/") + kArchiveName),
                     archive_bytes.size(), sha256_hex(archive_bytes))},
        {"MIRAVANE_TEST_ENGINE_MODEL", fmt::format("{} {} {}", server.url("/files/model.gguf"),
                                                   model_bytes.size(), sha256_hex(model_bytes))}});
  }
  Result<EngineFiles> run() { return download_engine_files(app, root, root / "data"); }
  std::vector<Step> events() {
    // Returns a copy made under the lock, since events may arrive on another thread.
    std::lock_guard lock(mutex);
    return steps;
  }
  fs::path engine() const { return root / "data" / "engine"; }
  fs::path model_target() const { return engine() / "models" / ENGINE_MODEL_FILE_NAME; }
};

TEST(Sha256, MatchesKnownDigestsOfFiles) {
  TempDir dir;
  struct Case {
    std::string data, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    const auto path = dir.write("f", c.data);
    auto digest = platform::sha256_of_file(path, 2);  // a buffer smaller than the data
    ASSERT_TRUE(digest.ok()) << digest.error();
    EXPECT_EQ(*digest, c.hex);
  }
  // A missing file has to be an error, not the digest of empty data.
  EXPECT_FALSE(platform::sha256_of_file(dir / "missing").ok());
}

TEST(EngineDownload, FetchesThroughARedirectUnpacksFindsTheServerAndWritesTheTemplate) {
  DownloadEnv e;
  e.serve(FixtureResponse::ok(e.archive, "application/gzip"),
          FixtureResponse::ok(e.model, "application/octet-stream"));
  // Leftovers of an earlier run: an old runtime and a speech engine, both removed.
  fs::create_directories(e.engine() / "runtime" / "old");
  fs::create_directories(e.root / "data" / "nemotron");

  auto files = e.run();
  ASSERT_TRUE(files.ok()) << files.error();
  const fs::path runtime = e.engine() / "runtime" / "llama-b9999";
  // llama-b9999 appears twice in the path: first as the folder named after the archive, then as
  // the archive's own top folder.
  EXPECT_EQ(files->llama_server, runtime / "llama-b9999/build/bin/llama-server");
  // The executable bit has to survive unpacking, or the server couldn't be started.
  EXPECT_NE(fs::status(files->llama_server).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(files->model, e.model_target());
  EXPECT_EQ(test::read_file(files->model), e.model);
  EXPECT_EQ(files->template_path, e.engine() / "templates" / "vuruz-translate.jinja");
  EXPECT_EQ(test::read_file(files->template_path), std::string(vuruz_translate_template()));
  EXPECT_EQ(files->backend, "cpu");
  // After a complete run the archive has been unpacked and is no longer needed, so the download
  // folder is gone.
  EXPECT_FALSE(fs::exists(e.root / "downloads"));
  EXPECT_FALSE(fs::exists(e.engine() / "runtime" / "old"));
  EXPECT_FALSE(fs::exists(e.root / "data" / "nemotron"));
  EXPECT_FALSE(fs::exists(partial_path(e.model_target())));

  const auto steps = e.events();
  ASSERT_GE(steps.size(), 4u);
  // The first event comes before any byte has arrived, and the last one has done equal to total.
  EXPECT_EQ(steps.front(), (Step{1, 2, 0, e.archive.size()}));
  EXPECT_EQ(steps.back(), (Step{2, 2, e.model.size(), e.model.size()}));
  for (const auto& s : steps) EXPECT_LE(s.done, s.total);
  // A single request shows that the first attempt succeeded and no retry hid a problem.
  EXPECT_EQ(e.server.request_count(std::string("/hop/") + kArchiveName), 1u);
}

TEST(EngineDownload, AReuseRunMakesNoRequestAndReportsEachStepTwice) {
  DownloadEnv e;
  // Nothing useful is served, so a run that didn't trust the files on disk would fail.
  e.serve(FixtureResponse::not_found(), FixtureResponse::not_found());
  fs::create_directories(e.root / "downloads");
  fs::create_directories(e.model_target().parent_path());
  { std::ofstream(e.root / "downloads" / kArchiveName, std::ios::binary) << e.archive; }
  { std::ofstream(e.model_target(), std::ios::binary) << e.model; }

  auto files = e.run();
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_TRUE(e.server.requests().empty());
  const std::uint64_t s1 = e.archive.size(), s2 = e.model.size();
  // A file that is already there reports its step at zero and then at its full size, with nothing
  // in between.
  EXPECT_EQ(e.events(),
            (std::vector<Step>{{1, 2, 0, s1}, {1, 2, s1, s1}, {2, 2, 0, s2}, {2, 2, s2, s2}}));
  EXPECT_TRUE(fs::exists(files->llama_server));
  EXPECT_TRUE(fs::exists(files->template_path));
  EXPECT_FALSE(fs::exists(e.root / "downloads"));
}

TEST(EngineDownload, AModelWithOneChangedByteOnDiskIsFetchedAgain) {
  DownloadEnv e;
  e.serve(FixtureResponse::ok(e.archive), FixtureResponse::ok(e.model));
  std::string changed = e.model;
  // The size stays the same, so only the digest can tell that the file is wrong.
  changed[10] = 'x';
  fs::create_directories(e.model_target().parent_path());
  { std::ofstream(e.model_target(), std::ios::binary) << changed; }
  auto files = e.run();
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(test::read_file(e.model_target()), e.model);
  EXPECT_EQ(e.server.request_count("/files/model.gguf"), 1u);
}

// The first two bodies differ from the record in size. The third keeps the size and flips one bit
// in the middle, so only the digest catches it. All three end in the same message.
TEST(EngineDownload, AWrongBodyIsCorruptedAfterThreeAttempts) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> body;
  } cases[] = {
      {"one byte more", [](std::string s) { return s + "x"; }},
      {"one byte fewer", [](std::string s) { return s.substr(1); }},
      {"one changed byte",
       [](std::string s) {
         s[s.size() / 2] ^= 1;
         return s;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadEnv e;
    e.serve(FixtureResponse::ok(c.body(e.archive)), FixtureResponse::ok(e.model));
    auto files = e.run();
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error(), localized(kCorrupted, kArchiveName));
    EXPECT_EQ(e.server.request_count(std::string("/files/") + kArchiveName), 3u);
    // Neither a partial file nor an unpacked runtime may remain, since a later run could take it
    // for a good one.
    EXPECT_FALSE(fs::exists(e.root / "downloads" / (std::string(kArchiveName) + ".part")));
    EXPECT_FALSE(fs::exists(e.engine() / "runtime" / "llama-b9999"));
    // The runtime comes first, and its failure ends the run before the model is asked for.
    EXPECT_EQ(e.server.request_count("/files/model.gguf"), 0u);
  }
}

TEST(EngineDownload, A404IsTriedThreeTimes) {
  DownloadEnv e;
  e.serve(FixtureResponse::not_found(), FixtureResponse::ok(e.model));
  auto files = e.run();
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error(), localized(kDownloadFailed, kArchiveName, "HTTP status 404 Not Found"));
  // A 404 is retried like any other failed attempt, and the last status ends up in the message.
  EXPECT_EQ(e.server.request_count(std::string("/files/") + kArchiveName), 3u);
}

TEST(EngineDownload, CancelDuringTheModelStopsAtTheNextPieceWithoutRetrying) {
  DownloadEnv e;
  e.serve(FixtureResponse::ok(e.archive),
          FixtureResponse::trickle(e.model, 4096, std::chrono::milliseconds(40)));
  // Raised once the model has started to stream.
  e.on_event = [](const Step& s) {
    // Step 2 first reports zero bytes, before its request is made. Waiting for done above zero
    // makes sure the cancel falls in the middle of the transfer.
    if (s.step == 2 && s.done > 0) INSTALL_CANCEL.store(true);
  };
  auto files = e.run();
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error(), localized(kCancelled));
  // A cancel is final: a second request would mean it was treated as a failed attempt.
  EXPECT_EQ(e.server.request_count("/files/model.gguf"), 1u);
  EXPECT_FALSE(fs::exists(partial_path(e.model_target())));
  EXPECT_FALSE(fs::exists(e.model_target()));
  // The archive was complete and verified before the cancel, so it stays and the next run needn't
  // fetch it again.
  EXPECT_EQ(test::read_file(e.root / "downloads" / kArchiveName), e.archive);
}

// In the second archive llama-server is a folder, not a file, so a search by name alone would
// wrongly accept it.
TEST(EngineDownload, AnArchiveThatDoesNotUnpackOrLacksTheServerFails) {
  struct Case {
    const char* name;
    std::string archive;
    std::string error;
  } cases[] = {
      {"corrupt", std::string("not a tar archive at all"), ""},
      {"no server",
       tar_gz({{"llama-b9999/bin/llama-cli", "x", true},
               {"llama-b9999/llama-server/readme", "a folder of that name", false}}),
       "llama-server was not found"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadEnv e;
    // Replaced before serve, so size and digest in the record match these bytes. The download
    // passes its checks and only the unpacking or the search for the server can fail.
    e.archive = c.archive;
    e.serve(FixtureResponse::ok(e.archive), FixtureResponse::ok(e.model));
    auto files = e.run();
    ASSERT_FALSE(files.ok());
    const fs::path archive = e.root / "downloads" / kArchiveName;
    // An empty error in the table means the extraction message, which names the archive by its
    // full path and so can't be written in the table.
    const std::string expected =
        c.error.empty()
            ? localized(Msg{"Couldn't extract {}", "展開に失敗しました（{}）"}, archive.string())
            : localized(Msg{"{} was not found", "{} が見つかりません"}, "llama-server");
    EXPECT_EQ(files.error(), expected);
    // The verified archive stays for the next run; the model was never asked for.
    EXPECT_EQ(test::read_file(archive), e.archive);
    EXPECT_EQ(e.server.request_count("/files/model.gguf"), 0u);
  }
}

TEST(EngineDownload, AnUnsetRecordFailsBeforeAnyRequest) {
  DownloadEnv e;
  e.serve(FixtureResponse::ok(e.archive), FixtureResponse::ok(e.model));
  e.records.reset();
  // Only the runtime has a record now. If the run fetched it before looking at the model's, the
  // server would see a request and the check below would fail.
  ScopedEnv runtime_only{
      "MIRAVANE_TEST_ENGINE_RUNTIME",
      fmt::format("{} {} {}", e.server.url("/files/x.tar.gz"), 1, sha256_hex("x"))};
  // A build with the model's record compiled in has something to fall back on, so the missing
  // record can't be tested there.
  if (engine_model_download().unusable.empty()) GTEST_SKIP() << "this build pins the model";
  auto files = e.run();
  ASSERT_FALSE(files.ok());
  // The user learns that this build can't download and that an import still works; no build
  // setting is named.
  EXPECT_EQ(files.error(), localized(kDownloadFailed, ENGINE_MODEL_FILE_NAME,
                                     localized(kNoEngineDownloadInBuild)));
  EXPECT_EQ(files.error().find("MIRAVANE_"), std::string::npos) << files.error();
  EXPECT_THAT(kNoEngineDownloadInBuild.en,
              AllOf(HasSubstr("can't download the translation engine"), HasSubstr("imported")));
  EXPECT_THAT(kNoEngineDownloadInBuild.ja,
              AllOf(HasSubstr("ダウンロードできません"), HasSubstr("取り込めます")));
  EXPECT_TRUE(e.server.requests().empty());
  EXPECT_FALSE(fs::exists(e.root / "downloads"));

  // A malformed override is no record either, and names itself.
  ScopedEnv malformed{"MIRAVANE_TEST_ENGINE_MODEL", e.server.url("/files/model.gguf") + " 12"};
  // The override has an address and a size but no digest. Unlike a missing record, it is reported
  // by the variable's name, so that whoever set it can find it.
  auto again = e.run();
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("MIRAVANE_TEST_ENGINE_MODEL"), std::string::npos) << again.error();
  EXPECT_TRUE(e.server.requests().empty());
}

// The size is the released engine's whatever the records hold; whether a download can start
// follows them.
TEST(EngineDownload, TheStatusAnswersTheReleasedSizeAndWhetherItCanDownload) {
  DownloadEnv e;
  test::Harness h;
  e.serve(FixtureResponse::ok(e.archive), FixtureResponse::ok(e.model));
  auto status = test::Harness::json_of(h.invoke("live_engine_status"));
  EXPECT_EQ(status["downloadBytes"], 585534525u);
  EXPECT_EQ(status["canDownload"], true);
  // Without the two records canDownload turns false, while the size stays as it was.
  e.records.reset();
  status = test::Harness::json_of(h.invoke("live_engine_status"));
  EXPECT_EQ(status["downloadBytes"], 585534525u);
  EXPECT_EQ(status["canDownload"], false);
  // The folder name is what stands before "-bin-"; a name without that part only loses its archive
  // ending, so server.tgz gives server.
  EXPECT_EQ(runtime_folder_name("llama-b12119-bin-macos-x64.tar.gz"), "llama-b12119");
  EXPECT_EQ(runtime_folder_name("server.tgz"), "server");
}

TEST(EngineDownload, AnUnwritableTargetIsADiskWriteError) {
  // Permission bits don't stop root, so the write has to be tried by another user, and only root
  // can switch to one.
  if (!test::can_run_as_nobody()) GTEST_SKIP() << "needs root to drop to another user";
  DownloadEnv e;
  e.serve(FixtureResponse::ok(e.archive), FixtureResponse::ok(e.model));
  // Folders "nobody" can enter but not write: the download folder exists already.
  fs::create_directories(e.root / "downloads");
  // Walks from the download folder up to and including the temporary home. Mode 0755 lets others
  // enter and read but not write, and one closed folder on the way would block access before the
  // write is reached.
  for (fs::path p = e.root / "downloads"; p != e.home.path().parent_path(); p = p.parent_path()) {
    ::chmod(p.c_str(), 0755);
  }
  const std::string out =
      test::invoke_as_nobody({"live_engine_install", R"({"source":"download"})"});
  // EACCES from opening the target must surface as the disk-write message with the system's
  // reason, not as a failed download.
  EXPECT_EQ(out, "ERR " + localized(kDiskWrite, os_error_text(EACCES))) << out;
}

}  // namespace
}  // namespace mv
