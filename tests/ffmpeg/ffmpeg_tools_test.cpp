/*
 * Checks how ffmpeg and ffprobe are located, how a program is judged able to run, and how media
 * paths are passed to it. The ToolReadiness tests then follow the remembered result of that check:
 * LoggingFfmpeg puts a script first on PATH that logs each check, while conversions, thumbnails
 * and tool_runs share the answer. A positive answer is kept until the file changes or a job's run
 * suggests the program could not work; a negative one is not kept. PATH and the current folder are
 * process-wide, so the tests that change them do so only for a limited stretch.
 */
#include "ffmpeg/ffmpeg_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "media_convert/image_save.h"
#include "media_convert/video_thumbs.h"
#include "platform/program_search.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv::test {
namespace {

namespace fs = std::filesystem;

TEST(FfmpegTools, ToolsFolderFollowsXdgDataHome) {
  TempDir dir;
  ScopedEnv env(EnvList{{"XDG_DATA_HOME", dir.path().string()}});
  EXPECT_EQ(ffmpeg_tools_folder(), dir / "com.quobrel.tarnelo" / "ffmpeg");
  EXPECT_EQ(managed_tool_path("ffprobe"), std::nullopt);
  // Any kind of entry counts, even one that cannot run.
  fs::create_directories(dir / "com.quobrel.tarnelo" / "ffmpeg" / "ffprobe");
  EXPECT_EQ(managed_tool_path("ffprobe"),
            (dir / "com.quobrel.tarnelo" / "ffmpeg" / "ffprobe").string());
  // The managed entry wins although it is a directory. Resolving only picks a path; tool_runs is
  // what finds out that it cannot start.
  EXPECT_EQ(resolve_ffprobe_program(), *managed_tool_path("ffprobe"));
  EXPECT_FALSE(tool_runs(resolve_ffprobe_program()));
  // Nothing named ffmpeg lies beside the test program, so the bare name is the fallback.
  EXPECT_EQ(fallback_ffmpeg_program(), "ffmpeg");
}

// The current folder holds an executable ffmpeg, directly and under bin, so a search that followed
// relative or empty entries would find one. The last case skips a non-executable file and an empty
// entry before it reaches the absolute bin folder.
TEST(FfmpegTools, PathSearchUsesAbsoluteEntriesOnly) {
  TempDir dir;
  dir.write("ffmpeg", "#!/bin/sh\nexit 0\n", true);
  dir.write("bin/ffmpeg", "#!/bin/sh\nexit 0\n", true);
  dir.write("plain/ffmpeg", "not executable");
  const auto old = fs::current_path();
  fs::current_path(dir.path());
  struct Case {
    std::string path;
    std::optional<std::string> found;
  } cases[] = {
      {".", std::nullopt},
      {":", std::nullopt},
      {"", std::nullopt},
      {"bin", std::nullopt},
      {(dir / "plain").string(), std::nullopt},
      {(dir / "plain").string() + "::" + (dir / "bin").string(), (dir / "bin" / "ffmpeg").string()},
  };
  for (const auto& c : cases) {
    ScopedEnv env(EnvList{{"PATH", c.path}});
    auto got = platform::find_program("ffmpeg");
    if (c.found) {
      ASSERT_TRUE(got.ok()) << c.path;
      EXPECT_EQ(*got, *c.found);
    } else {
      ASSERT_FALSE(got.ok()) << c.path;
      // A file without execute permission gives the same error as no file at all.
      EXPECT_EQ(got.error(), os_error_text(ENOENT));
      EXPECT_FALSE(tool_runs("ffmpeg")) << c.path;
    }
  }
  // Leaves the temporary folder before dir is destroyed at the end of the test.
  fs::current_path(old);
}

// The first script exits 3 unless its first argument is -version, so it also pins down how the
// check calls the program. The last one is executable but names a missing interpreter, so it
// cannot start.
TEST(FfmpegTools, ToolRunsOnlyOnCleanExit) {
  TempDir dir;
  struct Case {
    const char* script;
    bool runs;
  } cases[] = {
      {"#!/bin/sh\n[ \"$1\" = -version ] && exit 0\nexit 3\n", true},
      {"#!/bin/sh\nexit 1\n", false},
      {"#!/bin/sh\nkill -9 $$\n", false},
      {"#!/nonexistent/interpreter\n", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each script gets its own file name, so an answer remembered for one cannot stand in for
    // another.
    auto program = dir.write("tool" + std::to_string(i++), c.script, true);
    EXPECT_EQ(tool_runs(program.string()), c.runs) << c.script;
  }
  EXPECT_FALSE(tool_runs((dir / "missing").string()));
  // The script would exit 0 if run; only the missing execute permission makes this false.
  EXPECT_FALSE(tool_runs(dir.write("noexec", "#!/bin/sh\nexit 0\n").string()));
}

// ffmpeg would read a leading dash as an option and concat: as a protocol. The file: prefix with
// an absolute path makes both plain file names.
TEST(FfmpegTools, MediaPathsAreAbsoluteFileUrls) {
  TempDir dir;
  const auto old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(media_path_arg("-i.mp4"), "file:" + (dir / "-i.mp4").string());
  EXPECT_EQ(media_path_arg("concat:a|b"), "file:" + (dir / "concat:a|b").string());
  EXPECT_EQ(media_path_arg("/x/y.mp4"), "file:/x/y.mp4");
  fs::current_path(old);
}

// An ffmpeg first on PATH that logs each "-version" call and otherwise runs Debian's ffmpeg. Flag
// files beside it make the check fail, or make a job's own run exit 127 or die on a signal.
class LoggingFfmpeg {
 public:
  // The existing PATH stays behind the new folder because the script itself needs dirname.
  // XDG_DATA_HOME points at an empty folder so that no managed copy takes precedence over the
  // script.
  LoggingFfmpeg()
      : env_(EnvList{{"PATH", bin_.path().string() + ":" + std::getenv("PATH")},
                     {"XDG_DATA_HOME", data_.path().string()}}) {
    install(kScript);
  }

  // Puts a new file in place (a new inode), as an update or a reinstall would.
  void install(const std::string& script) const {
    // Written under another name first, so the rename swaps in a complete file and never exposes a
    // half-written script.
    bin_.write("ffmpeg.new", script, true);
    fs::rename(bin_ / "ffmpeg.new", bin_ / "ffmpeg");
  }
  void flag(const std::string& name, bool on) const {
    if (on)
      bin_.write(name, "");
    else
      fs::remove(bin_ / name);
  }
  // The script appends one line per check, so newlines are checks. The tests call this only after
  // a first check has created the log.
  long checks() const {
    const std::string log = read_file(bin_ / "version.log");
    return std::count(log.begin(), log.end(), '\n');
  }

  // The log line is written before fail-check is looked at, so failed checks count too. The
  // absolute path in exec keeps the script from finding itself through PATH, and exec passes on
  // ffmpeg's own exit status.
  static constexpr const char* kScript = R"(#!/bin/sh
here=$(dirname "$0")
if [ "$1" = -version ]; then
  echo run >> "$here/version.log"
  [ -e "$here/fail-check" ] && exit 1
  exit 0
fi
[ -e "$here/exit-127" ] && exit 127
[ -e "$here/kill" ] && kill -9 $$
exec /usr/bin/ffmpeg "$@"
)";

 private:
  // Declared before env_ because its initializer uses both folders.
  TempDir bin_, data_;
  ScopedEnv env_;
};

class ToolReadiness : public ::testing::Test {
 protected:
  // Runs before a test creates its LoggingFfmpeg, so making the sample media adds nothing to the
  // log.
  void SetUp() override {
    ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:d=2", "-pix_fmt",
                            "yuv420p", "file:" + video_.string()}));
    ASSERT_TRUE(make_media(
        {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "file:" + image_.string()}));
    dir_.write("broken.png", "not an image at all");
  }

  Status convert(const std::string& input) {
    return media::convert_image_file(input, (dir_ / "out.jpg").string(), "jpeg", 80);
  }

  TempDir dir_;
  // Both paths are built from dir_, which must therefore be declared first.
  const fs::path video_ = dir_ / "clip.mp4";
  const fs::path image_ = dir_ / "still.png";
};

TEST_F(ToolReadiness, JobsStartingTogetherShareOneCheck) {
  LoggingFfmpeg ffmpeg;
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // while they run.
  std::vector<Status> made(8, ok_status());
  std::vector<std::thread> jobs;
  for (std::size_t i = 0; i < made.size(); ++i) {
    // i is captured by value because the loop changes it while earlier threads may still be
    // starting.
    jobs.emplace_back([&, i] {
      made[i] =
          media::generate_video_thumbnail(video_, dir_ / ("thumb" + std::to_string(i) + ".jpg"));
    });
  }
  for (auto& job : jobs) job.join();
  for (const auto& m : made) EXPECT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(ffmpeg.checks(), 1);

  auto converted = convert(image_.string());
  EXPECT_TRUE(converted.ok()) << converted.error();
  EXPECT_TRUE(tool_runs("ffmpeg"));
  EXPECT_EQ(ffmpeg.checks(), 1);

  // Another file under the same name is checked anew.
  ffmpeg.install(std::string(LoggingFfmpeg::kScript) + "# updated\n");
  EXPECT_TRUE(tool_runs("ffmpeg"));
  EXPECT_EQ(ffmpeg.checks(), 2);
}

TEST_F(ToolReadiness, FailedCheckIsAskedAgain) {
  LoggingFfmpeg ffmpeg;
  ffmpeg.flag("fail-check", true);
  EXPECT_FALSE(tool_runs("ffmpeg"));
  auto refused = convert(image_.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "ffmpeg not found");
  // One check from tool_runs and one from the conversion: the negative answer was not reused.
  EXPECT_EQ(ffmpeg.checks(), 2);
  ffmpeg.flag("fail-check", false);
  EXPECT_TRUE(tool_runs("ffmpeg"));
  EXPECT_TRUE(tool_runs("ffmpeg"));
  // The first call after the repair made the third check, and the second call reused its positive
  // answer.
  EXPECT_EQ(ffmpeg.checks(), 3);
}

// Exit code 127 is the shell's way of saying a command was not found, and death by a signal says
// equally little about the input. Either one drops the remembered answer, while an ordinary
// failure on bad input keeps it.
TEST_F(ToolReadiness, JobRunThatCouldNotBeTheProgramDropsTheAnswer) {
  struct Case {
    const char* flag;
    bool broken_input;
    bool checked_again;
  } cases[] = {
      {"exit-127", false, true},
      {"kill", false, true},
      {"", true, false},  // ffmpeg ran and refused the input: the program still works
  };
  LoggingFfmpeg ffmpeg;
  for (const auto& c : cases) {
    ASSERT_TRUE(tool_runs("ffmpeg"));
    // Read after a successful check, so an answer is already held. The count goes from 1 to 2 for
    // exit-127, from 2 to 3 for kill, and stays at 3 for the broken image.
    const long before = ffmpeg.checks();
    if (*c.flag) ffmpeg.flag(c.flag, true);
    EXPECT_FALSE(convert(c.broken_input ? (dir_ / "broken.png").string() : image_.string()).ok());
    if (*c.flag) ffmpeg.flag(c.flag, false);
    EXPECT_TRUE(tool_runs("ffmpeg")) << c.flag;
    EXPECT_EQ(ffmpeg.checks(), before + (c.checked_again ? 1 : 0)) << c.flag;
  }
}

}  // namespace
}  // namespace mv::test
