#include "file_browser/file_ops.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "file_browser/browser.h"
#include "file_browser/pending_copies.h"
#include "platform/held_entry.h"
#include "support/as_nobody.h"
#include "support/child_checks.h"
#include "support/fs_fixtures.h"
#include "support/loop_disk.h"
#include "support/made_up_root.h"
#include "support/small_disk.h"
#include "support/stub_fuse_drive.h"
#include "support/syscall_rules.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

// Runs a command and answers its JSON text answer, or its message prefixed "ERR ".
std::string run(Harness& h, const std::string& command, const json& args) {
  auto r = h.invoke(command, args);
  if (!r) return "ERR " + r.error();
  return Harness::json_of(r).dump();
}

std::string quoted(const fs::path& p) {
  return json(p.string()).dump();
}

std::string error_of(const Msg& msg) {
  return "ERR " + localized(msg);
}

template <class... A>
std::string error_of(const Msg& msg, const A&... args) {
  return "ERR " + localized(msg, args...);
}

const Msg kEnterName{"Enter a name", "名前を入力してください"};
const Msg kNameUnusable{"This name can't be used", "この名前は使えません"};
const Msg kSeparators{"Names can't contain path separators", "名前にパス区切り文字は使えません"};
const Msg kBadChars{"The name contains characters that aren't allowed",
                    "名前に使えない文字が含まれています"};
const Msg kCopyFile{"Couldn't copy the file: {}", "ファイルをコピーできません: {}"};

using test::ChildChecks;

TEST(ValidateEntryName, TableOfNames) {
  struct Case {
    std::string name;
    std::optional<std::string> accepted;
    std::optional<Msg> refused;
  };
  const std::vector<Case> cases = {
      {"", {}, kEnterName},
      {" \t\n", {}, kEnterName},
      {"\u3000\u00a0\u2028", {}, kEnterName},
      {"..", {}, kNameUnusable},
      {" . ", {}, kNameUnusable},
      {"../x", {}, kSeparators},
      {"a\\b", {}, kSeparators},
      {"a:b", {}, kBadChars},
      {"a|b", {}, kBadChars},
      {"what?", {}, kBadChars},
      {"\"q\"", {}, kBadChars},
      {".hidden", ".hidden", {}},
      {"a.", "a.", {}},
      {" Photos\u3000", "Photos", {}},
      {"tab\tinside", "tab\tinside", {}},
      {"ctl\x01", "ctl\x01", {}},
  };
  for (const auto& c : cases) {
    auto r = validate_entry_name(c.name);
    if (c.accepted) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.accepted);
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), localized(*c.refused)) << c.name;
    }
  }
}

TEST(PathHelpers, ParentNameAndJoin) {
  EXPECT_EQ(parent_of("/x/a/"), "/x");
  EXPECT_EQ(parent_of("/a"), "/");
  EXPECT_EQ(parent_of("a.txt"), "");
  EXPECT_EQ(parent_of("/"), std::nullopt);
  EXPECT_EQ(parent_of(""), std::nullopt);
  EXPECT_EQ(name_of("/x/a/"), "a");
  EXPECT_EQ(name_of("/x/.."), std::nullopt);
  EXPECT_EQ(name_of("/"), std::nullopt);
  EXPECT_EQ(join_path("/x/", "a"), "/x/a");
  EXPECT_EQ(join_path("/x", "a"), "/x/a");
}

TEST(PathComparison, ExactOnLinuxAndByIdentity) {
  TempDir dir;
  fs::create_directories(dir / "x/a/sub");
  fs::create_directories(dir / "x/ab");
  fs::create_directory_symlink(dir / "x/a", dir / "link");
  const std::string a = (dir / "x/a").string();
  EXPECT_TRUE(same_path(a, a + "/"));
  EXPECT_TRUE(same_path(a, (dir / "x/./a").string()));
  EXPECT_TRUE(same_path(a, (dir / "link").string()));  // the same folder through a link
  EXPECT_FALSE(same_path(a, (dir / "x/A").string()));  // names are case-sensitive here
  EXPECT_FALSE(same_path(a, (dir / "x/ab").string()));

  EXPECT_TRUE(path_is_within(a + "/sub", a));
  EXPECT_TRUE(path_is_within(a, a + "/"));
  EXPECT_FALSE(path_is_within((dir / "x/ab").string(), a));
  EXPECT_FALSE(path_is_within((dir / "x/A/sub").string(), a));
  // A spelling through ".." or a link still lies inside.
  EXPECT_TRUE(path_is_within((dir / "x/ab/../a/sub").string(), a));
  EXPECT_TRUE(path_is_within((dir / "link/sub").string(), a));
  EXPECT_FALSE(path_is_within("/x", ""));
}

class FileOps : public ::testing::Test {
 protected:
  TempDir dir;
  Harness h;
};

TEST_F(FileOps, CreateFolder) {
  EXPECT_EQ(run(h, "create_fs_dir", {{"parent", dir.path()}, {"name", "  Photos \t"}}),
            quoted(dir / "Photos"));
  EXPECT_TRUE(fs::is_directory(dir / "Photos"));
  EXPECT_EQ(
      run(h, "create_fs_dir", {{"parent", dir.path()}, {"name", "Photos"}}),
      error_of({"An item with the same name already exists", "同じ名前の項目がすでにあります"}));
  const auto file = dir.write("file.txt", "x");
  EXPECT_EQ(run(h, "create_fs_dir", {{"parent", file}, {"name", "sub"}}),
            error_of({"Parent folder not found", "親フォルダが見つかりません"}));
  EXPECT_EQ(run(h, "create_fs_dir", {{"parent", dir.path()}, {"name", "a:b"}}),
            error_of(kBadChars));
  // A dangling link doesn't count as existing: the creation itself fails.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(run(h, "create_fs_dir", {{"parent", dir.path()}, {"name", "dangling"}}),
            error_of({"Couldn't create the folder: {}", "フォルダを作成できません: {}"},
                     os_error_text(EEXIST)));
}

TEST_F(FileOps, Rename) {
  const auto foo = dir.write("Foo.txt", "foo");
  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", foo}, {"newName", " Foo.txt "}}), quoted(foo));
  // Case-sensitive names: a change of case really renames.
  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", foo}, {"newName", "foo.txt"}}),
            quoted(dir / "foo.txt"));
  EXPECT_FALSE(fs::exists(foo));
  EXPECT_EQ(test::read_file(dir / "foo.txt"), "foo");

  dir.write("Foo.txt", "other");
  EXPECT_EQ(
      run(h, "rename_fs_entry", {{"source", foo}, {"newName", "foo.txt"}}),
      error_of({"An item with the same name already exists", "同じ名前の項目がすでにあります"}));
  EXPECT_EQ(test::read_file(foo), "other");

  // A dangling link in the way isn't "existing", yet it is never replaced.
  fs::create_symlink(dir / "nowhere", dir / "taken");
  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", foo}, {"newName", "taken"}}),
            error_of({"Couldn't move the item: {}", "移動できません: {}"}, os_error_text(EEXIST)));
  EXPECT_TRUE(fs::is_symlink(dir / "taken"));
  EXPECT_EQ(test::read_file(foo), "other");

  fs::create_directory(dir / "folder");
  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", dir / "folder"}, {"newName", "renamed"}}),
            quoted(dir / "renamed"));
  EXPECT_TRUE(fs::is_directory(dir / "renamed"));
}

TEST_F(FileOps, RenameRefusals) {
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const Msg not_found{"Item not found", "対象が見つかりません"};
  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", dir / "dangling"}, {"newName", "x"}}),
            error_of(not_found));
  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", "/"}, {"newName", "x"}}),
            error_of({"Couldn't determine the parent folder", "親フォルダを特定できません"}));
  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", "/"}, {"newName", " "}}), error_of(kEnterName));
  const auto f = dir.write("f.txt", "x");
  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", f}, {"newName", "sub/g.txt"}}),
            error_of(kSeparators));
}

// A USB stick's file system ignores case: the new name of a rename that changes only its case
// finds the entry itself, which is renamed all the same, file or folder.
TEST(ExFatRename, ARenameChangingOnlyTheCaseRenamesOnAStick) {
  auto stick = test::LoopDisk::mount(test::DiskKind::ExFat, 16 * 1024 * 1024);
  if (!stick) GTEST_SKIP() << "no exFAT image could be mounted: " << stick.error();
  const fs::path folder = (*stick)->path();
  Harness h;
  { std::ofstream(folder / "photo.jpg") << "picture"; }
  fs::create_directory(folder / "lectures");
  { std::ofstream(folder / "lectures/talk.srt") << "subtitles"; }
  for (const auto& [from, to] :
       {std::pair{"photo.jpg", "Photo.JPG"}, std::pair{"lectures", "Lectures"}}) {
    SCOPED_TRACE(from);
    EXPECT_EQ(run(h, "rename_fs_entry", {{"source", folder / from}, {"newName", to}}),
              quoted(folder / to));
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"Photo.JPG", "Lectures"}));
  EXPECT_EQ(test::read_file(folder / "Photo.JPG"), "picture");
  EXPECT_EQ(test::read_file(folder / "Lectures/talk.srt"), "subtitles");
}

// A source ending in "." or ".." names a folder through one of its own entries: deleting
// "a/sub/.." would empty a, renaming "a/." would rename a. Refused before anything is touched.
TEST_F(FileOps, SourcesEndingInDotEntriesAreNotFound) {
  dir.write("a/keep.txt", "k");
  dir.write("a/sub/inner.txt", "i");
  fs::create_directories(dir / "dest");
  const std::string a = (dir / "a").string();
  const std::vector<std::string> sources = {a + "/sub/..", a + "/.", a + "/sub/../", a + "/./",
                                            a + "/sub/.//"};
  const Msg item_not_found{"Item not found", "対象が見つかりません"};
  const Msg source_not_found{"Source not found", "移動元が見つかりません"};
  std::set<std::string> before;
  for (auto& e : fs::recursive_directory_iterator(dir.path())) before.insert(e.path().string());
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    EXPECT_EQ(run(h, "delete_fs_entry", {{"source", source}}), error_of(item_not_found));
    EXPECT_EQ(run(h, "rename_fs_entry", {{"source", source}, {"newName", "renamed"}}),
              error_of(item_not_found));
    EXPECT_EQ(run(h, "move_fs_entry", {{"source", source}, {"destDir", dir / "dest"}}),
              error_of(source_not_found));
  }
  std::set<std::string> after;
  for (auto& e : fs::recursive_directory_iterator(dir.path())) after.insert(e.path().string());
  EXPECT_EQ(after, before);
  EXPECT_EQ(test::read_file(dir / "a/keep.txt"), "k");

  // A name merely starting with dots is an ordinary item.
  dir.write("a/..hidden", "h");
  EXPECT_EQ(run(h, "delete_fs_entry", {{"source", a + "/..hidden"}}), "null");
  EXPECT_FALSE(fs::exists(dir / "a/..hidden"));
}

TEST_F(FileOps, MoveRefusals) {
  fs::create_directories(dir / "x/A");
  fs::create_directories(dir / "x/a/y");
  fs::create_directories(dir / "x/b");
  const auto f = dir.write("x/A/f", "f");
  const Msg already_there{"It's already in that location", "すでにその場所にあります"};
  const Msg into_itself{"A folder can't be moved into itself",
                        "フォルダを自分自身の中へは移動できません"};
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", f}, {"destDir", dir / "x/A"}}),
            error_of(already_there));
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "x/a"}, {"destDir", dir / "x/a"}}),
            error_of(into_itself));
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "x/a"}, {"destDir", dir / "x/a/y"}}),
            error_of(into_itself));
  // The same descendant spelled through a link to it.
  fs::create_directory_symlink(dir / "x/a/y", dir / "x/b/to-y");
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "x/a"}, {"destDir", dir / "x/b/to-y"}}),
            error_of(into_itself));
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "x/A"}, {"destDir", dir / "missing"}}),
            error_of({"Destination folder not found", "移動先フォルダが見つかりません"}));
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "gone"}, {"destDir", dir / "x"}}),
            error_of({"Source not found", "移動元が見つかりません"}));
  dir.write("x/b/f", "in the way");
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", f}, {"destDir", dir / "x/b"}}),
            error_of({"An item with the same name already exists in the destination",
                      "移動先に同名の項目があります"}));
  EXPECT_EQ(test::read_file(f), "f");
}

TEST_F(FileOps, MovesThatCaseAndPrefixesDontBlock) {
  fs::create_directories(dir / "x/A");
  fs::create_directories(dir / "x/a");
  fs::create_directories(dir / "x/Foo");
  fs::create_directories(dir / "x/foo/y");
  fs::create_directories(dir / "x/ab");
  const auto f = dir.write("x/A/f", "f");
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", f}, {"destDir", dir / "x/a"}}),
            quoted(dir / "x/a/f"));
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "x/Foo"}, {"destDir", dir / "x/foo/y"}}),
            quoted(dir / "x/foo/y/Foo"));
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "x/a"}, {"destDir", dir / "x/ab"}}),
            quoted(dir / "x/ab/a"));
  EXPECT_EQ(test::read_file(dir / "x/ab/a/f"), "f");
}

TEST_F(FileOps, DeleteNeverFollowsLinks) {
  fs::create_directories(dir / "keep/inner");
  dir.write("keep/inner/file", "kept");
  fs::create_directories(dir / "doomed/sub");
  dir.write("doomed/sub/file", "x");
  fs::create_directory_symlink(dir / "keep", dir / "doomed/sub/link-to-keep");
  fs::create_directory_symlink(dir / "keep", dir / "link-to-keep");

  EXPECT_EQ(run(h, "delete_fs_entry", {{"source", dir / "link-to-keep"}}), "null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link-to-keep")));
  EXPECT_EQ(test::read_file(dir / "keep/inner/file"), "kept");

  EXPECT_EQ(run(h, "delete_fs_entry", {{"source", (dir / "doomed").string() + "/"}}), "null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "doomed")));
  EXPECT_EQ(test::read_file(dir / "keep/inner/file"), "kept");

  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(run(h, "delete_fs_entry", {{"source", dir / "dangling"}}),
            error_of({"Item not found", "対象が見つかりません"}));
  const auto file = dir.write("plain.txt", "x");
  EXPECT_EQ(run(h, "delete_fs_entry", {{"source", file}}), "null");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(FileOps, DeleteStopsAtTheFirstFailure) {
  if (!test::can_run_as_nobody()) GTEST_SKIP() << "needs root to drop to another user";
  fs::create_directories(dir / "victim/locked");
  dir.write("victim/locked/file", "x");
  ASSERT_EQ(::chown((dir / "victim").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "victim/locked").c_str(), 0555), 0);  // root's, not writable by nobody
  EXPECT_EQ(test::invoke_as_nobody({"delete_fs_entry", json{{"source", dir / "victim"}}.dump()}),
            error_of({"Couldn't delete the folder: {}", "フォルダを削除できません: {}"},
                     os_error_text(EACCES)));
  EXPECT_EQ(test::read_file(dir / "victim/locked/file"), "x");
}

// A second file system for the copy-and-delete road: /dev/shm against the build folder.
class CrossDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    other = fs::path("/dev/shm") / ("mvtest-" + std::to_string(rd()));
    std::error_code ec;
    if (!fs::create_directory(other, ec)) GTEST_SKIP() << "no /dev/shm";
    struct stat a, b;
    if (::stat(here.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
      GTEST_SKIP() << "both folders lie on one file system";
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(other, ec);
  }
  TempDir here{fs::path(MIRAVANE_INVOKE_PATH).parent_path() / "test-tmp"};
  fs::path other;
  Harness h;
};

TEST_F(CrossDevice, MovesAFolderWithItsLinksAsLinks) {
  fs::create_directories(here / "src/deep/er");
  here.write("src/deep/er/file", "deep");
  here.write("src/top.txt", "top");
  fs::create_directories(here / "linked");
  here.write("linked/inside", "linked content");
  fs::create_directory_symlink(here / "linked", here / "src/folder-link");
  fs::create_symlink("top.txt", here / "src/file-link");
  fs::create_directory_symlink("../..", here / "src/deep/back-up");  // a cycle if followed

  EXPECT_EQ(run(h, "move_fs_entry", {{"source", here / "src"}, {"destDir", other}}),
            quoted(other / "src"));
  EXPECT_FALSE(fs::exists(here / "src"));
  EXPECT_EQ(test::read_file(other / "src/deep/er/file"), "deep");
  EXPECT_EQ(test::read_file(other / "src/top.txt"), "top");
  EXPECT_EQ(fs::read_symlink(other / "src/folder-link"), here / "linked");
  EXPECT_EQ(fs::read_symlink(other / "src/file-link"), "top.txt");
  EXPECT_EQ(fs::read_symlink(other / "src/deep/back-up"), "../..");
  EXPECT_EQ(test::read_file(here / "linked/inside"), "linked content");  // the link's target stays
}

TEST_F(CrossDevice, MovingALinkMovesTheLink) {
  fs::create_directories(here / "target");
  here.write("target/a", "a");
  fs::create_directory_symlink(here / "target", here / "link");
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", here / "link"}, {"destDir", other}}),
            quoted(other / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(here / "link")));
  EXPECT_EQ(fs::read_symlink(other / "link"), here / "target");
  EXPECT_EQ(test::read_file(here / "target/a"), "a");
}

TEST_F(CrossDevice, APipeInsideRefusesTheMoveBeforeAnythingIsCopied) {
  fs::create_directories(here / "src/a");
  here.write("src/a/one", "1");
  here.write("src/two", "2");
  ASSERT_EQ(::mkfifo((here / "src/a/pipe").c_str(), 0644), 0);
  const auto answer = run(h, "move_fs_entry", {{"source", here / "src"}, {"destDir", other}});
  EXPECT_EQ(answer, error_of(kCopyFile, "Not a regular file"));
  EXPECT_EQ(test::read_file(here / "src/a/one"), "1");
  EXPECT_EQ(test::read_file(here / "src/two"), "2");
  EXPECT_TRUE(fs::is_fifo(here / "src/a/pipe"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(other / "src")));
}

TEST_F(CrossDevice, AFileKeepsModeTimesAttributesAndOwner) {
  const auto f = here.write("data.bin", std::string(100000, 'z'));
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  ASSERT_EQ(::setxattr(f.c_str(), "user.note", "hello", 5, 0), 0);
  const bool root = geteuid() == 0;
  if (root) ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);

  EXPECT_EQ(run(h, "rename_fs_entry", {{"source", f}, {"newName", "renamed.bin"}}),
            quoted(here / "renamed.bin"));  // same file system: a plain rename
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", here / "renamed.bin"}, {"destDir", other}}),
            quoted(other / "renamed.bin"));
  const auto moved = other / "renamed.bin";
  EXPECT_FALSE(fs::exists(here / "renamed.bin"));
  struct stat st;  // before reading, which would touch the access time
  ASSERT_EQ(::stat(moved.c_str(), &st), 0);
  EXPECT_EQ(test::read_file(moved), std::string(100000, 'z'));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  char value[16] = {};
  EXPECT_EQ(::getxattr(moved.c_str(), "user.note", value, sizeof value), 5);
  EXPECT_STREQ(value, "hello");
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// A mover killed at its first copy of bytes (as a SIGKILL would stop it there) leaves nothing
// under the real name; the hidden copy it left goes at the next move or the next start, and the
// move can be made again.
TEST_F(CrossDevice, AMoverKilledMidCopyLeavesNothingUnderTheRealName) {
  struct Case {
    const char* what;
    bool folder;
    bool cleaned_at_start;  // else by the next move
  };
  const Case cases[] = {{"a file, cleaned by the next move", false, false},
                        {"a folder, cleaned by the next move", true, false},
                        {"a file, cleaned at start", false, true},
                        {"a folder, cleaned at start", true, true}};
  const std::string notes = (here / "notes").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = here / "src.bin";
    if (c.folder) {
      here.write("src.bin/inner/data", std::string(300000, 'd'));
      here.write("src.bin/top", "top");
    } else {
      here.write("src.bin", std::string(300000, 'd'));
    }
    const auto source_before = test::tree_snapshot(source);
    const int code = test::in_child([&] {
      if (!test::install_syscall_rules({{SYS_copy_file_range, test::SyscallRule::Action::Kill}})) {
        return 3;
      }
      (void)move_entry(source.string(), (other / "src.bin").string(), notes);
      return 4;
    });
    ASSERT_EQ(code, 100 + SIGSYS);
    EXPECT_FALSE(fs::exists(fs::symlink_status(other / "src.bin")));
    EXPECT_EQ(test::tree_snapshot(source), source_before);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(other)) left.insert(e.path().filename());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.begin()->starts_with(".miravane-copy-")) << *left.begin();

    if (c.cleaned_at_start) {
      remove_abandoned_copies(notes);
      EXPECT_TRUE(fs::is_empty(other));
    }
    ASSERT_TRUE(move_entry(source.string(), (other / "src.bin").string(), notes).ok());
    EXPECT_EQ(test::tree_snapshot(other / "src.bin"), source_before);
    EXPECT_FALSE(fs::exists(source));
    left.clear();
    for (const auto& e : fs::directory_iterator(other)) left.insert(e.path().filename());
    EXPECT_EQ(left, std::set<std::string>{"src.bin"});
    EXPECT_TRUE(fs::is_empty(notes));
    fs::remove_all(other / "src.bin");
  }
}

// Another program writing while a move onto another file system runs (here a handler run in
// place of one of the mover's system calls). Its state, shared with the child's handler.
struct MoveRace {
  char folder[4096];   // the moved folder, or the moved file
  char touched[4096];  // what the handler wrote into, below the folder
  bool done;
};
MoveRace g_move_race;

void write_whole(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text, std::strlen(text));
  ::close(fd);
}

void append_to(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, " and more", 9);
  ::close(fd);
}

// At the sync before the copied folder gets its name, after every file was copied: a subtitle
// added, one replaced by a rename, a memo rewritten in place, a folder added.
long write_into_moved_folder(long, std::uint64_t) {
  if (g_move_race.done) return 0;
  g_move_race.done = true;
  char path[8300], beside[8300];
  const char* folder = g_move_race.folder;
  std::snprintf(path, sizeof path, "%s/late.srt", folder);
  write_whole(path, "late");
  std::snprintf(beside, sizeof beside, "%s/.talk.srt.tmp", folder);
  std::snprintf(path, sizeof path, "%s/talk.srt", folder);
  write_whole(beside, "talk, corrected");
  ::rename(beside, path);
  std::snprintf(path, sizeof path, "%s/notes.txt", folder);
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  (void)!::pwrite(fd, "NOTE", 4, 0);
  ::close(fd);
  std::snprintf(path, sizeof path, "%s/extra", folder);
  ::mkdir(path, 0755);
  std::snprintf(path, sizeof path, "%s/extra/new.txt", folder);
  write_whole(path, "new");
  return 0;  // synced, as far as the mover can tell
}

// At the first copy of bytes: more written to the very file being copied.
long append_to_file_being_copied(long, std::uint64_t fd) {
  if (!g_move_race.done) {
    g_move_race.done = true;
    char link[64], path[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(fd));
    if (::readlink(link, path, sizeof path - 1) > 0) {
      append_to(path);
      const std::size_t n = std::strlen(g_move_race.folder);
      std::snprintf(g_move_race.touched, sizeof g_move_race.touched, "%s", path + n + 1);
    }
  }
  return -EXDEV;  // as between two file systems: the bytes are then read and written
}

// A single file's move: at the sync of its copy, the file rewritten in place; at the sync of its
// folder, once the copy has its name and was checked, the file replaced by a rename, or rewritten
// to the same length with its date put back (as a tag editor or `touch -r` leaves it).
long rewrite_moved_file(long, std::uint64_t) {
  if (!g_move_race.done) {
    g_move_race.done = true;
    append_to(g_move_race.folder);
  }
  return 0;
}

bool is_folder_fd(std::uint64_t fd) {
  struct stat st;
  return ::fstat(static_cast<int>(fd), &st) == 0 && S_ISDIR(st.st_mode);
}

long replace_moved_file(long, std::uint64_t fd) {
  if (!g_move_race.done && is_folder_fd(fd)) {
    g_move_race.done = true;
    char beside[4200];
    std::snprintf(beside, sizeof beside, "%s.tmp", g_move_race.folder);
    write_whole(beside, "a new recording");
    ::rename(beside, g_move_race.folder);
  }
  return 0;
}

// Writes "NOTE" over the start of the file and puts its times back.
void rewrite_keeping_date(const char* path) {
  struct stat st;
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  (void)!::pwrite(fd, "NOTE", 4, 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(fd, times);
  ::close(fd);
}

long rewrite_moved_file_keeping_date(long, std::uint64_t fd) {
  if (!g_move_race.done && is_folder_fd(fd)) {
    g_move_race.done = true;
    rewrite_keeping_date(g_move_race.folder);
  }
  return 0;
}

// A folder's move: at the sync before the copy gets its name, its notes rewritten so.
long rewrite_notes_keeping_date(long, std::uint64_t) {
  if (!g_move_race.done) {
    g_move_race.done = true;
    char path[4200];
    std::snprintf(path, sizeof path, "%s/notes.txt", g_move_race.folder);
    rewrite_keeping_date(path);
  }
  return 0;
}

// At the first copy of bytes: the very file being copied saved over in place (truncated and
// written, as editors do).
long save_over_file_being_copied(long, std::uint64_t fd) {
  if (!g_move_race.done) {
    g_move_race.done = true;
    char link[64], path[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(fd));
    if (::readlink(link, path, sizeof path - 1) > 0) {
      write_whole(path, "saved by an editor");
      const std::size_t n = std::strlen(g_move_race.folder);
      std::snprintf(g_move_race.touched, sizeof g_move_race.touched, "%s", path + n + 1);
    }
  }
  return -EXDEV;
}

// At the removal of the emptied source folder (by its name in the folder holding it): a file
// saved into it meanwhile.
long write_while_removed(long, std::uint64_t dir) {
  const char* name = reinterpret_cast<const char*>(test::trapped_arg(1));
  const char* folder = g_move_race.folder;
  const char* last = std::strrchr(folder, '/');
  if (std::strcmp(name, last ? last + 1 : folder) != 0) {
    // Any other folder goes as asked, by a call the rule lets through.
    char other[4200];
    std::snprintf(other, sizeof other, "/proc/self/fd/%d/%s", static_cast<int>(dir), name);
    return ::syscall(SYS_rmdir, other) == 0 ? 0 : -errno;
  }
  if (!g_move_race.done) {
    g_move_race.done = true;
    char late[4200];
    std::snprintf(late, sizeof late, "%s/late.txt", folder);
    write_whole(late, "late");
  }
  return -ENOTEMPTY;
}

const Msg kChangedDuringMove{
    "\"{}\" was changed while it was being moved; it was left where it was",
    "「{}」は移動中に変更されたため、元の場所に残しました"};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The files below a folder by their paths there (none when it is gone).
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out.insert(it->path().lexically_relative(folder).string());
  }
  return out;
}

// Another program writing into what is moved, at one of the mover's system calls.
struct MoveRaceCase {
  const char* what;
  bool folder;
  test::SyscallRule rule;
  test::SyscallTrap trap;
  std::vector<std::string> left;  // named by the move; none: the file the writer wrote to
  std::set<std::string> stays;    // files left in the folder; none: the file the writer wrote to
  std::string single_left = {};   // what a moved file holds afterwards
};

// Moves "lecture" (or "talk.mp4") from `from` into `to` while the case's writer writes. What was
// written stays where it was, whole and current, and the move names it; the destination holds
// only whole copies of what didn't change, and nothing of what did. A single file changed during
// its move is not moved at all.
void expect_writes_stay(const MoveRaceCase& c, const fs::path& from, const fs::path& to) {
  SCOPED_TRACE(c.what);
  const fs::path source = from / (c.folder ? "lecture" : "talk.mp4");
  const std::map<std::string, std::string> files = {{"talk.srt", "talk"},
                                                    {"notes.txt", "note"},
                                                    {"big.bin", std::string(300000, 'b')},
                                                    {"sub/clip.txt", "clip"}};
  if (c.folder) {
    for (const auto& [name, text] : files) write_file(source / name, text);
    // Written long ago, so that a rewrite can't keep its times unless it puts them back.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source / "notes.txt").c_str(), old, 0), 0);
  } else {
    write_file(source, std::string(300000, 'r'));
  }
  const fs::path copy = to / source.filename();
  const int code = test::in_child([&] {
    std::snprintf(g_move_race.folder, sizeof g_move_race.folder, "%s", source.c_str());
    g_move_race.done = false;
    if (!test::install_syscall_rules({c.rule}, c.trap)) return 3;
    MoveReport report;
    auto moved = move_entry(source.string(), copy.string(), std::nullopt, &report);
    if (!g_move_race.done) return 4;
    if (!c.folder) {
      return !moved && moved.error() == localized(kChangedDuringMove, "talk.mp4") ? 0 : 5;
    }
    if (!moved) {
      std::fprintf(stderr, "move: %s\n", moved.error().c_str());
      return 6;
    }
    const auto named = c.left.empty() ? std::vector<std::string>{g_move_race.touched} : c.left;
    for (const auto& name : report.left_in_source) std::fprintf(stderr, "left: %s\n", name.c_str());
    return report.left_in_source == named ? 0 : 7;
  });
  EXPECT_EQ(code, 0);
  if (!c.folder) {
    // Not moved: the writer's file where it was, and no copy, hidden or not, at the target.
    EXPECT_EQ(test::read_file(source), c.single_left);
    EXPECT_TRUE(fs::is_empty(to));
  } else {
    const auto stayed = files_below(source);
    if (c.stays.empty()) {
      EXPECT_EQ(stayed.size(), 1u);
    } else {
      EXPECT_EQ(stayed, c.stays);
    }
    for (const auto& file : stayed) {
      const auto was = files.find(file);
      if (was != files.end()) EXPECT_NE(test::read_file(source / file), was->second) << file;
    }
    // Whole copies of the rest, and nothing else.
    std::set<std::string> moved;
    for (const auto& [name, text] : files) {
      if (stayed.contains(name)) continue;
      moved.insert(name);
      EXPECT_EQ(test::read_file(copy / name), text) << name;
    }
    EXPECT_EQ(files_below(copy), moved);
  }
  fs::remove_all(source);
  for (const auto& e : fs::directory_iterator(to)) fs::remove_all(e.path());
}

using A = test::SyscallRule::Action;

// The writers that times can tell on any file system, and those only the content can tell where
// a file system keeps no change time.
const MoveRaceCase kSameLengthRewrites[] = {
    {"a folder, a file rewritten to the same length with its date put back after its copy",
     true,
     {SYS_syncfs, A::Trap},
     rewrite_notes_keeping_date,
     {"notes.txt"},
     {"notes.txt"}},
    {"a file rewritten to the same length with its date put back after its copy",
     false,
     {SYS_fsync, A::Trap},
     rewrite_moved_file_keeping_date,
     {},
     {},
     "NOTE" + std::string(299996, 'r')},
};

TEST_F(CrossDevice, WhatAnotherProgramWritesDuringTheMoveStaysWhereItWas) {
  const MoveRaceCase cases[] = {
      {"a folder, written into after its copy",
       true,
       {SYS_syncfs, A::Trap},
       write_into_moved_folder,
       {"extra", "late.srt", "notes.txt", "talk.srt"},
       {"extra/new.txt", "late.srt", "notes.txt", "talk.srt"}},
      {"a folder, a file written to while it is copied",
       true,
       {SYS_copy_file_range, A::Trap},
       append_to_file_being_copied,
       {},
       {}},
      {"a folder, a file saved over in place while it is copied",
       true,
       {SYS_copy_file_range, A::Trap},
       save_over_file_being_copied,
       {},
       {}},
      {"a folder, written into while it is removed",
       true,
       {SYS_unlinkat, A::Trap, 0, 2, AT_REMOVEDIR, AT_REMOVEDIR},
       write_while_removed,
       {"late.txt"},
       {"late.txt"}},
      {"a file rewritten while it is copied",
       false,
       {SYS_fsync, A::Trap},
       rewrite_moved_file,
       {},
       {},
       std::string(300000, 'r') + " and more"},
      {"a file replaced after its copy",
       false,
       {SYS_fsync, A::Trap},
       replace_moved_file,
       {},
       {},
       "a new recording"},
  };
  for (const auto& c : cases) expect_writes_stay(c, other, here.path());
  for (const auto& c : kSameLengthRewrites) expect_writes_stay(c, other, here.path());
}

// A note of a copy in progress that names anything but exactly one staging copy by an absolute
// path, holding the note's tie, is dropped, and nothing is removed through it.
TEST(PendingCopies, ANoteThatNamesNoStagingCopyRemovesNothing) {
  const std::string staging_name = ".miravane-copy-1-1-aa";
  const std::vector<std::pair<const char*, std::function<std::string(const fs::path&)>>> rows = {
      {"a NUL after a user folder",
       [&](const fs::path& home) {
         return (home / "music").string() + std::string(1, '\0') + "/" + staging_name;
       }},
      {"a '..' part",
       [&](const fs::path& home) { return (home / "music/..").string() + "/" + staging_name; }},
      {"a '.' part",
       [&](const fs::path& home) { return (home / "music/.").string() + "/" + staging_name; }},
      {"a user's folder with a staging name, without a tie",
       [&](const fs::path& home) { return (home / staging_name).string(); }},
      {"a user's folder with a staging name, with a tie it doesn't hold",
       [&](const fs::path& home) {
         return (home / staging_name).string() + "\n" + "0123456789abcdef0123456789abcdef";
       }},
  };
  for (const auto& [what, note] : rows) {
    SCOPED_TRACE(what);
    TempDir home;
    home.write("music/song.mp3", "song");
    home.write(staging_name + "/inside", "a folder of that name");
    home.write(staging_name + "/" + staging_name, "a file named as its folder");
    home.write("music/" + staging_name + "/inside", "and one inside the music");
    const auto before = test::tree_snapshot(home.path());
    const fs::path notes = home / "notes";
    fs::create_directories(notes);
    { std::ofstream(notes / "9-1.copy", std::ios::binary) << note(home.path()); }
    remove_abandoned_copies(notes.string());
    EXPECT_TRUE(fs::is_empty(notes));
    fs::remove(notes);
    EXPECT_EQ(test::tree_snapshot(home.path()), before);
  }
}

// A mover killed between the removal of its staging folder's tie and of the folder (the copy
// already under its name) leaves the folder empty; the next cleanup removes it and its note.
TEST_F(CrossDevice, AStagingFolderLeftEmptyByAKilledMoverGoes) {
  const std::string notes = (here / "notes").string();
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "a file");
    const fs::path source = here / "talk";
    if (folder) {
      here.write("talk/talk.srt", "talk");
    } else {
      here.write("talk", "talk");
    }
    const auto before = test::tree_snapshot(source);
    const int code = test::in_child([&] {
      if (!test::install_syscall_rules({{SYS_rmdir, A::Kill}})) return 3;
      (void)move_entry(source.string(), (other / "talk").string(), notes);
      return 4;
    });
    ASSERT_EQ(code, 100 + SIGSYS);
    EXPECT_EQ(test::tree_snapshot(other / "talk"), before);  // both copies are whole
    EXPECT_EQ(test::tree_snapshot(source), before);
    std::set<std::string> staging;
    for (const auto& e : fs::directory_iterator(other)) {
      if (e.path().filename() != "talk") staging.insert(e.path().filename());
    }
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_TRUE(fs::is_empty(other / *staging.begin()));
    remove_abandoned_copies(notes);
    EXPECT_FALSE(fs::exists(other / *staging.begin()));
    EXPECT_TRUE(fs::is_empty(notes));
    fs::remove_all(source);
    fs::remove_all(other / "talk");
  }
}

// A staging folder a killed mover left empty, or with nothing but an empty tie, goes with its
// note; one holding anything else stays untouched and its note goes.
TEST(PendingCopies, AStagingFolderLeftEmptyGoesAndNothingElse) {
  const std::string name = ".miravane-copy-1-1-aa";
  const std::string tie = "0123456789abcdef0123456789abcdef";
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> inside;  // files below the folder
    bool goes;
  };
  const Row rows[] = {
      {"empty", {}, true},
      {"an empty tie", {{name, ""}}, true},
      {"an empty tie and a file", {{name, ""}, {"talk.srt", "talk"}}, false},
      {"a file and no tie", {{"talk.srt", "talk"}}, false},
      {"another tie", {{name, "fedcba9876543210fedcba9876543210"}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir home;
    fs::create_directories(home / name);
    for (const auto& [file, text] : row.inside) write_file(home / name / file, text);
    const auto before = test::tree_snapshot(home / name);
    fs::create_directories(home / "notes");
    std::ofstream(home / "notes/9-1.copy", std::ios::binary) << (home / name).string() << "\n"
                                                             << tie;
    remove_abandoned_copies((home / "notes").string());
    EXPECT_TRUE(fs::is_empty(home / "notes"));
    if (row.goes) {
      EXPECT_FALSE(fs::exists(home / name));
    } else {
      EXPECT_EQ(test::tree_snapshot(home / name), before);
    }
  }
}

bool remount_stick(unsigned long read_only) {
  return ::mount(nullptr, "/stick", nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | read_only,
                 nullptr) == 0;
}

// A noted copy that can't be removed yet (its drive turned read-only) keeps its note, and goes
// with it once it can. In a made-up root, where the test may mount and remount a drive.
TEST(PendingCopies, ANoteStaysWhileItsCopyIsThere) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    fs::create_directories("/stick");
    if (::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) return 120;
    const std::string staging = "/stick/.miravane-copy-1-1-aa";
    const std::string tie = "0123456789abcdef0123456789abcdef";
    write_file(staging + "/.miravane-copy-1-1-aa", tie);
    write_file(staging + "/talk/talk.srt", "talk");
    write_file("/notes/9-1.copy", staging + "\n" + tie);
    if (!remount_stick(MS_RDONLY)) return 121;
    remove_abandoned_copies("/notes");
    check.expect(fs::exists("/notes/9-1.copy"), "the note stays while its copy is there");
    check.expect(fs::exists(staging + "/talk/talk.srt"), "the copy is there");
    if (!remount_stick(0)) return 122;
    remove_abandoned_copies("/notes");
    check.expect(!fs::exists(staging), "the copy goes once it can");
    check.expect(fs::is_empty("/notes"), "and its note with it");

    // A mover whose copy can't be named nor removed (the drive turned read-only once it was
    // complete) leaves its note too.
    write_file("/home/talk/talk.srt", "talk");
    const int code = test::in_child([] {
      const auto read_only = [](long, std::uint64_t) -> long {
        return remount_stick(MS_RDONLY) ? 0 : -EIO;
      };
      if (!test::install_syscall_rules({{SYS_syncfs, A::Trap}}, read_only)) return 3;
      return move_entry("/home/talk", "/stick/talk", "/notes") ? 4 : 0;
    });
    check.expect(code == 0, "the move failed: " + std::to_string(code));
    check.expect(!fs::is_empty("/notes"), "the mover's note stays while its copy is there");
    if (!remount_stick(0)) return 123;
    remove_abandoned_copies("/notes");
    check.expect(fs::is_empty("/notes"), "the mover's note goes with its copy");
    check.expect(files_below("/stick").empty(), "nothing is left on the drive");
    check.expect_eq(test::read_file("/home/talk/talk.srt"), "talk", "the source stays");
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// Onto a file system that makes no links (exFAT, FAT): a link to a file inside the moved folder
// arrives as that file and the move says so; a link out of the folder, or to nothing, refuses
// the move before the source is touched. Its calls are refused here as such a file system
// answers them.
TEST_F(CrossDevice, LinksTheDestinationCantHoldBecomeFilesOnlyFromInside) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> add_link;  // into the folder "item"
    std::vector<std::string> as_files;              // none: refused
    std::string refused_link;
  };
  const Case cases[] = {
      {"links to files inside",
       [&](const fs::path& item) {
         fs::create_symlink("top.txt", item / "relative");
         fs::create_symlink(item / "sub/deep.txt", item / "absolute");
         fs::create_symlink("../top.txt", item / "sub/up");
         fs::create_symlink("relative", item / "chain");
       },
       {"absolute", "chain", "relative", "sub/up"},
       ""},
      {"a link out of the folder",
       [&](const fs::path& item) { fs::create_symlink("../outside.txt", item / "sub/out"); },
       {},
       "sub/out"},
      {"an absolute link out",
       [&](const fs::path& item) { fs::create_symlink(here / "outside.txt", item / "out"); },
       {},
       "out"},
      {"a link to a folder inside",
       [&](const fs::path& item) { fs::create_directory_symlink("sub", item / "folder"); },
       {},
       "folder"},
      {"a dangling link",
       [&](const fs::path& item) { fs::create_symlink("nowhere", item / "dangling"); },
       {},
       "dangling"},
  };
  here.write("outside.txt", "outside");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path item = here / "item";
    here.write("item/top.txt", "top");
    here.write("item/sub/deep.txt", "deep");
    c.add_link(item);
    const auto before = test::tree_snapshot(item);
    const int code = test::in_child([&] {
      if (!test::install_syscall_rules(test::exfat_like_rules())) return 3;
      MoveReport report;
      auto moved = move_entry(item.string(), (other / "item").string(), std::nullopt, &report);
      std::sort(report.links_as_files.begin(), report.links_as_files.end());
      if (c.as_files.empty()) {
        const std::string expected = error_of(
            {"The destination can't hold links, and the link \"{}\" doesn't lead to a file "
             "inside the folder; nothing was moved",
             "移動先にはリンクを作れず、リンク「{}」はフォルダ内のファイルを指していないため、何"
             "も移動していません"},
            c.refused_link);
        return !moved && "ERR " + moved.error() == expected ? 0 : 4;
      }
      return moved && report.links_as_files == c.as_files ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
    if (c.as_files.empty()) {
      EXPECT_EQ(test::tree_snapshot(item), before);
      EXPECT_TRUE(fs::is_empty(other));
    } else {
      EXPECT_FALSE(fs::exists(item));
      EXPECT_EQ(test::read_file(other / "item/relative"), "top");
      EXPECT_EQ(test::read_file(other / "item/chain"), "top");
      EXPECT_EQ(test::read_file(other / "item/absolute"), "deep");
      EXPECT_EQ(test::read_file(other / "item/sub/up"), "top");
      EXPECT_FALSE(fs::is_symlink(other / "item/relative"));
    }
    fs::remove_all(item);
    fs::remove_all(other / "item");
  }
}

// A 16 MB exFAT stick mounted as a USB stick is, and a home on the build folder's file system.
class ExFatMove : public testing::Test {
 protected:
  void SetUp() override {
    auto mounted = test::LoopDisk::mount(test::DiskKind::ExFat, 16 * 1024 * 1024);
    if (!mounted) GTEST_SKIP() << "no exFAT image could be mounted: " << mounted.error();
    stick = std::move(*mounted);
    on_stick = stick->path();
  }

  std::unique_ptr<test::LoopDisk> stick;
  fs::path on_stick;
  TempDir home{fs::path(MIRAVANE_INVOKE_PATH).parent_path() / "test-tmp"};
};

// The same on a mounted exFAT image, through the command: its answer names what became files.
TEST_F(ExFatMove, AFolderWithALinkInsideMovesOntoAUsbStick) {
  home.write("lecture/talk.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
  fs::create_symlink("talk.srt", home / "lecture/latest.srt");
  Harness h;
  const std::string answer =
      run(h, "move_fs_entry", {{"source", home / "lecture"}, {"destDir", stick->path()}});
  EXPECT_EQ(answer, json({{"path", (stick->path() / "lecture").string()},
                          {"linksCopiedAsFiles", {"latest.srt"}}})
                        .dump());
  EXPECT_EQ(test::read_file(stick->path() / "lecture/latest.srt"),
            test::read_file(stick->path() / "lecture/talk.srt"));
  EXPECT_FALSE(fs::exists(home / "lecture"));
}

// A mover killed while it copied onto a stick leaves a hidden copy there; pulled out before the
// next start, the stick keeps it until it is back, and then it goes.
TEST_F(ExFatMove, ACopyLeftOnAStickPulledOutGoesOnceItIsBack) {
  home.write("lecture/talk.mp4", std::string(300000, 't'));
  const std::string notes = (home / "notes").string();
  const auto before = test::tree_snapshot(home / "lecture");
  const int code = test::in_child([&] {
    if (!test::install_syscall_rules({{SYS_copy_file_range, test::SyscallRule::Action::Kill}})) {
      return 3;
    }
    (void)move_entry((home / "lecture").string(), (on_stick / "lecture").string(), notes);
    return 4;
  });
  ASSERT_EQ(code, 100 + SIGSYS);
  ASSERT_EQ(std::distance(fs::directory_iterator(on_stick), fs::directory_iterator()), 1);

  ASSERT_TRUE(stick->unplug().ok());
  remove_abandoned_copies(notes);  // the next start, without the stick
  EXPECT_FALSE(fs::is_empty(notes));
  ASSERT_TRUE(stick->plug_in().ok());
  remove_abandoned_copies(notes);
  EXPECT_TRUE(fs::is_empty(on_stick));
  EXPECT_TRUE(fs::is_empty(notes));
  EXPECT_EQ(test::tree_snapshot(home / "lecture"), before);
}

// Off a USB stick, whose file system keeps no change time: a rewrite of the same length with its
// date put back is told by content. Onto it, a file saved over while it is copied leaves no copy.
TEST_F(ExFatMove, WhatIsRewrittenDuringAMoveOffOrOntoAStickStays) {
  for (const auto& c : kSameLengthRewrites) expect_writes_stay(c, stick->path(), home.path());
  const MoveRaceCase onto = {"onto the stick, a file saved over in place while it is copied",
                             true,
                             {SYS_copy_file_range, A::Trap},
                             save_over_file_being_copied,
                             {},
                             {}};
  expect_writes_stay(onto, home.path(), stick->path());
}

// The stick pulled out at the sync before the copy gets its name, as a desktop does it (the
// mount detached and its folder removed).
long pull_out_stick(long, std::uint64_t) {
  if (!g_move_race.done) {
    g_move_race.done = true;
    ::umount2(g_move_race.touched, MNT_DETACH);
    ::rmdir(g_move_race.touched);
  }
  return 0;
}

const Msg kDestGone{
    "The destination \"{}\" went away during the move (was the drive removed?); nothing was "
    "moved",
    "移動中に移動先「{}」が見つからなくなりました（ドライブが取り外されましたか？）。何も移動して"
    "いません"};

// A stick pulled out while a folder is copied onto it: the move says so and its note stays, so
// that the complete hidden copy left on the stick goes once it is back.
TEST_F(ExFatMove, AStickPulledOutMidMoveLosesItsCopyOnceItIsBack) {
  home.write("lecture/talk.mp4", std::string(300000, 't'));
  home.write("lecture/talk.srt", "talk");
  const std::string notes = (home / "notes").string();
  const auto before = test::tree_snapshot(home / "lecture");
  const int code = test::in_child([&] {
    std::snprintf(g_move_race.touched, sizeof g_move_race.touched, "%s", on_stick.c_str());
    g_move_race.done = false;
    if (!test::install_syscall_rules({{SYS_syncfs, A::Trap}}, pull_out_stick)) return 3;
    auto moved = move_entry((home / "lecture").string(), (on_stick / "lecture").string(), notes);
    if (moved) return 4;
    std::fprintf(stderr, "move: %s\n", moved.error().c_str());
    return moved.error() == localized(kDestGone, on_stick.string()) ? 0 : 5;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::tree_snapshot(home / "lecture"), before);
  remove_abandoned_copies(notes);  // the next start, without the stick
  EXPECT_FALSE(fs::is_empty(notes));
  const auto plugged = stick->plug_in();
  ASSERT_TRUE(plugged.ok()) << plugged.error();
  remove_abandoned_copies(notes);
  EXPECT_TRUE(fs::is_empty(on_stick));
  EXPECT_TRUE(fs::is_empty(notes));
  EXPECT_EQ(test::tree_snapshot(home / "lecture"), before);
}

// The kernel forgets the stick's files between their copy and the source's removal (as it may
// under memory pressure); exFAT's FUSE driver then numbers them anew.
long forget_cached_files(long, std::uint64_t) {
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, "2", 1);
    ::close(fd);
  }
  return 0;
}

// A folder moved off a USB stick whose driver numbers files anew once they are forgotten: it
// all moves, and nothing is taken for changed.
TEST_F(ExFatMove, AFolderMovesOffAStickWhoseDriverRenumbersItsFiles) {
  if (::access("/proc/sys/vm/drop_caches", W_OK) != 0) GTEST_SKIP() << "can't drop caches here";
  const fs::path lecture = stick->path() / "lecture";
  write_file(lecture / "talk.srt", "talk");
  write_file(lecture / "sub/clip.txt", "clip");
  const int code = test::in_child([&] {
    if (!test::install_syscall_rules({{SYS_syncfs, test::SyscallRule::Action::Trap}},
                                     forget_cached_files)) {
      return 3;
    }
    MoveReport report;
    auto moved = move_entry(lecture.string(), (home / "lecture").string(), std::nullopt, &report);
    if (!moved) std::fprintf(stderr, "move: %s\n", moved.error().c_str());
    return moved && report.left_in_source.empty() ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::is_empty(stick->path()));
  EXPECT_EQ(test::read_file(home / "lecture/sub/clip.txt"), "clip");
}

// Off a stick, whose times can't tell a rewrite, each file is compared with its copy before it is
// removed. Another program saving it meanwhile, at the comparison's first read past a part
// already compared: by a rename (as editors save), or by writing into it by its name.
std::uint64_t g_first_chunk_end = 1 << 16;

// The trapped read itself, done by a call no rule traps.
long read_as_trapped() {
  struct iovec part {
    reinterpret_cast<void*>(test::trapped_arg(1)), static_cast<std::size_t>(test::trapped_arg(2))
  };
  const ssize_t n = ::preadv(static_cast<int>(test::trapped_arg(0)), &part, 1,
                             static_cast<off_t>(test::trapped_arg(3)));
  return n >= 0 ? n : -errno;
}

long save_by_rename_while_compared(long, std::uint64_t) {
  if (!g_move_race.done) {
    g_move_race.done = true;
    char beside[4200];
    std::snprintf(beside, sizeof beside, "%s.tmp", g_move_race.folder);
    write_whole(beside, "saved by an editor");
    ::rename(beside, g_move_race.folder);
  }
  return read_as_trapped();
}

long write_by_name_while_compared(long, std::uint64_t) {
  if (!g_move_race.done) {
    g_move_race.done = true;
    const int fd = ::open(g_move_race.folder, O_WRONLY | O_CLOEXEC);
    std::snprintf(g_move_race.touched, sizeof g_move_race.touched, "%s",
                  fd < 0 ? "refused" : "written");
    if (fd >= 0) {
      struct stat st;
      (void)::fstat(fd, &st);
      (void)!::pwrite(fd, "NOTE", 4, 0);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(fd, times);
      ::close(fd);
    }
  }
  return read_as_trapped();
}

// The comparison's first read past the part already compared.
test::SyscallRule at_second_chunk(A action) {
  return {SYS_pread64, action, 0, 3, 0xffffffffu, static_cast<std::uint32_t>(g_first_chunk_end)};
}

// In a child: `item` (holding `file`) moved to `to` while `racer` runs at that read. 0 once moved
// with the racer run, else what failed; what the move left in its source goes to `report`.
int move_while_compared(const fs::path& item, const fs::path& file, const fs::path& to,
                        test::SyscallTrap racer, MoveReport& report) {
  std::snprintf(g_move_race.folder, sizeof g_move_race.folder, "%s", file.c_str());
  g_move_race.done = false;
  if (!test::install_syscall_rules({at_second_chunk(A::Trap)}, racer)) return 3;
  auto moved = move_entry(item.string(), to.string(), std::nullopt, &report);
  if (!moved) {
    std::fprintf(stderr, "move: %s\n", moved.error().c_str());
    return 4;
  }
  for (const auto& name : report.left_in_source) std::fprintf(stderr, "left: %s\n", name.c_str());
  return g_move_race.done ? 0 : 5;
}

// What a save landing while a file moved off a stick is compared is never lost: one by a rename
// stays under the file's name and the move names it; one that writes into the file by its name
// finds no file there (it was taken from its name to be compared), or stays. No hidden name is
// left on the stick.
TEST_F(ExFatMove, ASaveLandingWhileAFileIsComparedStays) {
  const std::string original(300000, 'v');
  struct Row {
    const char* what;
    bool folder;
    test::SyscallTrap writer;
    bool by_rename;
  };
  const Row rows[] = {
      {"a folder, a file saved by a rename", true, save_by_rename_while_compared, true},
      {"a file saved by a rename", false, save_by_rename_while_compared, true},
      {"a folder, a file written into by its name", true, write_by_name_while_compared, false},
      {"a file written into by its name", false, write_by_name_while_compared, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path item = stick->path() / (row.folder ? "lecture" : "talk.mp4");
    const fs::path file = row.folder ? item / "talk.mp4" : item;
    write_file(file, original);
    if (row.folder) write_file(item / "talk.srt", "talk");
    // By its path below the folder, or its name: "talk.mp4" either way.
    const std::vector<std::string> named = {"talk.mp4"};
    const int code = test::in_child([&] {
      MoveReport report;
      if (const int failed =
              move_while_compared(item, file, home / item.filename(), row.writer, report))
        return failed;
      const bool saved_here = row.by_rename || std::string(g_move_race.touched) == "written";
      return report.left_in_source == (saved_here ? named : std::vector<std::string>{}) ? 0 : 6;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::read_file(row.folder ? home / "lecture/talk.mp4" : home / "talk.mp4"),
              original);
    std::set<std::string> on_stick;
    for (auto& e : fs::recursive_directory_iterator(stick->path())) {
      on_stick.insert(e.path().lexically_relative(stick->path()).string());
    }
    if (fs::exists(file)) {
      // The writer's file, whole: what it saved, or the original with its four bytes.
      EXPECT_EQ(test::read_file(file),
                row.by_rename ? "saved by an editor" : "NOTE" + original.substr(4));
      const std::set<std::string> saved = row.folder
                                              ? std::set<std::string>{"lecture", "lecture/talk.mp4"}
                                              : std::set<std::string>{"talk.mp4"};
      EXPECT_EQ(on_stick, saved);
    } else {
      EXPECT_FALSE(row.by_rename) << "a save by a rename was lost";
      EXPECT_TRUE(on_stick.empty()) << *on_stick.begin();
    }
    stick->clear();
    for (const auto& e : fs::directory_iterator(home.path())) fs::remove_all(e.path());
  }
}

// The file as another program holds it open from before the move.
int g_held_open = -1;

// That program writes into the part not yet compared, then an editor saves by a rename.
long write_through_handle_then_save_by_rename(long nr, std::uint64_t arg0) {
  if (!g_move_race.done) {
    (void)!::pwrite(g_held_open, "EDIT", 4, static_cast<off_t>(g_first_chunk_end));
  }
  return save_by_rename_while_compared(nr, arg0);
}

// Both at once while a file moved off a stick is compared: the taken file differs from its copy,
// so it can't go, and the editor's save took its name meanwhile. The save keeps the name, the
// taken file stays under its hidden name, and the move names both.
TEST_F(ExFatMove, AChangedFileNeverGoesBackOverANewerSave) {
  const std::string original(300000, 'v');
  std::string edited = original;
  edited.replace(g_first_chunk_end, 4, "EDIT");
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "a file");
    const fs::path item = stick->path() / (folder ? "lecture" : "talk.mp4");
    const fs::path file = folder ? item / "talk.mp4" : item;
    write_file(file, original);
    const int code = test::in_child([&] {
      g_held_open = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      if (g_held_open < 0) return 3;
      MoveReport report;
      if (const int failed = move_while_compared(item, file, home / item.filename(),
                                                 write_through_handle_then_save_by_rename, report))
        return failed;
      auto named = report.left_in_source;
      std::sort(named.begin(), named.end());
      return named.size() == 2 && named[0].starts_with(".miravane-moving-") &&
                     named[1] == "talk.mp4"
                 ? 0
                 : 6;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::read_file(file), "saved by an editor");
    EXPECT_EQ(test::read_file(folder ? home / "lecture/talk.mp4" : home / "talk.mp4"), original);
    const std::set<std::string> on_stick = files_below(stick->path());
    ASSERT_EQ(on_stick.size(), 2u);
    const fs::path taken = stick->path() / *on_stick.begin();
    EXPECT_EQ(taken.parent_path(), file.parent_path());
    EXPECT_TRUE(taken.filename().string().starts_with(".miravane-moving-")) << taken;
    EXPECT_TRUE(test::read_file(taken) == edited);
    stick->clear();
    for (const auto& e : fs::directory_iterator(home.path())) fs::remove_all(e.path());
  }
}

// A mover killed while a file it moves off a stick is away from its name (taken to be compared)
// leaves it under a hidden name with a note; the next cleanup puts it back under its name, and
// the complete copy stays where it went. Where a newer save took the name meanwhile, the save
// keeps it and the file stays under its hidden name.
TEST_F(ExFatMove, AFileAwayFromItsNameWhenTheMoverIsKilledGoesBack) {
  const fs::path lecture = stick->path() / "lecture";
  const std::string original(300000, 'v');
  const std::string notes = (home / "notes").string();
  for (const bool saved_meanwhile : {false, true}) {
    SCOPED_TRACE(saved_meanwhile ? "a save took the name meanwhile" : "the name is free");
    write_file(lecture / "talk.mp4", original);
    const int code = test::in_child([&] {
      if (!test::install_syscall_rules({at_second_chunk(A::Kill)})) return 3;
      (void)move_entry(lecture.string(), (home / "lecture").string(), notes);
      return 4;
    });
    ASSERT_EQ(code, 100 + SIGSYS);
    EXPECT_FALSE(fs::exists(lecture / "talk.mp4"));  // away from its name
    EXPECT_EQ(test::read_file(home / "lecture/talk.mp4"), original);
    if (saved_meanwhile) write_file(lecture / "talk.mp4", "saved since");
    remove_abandoned_copies(notes);
    const std::string at_name = test::read_file(lecture / "talk.mp4");
    if (saved_meanwhile) {
      EXPECT_EQ(at_name, "saved since");
    } else {
      EXPECT_TRUE(at_name == original);
    }
    const auto left = files_below(lecture);
    ASSERT_EQ(left.size(), saved_meanwhile ? 2u : 1u);
    if (saved_meanwhile) {
      EXPECT_TRUE(left.begin()->starts_with(".miravane-moving-")) << *left.begin();
      EXPECT_TRUE(test::read_file(lecture / *left.begin()) == original);
    }
    EXPECT_TRUE(fs::is_empty(notes));
    EXPECT_EQ(test::read_file(home / "lecture/talk.mp4"), original);
    stick->clear();
    fs::remove_all(home / "lecture");
  }
}

const Msg kSourceGone{
    "\"{}\" went away during the move (was the drive removed?); the copy in \"{}\" is complete, "
    "and what wasn't removed from the drive yet is still there",
    "移動中に「{}」が見つからなくなりました（ドライブが取り外されましたか？）。「{}」へのコピーは完"
    "了しており、ドライブからまだ削除していないものはそのまま残っています"};

// A stick pulled out while a move off it removes what it copied: the move says the stick went
// away and that the copy is complete; once the stick is back, the source on it is whole too.
TEST_F(ExFatMove, AStickPulledOutDuringAMoveOffItSaysBothCopiesStay) {
  struct Row {
    const char* what;
    const char* item;
    long synced_by;  // the copy's last flush, where the stick is pulled out
  };
  const Row rows[] = {{"a folder", "lecture", SYS_syncfs}, {"a file", "talk.mp4", SYS_fsync}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path item = on_stick / row.item;
    if (std::string(row.item) == "lecture") {
      write_file(item / "talk.mp4", std::string(300000, 't'));
      write_file(item / "talk.srt", "talk");
    } else {
      write_file(item, std::string(300000, 't'));
    }
    const auto before = test::tree_snapshot(item);
    const int code = test::in_child([&] {
      std::snprintf(g_move_race.touched, sizeof g_move_race.touched, "%s", on_stick.c_str());
      g_move_race.done = false;
      if (!test::install_syscall_rules({{row.synced_by, A::Trap}}, pull_out_stick)) return 3;
      auto moved = move_entry(item.string(), (home / row.item).string());
      if (moved) return 4;
      std::fprintf(stderr, "move: %s\n", moved.error().c_str());
      return moved.error() == localized(kSourceGone, item.string(), home.path().string()) ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::tree_snapshot(home / row.item), before);
    const auto plugged = stick->plug_in();
    ASSERT_TRUE(plugged.ok()) << plugged.error();
    EXPECT_EQ(test::tree_snapshot(item), before);
    stick->clear();
    fs::remove_all(home / row.item);
  }
}
const Msg kNameNotHeld{
    "The name \"{}\" has characters the destination's file system can't hold ({}); nothing was "
    "moved",
    "「{}」の名前には移動先のファイルシステムで使えない文字（{}）があるため、何も移動していません"};
const Msg kCaseClash{
    "\"{}\" and \"{}\" differ only in upper and lower case, which the destination's file system "
    "doesn't tell apart; nothing was moved",
    "「{}」と「{}」は大文字と小文字だけが違い、移動先のファイルシステムでは区別されないため、何も"
    "移動していません"};
const Msg kLinkNotHeld{"The destination can't hold links, and \"{}\" is a link; nothing was moved",
                       "移動先にはリンクを作れず、「{}」はリンクのため、何も移動していません"};
const Msg kDestReadOnly{"The destination \"{}\" is read-only; nothing was moved",
                        "移動先「{}」は読み取り専用のため、何も移動していません"};
const Msg kNameNotText{
    "The name \"{}\" isn't UTF-8 text, which the destination's file system needs; nothing was "
    "moved",
    "「{}」の名前は UTF-8 の文字列ではなく、移動先のファイルシステムでは使えないため、何も移動して"
    "いません"};
const Msg kNamesNotHeld{
    "{} names can't be held by the destination's file system; nothing was moved: {}",
    "移動先のファイルシステムで使えない名前が {} 個あるため、何も移動していません: {}"};
const Msg kListedCharacters{"\"{}\" ({})", "「{}」（{}）"};
const Msg kListedCase{"\"{}\" and \"{}\" (differ only in case)",
                      "「{}」と「{}」（大文字と小文字だけの違い）"};
const Msg kListSeparator{"; ", "、"};

// What a USB stick's file system can't hold is named with its rule before any byte is copied
// (the mover is killed at its first copy of bytes); a folder reached through a linked path,
// with an absolute link inside it, moves.
TEST_F(ExFatMove, WhatAStickCantHoldIsNamedBeforeAnythingIsCopied) {
  struct Row {
    const char* what;
    std::function<fs::path()> make;  // the item to move
    std::string refusal;             // empty: it moves
    bool read_only = false;
  };
  const Row rows[] = {
      {"characters in a file's name", [&] { return home.write("Q&A: part 1?.mp4", "video"); },
       error_of(kNameNotHeld, "Q&A: part 1?.mp4", ": ?")},
      {"characters deep in a folder",
       [&] {
         home.write("talks/a.txt", std::string(200000, 'a'));
         home.write("talks/sub/What|now.srt", "x");
         return home / "talks";
       },
       error_of(kNameNotHeld, "sub/What|now.srt", "|")},
      {"a folder's own name", [&] { return home.write("Q*A/a.txt", "a").parent_path(); },
       error_of(kNameNotHeld, "Q*A", "*")},
      {"a name that isn't UTF-8 text",
       [&] {
         home.write("talks/a.txt", "a");
         home.write("talks/sub/caf\xe9.srt", "x");
         return home / "talks";
       },
       error_of(kNameNotText, "sub/caf\uFFFD.srt")},
      {"every name it can't hold",
       [&] {
         home.write("clips/a?.txt", "a");
         home.write("clips/sub/b|.srt", "b");
         home.write("clips/Photo.jpg", "upper");
         home.write("clips/photo.jpg", "lower");
         return home / "clips";
       },
       error_of(kNamesNotHeld, 3,
                localized(kListedCase, "Photo.jpg", "photo.jpg") + localized(kListSeparator) +
                    localized(kListedCharacters, "a?.txt", "?") + localized(kListSeparator) +
                    localized(kListedCharacters, "sub/b|.srt", "|"))},
      {"names that differ only in case",
       [&] {
         home.write("photos/Photo.jpg", "upper");
         home.write("photos/photo.jpg", "lower");
         return home / "photos";
       },
       error_of(kCaseClash, "Photo.jpg", "photo.jpg")},
      {"a lone link",
       [&] {
         home.write("talk.srt", "talk");
         fs::create_symlink("talk.srt", home / "latest.srt");
         return home / "latest.srt";
       },
       error_of(kLinkNotHeld, "latest.srt")},
      {"a read-only stick", [&] { return home.write("talk.srt", "talk"); },
       error_of(kDestReadOnly, on_stick.string()), true},
      {"a folder reached through a linked path",
       [&] {
         home.write("real-videos/lecture/talk.srt", "talk");
         fs::create_directory_symlink(home / "real-videos", home / "Videos");
         fs::create_symlink(home / "Videos/lecture/talk.srt",
                            home / "real-videos/lecture/latest.srt");
         return home / "Videos/lecture";
       },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path item = row.make();
    const auto before = test::tree_snapshot(home.path());
    if (row.read_only) {
      const auto plugged = stick->plug_in(true);
      ASSERT_TRUE(plugged.ok()) << plugged.error();
    }
    const int code = test::in_child([&] {
      if (!row.refusal.empty() &&
          !test::install_syscall_rules({{SYS_copy_file_range, test::SyscallRule::Action::Kill}})) {
        return 3;
      }
      MoveReport report;
      auto moved = move_browser_entry(item.string(), on_stick.string(), std::nullopt, &report);
      if (row.refusal.empty()) {
        return moved && report.links_as_files == std::vector<std::string>{"latest.srt"} ? 0 : 4;
      }
      if (moved) return 5;
      std::fprintf(stderr, "%s\n", moved.error().c_str());
      return "ERR " + moved.error() == row.refusal ? 0 : 6;
    });
    EXPECT_EQ(code, 0);
    if (row.refusal.empty()) {
      EXPECT_EQ(test::read_file(on_stick / "lecture/latest.srt"), "talk");
      EXPECT_FALSE(fs::exists(home / "real-videos/lecture"));
    } else {
      EXPECT_TRUE(fs::is_empty(on_stick));
      EXPECT_EQ(test::tree_snapshot(home.path()), before);
    }
    if (row.read_only) {
      const auto plugged = stick->plug_in();
      ASSERT_TRUE(plugged.ok()) << plugged.error();
    }
    stick->clear();
    for (const auto& e : fs::directory_iterator(home.path())) fs::remove_all(e.path());
  }
}

// --- folders no command deletes or moves ------------------------------------------------------
//
// Only ever run inside a made-up root of the test's own (support/made_up_root.h): what a broken
// guard or a broken test lets through removes that tmpfs, never the machine's folders.

const Msg kIsRoot{"\"{}\" is the root of the file system; it can't be deleted or moved",
                  "「{}」はファイルシステムのルートのため、削除も移動もできません"};
const Msg kIsHome{"\"{}\" is your home folder; it can't be deleted or moved",
                  "「{}」はホームフォルダのため、削除も移動もできません"};
const Msg kHoldsHome{"\"{}\" holds your home folder; it can't be deleted or moved",
                     "「{}」にはホームフォルダがあるため、削除も移動もできません"};
const Msg kIsMountRoot{
    "\"{}\" is where a drive or folder is mounted; it can't be deleted or moved",
    "「{}」にはドライブかフォルダがマウントされているため、削除も移動もできません"};
const Msg kHoldsMount{
    "\"{}\" holds \"{}\", where a drive or folder is mounted; it can't be deleted or moved",
    "「{}」にはドライブかフォルダがマウントされている「{}」があるため、削除も移動もできません"};

// A small system inside the made-up root: a learner's home, a USB stick mounted under
// /media/learner, a drive mounted deep in /mnt, and a folder of data with a link to the home.
bool make_little_system() {
  ::setenv("HOME", "/home/learner", 1);
  write_file("/home/learner/Videos/talk.srt", "talk");
  write_file("/data/notes.txt", "notes");
  fs::create_directories("/data/inbox");
  fs::create_symlink("/home/learner", "/data/home-link");
  for (const char* drive : {"/media/learner/STICK", "/mnt/outer/inner"}) {
    fs::create_directories(drive);
    if (::mount("drive", drive, "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) return false;
    write_file(fs::path(drive) / "song.mp3", "song");
  }
  return true;
}

std::map<std::string, std::string> little_system_snapshot() {
  std::map<std::string, std::string> all;
  for (const char* top : {"/home", "/media", "/mnt", "/data"}) {
    for (auto& [path, what] : test::tree_snapshot(top)) all[std::string(top) + "/" + path] = what;
  }
  return all;
}

// The folders listed in `folder` that the listing marks, or the listing's error.
std::set<std::string> marked_in(const std::string& folder) {
  std::set<std::string> names;
  auto listing = read_browser_dir(folder, true);
  if (!listing) return {"ERR " + listing.error()};
  for (const auto& e : listing->entries) {
    if (e.system_folder) names.insert(e.name);
  }
  return names;
}

// The root, the home folder, a mounted drive and the folders holding them are refused with the
// folder's name before anything is touched, by delete, move and rename; a link to the home is an
// entry of its own and goes alone; the listing marks them so the page offers no delete.
TEST(SystemFolders, AreNeitherDeletedNorMovedAndTheListingMarksThem) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    if (!make_little_system()) {
      std::fprintf(stderr, "no drive could be mounted: %s\n", std::strerror(errno));
      return 120;
    }
    struct Row {
      const char* command;
      const char* source;
      const char* to;  // the destination folder, or the new name
      std::string refusal;
    };
    const Row rows[] = {
        {"delete", "/", "", localized(kIsRoot, "/")},
        {"delete", "/home/learner", "", localized(kIsHome, "/home/learner")},
        {"delete", "/home/learner/", "", localized(kIsHome, "/home/learner/")},
        {"delete", "/home", "", localized(kHoldsHome, "/home")},
        {"delete", "/media/learner/STICK", "", localized(kIsMountRoot, "/media/learner/STICK")},
        {"delete", "/media", "", localized(kHoldsMount, "/media", "/media/learner/STICK")},
        {"delete", "/mnt/outer", "", localized(kHoldsMount, "/mnt/outer", "/mnt/outer/inner")},
        {"move", "/", "/data/inbox", localized(kIsRoot, "/")},
        {"move", "/home/learner", "/data/inbox", localized(kIsHome, "/home/learner")},
        {"move", "/media/learner/STICK", "/data/inbox",
         localized(kIsMountRoot, "/media/learner/STICK")},
        {"move", "/mnt/outer", "/data/inbox",
         localized(kHoldsMount, "/mnt/outer", "/mnt/outer/inner")},
        {"rename", "/home/learner", "someone", localized(kIsHome, "/home/learner")},
        {"rename", "/media/learner/STICK", "STICK2",
         localized(kIsMountRoot, "/media/learner/STICK")},
    };
    const auto before = little_system_snapshot();
    for (const auto& row : rows) {
      Status answer = ok_status();
      if (std::string(row.command) == "delete") {
        answer = delete_browser_entry(row.source);
      } else if (std::string(row.command) == "move") {
        auto moved = move_browser_entry(row.source, row.to);
        if (!moved) answer = std::move(moved).take_error();
      } else {
        auto renamed = rename_browser_entry(row.source, row.to);
        if (!renamed) answer = std::move(renamed).take_error();
      }
      check.expect_eq(answer ? "OK" : answer.error(), row.refusal,
                      std::string(row.command) + " " + row.source);
    }
    check.expect(little_system_snapshot() == before, "nothing was touched");

    check.expect(delete_browser_entry("/data/home-link/").ok(), "a link to the home goes");
    check.expect(!fs::exists(fs::symlink_status("/data/home-link")), "the link is gone");
    check.expect_eq(test::read_file("/home/learner/Videos/talk.srt"), "talk", "the home stays");

    check.expect(marked_in("/") == std::set<std::string>{"home", "media", "mnt", "proc"},
                 "the root's listing marks what holds the home and the drives");
    check.expect(marked_in("/home") == std::set<std::string>{"learner"}, "the home is marked");
    check.expect(marked_in("/media/learner") == std::set<std::string>{"STICK"},
                 "a stick is marked");
    check.expect(marked_in("/data").empty(), "nothing else is marked");
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

const Msg kDeleteFolderFailed{"Couldn't delete the folder: {}", "フォルダを削除できません: {}"};
const Msg kLeftOnDrives{
    "{} is where a drive or folder is mounted; it was left as it was, with everything in it, and "
    "so were the folders that hold it",
    "{}にはドライブかフォルダがマウントされているため中身ごとそのまま残し、それを含むフォルダも"
    "残しました"};

// A process of the test's own doing `step` over and over until it goes out of scope; it is
// under way once constructed.
class Racer {
 public:
  explicit Racer(void (*step)()) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      step();
      (void)!::write(ready[1], "r", 1);
      for (;;) step();
    }
    char byte = 0;
    if (pid_ > 0) (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~Racer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

 private:
  pid_t pid_ = -1;
};

// Re-points the link /data/sw between a plain folder and the folder holding the home, in one step
// each time (a new link renamed over it).
void repoint_link() {
  static bool home = false;
  home = !home;
  ::symlink(home ? "/home" : "/data/plain", "/data/sw.new");
  ::rename("/data/sw.new", "/data/sw");
}

// Trades a plain folder inside what is acted on for the folder holding a mounted drive.
void swap_in_drive() {
  ::syscall(SYS_renameat2, AT_FDCWD, "/data/sw2/top/inner", AT_FDCWD, "/data/sw2/holder",
            RENAME_EXCHANGE);
}

// Trades what is acted on itself for the folder holding a mounted drive.
void swap_drive_itself() {
  ::syscall(SYS_renameat2, AT_FDCWD, "/data/sw2/victim", AT_FDCWD, "/data/sw2/holder",
            RENAME_EXCHANGE);
}

// The command `command` ("delete", "rename" to `to` or "renamed", "move" to `to` or /stick) on
// `source`, as its answer's text: "OK" or the message.
std::string act(const std::string& command, const std::string& source, const std::string& to = "") {
  Status answer = ok_status();
  if (command == "delete") {
    answer = delete_browser_entry(source);
  } else if (command == "rename") {
    auto renamed = rename_browser_entry(source, to.empty() ? "renamed" : to);
    if (!renamed) answer = std::move(renamed).take_error();
  } else {
    auto moved = move_browser_entry(source, to.empty() ? "/stick" : to);
    if (!moved) answer = std::move(moved).take_error();
  }
  return answer ? "OK" : answer.error();
}

// The paths of the regular files below `folder` that end in `tail`.
std::set<std::string> files_ending(const fs::path& folder, const std::string& tail) {
  std::set<std::string> out;
  for (const auto& file : files_below(folder)) {
    if (file.ends_with(tail)) out.insert(file);
  }
  return out;
}

constexpr int kRaces = 100;

// A link in the path re-pointed to the folder holding the home between any two steps of a delete,
// rename or move of "/data/sw/learner": each either acts on the plain folder it was judged to be,
// or refuses it as the home folder. The home never loses a file and never moves.
TEST(SystemFolders, ALinkRepointedToTheHomeMidCommandChangesNothingJudged) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    if (!make_little_system()) return 120;
    fs::create_directories("/stick");
    if (::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) return 121;
    const auto home_before = test::tree_snapshot("/home");
    const std::string refusal = localized(kIsHome, "/data/sw/learner");
    for (const std::string command : {"delete", "rename", "move"}) {
      int done = 0, refused = 0;
      for (int i = 0; i < kRaces; ++i) {
        write_file("/data/plain/learner/Videos/plain.srt", "plain");
        // Each way round at the start, so that both outcomes come up however the racer runs.
        fs::remove("/data/sw");
        fs::create_symlink(i % 2 ? "/home" : "/data/plain", "/data/sw");
        std::string answer;
        {
          Racer racer(repoint_link);
          answer = act(command, "/data/sw/learner");
        }
        const std::string what = command + " #" + std::to_string(i);
        check.expect(answer == "OK" || answer == refusal, what + " answered " + answer);
        check.expect(test::tree_snapshot("/home") == home_before, what + ": the home is whole");
        check.expect(files_ending("/stick", "talk.srt").empty(), what + ": no copy of the home");
        if (answer == "OK") {
          ++done;
          check.expect(!fs::exists("/data/plain/learner"),
                       what + ": the plain folder was acted on");
          if (command == "rename") {
            check.expect_eq(test::read_file("/data/plain/renamed/Videos/plain.srt"), "plain", what);
          } else if (command == "move") {
            check.expect_eq(test::read_file("/stick/learner/Videos/plain.srt"), "plain", what);
          }
        } else if (answer == refusal) {
          ++refused;
          check.expect_eq(test::read_file("/data/plain/learner/Videos/plain.srt"), "plain", what);
        }
        fs::remove_all("/data/plain");
        fs::remove_all("/stick/learner");
      }
      check.expect(done > 0 && refused > 0, command + ": both ways came up");
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// Puts the folder holding the drive back at /data/sw2/holder, wherever a swap left it, and makes
// the plain folders anew.
bool reset_swap_places() {
  const fs::path holder = "/data/sw2/holder";
  if (!fs::exists(holder / "drive/song.mp3")) {
    for (const char* place : {"/data/sw2/top/inner", "/data/sw2/victim"}) {
      if (!fs::exists(fs::path(place) / "drive/song.mp3")) continue;
      fs::remove_all(holder);  // a plain folder swapped out
      if (::rename(place, holder.c_str()) != 0) return false;
    }
  }
  fs::remove_all("/data/sw2/top");
  fs::remove_all("/data/sw2/victim");
  write_file("/data/sw2/top/inner/notes.txt", "notes");
  write_file("/data/sw2/top/talk.srt", "talk");
  write_file("/data/sw2/victim/notes.txt", "notes");
  fs::remove_all("/stick/top");
  fs::remove_all("/stick/victim");
  return fs::exists(holder / "drive/song.mp3");
}

// A folder holding a mounted drive traded in for a plain folder, inside what is deleted or moved
// or for it, between any two steps: the drive never loses a file nor is copied, and no answer is
// OK unless what was asked for went.
TEST(SystemFolders, AFolderHoldingADriveSwappedInMidCommandStaysWhole) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    fs::create_directories("/data/sw2/holder/drive");
    fs::create_directories("/stick");
    if (::mount("drive", "/data/sw2/holder/drive", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0 ||
        ::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
      return 120;
    }
    write_file("/data/sw2/holder/drive/song.mp3", "song");
    struct Row {
      const char* command;
      const char* source;
      void (*racer)();
    };
    const Row rows[] = {{"delete", "/data/sw2/top", swap_in_drive},
                        {"move", "/data/sw2/top", swap_in_drive},
                        {"delete", "/data/sw2/victim", swap_drive_itself},
                        {"move", "/data/sw2/victim", swap_drive_itself}};
    for (const auto& row : rows) {
      for (int i = 0; i < kRaces; ++i) {
        if (!reset_swap_places()) return 121;
        std::string answer;
        {
          Racer racer(row.racer);
          answer = act(row.command, row.source);
        }
        const std::string what = std::string(row.command) + " " + row.source + " #" +
                                 std::to_string(i) + " answered " + answer;
        check.expect(files_ending("/data/sw2", "drive/song.mp3").size() == 1, what + ": drive");
        check.expect(files_ending("/stick", "song.mp3").empty(), what + ": the drive copied");
        if (answer != "OK") continue;
        if (std::string(row.command) == "delete") {
          check.expect(!fs::exists(row.source), what + ": the source stays");
        } else {
          // Its own files arrived; its name may name the folder swapped in by now.
          const fs::path moved = fs::path("/stick") / fs::path(row.source).filename();
          check.expect(fs::exists(moved / "notes.txt") || fs::exists(moved / "talk.srt"),
                       what + ": nothing arrived");
        }
      }
      if (!reset_swap_places()) return 122;
      check.expect_eq(test::read_file("/data/sw2/holder/drive/song.mp3"), "song", row.source);
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// Whether mount_at_listing mounts a folder of the same drive (/data/src) instead of a drive.
bool g_bind_mount = false;

// Mounts a drive on /data/t/sub/drive at the first listing a removal or a copy opens, once the
// source was judged.
long mount_at_listing(long, std::uint64_t) {
  if (!g_move_race.done) {
    g_move_race.done = true;
    if (g_bind_mount) {
      ::mount("/data/src", "/data/t/sub/drive", nullptr, MS_BIND, nullptr);
    } else {
      ::mount("drive", "/data/t/sub/drive", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m");
      const int fd = ::open("/data/t/sub/drive/song.mp3", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      (void)!::write(fd, "song", 4);
      ::close(fd);
    }
  }
  // The same open by flags the rule lets through.
  const long opened = ::syscall(SYS_openat, test::trapped_arg(0), test::trapped_arg(1),
                                test::trapped_arg(2) | O_NOCTTY, test::trapped_arg(3));
  return opened < 0 ? -errno : opened;
}

// A removal that meets a folder on another device, or a folder of the same drive mounted there,
// leaves it whole, with the folders holding it, and says so; a move takes neither it nor a copy of
// it, and names it as left in the source.
TEST(SystemFolders, ARemovalLeavesAFolderOnAnotherDeviceWhole) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    fs::create_directories("/stick");
    if (::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) return 120;
    write_file("/data/src/song.mp3", "song");
    for (const auto& [command, bind] : {std::pair<std::string, bool>{"delete", false},
                                        {"move", false},
                                        {"delete", true},
                                        {"move", true}}) {
      g_bind_mount = bind;
      write_file("/data/t/a.txt", "a");
      write_file("/data/t/sub/b.txt", "b");
      write_file("/data/t/other/c.txt", "c");
      fs::create_directories("/data/t/sub/drive");
      const int code = test::in_child([&] {
        g_move_race.done = false;
        const test::SyscallRule at_listing{
            SYS_openat, A::Trap, 0, 2, 0xffffffffu, O_RDONLY | O_DIRECTORY | O_CLOEXEC};
        if (!test::install_syscall_rules({at_listing}, mount_at_listing)) return 3;
        if (command == "delete") {
          const std::string answer = act(command, "/data/t");
          const std::string want =
              localized(kDeleteFolderFailed, localized(kLeftOnDrives, "\"/data/t/sub/drive\""));
          if (answer != want) std::fprintf(stderr, "delete: %s\n", answer.c_str());
          return g_move_race.done && answer == want ? 0 : 4;
        }
        MoveReport report;
        auto moved = move_browser_entry("/data/t", "/stick", std::nullopt, &report);
        if (!moved) std::fprintf(stderr, "move: %s\n", moved.error().c_str());
        return g_move_race.done && moved &&
                       report.left_in_source == std::vector<std::string>{"sub/drive"}
                   ? 0
                   : 5;
      });
      check.expect(code == 0, command + " answered as it should: " + std::to_string(code));
      check.expect(files_below("/data/t") == std::set<std::string>{"sub/drive/song.mp3"},
                   command + ": only the drive stays, in its folders");
      check.expect_eq(test::read_file("/data/t/sub/drive/song.mp3"), "song", command);
      if (command == "move") {
        check.expect(
            files_below("/stick/t") == std::set<std::string>{"a.txt", "sub/b.txt", "other/c.txt"},
            "the rest moved, and no copy of the drive");
      }
      ::umount2("/data/t/sub/drive", MNT_DETACH);
      fs::remove_all("/data/t");
      fs::remove_all("/stick/t");
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// A link to the home given with a trailing "/" is the link itself to delete, rename and move (to
// another drive): the link goes, the home keeps every file, and the other drive holds no copy;
// given with "/." it is refused.
TEST(SystemFolders, ALinkWithATrailingSlashIsTheLinkItself) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    if (!make_little_system()) return 120;
    fs::create_directories("/stick");
    if (::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) return 121;
    const auto home_before = test::tree_snapshot("/home");
    struct Row {
      const char* command;
      const char* link_after;  // where the link is afterwards; none: gone
    };
    const Row rows[] = {
        {"delete", nullptr}, {"rename", "/data/links/renamed"}, {"move", "/stick/h"}};
    for (const auto& row : rows) {
      fs::create_directories("/data/links");
      fs::create_symlink("/home/learner", "/data/links/h");
      // "/." names the folder by its own entry: neither the link nor the home is acted on.
      check.expect(act(row.command, "/data/links/h/.") != "OK", std::string(row.command) + " /.");
      check.expect(fs::is_symlink("/data/links/h"), "the link stays for \"/.\"");
      check.expect(test::tree_snapshot("/home") == home_before, "the home is whole after \"/.\"");
      check.expect_eq(act(row.command, "/data/links/h/"), "OK", row.command);
      check.expect(!fs::exists(fs::symlink_status("/data/links/h")), "the link went");
      if (row.link_after) {
        check.expect(fs::is_symlink(row.link_after), std::string(row.command) + ": a link");
        check.expect(fs::read_symlink(row.link_after) == "/home/learner", row.command);
      }
      check.expect(test::tree_snapshot("/home") == home_before, "the home is whole");
      check.expect(files_below("/stick").empty(), "the other drive holds no copy");
      fs::remove_all("/data/links");
      fs::remove_all("/stick/h");
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// Makes the btrfs subvolume `name` in the folder `parent`.
bool make_subvolume(const fs::path& parent, const char* name) {
  platform::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  btrfs_ioctl_vol_args args{};
  std::snprintf(args.name, sizeof args.name, "%s", name);
  return dir.valid() && ::ioctl(dir.get(), BTRFS_IOC_SUBVOL_CREATE, &args) == 0;
}

// A btrfs subvolume is a folder on a device number of its own that no mount table lists: an
// ordinary folder, which the listing offers to delete and the delete removes, alone or with the
// folder holding it.
TEST(SystemFolders, ABtrfsSubvolumeIsAnOrdinaryFolder) {
  auto disk = test::LoopDisk::mount(test::DiskKind::Btrfs, 128 << 20);
  if (!disk) GTEST_SKIP() << "no btrfs disk can be mounted here: " << disk.error();
  const fs::path root = (*disk)->path();
  for (const char* course : {"alone", "held"}) {
    fs::create_directories(root / course);
    ASSERT_TRUE(make_subvolume(root / course, "lesson")) << std::strerror(errno);
    write_file(root / course / "lesson/talk.srt", "talk");
    write_file(root / course / "notes.txt", "notes");
  }
  struct stat course {
  }, lesson{};
  ASSERT_EQ(::stat((root / "alone").c_str(), &course), 0);
  ASSERT_EQ(::stat((root / "alone/lesson").c_str(), &lesson), 0);
  ASSERT_NE(course.st_dev, lesson.st_dev) << "a subvolume has a device number of its own";

  auto listing = read_browser_dir((root / "alone").string(), true);
  ASSERT_TRUE(listing.ok()) << listing.error();
  ASSERT_EQ(listing->entries.size(), 2u);
  for (const auto& e : listing->entries) EXPECT_FALSE(e.system_folder) << e.name;

  const auto deleted = delete_browser_entry((root / "alone/lesson").string());
  EXPECT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_FALSE(fs::exists(root / "alone/lesson"));
  EXPECT_EQ(test::read_file(root / "alone/notes.txt"), "notes");
  const auto holder_deleted = delete_browser_entry((root / "held").string());
  EXPECT_TRUE(holder_deleted.ok()) << holder_deleted.error();
  EXPECT_FALSE(fs::exists(root / "held"));
}

// --- a judge that can't tell refuses, and waits on no drive the entry doesn't hold -----------

const Msg kPathUnknown{
    "The app can't tell whether \"{}\" holds your home folder or a place where a drive or folder "
    "is mounted, as its full path can't be found; it was left as it was",
    "「{}」の完全なパスが分からないため、ホームフォルダや、ドライブかフォルダがマウントされている"
    "場所があるかどうか判断できません。そのまま残しました"};
const Msg kNoAnswer{
    "The app can't tell whether \"{}\" holds your home folder, as the drive \"{}\" doesn't "
    "answer; it was left as it was",
    "「{}」にホームフォルダがあるかどうか、ドライブ「{}」が応答しないため判断できません。そのまま"
    "残しました"};

const Msg kLeftMounted{
    "\"{}\" is where a drive or folder is mounted; it was left as it was, with everything in it",
    "「{}」にはドライブかフォルダがマウントされているため、中身ごとそのまま残しました"};

// Folders of 250-byte names: twenty of them make a path longer than the system tells (4,096).
constexpr int kLongLevels = 20;
const std::string kLongName(250, 'n');

// Below /deep, a folder "holder" at the end of a path over 4,096 bytes long, holding a folder
// "plain" and a drive mounted at "drive"; it is named through two links, /data/half (to the first
// ten levels) and /data/deep (through it to the last ten), each path shorter than that.
bool make_drive_below_a_long_path() {
  fs::create_directories("/deep");
  fs::create_directories("/data");
  platform::UniqueFd at(::open("/deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string half = "/deep", rest = "/data/half";
  for (int level = 0; level < kLongLevels && at.valid(); ++level) {
    ::mkdirat(at.get(), kLongName.c_str(), 0755);
    at = platform::UniqueFd(
        ::openat(at.get(), kLongName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    (level < kLongLevels / 2 ? half : rest) += "/" + kLongName;
  }
  // Relative to the deepest folder, as no path given whole can reach it.
  if (!at.valid() || ::fchdir(at.get()) != 0 || ::mkdir("holder", 0755) != 0 ||
      ::mkdir("holder/plain", 0755) != 0 || ::mkdir("holder/drive", 0755) != 0 ||
      ::mount("drive", "holder/drive", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    return false;
  }
  write_file("holder/plain/notes.txt", "notes");
  write_file("holder/drive/song.mp3", "song");
  return ::symlink("/data", "holder/link") == 0 && ::chdir("/") == 0 &&
         ::symlink(half.c_str(), "/data/half") == 0 && ::symlink(rest.c_str(), "/data/deep") == 0;
}

// The files below `folder` and what they hold, read relative to it: its full path is too long to
// give whole.
std::map<std::string, std::string> files_within(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (::chdir(folder.c_str()) != 0) return files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files[it->path().string()] = test::read_file(it->path());
  }
  (void)!::chdir("/");
  return files;
}

// A drive mounted at the end of a path too long for the system to tell, named through links: the
// drive is refused as one without a path, the folders whose path can't be told are refused as
// such, every file stays, the listing marks them, and a removal never starts in the drive.
TEST(SystemFolders, WhatLiesBelowAPathTooLongToTellIsRefusedAndKeepsEveryFile) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    if (!make_drive_below_a_long_path()) {
      std::fprintf(stderr, "no long path or drive: %s\n", std::strerror(errno));
      return 120;
    }
    fs::create_directories("/stick");
    if (::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) return 121;
    const std::string drive = "/data/deep/holder/drive", holder = "/data/deep/holder",
                      plain = "/data/deep/holder/plain";
    const auto before = files_within(holder);
    check.expect(before.size() == 2, "the drive and the plain folder hold their files");
    for (const std::string command : {"delete", "move", "rename"}) {
      check.expect_eq(act(command, drive), localized(kIsMountRoot, drive), command + " the drive");
      check.expect_eq(act(command, holder), localized(kPathUnknown, holder), command + " holder");
      check.expect_eq(act(command, plain), localized(kPathUnknown, plain), command + " plain");
      check.expect(files_within(holder) == before, command + ": every file stays");
      check.expect(files_below("/stick").empty(), command + ": nothing was copied");
    }
    check.expect(marked_in(holder) == std::set<std::string>{"drive", "plain"},
                 "the listing marks what the commands refuse, and not the link");
    check.expect(marked_in("/data/deep") == std::set<std::string>{"holder"}, "and the holder");

    auto held = platform::HeldEntry::open(drive);
    check.expect(held.ok(), "the drive's root opens");
    if (held) {
      auto removed = platform::remove_held_folder(*held);
      check.expect_eq(removed ? "OK" : removed.error(), localized(kLeftMounted, drive),
                      "a removal in the drive");
    }
    check.expect(files_within(holder) == before, "the removal took nothing");
    // A link there is an entry of its own, which goes as any other.
    check.expect_eq(act("delete", holder + "/link"), "OK", "delete the link");
    check.expect(marked_in(holder) == std::set<std::string>{"drive", "plain"}, "after the link");
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// The threads of this process.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The answer of the command `command` on `source` (see act) and how long it took, in seconds.
std::pair<std::string, double> timed_act(const std::string& command, const std::string& source) {
  const auto start = std::chrono::steady_clock::now();
  std::string answer = act(command, source);
  return {std::move(answer),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// No command waits longer than this on a drive it doesn't act on (the limit here is one second).
constexpr double kFewSeconds = 5;

// Runs `body` in a forked child and answers its exit code, or 100 + SIGKILL where it didn't end
// within `seconds` (then it is killed): a command held up by a drive fails the test instead of
// hanging it. (The first process of a made-up root ignores an alarm, and can't be killed from in
// there.)
int within(int seconds, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "held up for %d s\n", seconds);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(20000);  // a watchdog's pace, not the test's
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Runs `body` in a made-up root, within a minute, beside a FUSE drive at /media/learner/NET
// holding song.mp3 whose driver was stopped after it answered once, with the learner's home, a
// drive at /stick and a drive answer limit of one second.
void beside_a_stopped_drive(
    const std::function<int(test::StubFuseDrive& drive, const std::string& net)>& body) {
  const int device = test::StubFuseDrive::open_device();
  if (device < 0) GTEST_SKIP() << "no FUSE device here: " << std::strerror(errno);
  const auto run = test::in_made_up_root([&] {
    return within(60, [&] {
      ::setenv("HOME", "/home/learner", 1);
      ::setenv("MIRAVANE_TEST_DRIVE_ANSWER_MS", "1000", 1);
      const std::string net = "/media/learner/NET";
      fs::create_directories(net);
      auto drive = test::StubFuseDrive::mount(device, net, {{"song.mp3", "song"}});
      if (!drive) {
        std::fprintf(stderr, "%s\n", drive.error().c_str());
        return 120;
      }
      write_file("/home/learner/Videos/talk.srt", "talk");
      fs::create_directories("/stick");
      if (::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) return 121;
      if (test::read_file(net + "/song.mp3") != "song") return 122;  // it answers at first
      (*drive)->stop();
      return body(**drive, net);
    });
  });
  ::close(device);
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// A FUSE drive whose driver is stopped, as a network drive's is when its server goes away: a plain
// folder elsewhere is deleted, moved and renamed at once; the drive and the folders holding it are
// refused at once, naming it, and it is asked to change nothing. With the home folder on it, the
// home is looked for there a limited time only, and a stopped drive holds one thread at most
// however often it is asked; once it answers again, so does the command.
TEST(SystemFolders, ADriveThatDoesntAnswerHoldsUpNoCommand) {
  beside_a_stopped_drive([](test::StubFuseDrive& drive, const std::string& net) {
    ChildChecks check;

    const std::pair<const char*, std::string> refused[] = {
        {"/media/learner/NET", localized(kIsMountRoot, net)},
        {"/media/learner", localized(kHoldsMount, "/media/learner", net)},
        {"/media", localized(kHoldsMount, "/media", net)}};
    for (const std::string command : {"delete", "move", "rename"}) {
      write_file("/data/plain/notes.txt", "notes");
      const auto [answer, took] = timed_act(command, "/data/plain");
      check.expect_eq(answer, "OK", command + " a plain folder");
      check.expect(took < kFewSeconds, command + " a plain folder took " + std::to_string(took));
      check.expect(!fs::exists("/data/plain"), command + ": the plain folder was acted on");
      fs::remove_all("/data/renamed");
      fs::remove_all("/stick/plain");
      for (const auto& [source, refusal] : refused) {
        const auto [refused_answer, refused_took] = timed_act(command, source);
        check.expect_eq(refused_answer, refusal, command + " " + source);
        check.expect(refused_took < kFewSeconds,
                     command + " " + source + " took " + std::to_string(refused_took));
      }
    }
    check.expect(marked_in("/media/learner") == std::set<std::string>{"NET"}, "NET is marked");
    // A removal that meets the drive, as it would were it mounted after the judge, passes it over
    // without asking it anything.
    auto holder = platform::HeldEntry::open("/media/learner");
    check.expect(holder.ok(), "the folder holding the drive opens");
    if (holder) {
      const auto start = std::chrono::steady_clock::now();
      auto left = platform::remove_held_folder(*holder);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      check.expect(left && *left == std::vector<std::string>{"NET"}, "the drive is left whole");
      check.expect(took < kFewSeconds, "the removal took " + std::to_string(took));
    }

    // The home folder on the stopped drive: whether a folder holds it can't be told.
    ::setenv("HOME", net.c_str(), 1);
    write_file("/data/plain/notes.txt", "notes");
    const std::string no_answer = localized(kNoAnswer, "/data/plain", net);
    std::size_t waiting = 0;  // the threads once one waits on the drive
    for (int i = 0; i < 4; ++i) {
      const auto [answer, took] = timed_act("delete", "/data/plain");
      check.expect_eq(answer, no_answer, "delete while the home's drive doesn't answer");
      check.expect(took < kFewSeconds, "the delete took " + std::to_string(took));
      if (i == 0) waiting = thread_count();
      check.expect(thread_count() <= waiting, "no more threads wait on the drive");
    }
    check.expect(marked_in("/data") == std::set<std::string>{"plain"}, "can't tell: marked");
    check.expect_eq(test::read_file("/data/plain/notes.txt"), "notes", "the plain folder stays");

    drive.resume();
    // The thread left waiting ends once the drive answers; then the command acts again.
    for (int i = 0; i < 500 && thread_count() >= waiting; ++i) ::usleep(20000);
    check.expect_eq(act("delete", "/data/plain"), "OK", "delete once the drive answers");
    check.expect(drive.changes_asked().empty(), "the drive was asked to change nothing");
    check.expect_eq(test::read_file(net + "/song.mp3"), "song", "the drive keeps its file");
    return check.failures;
  });
}

// --- the judge as an ordinary user, beside mounts out of sight or stacked -------------------

constexpr uid_t kLearnerUid = 1000, kOtherUid = 2000;

// Makes this process the plain user 1000: no groups, no capabilities.
bool become_learner() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kLearnerUid, kLearnerUid, kLearnerUid) == 0 &&
         ::setresuid(kLearnerUid, kLearnerUid, kLearnerUid) == 0;
}

// Runs `body` in a forked child as the plain user 1000 and answers its exit code.
int as_learner(const std::function<int()>& body) {
  return test::in_child([&] {
    if (!become_learner()) {
      std::fprintf(stderr, "can't become uid %u: %s\n", kLearnerUid, std::strerror(errno));
      return 99;
    }
    return body();
  });
}

// Gives `root` and everything below it that root may reach to the user `uid`.
void give_to(const fs::path& root, uid_t uid) {
  (void)!::lchown(root.c_str(), uid, uid);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    (void)!::lchown(it->path().c_str(), uid, uid);
  }
}

// A folder of its own mode and owner, with the folders up to it.
bool folder_of(const fs::path& path, uid_t uid, mode_t mode) {
  fs::create_directories(path);
  return ::chown(path.c_str(), uid, uid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

bool mount_tmpfs(const fs::path& at, const char* file = nullptr) {
  fs::create_directories(at);
  if (::mount("drive", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
    return false;
  }
  if (file) write_file(at / file, file);
  return true;
}

// The learner's home with plain folders in Videos, one of them of mode 600 (without the search
// right), an empty one of mode 600 and an Archive to move them to; all the learner's.
bool make_learners_folders() {
  for (const char* name : {"old-a", "old-b", "old-c"}) {
    write_file(fs::path("/home/learner/Videos") / name / "talk.srt", name);
  }
  write_file("/home/learner/Videos/closed/notes.txt", "closed");
  fs::create_directories("/home/learner/Videos/closed-empty");
  fs::create_directories("/home/learner/Archive");
  give_to("/home/learner", kLearnerUid);
  return ::chmod("/home/learner/Videos/closed", 0600) == 0 &&
         ::chmod("/home/learner/Videos/closed-empty", 0600) == 0;
}

// The learner's delete, renames and moves of their own folders, each acting; the listing marks
// none of them.
void act_on_learners_folders(ChildChecks& check, const std::string& who) {
  const std::string videos = "/home/learner/Videos", archive = "/home/learner/Archive";
  check.expect(marked_in(videos).empty(), who + ": the listing marks none of the folders");
  const std::tuple<const char*, std::string, const char*> commands[] = {
      {"delete", videos + "/old-a", ""},
      {"rename", videos + "/old-b", "renamed-b"},
      {"move", videos + "/old-c", "/home/learner/Archive"},
      {"rename", videos + "/closed", "closed-renamed"},
      {"move", videos + "/closed-renamed", "/home/learner/Archive"},
      {"delete", videos + "/closed-empty", ""}};
  for (const auto& [command, source, to] : commands) {
    check.expect_eq(act(command, source, to), "OK", who + ": " + command + " " + source);
  }
  check.expect(marked_in(archive).empty(), who + ": nor what was moved");
}

// What the learner's commands left, as root reads it: each acted, and nothing else changed.
void check_learners_folders(ChildChecks& check, const std::string& who) {
  const fs::path videos = "/home/learner/Videos", archive = "/home/learner/Archive";
  check.expect(files_below(videos) == std::set<std::string>{"renamed-b/talk.srt"},
               who + ": Videos holds the renamed folder only");
  check.expect_eq(test::read_file(videos / "renamed-b/talk.srt"), "old-b", who + ": renamed");
  check.expect(
      files_below(archive) == std::set<std::string>{"closed-renamed/notes.txt", "old-c/talk.srt"},
      who + ": the Archive holds the moved folders");
  check.expect_eq(test::read_file(archive / "old-c/talk.srt"), "old-c", who + ": moved");
  check.expect_eq(test::read_file(archive / "closed-renamed/notes.txt"), "closed",
                  who + ": the folder of mode 600 moved with its file");
}

// A system around the learner's folders, made as root in a made-up root, with what the learner
// (or root) must still be refused there and what stays on its drives.
struct Surroundings {
  const char* what;
  bool as_root;  // the commands run as root, else as the learner
  bool fuse;     // a FUSE drive is part of it
  std::function<bool(int fuse_device)> make;
  std::vector<std::tuple<const char*, const char*, std::string>> refused;  // command, source, why
  std::vector<std::pair<const char*, std::set<std::string>>> marked;       // folder, names
  std::vector<std::pair<const char*, const char*>> kept;                   // file, contents
  std::vector<const char*> deleted;  // what else the commands delete there
};

// Kept by the process of the made-up root while its commands run.
std::unique_ptr<test::StubFuseDrive> g_fuse_drive;

bool mount_fuse_drive(int device, const std::string& at, uid_t owner) {
  fs::create_directories(at);
  auto drive = test::StubFuseDrive::mount(device, at, {{"song.mp3", "song"}}, owner);
  if (!drive) {
    std::fprintf(stderr, "%s\n", drive.error().c_str());
    return false;
  }
  g_fuse_drive = std::move(*drive);
  return true;
}

// A container's layer mounted below the root-only /var/lib/docker (0710).
bool make_container_layer() {
  return folder_of("/var/lib/docker", 0, 0710) && folder_of("/var/lib/docker/overlay2", 0, 0700) &&
         mount_tmpfs("/var/lib/docker/overlay2/l1/merged", "layer.txt");
}

// Two drives stacked on /mnt/backup, as an automount leaves one (the lower with a drive of its own
// inside, now covered), beside the learner's folders; the learner's drive on top holds a plain
// folder of the covered drive's name.
bool make_stacked_drives() {
  if (!mount_tmpfs("/mnt/backup") || !mount_tmpfs("/mnt/backup/inner", "covered.txt") ||
      !mount_tmpfs("/mnt/backup", "backup.txt")) {
    return false;
  }
  write_file("/mnt/backup/inner/old.txt", "old");
  give_to("/mnt/backup", kLearnerUid);
  return true;
}

std::vector<Surroundings> learners_surroundings() {
  const std::string layer = "/var/lib/docker/overlay2/l1/merged";
  return {
      {"a container's layer below a root-only folder",
       false,
       false,
       [](int) { return make_container_layer(); },
       {{"delete", "/var/lib", localized(kHoldsMount, "/var/lib", layer)}},
       {{"/var/lib", {"docker"}}, {"/home", {"learner"}}},
       {{"/var/lib/docker/overlay2/l1/merged/layer.txt", "layer.txt"}}},
      {"the same with /home a drive of its own",
       false,
       false,
       [](int) {
         return mount_tmpfs("/home") && folder_of("/home/learner", kLearnerUid, 0755) &&
                make_container_layer();
       },
       {{"delete", "/var/lib", localized(kHoldsMount, "/var/lib", layer)}},
       {{"/", {"home", "proc", "var"}}, {"/home", {"learner"}}},
       {{"/var/lib/docker/overlay2/l1/merged/layer.txt", "layer.txt"}}},
      {"another user's stick below their own folder",
       false,
       false,
       [](int) {
         return folder_of("/media/other", kOtherUid, 0700) &&
                mount_tmpfs("/media/other/STICK", "film.mp4");
       },
       {{"delete", "/media", localized(kHoldsMount, "/media", "/media/other/STICK")}},
       {{"/media", {"other"}}},
       {{"/media/other/STICK/film.mp4", "film.mp4"}}},
      {"another user's FUSE drive without allow_other, in a folder of the learner's",
       false,
       true,
       [](int device) {
         // Mounted by root for that user: it refuses the learner (and root) any look at it.
         fs::create_directories("/home/learner/Shared");
         return mount_fuse_drive(device, "/home/learner/Shared/net", kOtherUid);
       },
       {{"delete", "/home/learner/Shared",
         localized(kHoldsMount, "/home/learner/Shared", "/home/learner/Shared/net")},
        {"delete", "/home/learner/Shared/net", localized(kIsMountRoot, "/home/learner/Shared/net")},
        {"rename", "/home/learner/Shared/net",
         localized(kIsMountRoot, "/home/learner/Shared/net")}},
       {{"/home/learner", {"Shared"}}, {"/home/learner/Shared", {"net"}}},
       {}},
      {"two drives stacked on one point, as root",
       true,
       false,
       [](int) { return make_stacked_drives(); },
       {{"delete", "/mnt", localized(kHoldsMount, "/mnt", "/mnt/backup")},
        {"delete", "/mnt/backup", localized(kIsMountRoot, "/mnt/backup")}},
       {{"/mnt", {"backup"}}, {"/", {"home", "mnt", "proc"}}, {"/mnt/backup", {}}},
       {{"/mnt/backup/backup.txt", "backup.txt"}},
       {"/mnt/backup/inner"}},
      {"two drives stacked on one point, as the learner",
       false,
       false,
       [](int) { return make_stacked_drives(); },
       {{"delete", "/mnt", localized(kHoldsMount, "/mnt", "/mnt/backup")}},
       {{"/mnt", {"backup"}}, {"/mnt/backup", {}}},
       {{"/mnt/backup/backup.txt", "backup.txt"}},
       {"/mnt/backup/inner"}},
  };
}

// Beside a mount out of the learner's sight (below a folder they can't search, another user's
// FUSE drive without allow_other) or below another mount on the same point, the learner's own
// plain folders, and one of mode 600, are deleted, renamed and moved, and the listing marks none
// of them; what holds those mounts is still refused, and each mount keeps its files.
TEST(SystemFolders, AnOrdinaryUsersOwnFoldersActBesideMountsOutOfSightOrStacked) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a plain user's made-up root here";
  for (const auto& around : learners_surroundings()) {
    SCOPED_TRACE(around.what);
    const int device = around.fuse ? test::StubFuseDrive::open_device() : -1;
    if (around.fuse && device < 0) {
      ADD_FAILURE() << "no FUSE device here: " << std::strerror(errno);
      continue;
    }
    const auto run = test::in_made_up_root([&] {
      ::setenv("HOME", "/home/learner", 1);
      if (!around.make(device) || !make_learners_folders()) {
        std::fprintf(stderr, "the surroundings can't be made: %s\n", std::strerror(errno));
        return 120;
      }
      const std::string who = around.as_root ? "root" : "the learner";
      const auto commands = [&] {
        ChildChecks check;
        act_on_learners_folders(check, who);
        for (const char* source : around.deleted) {
          check.expect_eq(act("delete", source), "OK", who + ": delete " + source);
        }
        for (const auto& [command, source, why] : around.refused) {
          check.expect_eq(act(command, source, ""), why, who + ": " + command + " " + source);
        }
        for (const auto& [folder, names] : around.marked) {
          check.expect(marked_in(folder) == names,
                       who + ": what the listing of " + std::string(folder) + " marks");
        }
        return check.failures;
      };
      ChildChecks check;
      check.expect_eq(std::to_string(around.as_root ? commands() : as_learner(commands)), "0",
                      "the commands' failed checks");
      check_learners_folders(check, who);
      for (const auto& [file, contents] : around.kept) {
        check.expect_eq(test::read_file(file), contents, std::string(file) + " stays");
      }
      for (const char* source : around.deleted) {
        check.expect(!fs::exists(source), std::string(source) + " was deleted");
      }
      if (g_fuse_drive) {
        check.expect(g_fuse_drive->changes_asked().empty(), "the FUSE drive was asked nothing");
        g_fuse_drive.reset();
      }
      return check.failures;
    });
    if (device >= 0) ::close(device);
    if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
    EXPECT_EQ(run.code, 0);
  }
}

// A drive mounted in a folder through another name of the folder's drive (a bind mount of it)
// isn't in the folder as its own path reaches it: the judge and the listing let the folder go,
// and the system keeps the drive's mount point, so a delete or a move leaves the drive whole.
TEST(SystemFolders, ADriveMountedThroughAnotherNameOfTheFolderStaysWhole) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    for (const char* folder : {"/data", "/bind", "/stick"}) fs::create_directories(folder);
    if (::mount("/data", "/bind", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
      return 120;
    }
    for (const std::string command : {"delete", "move"}) {
      write_file("/data/x/notes.txt", "notes");
      fs::create_directories("/data/x/sub/drive");
      if (!mount_tmpfs("/bind/x/sub/drive", "song.mp3")) return 121;
      check.expect(marked_in("/data").empty(), command + ": the listing marks nothing");
      const std::string answer = act(command, "/data/x");
      check.expect(answer != "OK", command + " answered " + answer);
      check.expect_eq(test::read_file("/bind/x/sub/drive/song.mp3"), "song.mp3",
                      command + ": the drive keeps its file");
      check.expect(files_ending("/stick", "song.mp3").empty(), command + ": no copy of the drive");
      ::umount2("/bind/x/sub/drive", MNT_DETACH);
      fs::remove_all("/data/x");
      fs::remove_all("/stick/x");
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// --- what is told at the longest path, and while a name is swapped -------------------------

// A folder whose path is 3,900 bytes long: /deep, fifteen folders of 250-byte names and one more.
std::string make_long_folder() {
  std::string folder = "/deep";
  for (int level = 0; level < 15; ++level) folder += "/" + kLongName;
  folder += "/" + std::string(3900 - folder.size() - 1, 'f');
  fs::create_directories(folder);
  return folder;
}

// Makes the folder `name` in `folder` holding notes.txt, relative to `folder`: its path may be
// too long to give whole.
bool make_notes_folder(const std::string& folder, const std::string& name) {
  if (::chdir(folder.c_str()) != 0) return false;
  const bool made = (::mkdir(name.c_str(), 0755) == 0 || errno == EEXIST);
  if (made) write_file(fs::path(name) / "notes.txt", "notes");
  return ::chdir("/") == 0 && made;
}

// In a folder near the longest path the system tells (4,095 bytes), the listing marks exactly the
// folders whose own path is longer, and the commands refuse exactly those, keeping their files,
// while they act on the folder whose path is 4,095 bytes long.
TEST(SystemFolders, TheListingMarksWhatTheCommandsRefuseAtTheLongestPath) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    fs::create_directories("/stick");
    if (::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) return 120;
    const std::string folder = make_long_folder();
    // Paths of 4,095 and 4,096 bytes.
    const std::string told(4095 - folder.size() - 1, 't'), untold(4096 - folder.size() - 1, 'u');
    for (const std::string command : {"delete", "rename", "move"}) {
      if (!make_notes_folder(folder, told) || !make_notes_folder(folder, untold)) return 121;
      check.expect(marked_in(folder) == std::set<std::string>{untold},
                   command + ": the listing marks the folder whose path is too long");
      const std::string refused = folder + "/" + untold;
      check.expect_eq(act(command, refused), localized(kPathUnknown, refused), command);
      check.expect_eq(act(command, folder + "/" + told), "OK", command + " the other");
      const auto left = files_within(folder);
      check.expect(left.contains("./" + untold + "/notes.txt"), command + ": the refused stays");
      check.expect(!left.contains("./" + told + "/notes.txt"), command + ": the other went");
      if (command == "rename") check.expect(left.contains("./renamed/notes.txt"), "renamed");
      if (command == "move") {
        check.expect_eq(test::read_file("/stick/" + told + "/notes.txt"), "notes", "moved");
      }
      if (::chdir(folder.c_str()) != 0) return 122;
      for (const auto& name : {told, untold, std::string("renamed")}) fs::remove_all(name);
      (void)!::chdir("/");
      fs::remove_all("/stick/" + told);
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

const Msg kLeftReplaced{"\"{}\" was left as it was: {}", "「{}」はそのまま残しました: {}"};

bool g_swapped = false;

// Reads a link as asked, and swaps /data/a and /data/b right after a read that found /data/a.
long swap_after_reading_a(long, std::uint64_t) {
  auto* out = reinterpret_cast<char*>(test::trapped_arg(1));
  const long n =
      ::syscall(SYS_readlinkat, AT_FDCWD, test::trapped_arg(0), out, test::trapped_arg(2));
  if (n < 0) return -errno;
  if (!g_swapped && std::string_view(out, static_cast<std::size_t>(n)) == "/data/a") {
    g_swapped = true;
    ::syscall(SYS_renameat2, AT_FDCWD, "/data/a", AT_FDCWD, "/data/b", RENAME_EXCHANGE);
  }
  return n;
}

// A folder whose name is swapped with another's right after the judge read its path: the command
// says it was replaced or moved, and both folders keep their files.
TEST(SystemFolders, ANameSwappedWhileTheJudgeLooksIsSaidToBeReplaced) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    fs::create_directories("/stick");
    if (::mount("stick", "/stick", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) return 120;
    const std::string replaced =
        localized(kLeftReplaced, "/data/a", localized(platform::kEntryReplaced));
    for (const std::string command : {"delete", "rename", "move"}) {
      write_file("/data/a/a.txt", "a");
      write_file("/data/b/b.txt", "b");
      const int code = test::in_child([&] {
        g_swapped = false;
        if (!test::install_syscall_rules({{SYS_readlink, test::SyscallRule::Action::Trap}},
                                         swap_after_reading_a)) {
          return 3;
        }
        const std::string answer = act(command, "/data/a");
        std::fprintf(stderr, "%s: %s\n", command.c_str(), answer.c_str());
        return g_swapped && answer == replaced ? 0 : 4;
      });
      check.expect_eq(std::to_string(code), "0", command + " answered as the swap says");
      check.expect(files_below("/data") == std::set<std::string>{"a/b.txt", "b/a.txt"},
                   command + ": both folders stay, swapped");
      check.expect(files_below("/stick").empty(), command + ": nothing was moved");
      fs::remove_all("/data");
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// --- a drive that stops answering ------------------------------------------------------------

const Msg kDriveSilent{
    "\"{}\" can't be reached, as the drive \"{}\" doesn't answer; it was left as it was",
    "「{}」に届きません。ドライブ「{}」が応答しないため、そのまま残しました"};
const Msg kDestDriveSilent{
    "The destination \"{}\" can't be reached, as the drive \"{}\" doesn't answer; nothing was "
    "moved",
    "移動先「{}」に届きません。ドライブ「{}」が応答しないため、何も移動していません"};
const Msg kDeleteFileFailed{"Couldn't delete the file: {}", "ファイルを削除できません: {}"};

// A file on a FUSE drive whose driver stopped: its delete, rename and move, and a move onto the
// drive, answer within seconds that the drive doesn't answer, naming it, and however often they
// are tried one thread at most waits on the drive; nothing was asked of it. The home folder
// reached through a link into the drive: a delete can't tell whether a folder holds it, naming
// that drive. Once the driver answers again, so does the drive to the commands.
TEST(SystemFolders, EntriesOnADriveThatStopsAnsweringAreLeftWithinSecondsNamingIt) {
  beside_a_stopped_drive([](test::StubFuseDrive& drive, const std::string& net) {
    ChildChecks check;
    const std::string song = net + "/song.mp3";
    write_file("/data/plain/notes.txt", "notes");

    const std::tuple<const char*, std::string, std::string, std::string> rows[] = {
        {"delete", song, "", localized(kDriveSilent, song, net)},
        {"rename", song, "renamed.mp3", localized(kDriveSilent, song, net)},
        {"move", song, "/stick", localized(kDriveSilent, song, net)},
        {"move", "/data/plain", net, localized(kDestDriveSilent, net, net)}};
    std::size_t waiting = 0;  // the threads once one waits on the drive
    for (int round = 0; round < 3; ++round) {
      for (const auto& [command, source, to, answer] : rows) {
        const auto start = std::chrono::steady_clock::now();
        check.expect_eq(act(command, source, to), answer, std::string(command) + " " + source);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        check.expect(took < kFewSeconds, std::string(command) + " took " + std::to_string(took));
        if (waiting == 0) waiting = thread_count();
        check.expect(thread_count() <= waiting, "no more threads wait on the drive");
      }
    }
    check.expect_eq(test::read_file("/data/plain/notes.txt"), "notes", "the plain folder stays");
    check.expect(files_below("/stick").empty(), "nothing was moved");

    // The home folder through a link into the drive.
    fs::create_symlink(net, "/data/home-link");
    ::setenv("HOME", "/data/home-link", 1);
    check.expect_eq(act("delete", "/data/plain"), localized(kNoAnswer, "/data/plain", net),
                    "delete while the home's drive doesn't answer");
    check.expect(thread_count() <= waiting, "nor for the home");
    check.expect_eq(test::read_file("/data/plain/notes.txt"), "notes", "the plain folder stays");

    drive.resume();
    // The threads left waiting end once the drive answers; then the commands reach it.
    for (int i = 0; i < 500 && thread_count() >= waiting; ++i) ::usleep(20000);
    check.expect(drive.changes_asked().empty(), "nothing was asked of the drive");
    check.expect_eq(act("delete", song), localized(kDeleteFileFailed, os_error_text(EROFS)),
                    "a delete once the drive answers");
    check.expect(drive.changes_asked() == std::vector<std::string>{"UNLINK song.mp3"},
                 "which reached the drive");
    return check.failures;
  });
}

const Msg kDeleteLinkFailed{"Couldn't delete the link: {}", "リンクを削除できません: {}"};
const Msg kDeleteFileFailedMsg{"Couldn't delete the file: {}", "ファイルを削除できません: {}"};
const Msg kMoveFailedMsg{"Couldn't move the item: {}", "移動できません: {}"};

// A link is named as a link where its delete fails, however it is given; the listing tells it is
// one, and never marks it, wherever it leads.
TEST(SystemFolders, ALinkIsNamedAsALink) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    if (!make_little_system()) return 120;
    fs::create_directories("/ro");
    if (::mount("ro", "/ro", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) return 121;
    fs::create_symlink("/home/learner", "/ro/h");
    if (::mount(nullptr, "/ro", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) !=
        0) {
      return 122;
    }
    for (const char* given : {"/ro/h", "/ro/h/"}) {
      check.expect_eq(act("delete", given), localized(kDeleteLinkFailed, os_error_text(EROFS)),
                      given);
    }
    auto listing = read_browser_dir("/data", true);
    check.expect(listing.ok(), "the folder lists");
    for (const auto& e : listing ? listing->entries : std::vector<BrowserEntry>{}) {
      check.expect(e.is_link == (e.name == "home-link"), e.name + ": a link or not");
      check.expect(!e.system_folder, e.name + ": not marked");
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// A link moves alone, also into the folder it leads to.
TEST_F(FileOps, ALinkMovesIntoTheFolderItLeadsTo) {
  write_file(dir / "target/sub/notes.txt", "notes");
  fs::create_directory_symlink(dir / "target", dir / "link");
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "link"}, {"destDir", dir / "target/sub"}}),
            quoted(dir / "target/sub/link"));
  EXPECT_TRUE(fs::is_symlink(dir / "target/sub/link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(test::read_file(dir / "target/sub/notes.txt"), "notes");
  // The folder itself still can't.
  EXPECT_EQ(run(h, "move_fs_entry", {{"source", dir / "target"}, {"destDir", dir / "target/sub"}}),
            error_of({"A folder can't be moved into itself",
                      "フォルダを自分自身の中へは移動できません"}));
}

// --- a move into itself through another name ---------------------------------------------------

const Msg kIntoItself{"A folder can't be moved into itself",
                      "フォルダを自分自身の中へは移動できません"};

bool bind(const char* from, const char* to) {
  fs::create_directories(to);
  return ::mount(from, to, nullptr, MS_BIND, nullptr) == 0;
}

// A learner's folder /data/a and a drive's folder b, each reached by other names too: /data also
// at /other, a/sub alone at /view, a itself at /whole, the drive at /media/A and again at
// /media/B; a folder c/locked that its owner may not search, also at /locked-view; and below
// /vault, which only root may search, a course the learner reaches through a mount in the home
// alone, its folder unit/sub also at /home/learner/unit-view.
bool make_second_names() {
  write_file("/data/a/top.txt", "top");
  write_file("/data/a/sub/inner.txt", "inner");
  fs::create_directories("/data/a/sub/deeper");
  fs::create_directories("/data/c/locked");
  write_file("/vault/course/unit/sub/talk.srt", "talk");
  fs::create_directories("/media/A");
  if (::mount("drive", "/media/A", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) return false;
  write_file("/media/A/b/sub/song.mp3", "song");
  return ::chmod("/vault", 0700) == 0 && ::chmod("/data/c/locked", 0600) == 0 &&
         bind("/data/c/locked", "/locked-view") && bind("/data", "/other") &&
         bind("/data/a/sub", "/view") && bind("/data/a", "/whole") &&
         bind("/media/A", "/media/B") && bind("/vault/course", "/home/learner/course") &&
         bind("/vault/course/unit/sub", "/home/learner/unit-view");
}

std::map<std::string, std::string> second_names_snapshot() {
  std::map<std::string, std::string> all;
  for (const char* top : {"/data", "/media/A", "/vault"}) {
    for (auto& [path, what] : test::tree_snapshot(top)) all[std::string(top) + "/" + path] = what;
  }
  return all;
}

// When a folder was last changed, to tell that nothing was made in it.
std::string changed_at(const char* folder) {
  struct stat st {};
  if (::stat(folder, &st) != 0) return "gone";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

constexpr int kNoPlainUser = 77;

// Moves each folder into a folder inside it named through another mount: each is refused as a
// move into itself, at once, without making anything in the destination.
int refuse_moves_into_themselves() {
  ChildChecks check;
  const std::pair<const char*, const char*> rows[] = {
      {"/data/a", "/other/a/sub"}, {"/data/a", "/view"},
      {"/data/a", "/view/deeper"}, {"/data/a", "/whole/sub"},
      {"/other/a", "/data/a/sub"}, {"/media/A/b", "/media/B/b/sub"},
      {"/data/c", "/locked-view"}, {"/home/learner/course/unit", "/home/learner/unit-view"},
  };
  for (const auto& [source, dest] : rows) {
    const std::string what = std::string(source) + " into " + dest;
    const std::string before = changed_at(dest);
    const auto start = std::chrono::steady_clock::now();
    auto moved = move_browser_entry(source, dest);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    check.expect_eq(moved ? "OK" : moved.error(), localized(kIntoItself), what);
    check.expect(took < kFewSeconds, what + " took " + std::to_string(took));
    check.expect_eq(changed_at(dest), before, what + ": nothing was made in the destination");
  }
  return check.failures;
}

// A folder moved into a folder inside it that is named through a second mount (a bind mount of
// the folder, of what holds it or of the folder inside; a drive mounted at two places; a mount
// that alone leads to it) is refused within seconds as a move into itself, by root and by a
// plain user: every folder holds what it held, and nothing new. A folder beside it moves there.
TEST(MoveIntoItself, ThroughAnotherMountIsRefused) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    ::setenv("HOME", "/home/learner", 1);
    if (!make_second_names()) {
      std::fprintf(stderr, "no second names: %s\n", std::strerror(errno));
      return 120;
    }
    const auto before = second_names_snapshot();
    check.expect(within(30, refuse_moves_into_themselves) == 0, "as root");
    check.expect(second_names_snapshot() == before, "as root: everything stays as it was");

    for (const char* own : {"/data/a", "/data/c", "/media/A/b", "/vault/course", "/home/learner"}) {
      give_to(own, kLearnerUid);
    }
    const int code = within(30, [] {
      if (!become_learner()) return kNoPlainUser;
      return refuse_moves_into_themselves();
    });
    if (code == kNoPlainUser) {
      std::fprintf(stderr, "no plain user here: only root's refusals were tried\n");
    } else {
      check.expect(code == 0, "as a plain user");
    }
    check.expect(second_names_snapshot() == before, "as a plain user: everything stays");

    // A folder beside them moves there: through the same mounts, it lies in neither.
    const std::pair<const char*, const char*> beside[] = {{"/data/d", "/view"},
                                                          {"/data/e", "/media/B/b/sub"}};
    for (const auto& [source, dest] : beside) {
      write_file(fs::path(source) / "notes.txt", source);
      auto moved = move_browser_entry(source, dest);
      check.expect_eq(moved ? "OK" : moved.error(), "OK", std::string(source) + " into " + dest);
      const fs::path arrived = fs::path(dest) / fs::path(source).filename() / "notes.txt";
      check.expect_eq(test::read_file(arrived), source, "it arrived");
      check.expect(!fs::exists(source), "and left");
    }
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// The device a mounted folder's file system is on, as the system names it.
std::string mounted_device(const fs::path& folder) {
  auto found = platform::run_captured({"findmnt", "-n", "-o", "SOURCE", folder.string()});
  if (!found || !found->status.success()) return {};
  std::string device = found->out.substr(0, found->out.find_first_of("[\n"));
  return device;
}

// A btrfs subvolume mounted beside its volume is the same folder as in the volume: a folder of the
// volume that holds the subvolume, or the subvolume itself, moved into it there is refused as a
// move into itself before anything is made there, and keeps every file.
TEST(MoveIntoItself, ABtrfsSubvolumeMountedBesideItsVolume) {
  auto disk = test::LoopDisk::mount(test::DiskKind::Btrfs, 128 << 20);
  if (!disk) GTEST_SKIP() << "no btrfs disk can be mounted here: " << disk.error();
  const fs::path root = (*disk)->path();
  write_file(root / "course/notes.txt", "notes");
  ASSERT_TRUE(make_subvolume(root / "course", "lesson")) << std::strerror(errno);
  write_file(root / "course/lesson/sub/talk.srt", "talk");
  const std::string device = mounted_device(root);
  ASSERT_FALSE(device.empty());
  TempDir beside;
  ASSERT_EQ(::mount(device.c_str(), beside.path().c_str(), "btrfs", 0, "subvol=course/lesson"), 0)
      << std::strerror(errno);
  // Unmounted before the folder under it goes, however the test ends.
  const std::unique_ptr<const TempDir, void (*)(const TempDir*)> unmount(
      &beside, [](const TempDir* at) { ::umount2(at->path().c_str(), MNT_DETACH); });
  ASSERT_EQ(test::read_file(beside / "sub/talk.srt"), "talk");
  const auto before = test::tree_snapshot(root);
  const std::string dest = (beside / "sub").string();
  for (const fs::path& source : {root / "course", root / "course/lesson"}) {
    const std::string dest_changed = changed_at(dest.c_str());
    const int code = within(30, [&] {
      auto moved = move_browser_entry(source.string(), dest);
      if (moved) return 1;
      std::fprintf(stderr, "%s\n", moved.error().c_str());
      return moved.error() == localized(kIntoItself) ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << source;
    EXPECT_EQ(test::tree_snapshot(root), before) << source;
    EXPECT_EQ(changed_at(dest.c_str()), dest_changed) << source << ": nothing made there";
  }
}

// Where the destination comes to lie inside the folder after the move checked it (another program
// moved it there), the copy meets its own staging folder and stops there: refused as a move into
// itself within seconds instead of copying into itself without end, and nothing of the copy is
// left.
TEST(MoveIntoItself, ACopyThatMeetsItsOwnStagingFolderStops) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    write_file("/data/a/top.txt", "top");
    write_file("/data/a/sub/inner.txt", "inner");
    fs::create_directories("/data/x");
    if (!bind("/data/x", "/other")) return 120;
    const int code = within(30, [] {
      // Once the copy begins, another program moves the destination into the source (the name it
      // was given by still leads there).
      const auto move_destination_in = [](long, std::uint64_t) -> long {
        if (!g_move_race.done) {
          g_move_race.done = true;
          ::rename("/data/x", "/data/a/sub/x");
        }
        // The same call by a mode the rule lets through (the file type bits are dropped).
        const long made = ::syscall(SYS_mkdirat, test::trapped_arg(0), test::trapped_arg(1),
                                    test::trapped_arg(2) | S_IFDIR);
        return made < 0 ? -errno : made;
      };
      g_move_race.done = false;
      if (!test::install_syscall_rules({{SYS_mkdirat, A::Trap, 0, 2, 0xffffffffu, 0777}},
                                       move_destination_in)) {
        return 3;
      }
      const auto moved = move_entry("/data/a", "/other/a");
      if (!moved) std::fprintf(stderr, "%s\n", moved.error().c_str());
      return g_move_race.done && !moved && moved.error() == localized(kIntoItself) ? 0 : 4;
    });
    check.expect(code == 0, "refused at once: " + std::to_string(code));
    check.expect(files_below("/data") == std::set<std::string>{"a/top.txt", "a/sub/inner.txt"},
                 "the folder holds its own files alone");
    check.expect(fs::is_empty("/data/a/sub/x"), "and no copy");
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// Makes below `folder` a chain of `levels` copies each inside the last, as an earlier version let
// a copy grow into itself: each the staging folder `name` holding its tie and the copy "a", whose
// "sub" holds the next; answers whether all were made. Made by open folders: the chain is deeper
// than a path can name.
bool make_copy_chain(const fs::path& folder, const std::string& name, const std::string& tie,
                     int levels) {
  platform::UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < levels && at.valid(); ++i) {
    if (::mkdirat(at.get(), name.c_str(), 0755) != 0) return false;
    at = platform::UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const platform::UniqueFd tied(
        ::openat(at.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!tied.valid() || ::write(tied.get(), tie.data(), tie.size()) != ssize_t(tie.size()) ||
        ::mkdirat(at.get(), "a", 0755) != 0 || ::mkdirat(at.get(), "a/sub", 0755) != 0) {
      return false;
    }
    at = platform::UniqueFd(::openat(at.get(), "a/sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return at.valid();
}

// A copy a killed mover left inside the folder it was copying (its destination named through a
// second mount), and a chain of copies each inside the last, as an earlier version let grow, go
// at the next cleanup of abandoned copies; the folder keeps every file.
TEST(PendingCopies, ACopyLeftInsideTheFolderItCopiedGoes) {
  const auto run = test::in_made_up_root([] {
    ChildChecks check;
    write_file("/data/a/top.txt", "top");
    write_file("/data/a/sub/inner.txt", "inner");
    if (!bind("/data/a/sub", "/view")) return 120;
    const auto before = test::tree_snapshot("/data");
    const int code = test::in_child([] {
      // As the copy's own folder is made in its staging folder.
      if (!test::install_syscall_rules({{SYS_mkdirat, A::Kill}})) return 3;
      (void)move_entry("/data/a", "/view/a", "/notes");
      return 4;
    });
    check.expect(code == 100 + SIGSYS, "killed mid-copy: " + std::to_string(code));
    std::set<std::string> staging;
    for (const auto& e : fs::directory_iterator("/data/a/sub")) {
      if (e.path().filename().string().starts_with(".miravane-copy-")) staging.insert(e.path());
    }
    check.expect(staging.size() == 1, "the killed copy lies inside the folder");
    remove_abandoned_copies("/notes");
    check.expect(test::tree_snapshot("/data") == before, "the killed copy went, nothing else");
    check.expect(fs::is_empty("/notes"), "and its note");

    const std::string name = ".miravane-copy-1-1-aa", tie = "0123456789abcdef0123456789abcdef";
    check.expect(make_copy_chain("/view", name, tie, test::kDeepLevels), "a chain was made");
    write_file("/notes/9-1.copy", "/view/" + name + "\n" + tie);
    remove_abandoned_copies("/notes");
    check.expect(test::tree_snapshot("/data") == before, "the chain went, nothing else");
    check.expect(fs::is_empty("/notes"), "and its note");
    return check.failures;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// --- an act by name re-checks its name right before it acts ------------------------------------

// Trades the names of two entries of a folder once, the next time an act by name is about to
// re-check its name, or (with platform::set_after_name_checked) once it re-checked it, right
// before the act; `on_call` counts the hook's calls up to the one that trades.
class SwapBeforeTheAct {
 public:
  using SetHook = void (*)(std::function<void()>);
  SwapBeforeTheAct(fs::path a, fs::path b, int on_call = 1,
                   SetHook set = platform::set_before_named_act)
      : set_(set) {
    set_([a = std::move(a), b = std::move(b), on_call, calls = 0]() mutable {
      if (++calls != on_call) return;
      if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) !=
          0) {
        // Where the file system can't trade names in one step: through a third name.
        const fs::path aside = a.string() + ".aside";
        fs::rename(a, aside);
        fs::rename(b, a);
        fs::rename(aside, b);
      }
    });
  }
  ~SwapBeforeTheAct() { set_({}); }

 private:
  SetHook set_;
};

// The delete, rename and move of "victim" (a file, or a folder that the delete empties first)
// whose name is traded for another entry's ("precious") after it was judged and right before the
// act by name: each is refused, and "precious" keeps its name's entry whole, wherever it went.
TEST_F(FileOps, ANameTradedBeforeAnActByNameLeavesWhatTookIt) {
#ifndef MIRAVANE_TEST_HOOKS
  GTEST_SKIP() << "the swap is made by a hook of test builds";
#endif
  const std::string replaced = localized(platform::kEntryReplaced);
  struct Row {
    const char* command;
    bool folder;
    std::string refusal;
  };
  const Row rows[] = {
      {"delete", false, localized(kDeleteFileFailedMsg, replaced)},
      {"delete", true, localized(kDeleteFolderFailed, replaced)},
      {"rename", false, localized(kMoveFailedMsg, replaced)},
      {"move", false, localized(kMoveFailedMsg, replaced)},
  };
  for (const auto& row : rows) {
    const std::string what = std::string(row.command) + (row.folder ? " a folder" : " a file");
    const fs::path victim = dir / "victim", precious = dir / "precious";
    if (row.folder) {
      write_file(victim / "a.txt", "a");
      fs::create_directory(precious);  // empty: a removal by name would take it
    } else {
      write_file(victim, "victim");
      write_file(precious, "precious");
    }
    fs::create_directories(dir / "elsewhere");
    std::string answer;
    {
      SwapBeforeTheAct swap(victim, precious);
      Status done = ok_status();
      if (std::string(row.command) == "delete") {
        done = delete_browser_entry(victim.string());
      } else if (std::string(row.command) == "rename") {
        auto renamed = rename_browser_entry(victim.string(), "renamed");
        if (!renamed) done = std::move(renamed).take_error();
      } else {
        auto moved = move_browser_entry(victim.string(), (dir / "elsewhere").string());
        if (!moved) done = std::move(moved).take_error();
      }
      answer = done ? "OK" : done.error();
    }
    EXPECT_EQ(answer, row.refusal) << what;
    // "precious" was traded to the name "victim", and is still there.
    if (row.folder) {
      EXPECT_TRUE(fs::is_directory(victim)) << what;
    } else {
      EXPECT_EQ(test::read_file(victim), "precious") << what;
    }
    EXPECT_FALSE(fs::exists(dir / "renamed")) << what;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << what;
    fs::remove_all(victim);
    fs::remove_all(precious);
  }
}

// The rename and move (on one drive) of "victim", a file or a folder, whose name is traded for
// another entry's ("precious") once the check found it and right before the rename, which then
// takes "precious": that is put back under the name it was traded to, and the command is refused.
// Nothing arrives under the new name.
TEST_F(FileOps, ANameTradedBetweenTheCheckAndTheRenameIsPutBack) {
#ifndef MIRAVANE_TEST_HOOKS
  GTEST_SKIP() << "the swap is made by a hook of test builds";
#endif
  const std::string refusal = localized(kMoveFailedMsg, localized(platform::kEntryReplaced));
  for (const std::string command : {"rename", "move"}) {
    for (const bool folder : {false, true}) {
      const std::string what = command + (folder ? " a folder" : " a file");
      const fs::path victim = dir / "victim", precious = dir / "precious";
      write_file(folder ? victim / "v.txt" : victim, "victim");
      write_file(folder ? precious / "p.txt" : precious, "precious");
      fs::create_directories(dir / "elsewhere");
      std::string answer;
      {
        SwapBeforeTheAct swap(victim, precious, 1, platform::set_after_name_checked);
        if (command == "rename") {
          auto renamed = rename_browser_entry(victim.string(), "renamed");
          answer = renamed ? "OK" : renamed.error();
        } else {
          auto moved = move_browser_entry(victim.string(), (dir / "elsewhere").string());
          answer = moved ? "OK" : moved.error();
        }
      }
      EXPECT_EQ(answer, refusal) << what;
      // Each is where the trade left it.
      EXPECT_EQ(test::read_file(folder ? victim / "p.txt" : victim), "precious") << what;
      EXPECT_EQ(test::read_file(folder ? precious / "v.txt" : precious), "victim") << what;
      EXPECT_FALSE(fs::exists(dir / "renamed")) << what;
      EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << what;
      fs::remove_all(victim);
      fs::remove_all(precious);
    }
  }
}

// On a USB stick, whose file system ignores case, a rename changing only the case tries again by
// name after its first try: that second act re-checks the name too, and the new name afterwards.
TEST(ExFatRename, ANameTradedBeforeTheCaseChangingRenameIsLeftAlone) {
#ifndef MIRAVANE_TEST_HOOKS
  GTEST_SKIP() << "the swap is made by a hook of test builds";
#endif
  auto stick = test::LoopDisk::mount(test::DiskKind::ExFat, 16 * 1024 * 1024);
  if (!stick) GTEST_SKIP() << "no exFAT image could be mounted: " << stick.error();
  const fs::path folder = (*stick)->path();
  // Traded before the second act's check, or once it passed: the rename then took the other
  // file, which goes back under its name.
  for (const auto set : {platform::set_before_named_act, platform::set_after_name_checked}) {
    write_file(folder / "victim.txt", "victim");
    write_file(folder / "precious.txt", "precious");
    std::string answer;
    {
      SwapBeforeTheAct swap(folder / "victim.txt", folder / "precious.txt", 2, set);
      auto renamed = rename_browser_entry((folder / "victim.txt").string(), "Victim.txt");
      answer = renamed ? "OK" : renamed.error();
    }
    EXPECT_EQ(answer, localized(kMoveFailedMsg, localized(platform::kEntryReplaced)));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"precious.txt", "victim.txt"}));
    EXPECT_EQ(test::read_file(folder / "victim.txt"), "precious");
    EXPECT_EQ(test::read_file(folder / "precious.txt"), "victim");
    fs::remove(folder / "victim.txt");
    fs::remove(folder / "precious.txt");
  }
}

// --- moves onto a small file system ------------------------------------------------------------
//
// A 1 MB tmpfs stands in for a full disk. Mounting needs a mount namespace of our own, so the
// cases below run in a second start of this program inside one (as a mapped root when the tests
// don't run as root), started by the test after them.

constexpr const char* kPrivateMountsVar = "MIRAVANE_TEST_PRIVATE_MOUNTS";

const Msg kExistsInDest{"An item with the same name already exists in the destination",
                        "移動先に同名の項目があります"};

class DISABLED_SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kPrivateMountsVar)) GTEST_SKIP() << "runs inside a mount namespace of its own";
    small = test::SmallDisk::mount(1 << 20);
    ASSERT_TRUE(small) << "no tmpfs could be mounted";
    disk = small->path();
  }
  // On the build folder's file system, like the CrossDevice cases.
  TempDir home{fs::path(MIRAVANE_INVOKE_PATH).parent_path() / "test-tmp"};
  std::unique_ptr<test::SmallDisk> small;
  fs::path disk;
};

TEST_F(DISABLED_SmallDisk, AFailedMoveLeavesTheSourceAndNothingAtTheTarget) {
  const std::string big(3 << 20, 'b');
  struct Case {
    const char* what;
    std::function<void()> make;  // makes home/item, and anything already on the disk
    std::string answer;
  };
  const fs::path item = home / "item";
  const std::vector<Case> cases = {
      {"a file bigger than the disk", [&] { home.write("item", big); },
       error_of(kCopyFile, os_error_text(ENOSPC))},
      {"a folder whose content doesn't fit",
       [&] {
         home.write("item/a.txt", "a");
         home.write("item/sub/b.txt", "b");
         home.write("item/sub/big.bin", big);
       },
       error_of(kCopyFile, os_error_text(ENOSPC))},
      {"a pipe deep inside",
       [&] {
         home.write("item/a.txt", "a");
         fs::create_directories(item / "sub/deeper");
         ASSERT_EQ(::mkfifo((item / "sub/deeper/pipe").c_str(), 0644), 0);
       },
       error_of(kCopyFile, "Not a regular file")},
      {"a target folder that is already there (never cleaned)",
       [&] {
         home.write("item/a.txt", "a");
         fs::create_directories(disk / "item/inside");
         std::ofstream(disk / "item/keep") << "keep";
       },
       error_of(kExistsInDest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto source_before = test::tree_snapshot(item);
    const auto disk_before = test::tree_snapshot(disk);
    // Straight to the move routine: the command refuses an existing target before it.
    auto moved = move_entry(item.string(), (disk / "item").string());
    EXPECT_EQ(moved ? "OK" : "ERR " + moved.error(), c.answer);
    EXPECT_EQ(test::tree_snapshot(item), source_before);
    EXPECT_EQ(test::tree_snapshot(disk), disk_before);
    fs::remove_all(item);
    for (const auto& e : fs::directory_iterator(disk)) fs::remove_all(e.path());
  }
}

TEST_F(DISABLED_SmallDisk, LinksToABigTreeOutsideMoveAsLinks) {
  home.write("big/one.bin", std::string(2 << 20, '1'));
  home.write("big/two.bin", std::string(2 << 20, '2'));
  home.write("item/a.txt", "a");
  fs::create_directory_symlink("../big", home / "item/relative");
  fs::create_directory_symlink(home / "big", home / "item/absolute");

  auto tool = test::run_invoke_tool(
      {"move_fs_entry", json{{"source", home / "item"}, {"destDir", disk}}.dump()});
  EXPECT_EQ(tool.out, "OK " + quoted(disk / "item") + "\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "item")));
  EXPECT_EQ(test::read_file(disk / "item/a.txt"), "a");
  EXPECT_EQ(fs::read_symlink(disk / "item/relative"), "../big");  // dangles there: intended
  EXPECT_FALSE(fs::exists(disk / "item/relative"));
  EXPECT_EQ(fs::read_symlink(disk / "item/absolute"), home / "big");
  EXPECT_EQ(fs::file_size(disk / "item/absolute/two.bin"), 2u << 20);
  EXPECT_EQ(test::read_file(home / "big/one.bin"), std::string(2 << 20, '1'));
}

TEST_F(DISABLED_SmallDisk, AFolder2000LevelsDeepMovesWithFewOpenFiles) {
  fs::create_directory(home / "deep");
  {
    auto bottom = test::open_deep(home / "deep", test::kDeepLevels, true);
    ASSERT_TRUE(bottom.valid());
    ASSERT_EQ(::symlinkat("../..", bottom.get(), "up"), 0);
  }
  EXPECT_EQ(test::invoke_with_few_files(
                {"move_fs_entry", json{{"source", home / "deep"}, {"destDir", disk}}.dump()}),
            "OK " + quoted(disk / "deep"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "deep")));
  auto moved = test::open_deep(disk / "deep", test::kDeepLevels, false);
  ASSERT_TRUE(moved.valid());
  char target[8] = {};
  EXPECT_EQ(::readlinkat(moved.get(), "up", target, sizeof target), 5);
  EXPECT_STREQ(target, "../..");
  test::remove_deep(home / "deep");
  test::remove_deep(disk / "deep");
}

// The cases above, in a mount namespace of their own.
TEST(CrossFileSystemMove, OntoASmallDisk) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  auto run = platform::run_captured({"unshare", ::geteuid() == 0 ? "-m" : "-rm", "--", "env",
                                     std::string(kPrivateMountsVar) + "=1", self.string(),
                                     "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=DISABLED_SmallDisk.*"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->status.success()) << run->out << run->err;
  EXPECT_NE(run->out.find("[       OK ] DISABLED_SmallDisk."), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find("[  SKIPPED ]"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace mv
