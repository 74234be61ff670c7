// The shared reader and the shared folder walk over what outside folders may hold: pipes, links
// to devices, link loops, deep trees and files larger than the caller's limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>

#include "core/messages.h"
#include "platform/file_io.h"
#include "platform/folder_walk.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs `work` and fails the test when it takes longer than a reader or walk of a few small
// files ever should; a reader stuck on one of the pipes under `dir` is released so the suite
// goes on.
template <class T>
T within_bounds(const fs::path& dir, std::function<T()> work) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "waited on something under " << dir;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_fifo()) ::close(::open(e.path().c_str(), O_WRONLY | O_NONBLOCK));
    }
  }
  return done.get();
}

// "ok:<bytes>", "too large" or the error text.
std::string outcome_of(const Result<LimitedRead>& read) {
  if (!read) return read.error();
  return read->too_large ? "too large" : "ok:" + read->bytes;
}

TEST(SharedReader, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  dir.write("plain", "hello");
  dir.write("big", std::string(2000, 'x'));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "plain", dir / "link-to-plain");
  fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
  fs::create_symlink("/dev/zero", dir / "link-to-zero");
  fs::create_symlink(dir / "loop-b", dir / "loop-a");
  fs::create_symlink(dir / "loop-a", dir / "loop-b");
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "ok:hello"},
      {"link-to-plain", "ok:hello"},
      {"big", "too large"},
      {"pipe", kNotRegularFileText},
      {"link-to-pipe", kNotRegularFileText},
      {"link-to-zero", kNotRegularFileText},
      {"loop-a", os_error_text(ELOOP)},
      {"folder", os_error_text(EISDIR)},
      {"missing", os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    const auto got = within_bounds<std::string>(
        dir.path(), [&] { return outcome_of(read_file_limited(path, 1024)); });
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // A file that grows past the limit while it is read is caught too: /proc files report 0 bytes.
  EXPECT_EQ(outcome_of(read_file_limited("/proc/self/maps", 16)), "too large");
}

// Every regular file the walk reports, as paths below the root.
std::set<std::string> walked_files(const fs::path& root, const WalkOptions& options,
                                   WalkEnd expected_end = WalkEnd::Done) {
  std::set<std::string> files;
  std::size_t visits = 0;
  auto walked = walk_folder(root.string(), options, [&](const WalkEntry& entry) {
    ++visits;
    if (!entry.folder) {
      EXPECT_EQ(entry.path, (root / entry.relative).string());
      EXPECT_TRUE(files.insert(entry.relative).second) << "listed twice: " << entry.relative;
    }
    return WalkStep::Continue;
  });
  EXPECT_TRUE(walked.ok()) << walked.error();
  if (walked) EXPECT_EQ(*walked, expected_end);
  EXPECT_LT(visits, 100u);
  return files;
}

TEST(SharedWalk, PassesOverLoopsDevicesPipesAndBrokenLinks) {
  TempDir dir;
  const fs::path root = dir / "root";
  dir.write("root/a.txt", "a");
  dir.write("root/sub/b.txt", "bb");
  dir.write("root/sub/deeper/c.txt", "ccc");
  dir.write("elsewhere/d.txt", "dddd");
  fs::create_directory_symlink(".", root / "loop-1");
  fs::create_directory_symlink(".", root / "loop-2");
  fs::create_directory_symlink("..", root / "sub/back-up");
  fs::create_directory_symlink(dir / "elsewhere", root / "outside");
  fs::create_symlink("a.txt", root / "file-link");
  fs::create_symlink("/dev/zero", root / "zero");
  fs::create_symlink("gone", root / "broken");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool follow_links;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {"links followed",
       true,
       {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "outside/d.txt", "file-link"}},
      {"links passed over", false, {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}},
  };
  for (const auto& c : cases) {
    WalkOptions options;
    options.follow_links = c.follow_links;
    const auto files = within_bounds<std::set<std::string>>(
        dir.path(), [&] { return walked_files(root, options); });
    EXPECT_EQ(files, c.files) << c.name;
  }

  // The sizes are the listed lengths, links followed.
  std::map<std::string, std::uint64_t> sizes;
  WalkOptions follow;
  follow.follow_links = true;
  ASSERT_TRUE(walk_folder(root.string(), follow, [&](const WalkEntry& e) {
                if (!e.folder) sizes[e.relative] = e.size;
                return WalkStep::Continue;
              }).ok());
  EXPECT_EQ(sizes["outside/d.txt"], 4u);
  EXPECT_EQ(sizes["file-link"], 1u);
}

// Asked to stay inside the root, the walk follows a link only when what it resolves to is the
// root or lies below it, name by name, however the root itself was reached.
TEST(SharedWalk, LinksOutOfTheRootArePassedOverWhenAsked) {
  TempDir dir;
  dir.write("rt/a.txt", "a");
  dir.write("rt/sub/b.txt", "bb");
  dir.write("rt2/c.txt", "ccc");
  dir.write("beside/d.txt", "dddd");
  const fs::path rt = dir / "rt";
  fs::create_directory_symlink("/", rt / "slash");
  fs::create_directory_symlink("..", rt / "up");
  fs::create_directory_symlink(dir / "rt2", rt / "prefix");
  fs::create_directory_symlink("../beside", rt / "beside");
  fs::create_symlink(dir / "rt2/c.txt", rt / "outside-file");
  fs::create_symlink("sub/b.txt", rt / "inside-file");
  fs::create_symlink(dir / "rt-link/a.txt", rt / "inside-through-a-link");
  fs::create_directory_symlink("rt", dir / "rt-link");
  const std::set<std::string> inside{"a.txt", "sub/b.txt", "inside-file", "inside-through-a-link"};
  for (const std::string root : {"rt", "rt-link", "rt/", "rt/sub/.."}) {
    WalkOptions options;
    options.follow_links = true;
    options.links_inside_root = true;
    std::set<std::string> files;
    std::size_t visits = 0;
    // Stopped early, so a walk that does go through "/" ends the test instead of the disk.
    auto walked = walk_folder((dir / root).string(), options, [&](const WalkEntry& entry) {
      if (!entry.folder) files.insert(entry.relative);
      return ++visits < 1000 ? WalkStep::Continue : WalkStep::Stop;
    });
    ASSERT_TRUE(walked.ok()) << walked.error();
    EXPECT_EQ(*walked, WalkEnd::Done) << root;
    EXPECT_EQ(files, inside) << root;
  }
}

TEST(SharedWalk, DeepTreesStopAtTheDepthLimitAndTheRootMustBeAFolder) {
  TempDir dir;
  fs::path deep = dir / "deep";
  for (std::size_t i = 0; i <= kMaxWalkDepth + 5; ++i) deep /= "d";
  dir.write((deep / "far.txt").lexically_relative(dir.path()).string(), "far");
  dir.write("deep/near.txt", "near");
  EXPECT_EQ(walked_files(dir / "deep", {}), (std::set<std::string>{"near.txt"}));
  WalkOptions one_level;
  one_level.max_depth = 0;
  dir.write("deep/d/one-down.txt", "x");
  EXPECT_EQ(walked_files(dir / "deep", one_level), (std::set<std::string>{"near.txt"}));

  // A root that is not a folder is an error at once, never a wait.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  for (const char* name : {"pipe", "zero", "deep/near.txt"}) {
    const auto walked = within_bounds<Result<WalkEnd>>(dir.path(), [&] {
      return walk_folder((dir / name).string(), {},
                         [](const WalkEntry&) { return WalkStep::Continue; });
    });
    ASSERT_FALSE(walked.ok()) << name;
    EXPECT_EQ(walked.error(), os_error_text(ENOTDIR)) << name;
  }
  auto missing = walk_folder((dir / "missing").string(), {},
                             [](const WalkEntry&) { return WalkStep::Continue; });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST(SharedWalk, EndsAtACancelOrWhenTheVisitorStops) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) dir.write("t/f" + std::to_string(i), "x");
  std::atomic<bool> cancel{false};
  WalkOptions options;
  options.cancel = &cancel;
  std::size_t visits = 0;
  auto walked = walk_folder((dir / "t").string(), options, [&](const WalkEntry&) {
    // Raised from outside while the listing runs.
    if (++visits == 3) cancel.store(true);
    return WalkStep::Continue;
  });
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(*walked, WalkEnd::Cancelled);
  EXPECT_EQ(visits, 3u);

  visits = 0;
  cancel.store(false);
  walked = walk_folder((dir / "t").string(), options, [&](const WalkEntry&) {
    return ++visits == 5 ? WalkStep::Stop : WalkStep::Continue;
  });
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(*walked, WalkEnd::Stopped);
  EXPECT_EQ(visits, 5u);
}

}  // namespace
}  // namespace mv::platform
