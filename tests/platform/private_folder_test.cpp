/*
 * Runs make_private_folder on real paths in a temporary directory: a folder must end at exactly
 * 0700 whether it was absent or already there, and a symbolic link or plain file at the path must
 * be refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/private_file.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  // lstat doesn't follow links, so a link in the folder's place would show its own mode. The mask
  // drops the file type but keeps setuid, setgid and sticky, so one of those left set fails the
  // comparison with 0700.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A new folder, an existing open one (as older versions left the web view's store) and one
// already private all end 0700; files inside keep their own modes.
TEST(PrivateFolder, MakesOrTightensTheFolderToOwnerOnly) {
  test::TempDir dir;
  struct Case {
    const char* name;
    int before;  // -1: absent
  };
  for (const Case& c :
       {Case{"new/inner", -1}, Case{"open", 0755}, Case{"private", 0700}, Case{"group", 0770}}) {
    const fs::path folder = dir / c.name;
    if (c.before >= 0) {
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
      std::ofstream(folder / "kept") << "x";
      ASSERT_EQ(::chmod((folder / "kept").c_str(), 0644), 0);
    }
    ASSERT_TRUE(make_private_folder(folder.string())) << c.name;
    EXPECT_EQ(mode_of(folder), 0700u) << c.name;
    if (c.before >= 0) EXPECT_EQ(mode_of(folder / "kept"), 0644u) << c.name;
  }
}

TEST(PrivateFolder, RefusesALinkOrAFileInItsPlace) {
  test::TempDir dir;
  fs::create_directories(dir / "target");
  // Set apart from 0700, so a call that followed the link and tightened its target would show.
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0755), 0);
  fs::create_directory_symlink(dir / "target", dir / "link");
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(make_private_folder((dir / "link").string()));
  EXPECT_EQ(mode_of(dir / "target"), 0755u) << "the link's target is left alone";
  EXPECT_FALSE(make_private_folder((dir / "file").string()));
}

}  // namespace
}  // namespace mv::platform
