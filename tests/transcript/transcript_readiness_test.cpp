// check_transcript_ready through the dispatcher and through the invoke tool.
#include "transcript/transcript_readiness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/media_fixture.h"
#include "support/test_support.h"
#include "transcript/model_file.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file of exactly `size` bytes, starting with the ggml magic when asked.
void write_sized(const fs::path& path, std::size_t size, bool magic) {
  // The parent may not exist yet, and a stream that fails to open says nothing here, so without
  // this the case would run on an absent file.
  fs::create_directories(path.parent_path());
  std::string bytes(size, '\x01');
  // Four bytes replace four, so the length stays at `size`. A size below 4 would make the string
  // grow.
  if (magic) bytes.replace(0, 4, "lmgg");
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs each case in a data home of its own. The two sizes around the limit pin it: 1,000,000 bytes
// is still too small, 1,000,001 is enough.
TEST(TranscriptReadiness, ModelReadyOnlyForAPlausibleModelFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& model, const fs::path& dir)> make;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"no file", [](const fs::path&, const fs::path&) {}, false},
      {"1,000,000 bytes with the magic",
       [](const fs::path& m, const fs::path&) { write_sized(m, 1'000'000, true); }, false},
      {"1,000,001 bytes with the magic",
       [](const fs::path& m, const fs::path&) { write_sized(m, 1'000'001, true); }, true},
      {"1,000,001 bytes without the magic",
       [](const fs::path& m, const fs::path&) { write_sized(m, 1'000'001, false); }, false},
      {"a folder named like the model",
       [](const fs::path& m, const fs::path&) { fs::create_directories(m); }, false},
      {"a link to a large model",
       [](const fs::path& m, const fs::path& d) {
         // The target lies outside the whisper folder, so the answer is true only if size and
         // magic are read through the link.
         write_sized(d / "elsewhere.bin", 2'000'000, true);
         fs::create_directories(m.parent_path());
         fs::create_symlink(d / "elsewhere.bin", m);
       },
       true},
      {"a dangling link",
       [](const fs::path& m, const fs::path& d) {
         fs::create_directories(m.parent_path());
         fs::create_symlink(d / "gone.bin", m);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Set before the harness is built, so the data folder asked from it below lies in this case's
    // temporary folder.
    test::ScopedEnv env({{"XDG_DATA_HOME", dir.path().string()}});
    test::Harness h;
    auto data = h.app.app_data_dir();
    ASSERT_TRUE(data);
    const fs::path whisper = fs::path(*data) / "whisper";
    c.make(whisper / kWhisperModelFileName, dir.path());
    auto answer = h.invoke("check_transcript_ready");
    ASSERT_TRUE(answer) << answer.error();
    // Compared as text, so key order and spacing count too. Only modelReady varies between the
    // cases.
    const std::string expected = std::string(R"({"gpuOption":false,"gpuHelperReady":false,)") +
                                 R"("modelReady":)" + (c.ready ? "true" : "false") +
                                 R"(,"hasGpu":true})";
    EXPECT_EQ(std::get<JsonAnswer>(*answer).text, expected);
    // The readiness check alone makes the folder exist.
    EXPECT_TRUE(fs::is_directory(whisper));
  }
}

TEST(TranscriptReadiness, ProbeAnswersAreKeptForTheProcess) {
  ProbeCell cell;
  EXPECT_FALSE(cell.has_value());
  EXPECT_TRUE(cell.store_first(true));
  // The return value is the answer kept, not the one offered: false goes in and true comes back.
  EXPECT_TRUE(cell.store_first(false));  // the first store wins
  EXPECT_TRUE(cell.value());

  Runtime runtime;
  ProbeCell fresh;
  EXPECT_FALSE(probe_once(fresh, runtime, [] { return false; }));
  // This probe would answer true. The false kept by the first call shows that it isn't consulted
  // again.
  EXPECT_FALSE(probe_once(fresh, runtime, [] { return true; }));
  ProbeCell failing;
  // A probe that throws counts as a false answer and is kept like one, so the later probe that
  // would succeed changes nothing.
  EXPECT_FALSE(probe_once(failing, runtime, []() -> bool { throw std::runtime_error("probe"); }));
  EXPECT_FALSE(probe_once(failing, runtime, [] { return true; }));
}

TEST(TranscriptReadiness, InvokeToolOnAFreshDataFolder) {
  TempDir dir;
  auto run = test::run_invoke_tool({"check_transcript_ready", "{}"},
                                   {"XDG_DATA_HOME=" + dir.path().string()});
  EXPECT_EQ(run.exit_code, 0);
  // The answer is the tool's last line; any event lines come before it.
  EXPECT_EQ(run.lines().back(),
            R"(OK {"gpuOption":false,"gpuHelperReady":false,"modelReady":false,"hasGpu":true})");
}

}  // namespace
}  // namespace mv
