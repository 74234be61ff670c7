// Writers aimed at things that are not regular files, and exports that must survive a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

#include "ffmpeg/keyframes.h"
#include "media_convert/image_save.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

// Returns a set because directory iteration has no fixed order. Comparing the full set also
// exposes temporary files left behind by a writer.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

const std::string kNotRegular = "Not a regular file";

// Opening a pipe for writing normally blocks until a reader appears, and none does here. Each
// command therefore has to notice the pipe and answer with its own message instead of hanging.
TEST(SpecialTargets, EveryWriterRefusesAPipeWithoutWaiting) {
  TempDir dir;
  // The two inputs exist so that trim_video and convert_image_file are refused because of their
  // output and not for a missing input.
  dir.write("clip.mp4", "a video stand-in");
  dir.write("pic.png", "an image stand-in");
  dir.write("notes.txt", "still here");
  for (const char* name : {"p.srt", "p.csv", "p.txt", "p.png", "p.mp4", "p.webp"}) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
  }
  struct Case {
    std::string command;
    json args;
    std::string expected;
    // When this is filled, args is ignored: the call sends three raw bytes as its body and names
    // the target in the x-path header.
    std::map<std::string, std::string> headers = {};  // set: a raw-body call
  };
  const auto p = [&](const char* name) { return (dir / name).string(); };
  const std::vector<Case> cases = {
      {"write_sidecar_text",
       {{"path", p("p.srt")}, {"contents", "1"}},
       localized(Msg{"Couldn't save the text file: {}", "テキストファイルを保存できません: {}"},
                 kNotRegular)},
      {"write_csv_file",
       {{"path", p("p.csv")}, {"contents", "a,b"}},
       localized(Msg{"Couldn't save the file: {}", "ファイルを保存できません: {}"}, kNotRegular)},
      {"write_text_file",
       {{"path", p("p.txt")}, {"contents", "x"}, {"encoding", "utf-8"}, {"newline", "lf"}},
       localized(Msg{"Text file not found", "テキストファイルが見つかりません"})},
      {"save_image_file",
       {{"path", p("p.png")}, {"data", json::array({1, 2, 3})}},
       localized(media::kImageSaveFailed, kNotRegular)},
      {"save_image_bytes",
       {},
       localized(media::kImageSaveFailed, kNotRegular),
       {{"x-path", p("p.png")}}},
      {"trim_video",
       {{"input", p("clip.mp4")}, {"output", p("p.mp4")}, {"start", 0.0}, {"end", 1.0}},
       localized(kTrimOutputNotCreated)},
      {"convert_image_file",
       {{"input", p("pic.png")}, {"output", p("p.webp")}, {"format", "webp"}, {"quality", 80}},
       localized(Msg{"Couldn't create the output file", "出力ファイルを作成できませんでした"})},
  };
  Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Runs on its own thread so that a blocked command can be noticed and reported instead of
    // freezing the test.
    auto done = std::async(std::launch::async, [&] {
      return c.headers.empty() ? h.invoke(c.command, c.args)
                               : h.invoke_bytes(c.command, Bytes{1, 2, 3}, c.headers);
    });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the command waited on a pipe";
      // Release a writer stuck opening any of the pipes, so the suite goes on.
      for (const auto& e : fs::directory_iterator(dir.path())) {
        // A non-blocking open for reading returns at once and gives the stuck writer the reader it
        // waits for. Without it, the get() below would block forever.
        if (fs::is_fifo(e.path())) ::close(::open(e.path().c_str(), O_RDONLY | O_NONBLOCK));
      }
    }
    auto answer = done.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.expected);
  }
  // Nothing was put beside the pipes, and the app still answers.
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"clip.mp4", "pic.png", "notes.txt", "p.srt", "p.csv", "p.txt",
                                   "p.png", "p.mp4", "p.webp"}));
  auto read = h.invoke("read_text_file", {{"path", p("notes.txt")}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(Harness::json_of(read)["text"], "still here");
}

TEST(CsvExport, ReplacesTheFileKeepingItsModeAndLinks) {
  TempDir dir;
  const auto real = dir.write("real.csv", "old");
  // The mode is set explicitly so that a replacement file created with default permissions would
  // show up in the check below.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // The target is relative, so it resolves against the folder that holds the link.
  fs::create_symlink("real.csv", dir / "link.csv");
  Harness h;
  // The lambda returns nothing because ASSERT_TRUE needs a void function; a failure leaves only
  // the lambda, and the test carries on.
  const auto export_to = [&](const fs::path& path, const std::string& contents) {
    auto r = h.invoke("write_csv_file", {{"path", path.string()}, {"contents", contents}});
    ASSERT_TRUE(r.ok()) << r.error();
  };
  // Replaced through the link: the link stays, the file keeps its mode.
  const auto links_before = fs::hard_link_count(real);
  export_to(dir / "link.csv", "a\nb");
  EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
  // The export adds a UTF-8 byte order mark and turns "\n" into "\r\n". The literal is split
  // because "a" is a hex digit and would otherwise be read as part of the last escape.
  EXPECT_EQ(test::read_file(real),
            "\xEF\xBB\xBF"
            "a\r\nb");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  EXPECT_EQ(fs::hard_link_count(real), links_before);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"real.csv", "link.csv"}));

  // A file with a second name keeps sharing its content with it.
  fs::create_hard_link(real, dir / "twin.csv");
  // Renaming a new file over real.csv would leave twin.csv with the old content, so a file with
  // several names has to be written in place.
  export_to(dir / "real.csv", "c");
  EXPECT_EQ(test::read_file(dir / "twin.csv"),
            "\xEF\xBB\xBF"
            "c");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"real.csv", "link.csv", "twin.csv"}));
}

// The invoke tool under a shell's file-size limit: the save fails with its message instead of
// the process ending on SIGXFSZ, and the old export stays whole with nothing beside it.
TEST(CsvExport, AFileSizeLimitFailsOneSaveAndKeepsTheOldFile) {
  TempDir dir;
  const auto target = dir.write("export.csv", "old,export");
  // 102400 bytes is far over the limit of 8 blocks, whether the shell counts blocks of 512 bytes
  // (4 KiB) or 1024 (8 KiB).
  const std::string contents(100 * 1024, 'x');
  // The argument after the script becomes $0 and the rest "$@", so the JSON reaches the tool
  // without shell quoting. exec replaces the shell, so the status read below is the tool's own.
  auto run = platform::run_captured(
      {"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\"", MIRAVANE_INVOKE_PATH, "write_csv_file",
       json{{"path", target.string()}, {"contents", contents}}.dump()});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.exited) << "ended by a signal";
  // EFBIG is what a write past the limit returns once SIGXFSZ no longer ends the process.
  EXPECT_EQ(run->out,
            "ERR " +
                localized(Msg{"Couldn't save the file: {}", "ファイルを保存できません: {}"},
                          os_error_text(EFBIG)) +
                "\n");
  EXPECT_EQ(test::read_file(target), "old,export");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"export.csv"});
}

}  // namespace
}  // namespace mv
