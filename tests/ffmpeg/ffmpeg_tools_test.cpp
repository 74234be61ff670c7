#include "ffmpeg/ffmpeg_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/messages.h"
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
  EXPECT_EQ(resolve_ffprobe_program(), *managed_tool_path("ffprobe"));
  EXPECT_FALSE(tool_runs(resolve_ffprobe_program()));
  // Nothing named ffmpeg lies beside the test program, so the bare name is the fallback.
  EXPECT_EQ(fallback_ffmpeg_program(), "ffmpeg");
}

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
      EXPECT_EQ(got.error(), os_error_text(ENOENT));
      EXPECT_FALSE(tool_runs("ffmpeg")) << c.path;
    }
  }
  fs::current_path(old);
}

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
    auto program = dir.write("tool" + std::to_string(i++), c.script, true);
    EXPECT_EQ(tool_runs(program.string()), c.runs) << c.script;
  }
  EXPECT_FALSE(tool_runs((dir / "missing").string()));
  EXPECT_FALSE(tool_runs(dir.write("noexec", "#!/bin/sh\nexit 0\n").string()));
}

TEST(FfmpegTools, MediaPathsAreAbsoluteFileUrls) {
  TempDir dir;
  const auto old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(media_path_arg("-i.mp4"), "file:" + (dir / "-i.mp4").string());
  EXPECT_EQ(media_path_arg("concat:a|b"), "file:" + (dir / "concat:a|b").string());
  EXPECT_EQ(media_path_arg("/x/y.mp4"), "file:/x/y.mp4");
  fs::current_path(old);
}

}  // namespace
}  // namespace mv::test
