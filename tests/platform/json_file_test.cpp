/*
 * Checks that the strict JSON reader bounds size, nesting and file type, with an error text for
 * each.
 */
#include "platform/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace mv::platform {
namespace {

TEST(ReadStrictJsonFile, GoesThroughTheLimitedReader) {
  test::TempDir dir;
  dir.write("ok.json", R"({"a":[1]})");
  // One level past the 32 allowed.
  dir.write("deep.json", std::string(33, '[') + std::string(33, ']'));
  // At 1048576 bytes this breaks the size limit too, and that is the error expected.
  dir.write("brackets.json", std::string(1 << 20, '['));
  // A plain open for reading would wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  EXPECT_EQ(read_strict_json_file((dir / "ok.json").string(), 1024)->dump(), R"({"a":[1]})");
  EXPECT_EQ(read_strict_json_file((dir / "deep.json").string(), 1024).error(),
            "nested deeper than 32 levels");
  EXPECT_EQ(read_strict_json_file((dir / "brackets.json").string(), 64 * 1024).error(),
            "the file is larger than 65536 bytes");
  EXPECT_EQ(read_strict_json_file((dir / "pipe.json").string(), 1024).error(),
            "Not a regular file");
}

}  // namespace
}  // namespace mv::platform
