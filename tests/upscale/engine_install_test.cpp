/*
 * Installs the upscaling engine from archives built on the spot and served over loopback, into
 * temporary data homes. The fixture redirects the data home, the archive's address and the Vulkan
 * loader through environment variables, so these must be set before an installation starts. Most
 * tests shape the archive's entries, serve them, install in this process and then look at the
 * files, the progress events and the number of requests. Kills and a full disk break an
 * installation off part-way, and a further installation then has to yield a whole engine. The
 * invoke tool takes the same path as a separate process.
 */
#include "upscale/engine_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/messages.h"
#include "platform/download_file.h"
#include "platform/managed_states.h"
#include "platform/process.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/small_disk.h"
#include "support/test_support.h"
#include "support/zip_fixture.h"
#include "upscale/job_folders.h"
#include "upscale/upscale_commands.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::FixtureResponse;
using test::HttpFixture;
using test::ScopedEnv;
using test::TempDir;
using test::ZipEntry;

// A real shell script, so a test can run the installed program and see its output.
constexpr const char* kScript = "#!/bin/sh\necho engine ran\n";

// Entries for the first `count` model files below `folder`, which must end in a slash. Each
// content names its file, so a mix-up or a file from elsewhere shows when read back. `count` isn't
// checked against the length of the list.
std::vector<ZipEntry> models_under(const std::string& folder, std::size_t count = 8) {
  std::vector<ZipEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(
        {folder + UPSCALE_MODEL_FILES[i], std::string("weights ") + UPSCALE_MODEL_FILES[i]});
  }
  return entries;
}

// A data home of its own, a loadable stand-in for the Vulkan loader, and a loopback server
// serving the engine archive.
struct InstallFixture : ::testing::Test {
  // The order of these members matters: `env` is built from `home` and `server`, and `h` must find
  // the variables already set. Destruction runs the other way round, so the variables outlast the
  // harness.
  TempDir home;
  HttpFixture server;
  // The digest is given no value, so archives are accepted unchecked unless a test sets one.
  ScopedEnv env{{{"XDG_DATA_HOME", (home / "data").string()},
                 {"MIRAVANE_TEST_VULKAN_LOADER", MIRAVANE_VULKAN_STANDIN_PATH},
                 {"MIRAVANE_TEST_UPSCALE_ENGINE_SHA256", std::nullopt},
                 {"MIRAVANE_TEST_UPSCALE_ENGINE_URL", server.url("/engine.zip")}}};
  test::Harness h;
  UpscaleJobState state;

  // Tests write straight into this folder without creating it, so they rely on the call making it
  // exist. A test that expects no data folder must not call this.
  fs::path runtime() { return fs::path(*upscale_runtime_folder(h.app)); }

  // Builds the archive beside the data folder, not in it, so it never appears among the installed
  // files. The digest test reads the file left here.
  std::string zip(const std::vector<ZipEntry>& entries) {
    const auto path = home / "engine.zip";
    test::write_zip(path.string(), entries);
    return test::read_file(path);
  }
  void serve_zip(const std::vector<ZipEntry>& entries) {
    server.serve("/engine.zip", FixtureResponse::ok(zip(entries), "application/zip"));
  }
  // Runs the installation in this process with the fixture's own state. No program folder is
  // given, so the engine can come only from the data home or the server.
  Result<std::string> install() { return install_upscale_engine(h.app, &state, std::nullopt); }

  // Collects percents from all events since the harness was built. After a second installation the
  // first one's are still at the front.
  std::vector<double> download_percents() {
    std::vector<double> out;
    for (const auto& e : h.events()) {
      if (e.event != "upscale-progress") continue;
      auto p = json::parse(e.payload);
      EXPECT_EQ(p["phase"], "download");
      out.push_back(p["percent"].get<double>());
    }
    return out;
  }
};

// Every entry below a folder, by its path relative to it.
std::set<std::string> names_below(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& [name, what] : test::tree_snapshot(folder)) {
    // The snapshot lists the folder itself as ".", which is left out, so an empty folder gives an
    // empty set.
    if (name != ".") names.insert(name);
  }
  return names;
}

std::uint32_t mode_of(const fs::path& p) {
  // Zeroed first, so a missing file gives mode 0 and fails the comparison. The mask then removes
  // the file type and keeps the permission bits.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(InstallFixture, NestedArchiveIsPlacedRunnableWithItsModels) {
  auto entries = models_under("pkg/models/");
  // The name differs in case from the installed one and the mode has no execute bit. The program
  // must still be found, renamed and made runnable.
  entries.push_back({"pkg/bin/RealESRGAN-ncnn-vulkan", kScript, 0100644});
  entries.push_back({"pkg/readme.txt", "hi"});
  serve_zip(entries);

  auto folder = install();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(fs::path(*folder), runtime());
  const fs::path program = runtime() / "realesrgan-ncnn-vulkan";
  EXPECT_EQ(mode_of(program), 0755u);
  auto ran = platform::run_captured({program.string()});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "engine ran\n");
  for (const char* name : UPSCALE_MODEL_FILES)
    EXPECT_TRUE(fs::is_regular_file(runtime() / "models" / name)) << name;
  // The engine alone: the rest of the archive, the archive itself and the folder it was
  // unpacked in are gone.
  std::set<std::string> installed{"realesrgan", "realesrgan/realesrgan-ncnn-vulkan",
                                  "realesrgan/models"};
  for (const char* name : UPSCALE_MODEL_FILES)
    installed.insert("realesrgan/models/" + std::string(name));
  // Looks from the folder above the runtime folder, so anything left beside it would also fail the
  // comparison.
  EXPECT_EQ(names_below(runtime().parent_path()), installed);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("user-agent"), "Miravane/0.1");
  const auto percents = download_percents();
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.front(), 0);
  // The download never reports 100, since unpacking and placing still follow it.
  for (double p : percents) EXPECT_LE(p, 99);
  EXPECT_TRUE(check_upscale_models(*folder, "x4plus", 4));
  // Installed: the next call asks for nothing.
  ASSERT_TRUE(install());
  // Still one request after two installations: the second was answered from the files on disk.
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
}

TEST_F(InstallFixture, FlatArchiveAlreadyAtTheTargetGetsItsExecuteBits) {
  auto entries = models_under("models/");
  // Here the program already carries its final name at the top of the archive, so nothing about
  // its place or name needs changing. Its mode must still go from 0600 to 0755.
  entries.push_back({"realesrgan-ncnn-vulkan", kScript, 0100600});
  serve_zip(entries);
  ASSERT_TRUE(install());
  EXPECT_EQ(mode_of(runtime() / "realesrgan-ncnn-vulkan"), 0755u);
}

// The program is in place but its models lie in another folder of the tree. Nothing is served, so
// the installation can succeed only by using them.
TEST_F(InstallFixture, ModelsFoundInTheTreeNeedNoDownload) {
  const fs::path rt = runtime();
  fs::create_directories(rt / "unpacked/models");
  std::ofstream(rt / "realesrgan-ncnn-vulkan") << kScript;
  for (const char* name : UPSCALE_MODEL_FILES) std::ofstream(rt / "unpacked/models" / name) << name;
  ASSERT_TRUE(install());
  EXPECT_EQ(server.requests().size(), 0u);
  for (const char* name : UPSCALE_MODEL_FILES) EXPECT_TRUE(fs::exists(rt / "models" / name));
  // The models are copied, not moved: the unpacked tree keeps its own.
  EXPECT_TRUE(fs::exists(rt / "unpacked/models" / UPSCALE_MODEL_FILES[0]));
}

// Model files behind a link out of the runtime folder are not taken: the archive is fetched and
// the outside folder stays as it was.
TEST_F(InstallFixture, ModelsBehindALinkOutOfTheRuntimeFolderAreNotTaken) {
  const fs::path rt = runtime();
  std::ofstream(rt / "realesrgan-ncnn-vulkan") << kScript;
  fs::create_directories(home / "elsewhere/models");
  for (const char* name : UPSCALE_MODEL_FILES)
    std::ofstream(home / "elsewhere/models" / name) << "x";
  // A search that followed this link would find a complete set of models. Their content "x"
  // differs from the archive's "weights ...", so the checks below can tell where the installed
  // files came from.
  fs::create_directory_symlink(home / "elsewhere", rt / "shared");
  auto entries = models_under("models/");
  entries.push_back({"realesrgan-ncnn-vulkan", kScript});
  serve_zip(entries);
  ASSERT_TRUE(install());
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
  for (const char* name : UPSCALE_MODEL_FILES) {
    EXPECT_EQ(test::read_file(rt / "models" / name), std::string("weights ") + name);
    EXPECT_EQ(test::read_file(home / "elsewhere/models" / name), "x");
  }
}

TEST_F(InstallFixture, AMissingModelFetchesTheArchiveAgain) {
  const fs::path rt = runtime();
  fs::create_directories(rt / "models");
  std::ofstream(rt / "realesrgan-ncnn-vulkan") << kScript;
  // Seven of the eight models are present. One gap is enough to make the engine incomplete and
  // fetch the whole archive.
  for (std::size_t i = 0; i < 7; ++i) std::ofstream(rt / "models" / UPSCALE_MODEL_FILES[i]) << "x";
  auto entries = models_under("models/");
  entries.push_back({"realesrgan-ncnn-vulkan", kScript});
  serve_zip(entries);
  ASSERT_TRUE(install());
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
  EXPECT_TRUE(fs::exists(rt / "models" / UPSCALE_MODEL_FILES[7]));
}

// An engine beside the program is answered because its program file exists; its models aren't
// looked at. The gap appears only in the later check, where animevideov3 at scale 2 asks for
// realesr-animevideov3-x2.param.
TEST_F(InstallFixture, EngineBesideTheProgramIsAnsweredAtOnce) {
  TempDir program_folder;
  fs::create_directories(program_folder / "realesrgan/models");
  std::ofstream(program_folder / "realesrgan/realesrgan-ncnn-vulkan") << kScript;
  auto folder = install_upscale_engine(h.app, &state, program_folder.path().string());
  ASSERT_TRUE(folder);
  EXPECT_EQ(fs::path(*folder), program_folder / "realesrgan");
  EXPECT_EQ(server.requests().size(), 0u);
  auto checked = check_upscale_models(*folder, "animevideov3", 2);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            localized({"Model file not found: {}", "モデルファイルが見つかりません: {}"},
                      "realesr-animevideov3-x2.param"));
}

// Nothing is served at the address, so the request ends in a 404. The archive file from earlier
// must not be touched by a download that brought nothing.
TEST_F(InstallFixture, NotFoundLeavesAnOldArchiveAlone) {
  const fs::path archive = runtime() / UPSCALE_ENGINE_ARCHIVE;
  std::ofstream(archive) << "old";
  auto folder = install();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind(
                localized({"Download failed: {}", "ダウンロードに失敗しました: {}"}, ""), 0),
            0u)
      << folder.error();
  EXPECT_NE(folder.error().find("404"), std::string::npos) << folder.error();
  EXPECT_EQ(test::read_file(archive), "old");
}

TEST_F(InstallFixture, PercentIsFiveWithoutALengthAndAtMost99WithOne) {
  auto entries = models_under("models/");
  // Incompressible, so the archive arrives in many pieces.
  std::mt19937 random(7);
  // With 200,000 random bytes the body takes at least 13 pieces of 16,384, enough for several
  // progress events. The fixed seed makes the archive the same in each run.
  std::string noise(200000, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  entries.push_back({"realesrgan-ncnn-vulkan", noise});
  const std::string body = zip(entries);
  {
    auto response = FixtureResponse::trickle(body, 16384, std::chrono::milliseconds(2));
    // Without a length no share can be worked out, so after the opening 0 each event says 5.
    response.omit_length = true;
    server.serve("/engine.zip", response);
    ASSERT_TRUE(install());
    auto percents = download_percents();
    ASSERT_GE(percents.size(), 2u);
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_EQ(percents[i], 5);
  }
  // Without its program the engine is incomplete, so the next installation downloads again and
  // doesn't answer from disk.
  fs::remove(runtime() / "realesrgan-ncnn-vulkan");
  server.serve("/engine.zip", FixtureResponse::trickle(body, 16384, std::chrono::milliseconds(2)));
  const std::size_t before = h.events().size();
  ASSERT_TRUE(install());
  auto percents = download_percents();
  // `before` counts events of any kind while the list holds upscale-progress alone. The cut is
  // right as long as the first installation sent no other kind.
  percents.erase(percents.begin(), percents.begin() + static_cast<long>(before));
  ASSERT_GE(percents.size(), 3u);
  for (std::size_t i = 2; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
  EXPECT_EQ(percents.back(), 99);
}

TEST_F(InstallFixture, CancelBeforeAnyPieceAndInAStalledBody) {
  const fs::path archive = runtime() / UPSCALE_ENGINE_ARCHIVE;
  const fs::path partial = archive.string() + ".partial";
  const std::string canceled = localized({"Canceled", "キャンセルされました"});
  server.serve("/engine.zip", FixtureResponse::stall_after_head("", 100000));
  // The flag is up before the installation starts, and the server sends a head promising 100,000
  // bytes but no body. The cancel has to take effect without a piece ever arriving.
  state.cancel_requested.exchange(true);
  auto first = install();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), canceled);
  EXPECT_FALSE(fs::exists(partial));

  state.cancel_requested.exchange(false);
  server.serve("/engine.zip", FixtureResponse::stall_after_head("some bytes", 100000));
  // Raises the flag while the body is stalled: the second request has arrived by then, and the
  // pause gives "some bytes" time to come through. The wait is limited to 10 s, so the flag is up
  // well within the 20 s allowed below.
  std::thread canceller([&] {
    server.wait_for_requests(2, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.cancel_requested.exchange(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto second = install();
  canceller.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), canceled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // Neither the partial file nor a finished archive may stay, or a later installation could meet a
  // cut download.
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(archive));
}

// An archive without the program installs nothing: what it unpacked goes with the folder it was
// unpacked in, and names that would leave that folder are never written.
TEST_F(InstallFixture, WithoutTheProgramNothingIsPlaced) {
  // Two models and no program. The entries that follow try to leave the folder by "..", by an
  // absolute path and by a path that climbs and returns, and one name ends in a backslash.
  auto entries = models_under("models/", 2);
  entries.push_back({"../x.txt", "out"});
  entries.push_back({"/etc/x-upscale-test", "out"});
  entries.push_back({"a/../b.txt", "b"});
  entries.push_back({"dir\\", ""});
  serve_zip(entries);
  auto folder = install();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), localized({"Couldn't extract the upscaling engine",
                                       "高画質化エンジンの展開に失敗しました"}));
  const fs::path rt = runtime();
  EXPECT_EQ(names_below(rt.parent_path()), std::set<std::string>{"realesrgan"});
  // The listing above covers the folder that holds the runtime folder; this looks one level
  // higher.
  EXPECT_FALSE(fs::exists(rt.parent_path().parent_path() / "x.txt"));
  EXPECT_FALSE(fs::exists("/etc/x-upscale-test"));
}

// --- installations stopped part-way -----------------------------------------------------------

// An engine archive whose last model is large and lies where the archive nests it, so a stop
// lands inside it while it is unpacked and while it is copied into "models".
std::vector<ZipEntry> engine_with_a_large_model() {
  // Seven models lie where they belong. The eighth sits in pkg/weights and is random, so it stays
  // about 150,000 bytes in the archive and has to be found and copied into "models".
  auto entries = models_under("models/", 7);
  std::mt19937 random(3);
  std::string weights(150000, '\0');
  for (auto& c : weights) c = static_cast<char>(random());
  entries.push_back({std::string("pkg/weights/") + UPSCALE_MODEL_FILES[7], weights});
  entries.push_back({"realesrgan-ncnn-vulkan", kScript});
  return entries;
}

// What is wrong with the engine in the runtime folder: each of its files must hold the archive's
// bytes. Empty when it is whole.
std::string engine_not_whole(const fs::path& runtime, const std::vector<ZipEntry>& entries) {
  std::string wrong;
  for (const auto& e : entries) {
    const fs::path name = fs::path(e.name).filename();
    // Follows the installed layout and not the archive's: pkg/weights/<name> is looked for as
    // models/<name>, and only the program belongs at the top.
    const fs::path at = name == UPSCALE_ENGINE_PROGRAM ? runtime / name : runtime / "models" / name;
    if (test::read_file(at) != e.contents) wrong += at.filename().string() + " ";
  }
  return wrong;
}

// Whether the runtime folder holds what an installation counts as an engine.
bool counts_installed(const fs::path& runtime) {
  if (!fs::is_regular_file(runtime / UPSCALE_ENGINE_PROGRAM)) return false;
  for (const char* name : UPSCALE_MODEL_FILES) {
    if (!fs::is_regular_file(runtime / "models" / name)) return false;
  }
  return true;
}

// Paths are relative to `data`, so a folder at its top begins with the prefix. A leftover lock
// file named after such a folder begins with it too and counts as well.
bool has_install_folder(const fs::path& data) {
  for (const auto& name : names_below(data)) {
    if (name.starts_with(UPSCALE_INSTALL_FOLDER_PREFIX)) return true;
  }
  return false;
}

// Killed outright at each of its writes and copies (by strace, through the invoke tool), from
// the download through the unpacking to the models copied into place, or while the models found
// in an unpacked tree are copied: what is left never counts as installed unless it is whole, and
// the next installation (after the next start's clean-up) answers with the whole engine.
TEST_F(InstallFixture, AnInstallationKilledAnywhereIsNeverCountedWhileCut) {
  if (!platform::run_captured({"strace", "-V"})) GTEST_SKIP() << "no strace here";
  const auto entries = engine_with_a_large_model();
  serve_zip(entries);
  const fs::path data = runtime().parent_path();
  struct Start {
    const char* what;
    bool from_the_tree;  // the program in place and the models in an unpacked tree
  };
  for (const Start start : {Start{"downloaded", false}, Start{"found in the tree", true}}) {
    SCOPED_TRACE(start.what);
    int cut_short = 0;  // runs stopped while unpacking or copying, with no engine in place
    // Each round kills the tool one call later than the last. The loop ends when `nth` exceeds the
    // calls made, because the tool then finishes undisturbed.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("killed at call " + std::to_string(nth));
      // Stops the test if the tool never gets through, which would otherwise loop without end.
      ASSERT_LE(nth, 400);
      // Each round starts from nothing, so what is found afterwards comes from this kill alone.
      fs::remove_all(data);
      if (start.from_the_tree) {
        for (const auto& e : entries) {
          const bool program = e.name == UPSCALE_ENGINE_PROGRAM;
          // The models keep their archive paths below "unpacked", so none is at its final place
          // and the installation has to copy them.
          const fs::path at = program ? runtime() / e.name : runtime() / "unpacked" / e.name;
          fs::create_directories(at.parent_path());
          std::ofstream(at, std::ios::binary) << e.contents;
        }
      }
      // strace follows threads and children and sends SIGKILL at the chosen write, sendfile or
      // copy_file_range. The process gets no chance to clean up, as in a power cut of the program.
      auto ran = platform::run_captured(
          {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
           "inject=write,sendfile,copy_file_range:signal=KILL:when=" + std::to_string(nth),
           MIRAVANE_INVOKE_PATH, "prepare_upscale_runtime", "{}"});
      ASSERT_TRUE(ran) << ran.error();
      if (ran->status.success()) break;
      // Any end other than success or the injected kill is a real failure, and the tool's output
      // is shown with it.
      ASSERT_EQ(ran->status.signal, SIGKILL) << ran->status.describe() << ran->out << ran->err;
      // After a kill there are two permitted outcomes: an engine that counts as installed and is
      // whole, or one that doesn't count. The second is tallied when an installation folder
      // remains, or when the models were being copied from the tree.
      if (counts_installed(runtime())) {
        EXPECT_EQ(engine_not_whole(runtime(), entries), "");
      } else if (start.from_the_tree || has_install_folder(data)) {
        ++cut_short;
      }
      // Does the clean-up of the next start, which must remove the installation folder the killed
      // process left before installing again.
      remove_unowned_upscale_jobs(h.app);
      EXPECT_FALSE(has_install_folder(data));
      auto again = install();
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(engine_not_whole(runtime(), entries), "");
    }
    // Guards the test itself: without enough kills in the middle of the work, the rounds above
    // would prove little.
    EXPECT_GE(cut_short, 3);
  }
}

// A disk that fills while the engine is unpacked: the answer says which file couldn't be written,
// no engine counts as installed (a reinstall's old files stay as they were), nothing unpacked is
// left, and the next installation with room goes through.
TEST_F(InstallFixture, AFullDiskWhileUnpackingInstallsNothing) {
  auto disk = test::SmallDisk::mount(2 << 20);
  if (!disk) GTEST_SKIP() << "no disk can be mounted here";
  // Replaces the fixture's data home from here on, so runtime() must be asked after this line.
  ScopedEnv on_disk("XDG_DATA_HOME", disk->path().string());
  const auto entries = engine_with_a_large_model();
  serve_zip(entries);
  const fs::path data = runtime().parent_path();
  const Msg not_extracted{"Extraction failed: {} (\"{}\" was not extracted)",
                          "展開に失敗しました: {}（「{}」は展開していません）"};
  for (const bool reinstall : {false, true}) {
    SCOPED_TRACE(reinstall ? "reinstall" : "first install");
    fs::remove_all(data);
    std::map<std::string, std::string> old_engine;
    if (reinstall) {
      // An older engine whose last model went missing.
      fs::create_directories(runtime() / "models");
      // An incomplete engine makes the installation go ahead. Its contents differ from the
      // archive's, so the snapshot would show a single file replaced too early.
      std::ofstream(runtime() / UPSCALE_ENGINE_PROGRAM) << "old program";
      for (std::size_t i = 0; i < 7; ++i)
        std::ofstream(runtime() / "models" / UPSCALE_MODEL_FILES[i]) << "old";
      old_engine = test::tree_snapshot(runtime());
    }
    // Room for the download, not for the unpacking beside it.
    ASSERT_TRUE(disk->leave_free(250000));
    auto folder = install();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), localized(not_extracted, os_error_text(ENOSPC),
                                        std::string("pkg/weights/") + UPSCALE_MODEL_FILES[7]));
    EXPECT_FALSE(counts_installed(runtime()));
    EXPECT_FALSE(has_install_folder(data));
    // If the archive stayed, the second attempt would have that much less room and would fail in
    // the download with another message.
    EXPECT_FALSE(fs::exists(runtime() / UPSCALE_ENGINE_ARCHIVE));
    if (reinstall) EXPECT_EQ(test::tree_snapshot(runtime()), old_engine);
    // The same again: the archive that failed to unpack holds no room the next one needs.
    folder = install();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), localized(not_extracted, os_error_text(ENOSPC),
                                        std::string("pkg/weights/") + UPSCALE_MODEL_FILES[7]));
    // Removes the file that fills the disk. The 2 MiB then hold both the archive and the unpacked
    // engine.
    fs::remove(disk->path() / "filler");
    ASSERT_TRUE(install());
    EXPECT_EQ(engine_not_whole(runtime(), entries), "");
  }
}

// An installation leaves the runtime folder's job folders as they are, so a running job keeps its
// frames and the clean-up still finds the stale ones; of the installation folders beside it, one
// a stopped installation left goes, one another process is filling stays.
TEST_F(InstallFixture, JobFoldersAndAnotherInstallationAreLeftAlone) {
  const auto entries = engine_with_a_large_model();
  serve_zip(entries);
  const fs::path rt = runtime();
  const fs::path data = rt.parent_path();
  // The claim is held by `running` until the test ends, which marks job-1 as in use during the
  // installation and the clean-up.
  auto running = JobFolder::claim(rt.string(), "job-1");
  ASSERT_TRUE(running);
  fs::create_directories(rt / "job-1");
  std::ofstream(rt / "job-1/frame-1.jpg") << "frame";
  fs::create_directories(rt / "job-2");  // a killed job's, its lock free
  std::ofstream(rt / "job-2.lock") << "";
  const std::string stopped = std::string(UPSCALE_INSTALL_FOLDER_PREFIX) + "1";
  fs::create_directories(data / stopped / "models");
  std::ofstream(data / stopped / UPSCALE_ENGINE_PROGRAM) << kScript;
  // This remnant has the right name but wrong bytes. If the installation took files over from the
  // stopped folder, the check for a whole engine would fail.
  std::ofstream(data / stopped / "models" / UPSCALE_MODEL_FILES[7]) << "cut";
  std::ofstream(data / (stopped + ".lock")) << "";
  const std::string other = std::string(UPSCALE_INSTALL_FOLDER_PREFIX) + "2";
  // Holding the claim here plays the part of another process that is still filling its folder.
  auto filling = JobFolder::claim(data.string(), other);
  ASSERT_TRUE(filling);
  fs::create_directories(data / other);

  auto folder = install();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(engine_not_whole(rt, entries), "");
  EXPECT_EQ(test::read_file(rt / "job-1/frame-1.jpg"), "frame");
  EXPECT_FALSE(fs::exists(data / stopped));
  EXPECT_TRUE(fs::exists(data / other));
  // The clean-up decides by the lock: job-1 is claimed and stays, job-2 has a lock file that
  // nobody holds and goes.
  remove_unowned_job_folders(rt.string());
  EXPECT_TRUE(fs::exists(rt / "job-1/frame-1.jpg"));
  EXPECT_FALSE(fs::exists(rt / "job-2"));
}

TEST_F(InstallFixture, TheDigestIsCheckedWhenGiven) {
  auto entries = models_under("models/");
  entries.push_back({"realesrgan-ncnn-vulkan", kScript});
  serve_zip(entries);
  const fs::path partial = runtime() / (std::string(UPSCALE_ENGINE_ARCHIVE) + ".partial");
  {
    // Limited to this block, so the mismatch doesn't reach the second installation below.
    ScopedEnv sha("MIRAVANE_TEST_UPSCALE_ENGINE_SHA256", std::string(64, '0'));
    auto folder = install();
    ASSERT_FALSE(folder);
    // One message sits inside the other: the reason is localized first and then put into the
    // general download failure.
    EXPECT_EQ(folder.error(), localized({"Download failed: {}", "ダウンロードに失敗しました: {}"},
                                        localized({"The downloaded file is corrupted",
                                                   "ダウンロードしたファイルが壊れています"})));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(runtime() / "realesrgan-ncnn-vulkan"));
  }
  auto digest = platform::sha256_of_file(home / "engine.zip");
  ASSERT_TRUE(digest);
  // The digest is handed over in capitals, so the comparison must not depend on the case of the
  // hex digits.
  std::string upper = *digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ScopedEnv sha("MIRAVANE_TEST_UPSCALE_ENGINE_SHA256", upper);
  ASSERT_TRUE(install());
}

TEST_F(InstallFixture, ConcurrentInstallsMakeOneRequest) {
  auto entries = models_under("models/");
  entries.push_back({"realesrgan-ncnn-vulkan", kScript});
  // Small pieces with pauses stretch the download, so the second thread arrives while the first is
  // still busy. It must wait and use that result, not send a request of its own.
  server.serve("/engine.zip",
               FixtureResponse::trickle(zip(entries), 4096, std::chrono::milliseconds(5)));
  // A result has to hold something from the start, so both begin as errors. Each thread writes its
  // own, and they are read after both joins.
  Result<std::string> a = err(""), b = err("");
  std::thread t1([&] { a = install(); });
  std::thread t2([&] { b = install(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
}

TEST_F(InstallFixture, UnsupportedTouchesNoFile) {
  // Makes the platform unsupported for this test. The refusal must come before the data folder is
  // created or the server is asked, which is why runtime() isn't called here.
  ScopedEnv loader("MIRAVANE_TEST_VULKAN_LOADER", "/nonexistent/libvulkan.so.1");
  auto answer = h.invoke("prepare_upscale_runtime");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), upscale_support().message);
  EXPECT_FALSE(fs::exists(home / "data"));
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(InstallFixture, PrepareClearsAStaleCancelButNotARunningJobs) {
  auto entries = models_under("models/");
  entries.push_back({"realesrgan-ncnn-vulkan", kScript});
  serve_zip(entries);
  // The command works on the harness's state, not on the fixture's `state`, so the flags are set
  // there.
  h.states.upscale.cancel_requested.exchange(true);
  h.states.upscale.running.exchange(true);
  auto refused = h.invoke("prepare_upscale_runtime");
  ASSERT_FALSE(refused);
  // The refused call must leave the flag up, because it belongs to the running job, which would
  // otherwise miss its cancel.
  EXPECT_TRUE(h.states.upscale.cancel_requested.load());
  h.states.upscale.running.exchange(false);
  // With no job running the flag is stale. If it weren't cleared, this installation would end as
  // canceled.
  auto answer = h.invoke("prepare_upscale_runtime");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(std::get<JsonAnswer>(*answer).text, "null");
}

TEST(UpscaleInvokeTool, PreparesTheRuntimeFromALoopbackArchive) {
  TempDir home;
  HttpFixture server;
  auto entries = models_under("RealESRGAN/models/");
  entries.push_back({"RealESRGAN/realesrgan-ncnn-vulkan", kScript});
  test::write_zip((home / "engine.zip").string(), entries);
  server.serve("/engine.zip", FixtureResponse::file((home / "engine.zip").string()));
  // Passed to the tool below, so this run also covers a digest that matches.
  auto digest = platform::sha256_of_file(home / "engine.zip");
  ASSERT_TRUE(digest);
  auto run = test::run_invoke_tool(
      {"prepare_upscale_runtime", "{}"},
      {"XDG_DATA_HOME=" + (home / "data").string(),
       std::string("MIRAVANE_TEST_VULKAN_LOADER=") + MIRAVANE_VULKAN_STANDIN_PATH,
       "MIRAVANE_TEST_UPSCALE_ENGINE_URL=" + server.url("/engine.zip"),
       "MIRAVANE_TEST_UPSCALE_ENGINE_SHA256=" + *digest});
  const auto lines = run.lines();
  ASSERT_FALSE(lines.empty()) << run.out;
  EXPECT_EQ(lines.back(), "OK null") << run.out;
  // Tests the beginning of the line alone, since the percent after it may vary.
  EXPECT_EQ(lines.front().rfind("EVENT upscale-progress {\"phase\":\"download\"", 0), 0u)
      << run.out;
  fs::path rt;
  // The tool chooses the folder below the data home, so it is looked up by name. The comparison is
  // with the whole file name, so the program inside doesn't match.
  for (const auto& entry : fs::recursive_directory_iterator(home / "data")) {
    if (entry.path().filename() == "realesrgan") rt = entry.path();
  }
  ASSERT_FALSE(rt.empty());
  EXPECT_EQ(mode_of(rt / "realesrgan-ncnn-vulkan"), 0755u);
  for (const char* name : UPSCALE_MODEL_FILES) EXPECT_TRUE(fs::exists(rt / "models" / name));
}

}  // namespace
}  // namespace mv
