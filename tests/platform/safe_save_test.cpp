#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

#include "lib/messages.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"
#include "platform/process_entry.h"
#include "platform/temp_folder.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Runs a write that must not wait on the pipe at `fifo`; a writer stuck opening it is released
// by opening the pipe's other end, so a regression fails instead of hanging the suite.
Status without_waiting(const fs::path& fifo, std::function<Status()> write) {
  auto done = std::async(std::launch::async, std::move(write));
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the write waited on " << fifo;
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto result = done.get();
    if (reader >= 0) ::close(reader);
    return result;
  }
  return done.get();
}

TEST(SafeWriters, RefuseWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe.txt", dir / "link-to-pipe.txt");
  fs::create_directory(dir / "folder.txt");
  struct Case {
    const char* name;
    std::function<Status(const std::string&)> write;
  };
  const std::vector<Case> writers = {
      {"replace", [](const std::string& p) { return replace_file_contents(p, "x"); }},
      {"in place", [](const std::string& p) { return write_file_in_place(p, "x"); }},
  };
  for (const auto& w : writers) {
    for (const char* target : {"pipe.txt", "link-to-pipe.txt"}) {
      SCOPED_TRACE(std::string(w.name) + " " + target);
      const std::string path = (dir / target).string();
      auto r = without_waiting(dir / "pipe.txt", [&] { return w.write(path); });
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Not a regular file");
    }
    auto r = w.write((dir / "folder.txt").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), os_error_text(EISDIR));
  }
  // The pipe is still a pipe and nothing was left beside it.
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.txt"));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"pipe.txt", "link-to-pipe.txt", "folder.txt"}));

  // The private temporary files refuse a pipe the same way.
  ASSERT_EQ(::mkfifo((dir / "folder.txt/note.txt").c_str(), 0600), 0);
  auto r = without_waiting(dir / "folder.txt/note.txt", [&] {
    return write_private_file((dir / "folder.txt").string(), "note.txt", "x");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a regular file");
}

TEST(SafeWriters, ReplacingLeavesNoTemporaryAndKeepsModeAndLinks) {
  TempDir dir;
  const auto real = dir.write("real.txt", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.txt", dir / "link.txt");
  ASSERT_TRUE(replace_file_contents((dir / "link.txt").string(), "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(test::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  // A missing file is created.
  ASSERT_TRUE(replace_file_contents((dir / "fresh.txt").string(), "fresh").ok());
  EXPECT_EQ(test::read_file(dir / "fresh.txt"), "fresh");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"real.txt", "link.txt", "fresh.txt"}));
}

TEST(SafeWriters, AFileSizeLimitFailsTheSaveAndLeavesNothingBehind) {
  TempDir dir;
  const auto existing = dir.write("kept.txt", "old content");
  const std::string big(64 * 1024, 'b');
  for (const auto& target : {existing, dir / "new.txt"}) {
    SCOPED_TRACE(target.string());
    const int code = test::in_child([&] {
      ignore_sigxfsz();
      const struct rlimit limit { 4096, RLIM_INFINITY };
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      auto r = replace_file_contents(target.string(), big);
      if (r.ok()) return 3;
      return r.error() == os_error_text(EFBIG) ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(test::read_file(existing), "old content");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"kept.txt"});
}

}  // namespace
}  // namespace mv::platform
