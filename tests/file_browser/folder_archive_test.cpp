#include "file_browser/folder_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "platform/entry_replacement.h"
#include "support/as_nobody.h"
#include "support/fs_fixtures.h"
#include "support/loop_disk.h"
#include "support/small_disk.h"
#include "support/syscall_rules.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

std::string run(Harness& h, const std::string& command, const json& args) {
  auto r = h.invoke(command, args);
  if (!r) return "ERR " + r.error();
  return Harness::json_of(r).dump();
}

template <class... A>
std::string error_of(const Msg& msg, const A&... args) {
  return "ERR " + localized(msg, args...);
}

// Every name below a folder, relative, links not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    names.insert(fs::relative(it->path(), root).string());
  }
  return names;
}

// --- folder totals ---------------------------------------------------------------------------

std::uint64_t find_awk_total(const fs::path& dir) {
  auto run = platform::run_captured(
      {"sh", "-c",
       "find \"$1\" -type f -printf '%s\\n' | awk '{s+=$1} END {printf \"%.0f\\n\", s}'", "sh",
       dir.string()});
  EXPECT_TRUE(run.ok() && run->status.success());
  return run ? std::stoull(run->out) : 0;
}

void sparse_file(const fs::path& p, off_t size) {
  std::ofstream(p).close();
  ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

TEST(FolderSize, MatchesFindAndSkipsLinksAndSpecialFiles) {
  TempDir dir;
  const auto root = dir / "tree";
  dir.write("tree/a.txt", "hello");
  dir.write("tree/empty", "");
  dir.write("tree/sub/deeper/b.bin", std::string(70000, 'b'));
  sparse_file(root / "sub/sparse", 5LL << 30);                     // counts its logical size
  fs::create_hard_link(root / "a.txt", root / "sub/a-again.txt");  // counted once per name
  dir.write("big/huge", "");
  sparse_file(dir / "big/huge", 1LL << 30);
  fs::create_directory_symlink(dir / "big", root / "link-to-big");
  fs::create_symlink(dir / "big/huge", root / "link-to-huge");
  ASSERT_EQ(::mkfifo((root / "sub/pipe").c_str(), 0644), 0);

  const std::uint64_t expected = find_awk_total(root);
  EXPECT_EQ(expected, 5u + 70000u + (5ULL << 30) + 5u);
  Harness h;
  EXPECT_EQ(run(h, "get_dir_total_size", {{"path", root}}), std::to_string(expected));
  // The same through the invoke tool, and a link to the folder measures the folder.
  fs::create_directory_symlink(root, dir / "link-to-tree");
  auto tool =
      test::run_invoke_tool({"get_dir_total_size", json{{"path", dir / "link-to-tree"}}.dump()});
  EXPECT_EQ(tool.out, "OK " + std::to_string(expected) + "\n");
}

TEST(FolderSize, EmptyLinkOnlyMissingAndFile) {
  TempDir dir;
  Harness h;
  fs::create_directories(dir / "empty");
  EXPECT_EQ(run(h, "get_dir_total_size", {{"path", dir / "empty"}}), "0");
  dir.write("big/huge", std::string(4096, 'x'));
  fs::create_directories(dir / "only-link");
  fs::create_directory_symlink(dir / "big", dir / "only-link/big");
  EXPECT_EQ(run(h, "get_dir_total_size", {{"path", dir / "only-link"}}), "0");
  const Msg not_found{"Folder not found", "フォルダが見つかりません"};
  EXPECT_EQ(run(h, "get_dir_total_size", {{"path", dir / "big/huge"}}), error_of(not_found));
  EXPECT_EQ(run(h, "get_dir_total_size", {{"path", dir / "missing"}}), error_of(not_found));
}

TEST(FolderSize, Saturates) {
  TempDir dir;
  dir.write("f", std::string(100, 'x'));
  std::uint64_t total = UINT64_MAX - 10;
  ASSERT_TRUE(folder_total_size(dir.path().string(), total).ok());
  EXPECT_EQ(total, UINT64_MAX);
}

TEST(FolderSize, AnUnreadableSubfolderFailsTheWholeWalk) {
  if (!test::can_run_as_nobody()) GTEST_SKIP() << "needs root to drop to another user";
  TempDir dir;
  dir.write("tree/ok.txt", "x");
  dir.write("tree/closed/secret", "y");
  ASSERT_EQ(::chmod((dir / "tree/closed").c_str(), 0700), 0);
  EXPECT_EQ(test::invoke_as_nobody({"get_dir_total_size", json{{"path", dir / "tree"}}.dump()}),
            error_of({"Couldn't read the folder: {}", "フォルダを読めません: {}"},
                     os_error_text(EACCES)));
}

// --- ZIP archives, built with libzip at test time ------------------------------------------

struct ZipEntry {
  std::string name;
  std::string content;
  bool folder = false;
  zip_int32_t method = ZIP_CM_DEFLATE;
  bool encrypted = false;
  std::optional<std::uint32_t> unix_mode;  // with the file-type bits
};

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr) << code;
  for (const auto& e : entries) {
    zip_int64_t index;
    if (e.folder) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      ASSERT_NE(src, nullptr);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(za);
      ASSERT_EQ(zip_set_file_compression(za, index, e.method, 0), 0);
      if (e.encrypted) {
        ASSERT_EQ(zip_file_set_encryption(za, index, ZIP_EM_AES_256, "secret"), 0);
      }
    }
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(za);
    if (e.unix_mode) {
      ASSERT_EQ(zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

std::uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

const Msg kNotZip{"Not a ZIP file", "ZIP ファイルではありません"};
const Msg kCreateFolder{"Couldn't create a folder: {}", "フォルダ作成に失敗: {}"};
const Msg kCreateExtracted{"Couldn't create the extracted file: {}", "展開先を作成できません: {}"};
const Msg kReadEntry{"Couldn't read a ZIP entry: {}", "ZIP エントリを読めません: {}"};
const Msg kLeadsOut{
    "Extraction incomplete: \"{}\" was not extracted, as its name leads outside the folder; "
    "everything else was extracted",
    "展開を完了できませんでした: 「{}」は名前が展開先フォルダの外を指すため展開していません。ほか"
    "はすべて展開しました"};
const Msg kLeadOut{
    "Extraction incomplete: {} entries were not extracted, as their names lead outside the "
    "folder; everything else was extracted: {}",
    "展開を完了できませんでした: 名前が展開先フォルダの外を指すため {} 個のエントリを展開していま"
    "せん。ほかはすべて展開しました: {}"};

// Entry names as an answer lists them.
std::string listed(const std::vector<std::string>& names, std::size_t more = 0) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += localized({", ", "、"});
    text += localized({"\"{}\"", "「{}」"}, name);
  }
  if (more > 0) text += localized({" and {} more", " ほか {} 個"}, more);
  return text;
}

TEST(ZipExtraction, AcceptanceThroughTheInvokeTool) {
  TempDir dir;
  make_zip(dir / "arc.zip", {{"../evil.txt", "evil"}, {"a.txt", "alpha"}});
  auto tool = test::run_invoke_tool(
      {"extract_zip_archive", json{{"path", (dir / "arc.zip").string()}}.dump()});
  EXPECT_EQ(tool.out, "ERR " + localized(kLeadsOut, "../evil.txt") + "\n");
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"arc.zip", "arc", "arc/a.txt"}));
  EXPECT_EQ(test::read_file(dir / "arc/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.txt"));
}

TEST(ZipExtraction, HostileAndOddNames) {
  TempDir dir;
  const std::string absolute = (dir / "absolute.txt").string();
  make_zip(dir / "names.zip",
           {
               {"../evil.txt", "x"},
               {absolute, "x"},
               {"a/../../x", "x"},
               {"./../y", "x"},
               {"a/../b.txt", "b"},
               {"dir\\", ""},
               {"back\\slash.txt", "s"},
               {"C:", "c"},
               {"./c/./d.txt", "d"},
               {"folder/", "", true},
               {"link", "../../etc/passwd", false, ZIP_CM_STORE, false, S_IFLNK | 0777},
               {"setuid", "#!/bin/sh\n", false, ZIP_CM_DEFLATE, false, S_IFREG | 06755},
           });
  // Everything else is extracted, and the answer names what was left out, in order.
  Harness h;
  EXPECT_EQ(run(h, "extract_zip_archive", {{"path", dir / "names.zip"}}),
            error_of(kLeadOut, 4, listed({"../evil.txt", absolute, "a/../../x", "./../y"})));
  EXPECT_EQ(tree(dir / "names"),
            (std::set<std::string>{"a", "b.txt", "dir\\", "back\\slash.txt", "C:", "c", "c/d.txt",
                                   "folder", "link", "setuid"}));
  EXPECT_TRUE(fs::is_directory(dir / "names/a"));
  EXPECT_TRUE(fs::is_directory(dir / "names/dir\\"));
  EXPECT_EQ(test::read_file(dir / "names/b.txt"), "b");
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir / "x"));
  // A link entry is a regular file holding the link text; no mode bits are restored.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "names/link")));
  EXPECT_EQ(test::read_file(dir / "names/link"), "../../etc/passwd");
  struct stat st;
  ASSERT_EQ(::stat((dir / "names/setuid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~current_umask());
}

// Every entry but those leading outside is extracted, and the answer names those (a long list is
// cut short).
TEST(ZipExtraction, EntriesLeadingOutsideAreNamed) {
  std::vector<ZipEntry> many;
  std::vector<std::string> first_ten;
  for (int i = 0; i < 12; ++i) {
    many.push_back({"../out" + std::to_string(i), "x"});
    if (i < 10) first_ten.push_back(many.back().name);
  }
  many.push_back({"in.txt", "in"});
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string answer;
  };
  const Case cases[] = {
      {"none", {{"in.txt", "in"}}, ""},
      {"one, after the rest",
       {{"in.txt", "in"}, {"/abs.txt", "x"}},
       error_of(kLeadsOut, "/abs.txt")},
      {"two around the rest",
       {{"../a", "x"}, {"in.txt", "in"}, {"sub/../../b", "x"}},
       error_of(kLeadOut, 2, listed({"../a", "sub/../../b"}))},
      {"twelve", many, error_of(kLeadOut, 12, listed(first_ten, 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_zip(dir / "arc.zip", c.entries);
    Harness h;
    const std::string answer = run(h, "extract_zip_archive", {{"path", dir / "arc.zip"}});
    EXPECT_EQ(answer, c.answer.empty() ? json((dir / "arc").string()).dump() : c.answer);
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"arc.zip", "arc", "arc/in.txt"}));
    EXPECT_EQ(test::read_file(dir / "arc/in.txt"), "in");
  }
}

TEST(ZipExtraction, ArchiveNamesAndTheExtractionFolder) {
  TempDir dir;
  Harness h;
  make_zip(dir / "Photos.ZIP", {{"p.jpg", "jpg"}});
  EXPECT_EQ(run(h, "extract_zip_archive", {{"path", dir / "Photos.ZIP"}}),
            json((dir / "Photos").string()).dump());
  EXPECT_EQ(test::read_file(dir / "Photos/p.jpg"), "jpg");
  make_zip(dir / " \u3000Trip \t.zip", {{"t", "t"}});
  EXPECT_EQ(run(h, "extract_zip_archive", {{"path", dir / " \u3000Trip \t.zip"}}),
            json((dir / "Trip").string()).dump());
  make_zip(dir / "   .zip", {{"blank", "b"}});
  EXPECT_EQ(run(h, "extract_zip_archive", {{"path", dir / "   .zip"}}),
            json((dir / "archive").string()).dump());
  EXPECT_EQ(test::read_file(dir / "archive/blank"), "b");

  fs::create_directories(dir / "folder.zip");
  make_zip(dir / ".zip", {{"x", "x"}});
  make_zip(dir / "a.tar.gz", {{"x", "x"}});
  for (const char* name : {"folder.zip", ".zip", "a.tar.gz", "missing.zip"}) {
    EXPECT_EQ(run(h, "extract_zip_archive", {{"path", dir / name}}), error_of(kNotZip)) << name;
  }
  dir.write("fake.zip", "this is not an archive");
  EXPECT_EQ(
      run(h, "extract_zip_archive", {{"path", dir / "fake.zip"}}),
      error_of({"Couldn't read the ZIP file: {}", "ZIP を読めません: {}"}, "Not a zip archive"));
  dir.write("blocked", "a file where the folder would go");
  make_zip(dir / "blocked.zip", {{"x", "x"}});
  EXPECT_EQ(run(h, "extract_zip_archive", {{"path", dir / "blocked.zip"}})
                .rfind(error_of({"Couldn't create the extract folder: {}",
                                 "解凍先フォルダを作成できません: {}"},
                                ""),
                       0),
            0u);
}

TEST(ZipExtraction, ASecondRunReusesTheFolderAndOverwrites) {
  TempDir dir;
  make_zip(dir / "arc.zip", {{"same.txt", "from the archive"}});
  dir.write("arc/same.txt", "an older and longer text");
  dir.write("arc/other.txt", "kept");
  ASSERT_EQ(::chmod((dir / "arc/same.txt").c_str(), 0600), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(prepare_zip_extraction((dir / "arc.zip").string()).ok());
    EXPECT_EQ(test::read_file(dir / "arc/same.txt"), "from the archive");
    EXPECT_EQ(test::read_file(dir / "arc/other.txt"), "kept");
    // A file written over keeps its permissions, as one overwritten in place did.
    EXPECT_EQ(mode_of(dir / "arc/same.txt"), 0600u);
  }
  EXPECT_EQ(tree(dir / "arc"), (std::set<std::string>{"same.txt", "other.txt"}));
}

const Msg kNotExtracted{"Extraction failed: {} (\"{}\" was not extracted)",
                        "展開に失敗しました: {}（「{}」は展開していません）"};
const Msg kKept{"Extraction failed: {} (\"{}\" was not extracted; the file already there was kept)",
                "展開に失敗しました: {}（「{}」は展開していません。元のファイルはそのままです）"};

// Overwrites the start of an entry's stored data (found through its local header).
void overwrite_entry_data(const fs::path& zip_path, const std::string& name,
                          const std::string& bytes) {
  std::string archive = test::read_file(zip_path);
  std::size_t at = 0;
  for (;; at += 4) {
    at = archive.find("PK\x03\x04", at);
    ASSERT_NE(at, std::string::npos) << name;
    if (archive.compare(at + 30, name.size(), name) == 0) break;
  }
  const auto u16 = [&](std::size_t i) {
    return static_cast<unsigned char>(archive[i]) | static_cast<unsigned char>(archive[i + 1]) << 8;
  };
  const std::size_t data = at + 30 + u16(at + 26) + u16(at + 28);
  archive.replace(data, bytes.size(), bytes);
  std::ofstream(zip_path, std::ios::binary | std::ios::trunc) << archive;
}

// A re-downloaded, damaged copy of an archive extracted over the folder the learner has been
// editing: the entries before the damage are written again; the damaged one leaves the learner's
// file (or no file) and ends the extraction, and nothing is left beside it.
TEST(ZipExtraction, ADamagedEntryLeavesTheFileAlreadyThere) {
  const std::string words = "WORDS " + std::string(100000, 'w');
  struct Case {
    const char* what;
    zip_int32_t method;
    std::string damage;  // written over the start of the entry's data
    std::string cause;
    bool edited;  // the learner's own words.txt is there
  };
  const Case cases[] = {
      {"a CRC mismatch", ZIP_CM_STORE, "words", "CRC error", true},
      {"a broken Deflate stream", ZIP_CM_DEFLATE, std::string(8, '\xff'), "Zlib error: data error",
       true},
      {"a CRC mismatch with nothing there yet", ZIP_CM_STORE, "words", "CRC error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string edited = "the learner's words, added since\n";
    if (c.edited) dir.write("course/words.txt", edited);
    dir.write("course/notes.txt", "the learner's notes");
    make_zip(dir / "course.zip",
             {{"intro.txt", "intro"}, {"words.txt", words, false, c.method}, {"end.txt", "end"}});
    overwrite_entry_data(dir / "course.zip", "words.txt", c.damage);
    Harness h;
    EXPECT_EQ(run(h, "extract_zip_archive", {{"path", dir / "course.zip"}}),
              error_of(c.edited ? kKept : kNotExtracted, c.cause, "words.txt"));
    EXPECT_EQ(test::read_file(dir / "course/intro.txt"), "intro");
    if (c.edited) EXPECT_EQ(test::read_file(dir / "course/words.txt"), edited);
    std::set<std::string> left{"intro.txt", "notes.txt"};
    if (c.edited) left.insert("words.txt");
    EXPECT_EQ(tree(dir / "course"), left);
  }
}

// --- extractions that run out of room or are killed, on each kind of file system -------------

// A disk of its own for a test: a tmpfs, an ext4 or an exFAT image (where this process can mount
// them), else a folder of the build's disk that can't be filled.
struct TestDisk {
  std::string name;
  fs::path path;
  std::function<bool(std::uint64_t)> leave_free;  // none where nothing could be mounted
  std::shared_ptr<void> keep;
};

// The images first: they move this process into a mount namespace of its own before its first
// child starts, so the children see every disk.
std::vector<TestDisk> test_disks() {
  std::vector<TestDisk> disks;
  for (auto [kind, name] :
       {std::pair{test::DiskKind::Ext4, "ext4"}, std::pair{test::DiskKind::ExFat, "exFAT"}}) {
    auto disk = test::LoopDisk::mount(kind, 16 << 20);
    if (!disk) {
      std::printf("skipped %s: %s\n", name, disk.error().c_str());
      continue;
    }
    std::shared_ptr<test::LoopDisk> image = std::move(*disk);
    disks.push_back(
        {name, image->path(), [image](auto left) { return image->leave_free(left); }, image});
  }
  if (auto small = std::shared_ptr<test::SmallDisk>(test::SmallDisk::mount(8 << 20))) {
    disks.push_back(
        {"tmpfs", small->path(), [small](auto left) { return small->leave_free(left); }, small});
  } else {
    auto dir = std::make_shared<TempDir>();
    disks.push_back({"the build's disk", dir->path(), {}, dir});
  }
  return disks;
}

// The course folder as the learner left it beside the archive that brings new versions of its
// two files and a third one.
struct Course {
  fs::path root;  // holds course.zip and course/
  std::string old_words = "the learner's words\n", old_video = std::string(150000, 'o');
  std::string new_words = "new words\n", new_video, notes = "notes";

  explicit Course(fs::path at) : root(std::move(at)) {
    std::mt19937 random(5);
    new_video.resize(400000);
    for (auto& c : new_video) c = static_cast<char>(random());
    make_zip(root / "course.zip",
             {{"words.txt", new_words}, {"video.bin", new_video}, {"notes.txt", notes}});
    reset();
  }
  void reset() const {
    fs::remove_all(root / "course");
    fs::create_directories(root / "course");
    std::ofstream(root / "course/words.txt", std::ios::binary) << old_words;
    std::ofstream(root / "course/video.bin", std::ios::binary) << old_video;
  }
  fs::path operator/(const std::string& name) const { return root / "course" / name; }
  // Each name holds its old or its whole new bytes, or (a new file) nothing; the rest of the
  // folder is at most the hidden temporaries that `hidden_left` allows. Answers what is wrong.
  std::string wrong(bool hidden_left) const {
    std::string wrong;
    const auto either = [&](const char* name, const std::string& old, const std::string& now) {
      const std::string bytes = test::read_file(root / "course" / name);
      if (bytes != old && bytes != now) wrong += std::string(name) + " is cut; ";
    };
    either("words.txt", old_words, new_words);
    either("video.bin", old_video, new_video);
    if (fs::exists(root / "course/notes.txt")) either("notes.txt", "", notes);
    for (const auto& name : tree(root / "course")) {
      if (name == "words.txt" || name == "video.bin" || name == "notes.txt") continue;
      if (!hidden_left || !name.starts_with(".miravane-save-")) wrong += name + " left; ";
    }
    return wrong;
  }
};

// A disk that fills during an entry: the entry is not extracted, the file it was to replace is
// whole, what came before is written and nothing is left beside.
TEST(ZipExtraction, AFullDiskLeavesTheFileItWasToReplace) {
  for (const auto& disk : test_disks()) {
    if (!disk.leave_free) continue;
    SCOPED_TRACE(disk.name);
    Course course(disk.path);
    ASSERT_TRUE(disk.leave_free(200000));
    Harness h;
    EXPECT_EQ(run(h, "extract_zip_archive", {{"path", disk.path / "course.zip"}}),
              error_of(kKept, os_error_text(ENOSPC), "video.bin"));
    EXPECT_EQ(test::read_file(course / "words.txt"), course.new_words);
    EXPECT_TRUE(test::read_file(course / "video.bin") == course.old_video);
    EXPECT_EQ(tree(disk.path / "course"), (std::set<std::string>{"words.txt", "video.bin"}));
  }
}

// Killed outright at each of its writes (by strace, through the invoke tool): every name holds
// its old or its whole new bytes. Only exFAT, which has no unnamed files, keeps the hidden
// temporary (as the README says).
TEST(ZipExtraction, AKillAtAnyWriteLeavesNoCutFile) {
  const auto disks = test_disks();
  if (!platform::run_captured({"strace", "-V"})) GTEST_SKIP() << "no strace here";
  const TempDir data;
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.name);
    Course course(disk.path);
    const std::string request = json{{"path", (disk.path / "course.zip").string()}}.dump();
    int mid_video = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("killed at write " + std::to_string(nth));
      ASSERT_LE(nth, 200);
      course.reset();
      // The notes of the temporaries it leaves go in a data folder of the test's own.
      auto ran = platform::run_captured({"env", "XDG_DATA_HOME=" + data.path().string(), "strace",
                                         "-f", "-qq", "-o", "/dev/null", "-e",
                                         "inject=write:signal=KILL:when=" + std::to_string(nth),
                                         MIRAVANE_INVOKE_PATH, "extract_zip_archive", request});
      ASSERT_TRUE(ran) << ran.error();
      EXPECT_EQ(course.wrong(disk.name == "exFAT"), "");
      if (ran->status.success()) break;
      ASSERT_EQ(ran->status.signal, SIGKILL) << ran->status.describe() << ran->out << ran->err;
      if (test::read_file(course / "words.txt") == course.new_words &&
          test::read_file(course / "video.bin") == course.old_video) {
        ++mid_video;
      }
    }
    // Several kills landed while the large entry was being written.
    EXPECT_GE(mid_video, 3);
    EXPECT_EQ(course.wrong(false), "");
    EXPECT_TRUE(test::read_file(course / "video.bin") == course.new_video);
  }
}

// The hidden temporaries in a folder, by name.
std::set<std::string> hidden_temporaries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".miravane-save-")) names.insert(name);
  }
  return names;
}

// Extracts the course's archive into its folder in a child killed by `rules`, and answers the name
// of the hidden temporary it left there (noted in `notes`).
std::string killed_extraction(const Course& course, const std::optional<std::string>& notes,
                              const std::vector<test::SyscallRule>& rules) {
  const fs::path folder = course.root / "course";
  const std::set<std::string> before = hidden_temporaries(folder);
  const int code = test::in_child([&] {
    if (!test::install_syscall_rules(rules)) return 3;
    (void)extract_zip_to((course.root / "course.zip").string(), folder.string(), notes);
    return 4;
  });
  EXPECT_EQ(code, 100 + SIGSYS);
  std::set<std::string> left;
  for (const auto& name : hidden_temporaries(folder)) {
    if (!before.contains(name)) left.insert(name);
  }
  EXPECT_EQ(left.size(), 1u);
  return left.empty() ? std::string() : *left.begin();
}

// The notes in `notes` of temporaries in `folder`, by the temporary's name.
std::set<std::string> noted_in(const fs::path& notes, const fs::path& folder) {
  std::set<std::string> noted;
  for (const auto& note : fs::directory_iterator(notes)) {
    const std::string text = test::read_file(note.path());
    const std::string path = text.substr(0, text.find('\0'));
    if (path.starts_with(folder.string() + "/"))
      noted.insert(path.substr(folder.string().size() + 1));
  }
  return noted;
}

// On exFAT, an extraction killed before its rename leaves its hidden temporary, noted in the app's
// data folder; the next one into the folder removes it, and nothing else: not one whose writer
// still holds its note (another process of the app, whatever its id reads), nor a file of that
// name that no note names (the learner's own, one renamed from a leftover among them).
TEST(ZipExtraction, TheNextExtractionRemovesWhatAKilledOneLeft) {
  auto disk = test::LoopDisk::mount(test::DiskKind::ExFat, 16 << 20);
  if (!disk) GTEST_SKIP() << "no exFAT image could be mounted: " << disk.error();
  Course course((*disk)->path());
  Harness h;
  const auto notes = temporary_notes_folder(h.app);
  ASSERT_TRUE(notes);
  const fs::path folder = course.root / "course";
  // Killed at the sync before its first file's rename, twice: each leaves one temporary.
  const std::vector<test::SyscallRule> at_sync = {{SYS_fsync, test::SyscallRule::Action::Kill}};
  const std::string left = killed_extraction(course, notes, at_sync);
  const std::string kept_by_learner = killed_extraction(course, notes, at_sync);
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(kept_by_learner.empty());
  const int killed = std::stoi(left.substr(std::string(".miravane-save-").size()));
  // The learner keeps the second under another name of that form.
  const std::string renamed = ".miravane-save-" + std::to_string(killed) + "-99.part";
  fs::rename(folder / kept_by_learner, folder / renamed);

  // Beside them: one written by a live process of the app (its note and lock held) whose id this
  // process can't see, the learner's own under a dead process's temporary name, one of this
  // process, and names that aren't temporaries.
  const std::string locked = ".miravane-save-" + std::to_string(killed) + "-77.part";
  const std::string own = ".miravane-save-" + std::to_string(killed) + "-76.part";
  const std::string alive = ".miravane-save-" + std::to_string(::getpid()) + "-78.part";
  const std::set<std::string> others = {renamed,
                                        locked,
                                        own,
                                        alive,
                                        ".miravane-save-" + std::to_string(killed) + "-79.part.txt",
                                        ".miravane-save-notes.part"};
  for (const auto& name : others) {
    if (!fs::exists(folder / name)) std::ofstream(folder / name) << "x";
  }
  const platform::UniqueFd open_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const platform::TemporarySweep writer(notes);
  const auto held_note = writer.note(open_folder.get(), locked);
  ASSERT_TRUE(held_note);
  const platform::UniqueFd held(::open((folder / locked).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  EXPECT_EQ(run(h, "extract_zip_archive", {{"path", course.root / "course.zip"}}),
            json(folder.string()).dump());
  EXPECT_EQ(course.wrong(true), "");
  EXPECT_EQ(test::read_file(course / "video.bin"), course.new_video);
  EXPECT_EQ(hidden_temporaries(folder), others);
  // Of this folder's notes only the live writer's is left: the removed temporary's went with it,
  // and so did the one whose name no longer names its temporary.
  EXPECT_EQ(noted_in(*notes, folder), std::set<std::string>{locked});
}

// Where a file system has unnamed files (the temporary gets its hidden name only to replace an old
// file: killed before that rename) and where it has none (killed at the sync of the temporary): a
// killed extraction's temporary goes at the next extraction while it is the file noted, but once it
// was removed and its name given to the learner's own file, that file stays; so does the
// temporary a note without its numbers names (as older versions wrote them). Each note is done
// with.
TEST(ZipExtraction, ANotedTemporaryGoesOnlyWhileItIsTheFileNoted) {
  const std::pair<const char*, std::vector<test::SyscallRule>> file_systems[] = {
      {"unnamed files", {{SYS_renameat, test::SyscallRule::Action::Kill}}},
      {"no unnamed files", [] {
         auto rules = test::exfat_like_rules();
         rules.push_back({SYS_fsync, test::SyscallRule::Action::Kill});
         return rules;
       }()}};
  enum class Then { Left, GivenToTheLearner, NotedWithoutNumbers };
  for (const auto& [file_system, rules] : file_systems) {
    for (const Then then : {Then::Left, Then::GivenToTheLearner, Then::NotedWithoutNumbers}) {
      SCOPED_TRACE(std::string(file_system) + ", case " + std::to_string(int(then)));
      TempDir dir;
      Course course(dir.path());
      Harness h;
      const auto notes = temporary_notes_folder(h.app);
      ASSERT_TRUE(notes);
      const fs::path folder = course.root / "course";
      const std::string left = killed_extraction(course, notes, rules);
      ASSERT_FALSE(left.empty());
      ASSERT_EQ(noted_in(*notes, folder), std::set<std::string>{left});
      if (then == Then::GivenToTheLearner) {
        fs::remove(folder / left);
        std::ofstream(folder / left, std::ios::binary) << "the learner's own";
      } else if (then == Then::NotedWithoutNumbers) {
        for (const auto& note : fs::directory_iterator(*notes)) {
          const std::string text = test::read_file(note.path());
          std::ofstream(note.path(), std::ios::binary) << text.substr(0, text.find('\0'));
        }
      }
      const std::string before = test::read_file(folder / left);
      EXPECT_EQ(run(h, "extract_zip_archive", {{"path", course.root / "course.zip"}}),
                json(folder.string()).dump());
      EXPECT_EQ(test::read_file(course / "video.bin"), course.new_video);
      if (then == Then::Left) {
        EXPECT_TRUE(hidden_temporaries(folder).empty());
      } else {
        EXPECT_EQ(hidden_temporaries(folder), std::set<std::string>{left});
        EXPECT_EQ(test::read_file(folder / left), before);
      }
      EXPECT_TRUE(noted_in(*notes, folder).empty());
    }
  }
}

// A note names its temporary's folder by its path: once that folder was renamed and a new one made
// under its path, a file there of the temporary's name (the learner's own, or even another name of
// the temporary itself) stays at the next extraction into the new folder, and the temporary stays
// in the renamed one.
TEST(ZipExtraction, OneFoldersNoteRemovesNothingInAnother) {
  const std::vector<test::SyscallRule> at_sync = {{SYS_fsync, test::SyscallRule::Action::Kill}};
  std::vector<test::SyscallRule> rules = test::exfat_like_rules();
  rules.insert(rules.end(), at_sync.begin(), at_sync.end());
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "another name of the temporary" : "the learner's own file");
    TempDir dir;
    Course course(dir.path());
    Harness h;
    const auto notes = temporary_notes_folder(h.app);
    ASSERT_TRUE(notes);
    const fs::path folder = course.root / "course", renamed = course.root / "course-old";
    const std::string left = killed_extraction(course, notes, rules);
    ASSERT_FALSE(left.empty());
    const std::string temporary = test::read_file(folder / left);
    fs::rename(folder, renamed);
    course.reset();
    if (linked) {
      fs::create_hard_link(renamed / left, folder / left);
    } else {
      std::ofstream(folder / left, std::ios::binary) << "the learner's own";
    }
    const std::string there = test::read_file(folder / left);
    EXPECT_EQ(run(h, "extract_zip_archive", {{"path", course.root / "course.zip"}}),
              json(folder.string()).dump());
    EXPECT_EQ(test::read_file(course / "video.bin"), course.new_video);
    EXPECT_EQ(hidden_temporaries(folder), std::set<std::string>{left});
    EXPECT_EQ(test::read_file(folder / left), there);
    EXPECT_EQ(test::read_file(renamed / left), temporary);
  }
}

TEST(ZipExtraction, EncryptedAndUnsupportedEntriesEndTheExtraction) {
  TempDir dir;
  make_zip(
      dir / "enc.zip",
      {{"first.txt", "1"}, {"locked.txt", "secret", false, ZIP_CM_DEFLATE, true}, {"last", "l"}});
  auto r = prepare_zip_extraction((dir / "enc.zip").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized(kReadEntry, "No password provided"));
  EXPECT_EQ(tree(dir / "enc"), std::set<std::string>{"first.txt"});

  make_zip(dir / "bz.zip", {{"first.txt", "1"}, {"bz.txt", "bzip2", false, ZIP_CM_BZIP2}});
  r = prepare_zip_extraction((dir / "bz.zip").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized(kReadEntry, "Compression method not supported"));
  EXPECT_EQ(tree(dir / "bz"), std::set<std::string>{"first.txt"});
}

TEST(ZipExtraction, NeverFollowsALinkInTheDestination) {
  TempDir dir;
  dir.write("outside/victim.txt", "untouched");
  fs::create_directories(dir / "arc");
  fs::create_symlink(dir / "outside/victim.txt", dir / "arc/a.txt");
  make_zip(dir / "arc.zip", {{"first.txt", "1"}, {"a.txt", "overwritten?"}, {"z.txt", "z"}});
  auto r = prepare_zip_extraction((dir / "arc.zip").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized(kCreateExtracted, os_error_text(ELOOP)));
  EXPECT_EQ(test::read_file(dir / "outside/victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists(dir / "arc/z.txt"));

  // A hard link to a file elsewhere: the entry takes the name, the other file stays as it was.
  fs::create_directories(dir / "arc5");
  fs::create_hard_link(dir / "outside/victim.txt", dir / "arc5/a.txt");
  make_zip(dir / "arc5.zip", {{"a.txt", "the archive's"}});
  ASSERT_TRUE(prepare_zip_extraction((dir / "arc5.zip").string()).ok());
  EXPECT_EQ(test::read_file(dir / "arc5/a.txt"), "the archive's");
  EXPECT_EQ(test::read_file(dir / "outside/victim.txt"), "untouched");

  // A linked folder on the way.
  fs::create_directories(dir / "arc2");
  fs::create_directory_symlink(dir / "outside", dir / "arc2/sub");
  make_zip(dir / "arc2.zip", {{"sub/new.txt", "x"}});
  r = prepare_zip_extraction((dir / "arc2.zip").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized(kCreateFolder, os_error_text(ENOTDIR)));
  EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));

  // The destination itself a link: refused, and the answer names the link.
  const Msg extract_folder{"Couldn't create the extract folder: {}",
                           "解凍先フォルダを作成できません: {}"};
  fs::create_directory_symlink(dir / "outside", dir / "arc3");
  make_zip(dir / "arc3.zip", {{"new.txt", "x"}});
  r = prepare_zip_extraction((dir / "arc3.zip").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized(extract_folder, (dir / "arc3").string() + " is a symbolic link"));
  EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));

  // A link to a missing folder, through the command.
  fs::create_directory_symlink(dir / "gone", dir / "arc4");
  make_zip(dir / "arc4.zip", {{"new.txt", "x"}});
  Harness h;
  auto answer = h.invoke("extract_zip_archive", {{"path", (dir / "arc4.zip").string()}});
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find((dir / "arc4").string()), std::string::npos) << answer.error();
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(ZipExtraction, ThingsInTheWay) {
  TempDir dir;
  dir.write("arc/file", "a file where a folder is needed");
  make_zip(dir / "arc.zip", {{"file/inner.txt", "x"}});
  auto r = prepare_zip_extraction((dir / "arc.zip").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized(kCreateFolder, os_error_text(ENOTDIR)));

  // A pipe with the entry's name is refused, never waited on.
  fs::create_directories(dir / "fifo");
  ASSERT_EQ(::mkfifo((dir / "fifo/p").c_str(), 0644), 0);
  make_zip(dir / "fifo.zip", {{"p", "data"}});
  r = prepare_zip_extraction((dir / "fifo.zip").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized(kCreateExtracted, os_error_text(ENXIO)));
}

TEST(ZipExtraction, EnclosedNameTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.txt", true},        {"a/b/c", true},
      {"a/../b", true},       {"./a", true},
      {"a/b/../../c", true},  {"..", false},
      {"../a", false},        {"/a", false},
      {"a/../../b", false},   {std::string("a\0b", 3), false},
      {"a\\..\\..\\b", true},
  };
  for (const auto& [name, ok] : cases) {
    EXPECT_EQ(enclosed_name(name).has_value(), ok) << name;
  }
}

// --- names written in another code page ------------------------------------------------------

// A ZIP as Windows' own "compressed folder" writes it on a Japanese system, byte for byte: made by
// MS-DOS, names in CP932 without the UTF-8 mark (bit 11) unless `marked` says so, stored entries,
// folders as entries of their own with the directory attribute.
struct RawZipEntry {
  std::string name;
  std::string content;
  bool marked = false;
};

std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void write_windows_zip(const fs::path& path, const std::vector<RawZipEntry>& entries) {
  auto le = [](std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string local, central;
  for (const auto& e : entries) {
    const bool folder = e.name.ends_with("/");
    const std::uint32_t offset = static_cast<std::uint32_t>(local.size());
    const std::uint32_t flags = e.marked ? 0x0800 : 0;
    const std::uint32_t crc = crc32_of(e.content);
    const auto size = static_cast<std::uint32_t>(e.content.size());
    const auto name_size = static_cast<std::uint32_t>(e.name.size());
    // Local header: version 2.0, flags, stored, 2026-12-16 12:00, CRC, sizes, name.
    le(local, 0x04034b50, 4), le(local, 20, 2), le(local, flags, 2), le(local, 0, 2);
    le(local, 0x6000, 2), le(local, 0x5D90, 2), le(local, crc, 4), le(local, size, 4);
    le(local, size, 4), le(local, name_size, 2), le(local, 0, 2);
    local += e.name + e.content;
    // Central entry: made by MS-DOS 2.0, attributes "directory" or "archive".
    le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, flags, 2);
    le(central, 0, 2), le(central, 0x6000, 2), le(central, 0x5D90, 2), le(central, crc, 4);
    le(central, size, 4), le(central, size, 4), le(central, name_size, 2), le(central, 0, 2);
    le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, folder ? 0x10 : 0x20, 4);
    le(central, offset, 4);
    central += e.name;
  }
  std::string end;
  const auto count = static_cast<std::uint32_t>(entries.size());
  le(end, 0x06054b50, 4), le(end, 0, 2), le(end, 0, 2), le(end, count, 2), le(end, count, 2);
  le(end, static_cast<std::uint32_t>(central.size()), 4);
  le(end, static_cast<std::uint32_t>(local.size()), 4), le(end, 0, 2);
  std::ofstream(path, std::ios::binary) << local << central << end;
}

// テスト, 資料, ソース表 and 日本語 in CP932 (ソ and 表 end in the byte of "\").
const std::string kTesuto = "\x83\x65\x83\x58\x83\x67";
const std::string kShiryo = "\x8e\x91\x97\xbf";
const std::string kSosuHyo = "\x83\x5c\x81\x5b\x83\x58\x95\x5c";
const std::string kNihongo = "\x93\xfa\x96\x7b\x8c\xea";

TEST(ZipExtraction, NamesFromJapaneseWindowsComeOutAsTheyWereWritten) {
  TempDir dir;
  write_windows_zip(dir / "資料.zip", {{kShiryo + "/", ""},
                                       {kShiryo + "/" + kTesuto + ".txt", "test"},
                                       {kSosuHyo + ".txt", "source"},
                                       {"readme.txt", "ascii"}});
  auto tool = test::run_invoke_tool(
      {"extract_zip_archive", json{{"path", (dir / "資料.zip").string()}}.dump()});
  EXPECT_EQ(tool.out, "OK " + json((dir / "資料").string()).dump() + "\n") << tool.out;
  EXPECT_EQ(tree(dir / "資料"),
            (std::set<std::string>{"資料", "資料/テスト.txt", "ソース表.txt", "readme.txt"}));
  EXPECT_EQ(test::read_file(dir / "資料/資料/テスト.txt"), "test");
  EXPECT_EQ(test::read_file(dir / "資料/ソース表.txt"), "source");
}

// One code page for all the names an archive leaves unmarked, chosen by all their bytes; marked
// names stay as they are.
TEST(ZipExtraction, UnmarkedNamesAreReadInTheCodePageTheirBytesShow) {
  struct Case {
    const char* what;
    std::vector<StoredZipName> stored;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"Japanese Windows", {{kTesuto + ".txt"}, {"a.txt"}}, {"テスト.txt", "a.txt"}},
      {"macOS, unmarked UTF-8", {{"café/テスト.txt"}, {"Müller"}}, {"café/テスト.txt", "Müller"}},
      {"a Western PC", {{"caf\x82.txt"}, {"M\x81ller"}}, {"café.txt", "Müller"}},
      // "M\x81ller" is also CP932 ("M〕ler"), but holds nothing Japanese.
      {"valid CP932 without Japanese", {{"M\x81ller"}}, {"Müller"}},
      // One name that CP932 can't read makes the archive a Western one.
      {"CP932 and a byte it lacks", {{kNihongo}, {"caf\x82"}}, {"ô·û{îΩ", "café"}},
      {"marked names stay",
       {{"日本.txt", true}, {kNihongo + ".txt"}, {"\xe6\x97\xa5", true}},
       {"日本.txt", "日本語.txt", "日"}},
      // Marked names take no part in the choice: one CP932 can't read leaves the unmarked
      // Japanese, and one that reads as Japanese CP932 leaves the unmarked Western.
      {"marked, not CP932, beside unmarked Japanese",
       {{"あ.txt", true}, {kTesuto + ".txt"}},
       {"あ.txt", "テスト.txt"}},
      {"marked Japanese beside unmarked Western",
       {{"日本.txt", true}, {"M\x81ller"}},
       {"日本.txt", "Müller"}},
      {"ASCII only", {{"a/b.txt"}, {"c\\d"}}, {"a/b.txt", "c\\d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_zip_names(c.stored), c.names) << c.what;

  // Through the archive itself, each name by its own mark: a marked name's bytes are never read
  // in a code page, and never choose the one the unmarked names are read in.
  TempDir dir;
  write_windows_zip(
      dir / "mixed.zip",
      {{"あ.txt", "marked", true}, {kTesuto + ".txt", "unmarked"}, {"readme.txt", "ascii"}});
  ASSERT_TRUE(prepare_zip_extraction((dir / "mixed.zip").string()).ok());
  EXPECT_EQ(tree(dir / "mixed"), (std::set<std::string>{"あ.txt", "テスト.txt", "readme.txt"}));
  write_windows_zip(dir / "western.zip", {{"日本.txt", "marked", true}, {"M\x81ller.txt", "m"}});
  ASSERT_TRUE(prepare_zip_extraction((dir / "western.zip").string()).ok());
  EXPECT_EQ(tree(dir / "western"), (std::set<std::string>{"日本.txt", "Müller.txt"}));
  EXPECT_EQ(test::read_file(dir / "western/Müller.txt"), "m");
}

// --- trees deeper than the open-file limit -----------------------------------------------------

std::string command_output(const std::string& command, const fs::path& path) {
  const char* key = command == "delete_fs_entry" ? "source" : "path";
  return test::invoke_with_few_files({command, json{{key, path}}.dump()});
}

void write_at(int dir, const char* name, const std::string& content) {
  platform::UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::write(fd.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
}

std::string read_at(int dir, const char* name) {
  platform::UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  std::string content(64, '\0');
  const ssize_t n = fd.valid() ? ::read(fd.get(), content.data(), content.size()) : -1;
  return n < 0 ? "(unreadable)" : content.substr(0, static_cast<std::size_t>(n));
}

TEST(DeepTrees, AFolderMadeByAnotherProgramIsMeasuredAndRemoved) {
  TempDir dir;
  const auto root = dir / "deep";
  fs::create_directory(root);
  std::uint64_t total = 0;
  for (int level = 100; level <= test::kDeepLevels; level += 100) {
    auto fd = test::open_deep(root, level, true);
    ASSERT_TRUE(fd.valid()) << level;
    write_at(fd.get(), "f", std::string(level, 'x'));
    total += level;
  }
  auto bottom = test::open_deep(root, test::kDeepLevels, false);
  ASSERT_EQ(::symlinkat("/usr", bottom.get(), "link"), 0);  // neither followed nor counted

  EXPECT_EQ(command_output("get_dir_total_size", root), "OK " + std::to_string(total));
  EXPECT_EQ(command_output("delete_fs_entry", root), "OK null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::is_directory("/usr"));
  test::remove_deep(root);
}

TEST(DeepTrees, AZipEntry2000FoldersDeepExtractsAndIsRemoved) {
  TempDir dir;
  std::string deep_name;
  for (int i = 0; i < test::kDeepLevels; ++i) deep_name += "d/";
  make_zip(dir / "deep.zip", {{"top.txt", "top"}, {deep_name + "leaf.txt", "bottom"}});
  const auto root = dir / "deep";

  EXPECT_EQ(command_output("extract_zip_archive", dir / "deep.zip"),
            "OK " + json(root.string()).dump());
  auto bottom = test::open_deep(root, test::kDeepLevels, false);
  ASSERT_TRUE(bottom.valid());
  EXPECT_EQ(read_at(bottom.get(), "leaf.txt"), "bottom");
  EXPECT_EQ(command_output("get_dir_total_size", root), "OK 9");
  EXPECT_EQ(command_output("delete_fs_entry", root), "OK null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  test::remove_deep(root);
}

}  // namespace
}  // namespace mv
