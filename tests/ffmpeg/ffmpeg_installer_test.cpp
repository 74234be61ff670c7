/*
 * Runs ensure_ffmpeg_installed against a loopback HTTP server that serves small zip archives built
 * in a temporary folder. A fixture test sets a response, calls the installer or the command that
 * wraps it, and then checks the returned Status, the progress events, the number of requests and
 * the files left in the tools folder. The event list belongs to the whole process, so the fixture
 * clears it before each test. The environment overrides must be in place before the installer is
 * called, since they decide which ffmpeg is found and where the download goes. The last test runs
 * a separate process instead.
 */
#include "ffmpeg/ffmpeg_installer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/messages.h"
#include "ffmpeg/ffmpeg_progress.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/zip_fixture.h"

namespace mv::test {
namespace {

namespace fs = std::filesystem;

// Progress events of this process, in order (the sink slot is set once per process).
std::mutex g_events_mutex;
// Guarded by g_events_mutex, because the installer is also called from other threads and can reach
// the sink from there.
std::vector<FfmpegProgressPayload> g_events;

// SetUp calls this for each test, but call_once registers the sink only the first time. The lambda
// captures nothing and writes to globals, so it stays valid after the fixture that registered it
// is gone.
void install_sink_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    set_ffmpeg_progress_sink([](const FfmpegProgressPayload& p) {
      std::lock_guard lock(g_events_mutex);
      g_events.push_back(p);
    });
  });
}

// Returns a copy made under the lock, so callers can index and iterate without holding it. Events
// that arrive later do not appear in a snapshot already taken.
std::vector<FfmpegProgressPayload> events() {
  std::lock_guard lock(g_events_mutex);
  return g_events;
}

std::vector<std::string> phases() {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.phase);
  return out;
}

// Answers -version with exit code 0 and anything else with 1, which is enough for the readiness
// check. It needs only /bin/sh by its absolute path and shell builtins, because the fixture's PATH
// holds no programs.
const char* kFakeFfmpeg =
    "#!/bin/sh\n"
    "if [ \"$1\" = -version ]; then echo 'ffmpeg version fixture'; exit 0; fi\n"
    "exit 1\n";

// EVP_Digest sets len to 32 for SHA-256, so the result is 64 lowercase hex digits.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  // Two hex digits and the terminating null.
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

// Binary mode keeps zip bytes unchanged. A file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A machine without ffmpeg: PATH names an empty folder, the tools folder lives in a fresh
// XDG_DATA_HOME, and the download address points at the loopback server.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    install_sink_once();
    {
      std::lock_guard lock(g_events_mutex);
      g_events.clear();
    }
    fs::create_directories(home / "data");
    fs::create_directories(home / "empty-bin");
    // Built here rather than as a plain member because its values need the folders and the server
    // address. The digest variable gets no value, so a test that wants one adds its own ScopedEnv
    // on top.
    env = std::make_unique<ScopedEnv>(
        EnvList{{"XDG_DATA_HOME", (home / "data").string()},
                {"PATH", (home / "empty-bin").string()},
                {"MIRAVANE_TEST_FFMPEG_URL", server.url("/dl/ffmpeg.zip")},
                {"MIRAVANE_TEST_FFMPEG_SHA256", std::nullopt}});
  }

  fs::path tools() const { return home / "data" / "com.quobrel.tarnelo" / "ffmpeg"; }

  // Reuses one file name, so each call replaces the previous archive; only the returned bytes are
  // served. The file lies outside data, away from the folders the tests inspect.
  std::string zip_bytes(const std::vector<ZipEntry>& entries) {
    auto path = home / "fixture.zip";
    write_zip(path.string(), entries);
    return slurp(path);
  }

  // Modes are full Unix st_mode values: 0100755 is a regular file with rwxr-xr-x. The readme is
  // there to show that unneeded entries do not reach the tools folder.
  std::string good_zip() {
    return zip_bytes({{"ffmpeg", kFakeFfmpeg, 0100755},
                      {"ffprobe", kFakeFfmpeg, 0100755},
                      {"readme.txt", "hello", 0100644}});
  }

  // Members are destroyed in reverse order, so env goes first, then the server, then the folder
  // they both refer to.
  TempDir home;
  HttpFixture server;
  std::unique_ptr<ScopedEnv> env;
};

TEST_F(Installer, InstallsFromTheArchiveWithEventsInOrder) {
  // If an ffmpeg were already usable, the installer would return early and the event checks below
  // would have nothing to look at.
  ASSERT_FALSE(ffmpeg_is_available());
  const std::string zip = good_zip();
  auto response = FixtureResponse::ok(zip, "application/zip");
  // Rounding up splits the body into three chunks: 1000 bytes would go out as 334, 334 and 332.
  // The pauses spread them out so that progress can be reported along the way.
  response.chunk_size = zip.size() / 3 + 1;
  response.chunk_pause = std::chrono::milliseconds(300);
  server.serve("/dl/ffmpeg.zip", response);

  auto done = ensure_ffmpeg_installed();
  ASSERT_TRUE(done.ok()) << done.error();

  auto seen = events();
  // The shortest valid sequence is download at zero bytes, download at full size, unpack, done.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().phase, "download");
  EXPECT_EQ(seen.front().downloaded_bytes, 0u);
  EXPECT_EQ(seen.front().total_bytes, zip.size());
  // Counted from the end because the number of download events depends on timing; only the last
  // two events, unpack and done, follow it.
  const auto& last_download = seen[seen.size() - 3];
  EXPECT_EQ(last_download.phase, "download");
  EXPECT_EQ(last_download.downloaded_bytes, zip.size());
  EXPECT_EQ(seen[seen.size() - 2].phase, "unpack");
  EXPECT_EQ(seen.back().phase, "done");
  // Starts at 1 to compare with the previous event and stops before unpack and done: with six
  // events it visits 1, 2 and 3. Adding 2 to i avoids subtracting from an unsigned size.
  for (size_t i = 1; i + 2 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].phase, "download");
    EXPECT_GE(seen[i].downloaded_bytes, seen[i - 1].downloaded_bytes);
    EXPECT_EQ(seen[i].total_bytes, zip.size());
  }

  EXPECT_EQ(managed_tool_path("ffmpeg"), (tools() / "ffmpeg").string());
  EXPECT_TRUE(fs::exists(tools() / "ffprobe"));
  EXPECT_FALSE(fs::exists(tools() / "readme.txt"));
  EXPECT_FALSE(fs::exists(tools() / "ffmpeg_release_temp"));
  EXPECT_FALSE(fs::exists(tools() / "ffmpeg.zip"));
  // The mask keeps only the nine rwx bits, so the comparison ignores setuid, setgid and sticky.
  EXPECT_EQ(fs::status(tools() / "ffmpeg").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  EXPECT_TRUE(ffmpeg_is_available());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("user-agent"), "Miravane");

  // Installed: the next call is the fast check alone.
  const size_t before = events().size();
  ASSERT_TRUE(ensure_ffmpeg_installed().ok());
  EXPECT_EQ(events().size(), before);
  EXPECT_EQ(server.requests().size(), 1u);
}

// Without a length the total is unknown and is reported as 0, in the unpack and done events as
// well as in the download ones.
TEST_F(Installer, ResponseWithoutLengthReportsZeroTotals) {
  server.serve("/dl/ffmpeg.zip", FixtureResponse::no_length(good_zip()));
  ASSERT_TRUE(ensure_ffmpeg_installed().ok());
  for (const auto& e : events()) EXPECT_EQ(e.total_bytes, 0u) << e.phase;
  EXPECT_EQ(phases().back(), "done");
}

struct DownloadFailure {
  const char* name;
  // A function rather than a ready response, because parameters are created before any fixture
  // exists, while the archive needs the fixture's folder.
  std::function<FixtureResponse(const std::string& zip)> response;
  const char* message;
  bool digest;  // set a digest that does not match
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const DownloadFailure& c, std::ostream* os) {
  *os << c.name;
}

class InstallerDownloadFailures : public Installer,
                                  public ::testing::WithParamInterface<DownloadFailure> {};

// The served response answers every attempt, so three requests mean all tries were used up. Failed
// attempts in between must not emit error events: exactly one comes, at the end, and no unpack
// phase is entered.
TEST_P(InstallerDownloadFailures, RetryThreeTimesThenReportOneError) {
  const auto& c = GetParam();
  const std::string zip = good_zip();
  server.serve("/dl/ffmpeg.zip", c.response(zip));
  // Optional so that the override, when a case asks for it, lasts until the end of the test. The
  // value has the length of a real SHA-256 in hex, so the case fails on the comparison and not on
  // the format.
  std::optional<ScopedEnv> digest;
  if (c.digest) digest.emplace(EnvList{{"MIRAVANE_TEST_FFMPEG_SHA256", std::string(64, 'a')}});

  auto done = ensure_ffmpeg_installed();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), c.message);
  EXPECT_EQ(server.request_count("/dl/ffmpeg.zip"), 3u);
  auto seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "error"), 1);
  EXPECT_EQ(seen.back(), "error");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "unpack"), 0);
  EXPECT_FALSE(fs::exists(tools() / "ffmpeg.zip"));
  EXPECT_FALSE(fs::exists(tools() / "ffmpeg"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InstallerDownloadFailures,
    ::testing::Values(
        DownloadFailure{"NotFound", [](const std::string&) { return FixtureResponse::not_found(); },
                        "Failed to download FFmpeg: HTTP status 404 Not Found", false},
        DownloadFailure{"ShortBody",
                        [](const std::string& zip) {
                          // Sends 40 bytes while announcing the full archive size, so the
                          // connection ends before the promised length is reached.
                          return FixtureResponse::short_body(zip.substr(0, 40), zip.size());
                        },
                        "FFmpeg download ended early", false},
        DownloadFailure{"DigestMismatch",
                        [](const std::string& zip) { return FixtureResponse::ok(zip); },
                        "The downloaded file is corrupted", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installer, MatchingDigestInstalls) {
  const std::string zip = good_zip();
  server.serve("/dl/ffmpeg.zip", FixtureResponse::ok(zip));
  // Hashes the same bytes that are served; a mismatch here would show up as retries and more than
  // one request.
  ScopedEnv digest(EnvList{{"MIRAVANE_TEST_FFMPEG_SHA256", sha256_hex(zip)}});
  auto done = ensure_ffmpeg_installed();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(server.request_count("/dl/ffmpeg.zip"), 1u);
}

// The modes carry the file type as well: 040755 is a directory, 0120777 a symlink whose data is
// its target, and 0104755 a regular file with the setuid bit.
struct ArchiveFailure {
  const char* name;
  std::vector<ZipEntry> entries;
  const char* message_prefix;
};
void PrintTo(const ArchiveFailure& c, std::ostream* os) {
  *os << c.name;
}

class InstallerArchiveFailures : public Installer,
                                 public ::testing::WithParamInterface<ArchiveFailure> {};

// The download itself succeeds here, so the failure comes from reading, unpacking or picking the
// program. An entry named ../evil, resolved from the extraction folder inside tools(), would land
// at tools()/evil.
TEST_P(InstallerArchiveFailures, FailTheInstallationOnce) {
  const auto& c = GetParam();
  server.serve("/dl/ffmpeg.zip", FixtureResponse::ok(zip_bytes(c.entries)));
  auto done = ensure_ffmpeg_installed();
  ASSERT_FALSE(done.ok());
  // With start position 0, rfind can match only at the beginning, so this is a starts-with test.
  // Only the prefix is compared, since the rest of the message may vary.
  EXPECT_EQ(done.error().rfind(c.message_prefix, 0), 0u) << done.error();
  EXPECT_EQ(server.request_count("/dl/ffmpeg.zip"), 1u);  // unpacking is not retried
  auto seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "error"), 1);
  EXPECT_EQ(seen.back(), "error");
  EXPECT_FALSE(fs::exists(tools() / "ffmpeg.zip"));
  EXPECT_FALSE(fs::exists(tools() / "ffmpeg"));
  // Nothing lands outside the extraction folder.
  EXPECT_FALSE(fs::exists(tools() / "evil"));
  EXPECT_FALSE(fs::exists(home / "data" / "evil"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InstallerArchiveFailures,
    ::testing::Values(
        ArchiveFailure{"NoTopLevelFfmpeg",
                       {{"bin/", "", 040755}, {"bin/ffmpeg", kFakeFfmpeg, 0100755}},
                       "No such file or directory"},
        ArchiveFailure{"EscapingEntry",
                       {{"ffmpeg", kFakeFfmpeg, 0100755}, {"../evil", "x", 0100644}},
                       "Failed to unpack ffmpeg: "},
        ArchiveFailure{"DeepEscapingEntry",
                       {{"ffmpeg", kFakeFfmpeg, 0100755}, {"a/../../../evil", "x", 0100644}},
                       "Failed to unpack ffmpeg: "},
        ArchiveFailure{"SymlinkEntry",
                       {{"evil", "/etc/passwd", 0120777}, {"ffmpeg", kFakeFfmpeg, 0100755}},
                       "Failed to unpack ffmpeg: "},
        ArchiveFailure{
            "SetuidEntry", {{"ffmpeg", kFakeFfmpeg, 0104755}}, "Failed to unpack ffmpeg: "},
        ArchiveFailure{"NotAZip", {}, "Failed to read ZIP archive: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installer, NoTopLevelFfmpegLeavesTheExtractionFolder) {
  server.serve("/dl/ffmpeg.zip",
               FixtureResponse::ok(zip_bytes({{"bin/ffmpeg", kFakeFfmpeg, 0100755}})));
  ASSERT_FALSE(ensure_ffmpeg_installed().ok());
  // The entry was unpacked before the installation failed, so the error concerns the missing
  // top-level file and not the archive.
  EXPECT_TRUE(fs::exists(tools() / "ffmpeg_release_temp" / "bin" / "ffmpeg"));

  // The next installation empties it before unpacking.
  server.serve("/dl/ffmpeg.zip", FixtureResponse::ok(good_zip()));
  // Serving the same address again replaced the earlier response, so this call gets the good
  // archive.
  ASSERT_TRUE(ensure_ffmpeg_installed().ok());
  EXPECT_FALSE(fs::exists(tools() / "ffmpeg_release_temp"));
}

// The archive is valid and holds a top-level ffmpeg, but it is plain text without execute
// permission. Only the check after placing it fails, which is why the file is still there
// afterwards.
TEST_F(Installer, UnstartableDownloadIsReported) {
  server.serve("/dl/ffmpeg.zip",
               FixtureResponse::ok(zip_bytes({{"ffmpeg", "not a program", 0100644}})));
  auto done = ensure_ffmpeg_installed();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "FFmpeg was downloaded but could not be started");
  EXPECT_TRUE(fs::exists(tools() / "ffmpeg"));
  EXPECT_EQ(phases().back(), "error");
}

TEST_F(Installer, ConcurrentCallersMakeOneDownload) {
  const std::string zip = good_zip();
  auto slow = FixtureResponse::ok(zip);
  // Splits the body into about four paused chunks, so the first download is still running when the
  // second caller arrives.
  slow.chunk_size = zip.size() / 4 + 1;
  slow.chunk_pause = std::chrono::milliseconds(150);
  server.serve("/dl/ffmpeg.zip", slow);
  // Each thread writes its own Status, and both are read only after the joins, so no lock is
  // needed.
  Status first = ok_status(), second = ok_status();
  std::thread a([&] { first = ensure_ffmpeg_installed(); });
  std::thread b([&] { second = ensure_ffmpeg_installed(); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(server.request_count("/dl/ffmpeg.zip"), 1u);
  auto seen = phases();
  // The second caller succeeds on the first one's result and emits no done event of its own.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "done"), 1);
}

// Needs a working ffmpeg in /usr/bin or /bin. The inner PATH override hides the fixture's empty
// folder, and the installer returns before it even creates the tools folder.
TEST_F(Installer, WorkingFfmpegOnPathMakesNoRequestAndNoEvent) {
  ScopedEnv path(EnvList{{"PATH", "/usr/bin:/bin"}});
  server.serve("/dl/ffmpeg.zip", FixtureResponse::ok(good_zip()));
  ASSERT_TRUE(ensure_ffmpeg_installed().ok());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(tools()));
}

// A managed copy takes precedence over PATH even when it cannot run. The working ffmpeg on PATH
// therefore does not make ffmpeg available, and the installer replaces the broken file.
TEST_F(Installer, BrokenManagedCopyIsChosenAndReplaced) {
  ScopedEnv path(EnvList{{"PATH", "/usr/bin:/bin"}});
  fs::create_directories(tools());
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // next line looks at it.
  std::ofstream(tools() / "ffmpeg") << "broken";
  EXPECT_EQ(resolve_ffmpeg_program(), (tools() / "ffmpeg").string());
  EXPECT_FALSE(ffmpeg_is_available());
  server.serve("/dl/ffmpeg.zip", FixtureResponse::ok(good_zip()));
  ASSERT_TRUE(ensure_ffmpeg_installed().ok());
  EXPECT_EQ(slurp(tools() / "ffmpeg"), kFakeFfmpeg);
}

// Walks one Harness through failure, success and a broken lock. The command puts the installer's
// message into its own localized text and stores the outcome in the ready flag.
TEST_F(Installer, EnsureFfmpegCommandWrapsTheFailureAndSetsReadiness) {
  server.serve("/dl/ffmpeg.zip", FixtureResponse::not_found());
  Harness h;
  auto failed = h.invoke("ensure_ffmpeg");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            localized({"Couldn't set up FFmpeg: {}", "FFmpeg の準備に失敗しました: {}"},
                      "Failed to download FFmpeg: HTTP status 404 Not Found"));
  EXPECT_EQ(h.states.ffmpeg_ready.ready.with([](bool& r) { return r; }), false);

  server.serve("/dl/ffmpeg.zip", FixtureResponse::ok(good_zip()));
  auto ok = h.invoke("ensure_ffmpeg");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(h.states.ffmpeg_ready.ready.with([](bool& r) { return r; }), true);

  // ffmpeg is installed by now, so the failure that follows comes from the state lock alone.
  h.states.ffmpeg_ready.ready.mark_broken();
  auto broken = h.invoke("ensure_ffmpeg");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(),
            localized({"Couldn't lock internal state", "内部状態をロックできません"}));
}

// The test starts no server at the given address, so success means ffmpeg was found without a
// download. Comparing all output lines also shows that no progress is printed.
TEST(EnsureFfmpegTool, WithDebianFfmpegPrintsOnlyOk) {
  TempDir data;
  auto run = run_invoke_tool({"ensure_ffmpeg", "{}"},
                             {"XDG_DATA_HOME=" + data.path().string(),
                              "MIRAVANE_TEST_FFMPEG_URL=http://127.0.0.1:1/x.zip"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines(), std::vector<std::string>{"OK null"});
}

}  // namespace
}  // namespace mv::test
