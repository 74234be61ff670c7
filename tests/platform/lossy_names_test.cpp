/*
 * Checks when a path containing the replacement character could also stand for a sibling whose
 * name isn't valid UTF-8.
 */
#include "platform/lossy_names.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mv::platform {
namespace {

using test::TempDir;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(LossyNames, TwinsAreFoundInAnyPartOfThePath) {
  TempDir dir;
  // The byte FE never occurs in UTF-8, so this folder's lossy name equals the next one's; "ok/e"
  // has no such sibling.
  dir.write("d\xFE/x.txt", "");
  dir.write("d" + kFffd + "/x.txt", "");
  dir.write("ok/e" + kFffd + ".txt", "");
  const std::string base = dir.path().string();
  struct Case {
    std::string path;
    bool twin;
  } cases[] = {
      {base + "/d" + kFffd + "/x.txt", true},
      {base + "/d" + kFffd, true},
      {base + "/d" + kFffd + "/", true},
      {base + "/ok/e" + kFffd + ".txt", false},
      {base + "/ok", false},
      {base + "/missing" + kFffd + "/d" + kFffd, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_has_lossy_twin(c.path), c.twin) << c.path;
  }
}

}  // namespace
}  // namespace mv::platform
