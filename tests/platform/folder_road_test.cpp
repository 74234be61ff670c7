// Walking down and back up a tree deeper than the descriptors the road may hold.
#include "platform/folder_road.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_support.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr int kLevels = 40;

std::size_t open_descriptors() {
  const auto all = fs::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(fs::begin(all), fs::end(all)));
}

// A chain of kLevels folders "d" below `root`, with a file "f<level>" in each.
void make_chain(const fs::path& root) {
  fs::path p = root;
  for (int level = 1; level <= kLevels; ++level) {
    p /= "d";
    fs::create_directory(p);
    std::ofstream(p / ("f" + std::to_string(level))) << level;
  }
}

Result<FolderRoad> road_at(const fs::path& root) {
  return FolderRoad::start(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

TEST(FolderRoad, HoldsFewDescriptorsAndKeepsEachListingAcrossAReopen) {
  TempDir dir;
  make_chain(dir.path());
  auto road = road_at(dir.path());
  ASSERT_TRUE(road) << road.error();
  const std::size_t before = open_descriptors();
  // Down the chain, taking each level's first entry and leaving the rest for the way back up.
  std::vector<std::string> left_behind;
  RoadEntry e;
  int error = 0;
  for (int level = 0; level < kLevels; ++level) {
    ASSERT_TRUE(road->next(e, error));
    if (e.name != "d") {
      left_behind.push_back(e.name);
      ASSERT_TRUE(road->next(e, error));
    }
    ASSERT_EQ(e.name, "d");
    ASSERT_TRUE(road->down("d"));
  }
  EXPECT_LE(open_descriptors(), before + FolderRoad::kOpenLevels);
  // Each level gives what it still held, including levels closed and re-opened through "..".
  std::size_t found = 0;
  while (road->depth() > 0) {
    while (road->next(e, error)) ++found;
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(road->up());
    EXPECT_LE(open_descriptors(), before + FolderRoad::kOpenLevels);
  }
  EXPECT_EQ(found + left_behind.size(), static_cast<std::size_t>(kLevels));
}

TEST(FolderRoad, AFolderMovedAwayIsNotClimbedOutOfIntoItsNewParent) {
  TempDir dir;
  fs::create_directory(dir / "tree");
  make_chain(dir / "tree");
  auto road = road_at(dir / "tree");
  ASSERT_TRUE(road) << road.error();
  for (int level = 0; level < kLevels; ++level) ASSERT_TRUE(road->down("d"));
  // A level whose parent's descriptor was closed moves elsewhere: its ".." now leads there.
  fs::path moved = dir / "tree";
  for (int level = 0; level < 5; ++level) moved /= "d";
  fs::rename(moved, dir / "elsewhere");
  Status climbed = ok_status();
  while (road->depth() > 0 && climbed) climbed = road->up();
  ASSERT_FALSE(climbed);
  EXPECT_EQ(climbed.error(), kFolderMovedText);
  EXPECT_EQ(road->depth(), 5u);
}

}  // namespace
}  // namespace mv::platform
