// A child's output sent to a log file must survive the exec (the opened descriptor is the
// child's own 1 or 2, so it must not be close-on-exec).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/test_support.h"

namespace {

using namespace mv;

TEST(SpawnLogFile, OutputAndErrorsReachTheirFiles) {
  test::TempDir dir;
  auto out = dir / "out.log", errs = dir / "err.log";
  platform::SpawnOptions options{.argv = {"sh", "-c", "echo to-out; echo to-err >&2"},
                                 .out_file = out.string(),
                                 .err_file = errs.string()};
  for (int run = 0; run < 2; ++run) {
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status && status->success());
  }
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read(out), "to-out\nto-out\n") << "appended, not replaced";
  EXPECT_EQ(read(errs), "to-err\nto-err\n");
}

}  // namespace
