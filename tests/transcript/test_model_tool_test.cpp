// build/make-test-whisper-model: the command line over the generator.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "support/test_support.h"
#include "support/whisper_test_model.h"
#include "transcript/model_file.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The tool is looked up beside the binary that MIRAVANE_INVOKE_PATH names, so both have to be
// built into the same folder.
std::string tool_path() {
  return (fs::path(MIRAVANE_INVOKE_PATH).parent_path() / "make-test-whisper-model").string();
}

// Answers -1 when the tool can't be run or doesn't exit normally, which matches none of the codes
// 0, 1 and 2 that the tests expect.
int run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), tool_path());
  auto run = platform::run_captured(args);
  return run && run->status.exited ? run->status.code : -1;
}

// A file that can't be opened reads as an empty string, so two absent files would compare equal;
// the exit codes are asserted before the comparisons.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MakeTestWhisperModel, WritesTheGeneratorsFilesDeterministically) {
  TempDir dir;
  ASSERT_EQ(run_tool({(dir / "s.bin").string(), "--scripted", "<0>| Hello| world.|<150>",
                      "--prompt-length", "4"}),
            0);
  // The same script and prompt length go straight to the generator; equal bytes show that the tool
  // passes both on unchanged.
  ASSERT_TRUE(test::write_scripted_whisper_model(dir / "lib.bin", "<0>| Hello| world.|<150>", 4));
  EXPECT_TRUE(is_usable_model_file(dir / "s.bin"));
  EXPECT_EQ(contents(dir / "s.bin"), contents(dir / "lib.bin"));

  ASSERT_EQ(run_tool({(dir / "r5a.bin").string(), "--random", "--seed", "5"}), 0);
  ASSERT_EQ(run_tool({(dir / "r5b.bin").string(), "--random", "--seed", "5"}), 0);
  ASSERT_EQ(run_tool({(dir / "r6.bin").string(), "--random", "--seed", "6"}), 0);
  EXPECT_EQ(contents(dir / "r5a.bin"), contents(dir / "r5b.bin"));
  EXPECT_NE(contents(dir / "r5a.bin"), contents(dir / "r6.bin"));
}

TEST(MakeTestWhisperModel, RefusesBadRequests) {
  TempDir dir;
  const std::string out = (dir / "m.bin").string();
  const std::vector<std::vector<std::string>> usage_errors = {
      {},
      {out},
      {out, "--random", "--scripted", "<0>| a.|<100>"},
      {out, "--seed", "x", "--random"},
      {out, "--bogus"},
  };
  for (const auto& args : usage_errors)
    EXPECT_EQ(run_tool(args), 2) << ::testing::PrintToString(args);
  // These command lines parse but ask for a model the generator refuses, hence 1 instead of 2. A
  // prompt length of 5 fails where 4 passes above, and "||" leaves an empty piece in the script.
  const std::vector<std::vector<std::string>> generator_errors = {
      {out, "--scripted", "<0>| a.|<100>", "--prompt-length", "5"},
      {out, "--scripted", "<0>||<100>"},
      {out, "--scripted", "<3001>| a."},
      {out, "--scripted", "a.", "--state", "32"},
  };
  for (const auto& args : generator_errors) {
    EXPECT_EQ(run_tool(args), 1) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace mv
