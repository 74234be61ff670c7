#include "file_browser/text_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/download.h"
#include "core/identity.h"
#include "core/messages.h"
#include "platform/process.h"
#include "support/loop_disk.h"
#include "support/made_up_root.h"
#include "support/media_fixture.h"
#include "support/syscall_rules.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;
using namespace std::string_literals;

using test::ScopedEnv;

std::string msg(const Msg& m) {
  return localized(m);
}
const Msg kNotFound{"Text file not found", "テキストファイルが見つかりません"};
const Msg kTooLarge{"Text file is too large", "テキストファイルが大きすぎます"};

struct DecodeCase {
  std::string name, bytes, text, encoding, newline;
};

class ReadTextFile : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ReadTextFile, DecodesByByteOrderMark) {
  const auto& c = GetParam();
  TempDir dir;
  auto p = dir.write("f.txt", c.bytes);
  auto r = read_text_file(p.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, c.text);
  EXPECT_EQ(r->encoding, c.encoding);
  EXPECT_EQ(r->newline, c.newline);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTextFile,
    ::testing::Values(
        DecodeCase{"empty", "", "", "utf-8", "lf"}, DecodeCase{"one_byte", "a", "a", "utf-8", "lf"},
        DecodeCase{"utf8_bom_only", "\xEF\xBB\xBF", "", "utf-8-bom", "lf"},
        DecodeCase{"utf8_bom", "\xEF\xBB\xBFh\xC3\xA9\r\nx", "h\xC3\xA9\nx", "utf-8-bom", "crlf"},
        DecodeCase{"le_bom_only", "\xFF\xFE", "", "utf-16le", "lf"},
        DecodeCase{"le_crlf",
                   "\xFF\xFE"
                   "a\0\r\0\n\0b\0"s,
                   "a\nb", "utf-16le", "crlf"},
        DecodeCase{"be", "\xFE\xFF\0a\0\n\0b"s, "a\nb", "utf-16be", "lf"},
        DecodeCase{"le_odd_length",
                   "\xFF\xFE"
                   "a\0b"s,
                   "a", "utf-16le", "lf"},
        DecodeCase{"le_surrogate_pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", "utf-16le",
                   "lf"},
        DecodeCase{"le_lone_high",
                   "\xFF\xFE\x3D\xD8"
                   "a\0"s,
                   "\xEF\xBF\xBD"
                   "a",
                   "utf-16le", "lf"},
        DecodeCase{"be_lone_low", "\xFE\xFF\xDE\x00"s, "\xEF\xBF\xBD", "utf-16be", "lf"},
        // The UTF-32 LE mark is not taken for UTF-16.
        DecodeCase{"utf32le_mark", "\xFF\xFE\0\0a\0\0\0"s, "\xEF\xBF\xBD\xEF\xBF\xBD\0\0a\0\0\0"s,
                   "utf-8", "lf"},
        // U+010D holds the byte 0x0D in UTF-16 but is no line break.
        DecodeCase{"le_c_caron", "\xFF\xFE\x0D\x01\n\0"s, "\xC4\x8D\n", "utf-16le", "lf"},
        DecodeCase{"invalid_utf8",
                   "a\xFF"
                   "b\xE2\x82"
                   "c\xF0\x80"
                   "d",
                   "a\xEF\xBF\xBD"
                   "b\xEF\xBF\xBD"
                   "c\xEF\xBF\xBD\xEF\xBF\xBD"
                   "d",
                   "utf-8", "lf"},
        DecodeCase{"lone_cr", "a\rb\rc", "a\nb\nc", "utf-8", "crlf"},
        DecodeCase{"mixed", "a\r\r\nb\n", "a\n\nb\n", "utf-8", "crlf"}),
    [](const auto& info) { return info.param.name; });

TEST(ReadTextFileErrors, RefusesMissingWrongKindAndOversizedFiles) {
  TempDir dir;
  dir.write("a.csv", "x");
  fs::create_directory(dir / "d.txt");
  fs::create_symlink(dir / "none.txt", dir / "dead.txt");
  for (const char* name : {"a.csv", "d.txt", "dead.txt", "missing.txt"}) {
    auto r = read_text_file((dir / name).string());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), msg(kNotFound)) << name;
  }
  auto big = dir.write("big.TXT", std::string(kTextFileLimit, 'a'));
  auto r = read_text_file(big.string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text.size(), kTextFileLimit);
  dir.write("big.TXT", std::string(kTextFileLimit + 1, 'a'));
  r = read_text_file(big.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg(kTooLarge));
}

TEST(ReadTextFileCommand, AnswersKeysInOrder) {
  TempDir dir;
  auto p = dir.write("u.txt",
                     "\xFF\xFE"
                     "a\0\r\0\n\0b\0"s);
  auto run = test::run_invoke_tool({"read_text_file", json({{"path", p.string()}}).dump()});
  EXPECT_EQ(run.out, "OK {\"text\":\"a\\nb\",\"encoding\":\"utf-16le\",\"newline\":\"crlf\"}\n");
}

struct SaveCase {
  std::string name, contents, encoding, newline, bytes;
};

class SaveTextFile : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveTextFile, EncodesAndConvertsLineBreaks) {
  const auto& c = GetParam();
  TempDir dir;
  auto p = dir.write("f.txt", "old");
  auto r = save_text_file(p.string(), c.contents, c.encoding, c.newline);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_file(p), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveTextFile,
    ::testing::Values(SaveCase{"crlf", "a\r\nb\nc", "utf-8", "crlf", "a\r\nb\r\nc"},
                      SaveCase{"lone_cr_kept_with_crlf", "a\rb", "utf-8", "crlf", "a\rb"},
                      SaveCase{"lf_drops_cr", "a\r\nb\rc", "utf-8", "lf", "a\nbc"},
                      SaveCase{"other_newline", "a\r\nb\r", "utf-8", "CRLF", "a\nb"},
                      SaveCase{"bom", "\xC3\xA9", "utf-8-bom", "lf", "\xEF\xBB\xBF\xC3\xA9"},
                      SaveCase{"unknown_encoding", "x", "latin-1", "lf", "x"},
                      SaveCase{"utf16le", "a\n\xF0\x9F\x98\x80", "utf-16le", "crlf",
                               "\xFF\xFE"
                               "a\0\r\0\n\0\x3D\xD8\x00\xDE"s},
                      SaveCase{"utf16be", "a", "utf-16be", "lf", "\xFE\xFF\0a"s}),
    [](const auto& info) { return info.param.name; });

TEST(SaveTextFileErrors, LeavesTheFileUntouched) {
  TempDir dir;
  auto p = dir.write("f.txt", "keep");
  auto r = save_text_file(p.string(), "x", "cp932", "lf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg({"Can't save in this encoding", "この文字コードでは保存できません"}));
  EXPECT_EQ(test::read_file(p), "keep");

  r = save_text_file((dir / "new.txt").string(), "x", "utf-8", "lf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg(kNotFound));
  EXPECT_FALSE(fs::exists(dir / "new.txt"));

  // The limit counts encoded bytes, the mark included.
  ASSERT_TRUE(save_text_file(p.string(), std::string(kTextFileLimit - 3, 'a'), "utf-8-bom", "lf"));
  EXPECT_EQ(fs::file_size(p), kTextFileLimit);
  r = save_text_file(p.string(), std::string(kTextFileLimit - 2, 'a'), "utf-8-bom", "lf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg(kTooLarge));
  EXPECT_EQ(fs::file_size(p), kTextFileLimit);
  r = save_text_file(p.string(), std::string(kTextFileLimit / 2, 'a'), "utf-16le", "lf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg(kTooLarge));
  // "\n" grows to "\r\n" before the limit is checked.
  r = save_text_file(p.string(), std::string(kTextFileLimit - 1, 'a') + "\n", "utf-8", "crlf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(fs::file_size(p), kTextFileLimit);
}

TEST(SaveTextFileSafety, KeepsLinksModeAndHardLinks) {
  TempDir dir;
  auto real = dir.write("real/notes.txt", "old");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, dir / "link.txt");
  ASSERT_TRUE(save_text_file((dir / "link.txt").string(), "new", "utf-8", "lf"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(test::read_file(real), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);

  fs::create_hard_link(real, dir / "hard.txt");
  ASSERT_TRUE(save_text_file((dir / "hard.txt").string(), "both", "utf-8", "lf"));
  EXPECT_EQ(test::read_file(real), "both");
}

TEST(SaveTextFileSafety, AFailedWriteLeavesTheOldContents) {
  TempDir dir;
  auto p = dir.write("f.txt", "precious");
  auto sidecar = dir.write("f.srt", "precious");
  // A file-size limit stands in for a full disk: writes beyond it fail with EFBIG.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = save_text_file(p.string(), std::string(5000, 'x'), "utf-8", "lf");
  auto r2 = write_sidecar_text(sidecar.string(), std::string(5000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            localized({"Couldn't save the text file: {}", "テキストファイルを保存できません: {}"},
                      "File too large (os error 27)"));
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(test::read_file(p), "precious");
  EXPECT_EQ(test::read_file(sidecar), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(SaveTextFileSafety, WritesInPlaceInAFolderOthersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the step as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  auto p = dir.write("shared.txt", "old");
  ::chown(p.c_str(), 65534, 65534);
  auto run = platform::run_captured(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", MIRAVANE_INVOKE_PATH,
       "write_text_file",
       json({{"path", p.string()}, {"contents", "new"}, {"encoding", "utf-8"}, {"newline", "lf"}})
           .dump()});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "OK null\n");
  EXPECT_EQ(test::read_file(p), "new");
}

TEST(SidecarText, ReadsFoundAndMissingFiles) {
  TempDir dir;
  Harness h;
  dir.write("a.srt",
            "\xEF\xBB\xBF"
            "1\r\n00:00\r2");
  fs::create_directory(dir / "x.srt");
  auto raw = [&](const std::string& name) {
    auto r = h.invoke("read_sidecar_text", {{"path", (dir / name).string()}});
    return r ? std::get<JsonAnswer>(*r).text : "ERR " + r.error();
  };
  EXPECT_EQ(raw("a.srt"), "{\"found\":true,\"text\":\"1\\n00:00\\n2\",\"exact\":true}");
  EXPECT_EQ(raw("missing.SRT"), "{\"found\":false,\"text\":\"\",\"exact\":true}");
  EXPECT_EQ(raw("x.srt"), "{\"found\":false,\"text\":\"\",\"exact\":true}");
  EXPECT_EQ(raw("a.vtt"),
            "ERR " + msg({"Couldn't read the text file", "テキストファイルを読めません"}));
  dir.write("big.txt", std::string(kTextFileLimit + 1, 'a'));
  EXPECT_EQ(raw("big.txt"), "ERR " + msg(kTooLarge));
}

// Asked for bytes, the answer is the JSON answer's other fields, a line break, then the text.
TEST(SidecarText, AnswersAsBytesWhenAsked) {
  TempDir dir;
  Harness h;
  dir.write("a.srt",
            "\xEF\xBB\xBF\xEF\xBB\xBF"
            "1\r\n\xE5\xAD\x97\n");
  dir.write("b.ja.srt", "\x8E\x9A\x96\x8B\x82\xB1\x82\xF1");
  auto bytes = [&](const std::string& name, bool keep) {
    auto r =
        h.invoke("read_sidecar_text",
                 {{"path", (dir / name).string()}, {"keepLineBreaks", keep}, {"asBytes", true}});
    if (!r) return "ERR " + r.error();
    const Bytes& b = std::get<Bytes>(*r);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(bytes("a.srt", true),
            "{\"found\":true,\"exact\":true}\n\xEF\xBB\xBF"
            "1\r\n\xE5\xAD\x97\n");
  EXPECT_EQ(bytes("a.srt", false),
            "{\"found\":true,\"exact\":true}\n\xEF\xBB\xBF"
            "1\n\xE5\xAD\x97\n");
  EXPECT_EQ(bytes("b.ja.srt", true),
            "{\"found\":true,\"exact\":false,\"encoding\":\"cp932\"}\n"
            "\xE5\xAD\x97\xE5\xB9\x95\xE3\x81\x93\xE3\x82\x93");
  EXPECT_EQ(bytes("missing.srt", true), "{\"found\":false,\"exact\":true}\n");
  EXPECT_EQ(bytes("a.vtt", true),
            "ERR " + msg({"Couldn't read the text file", "テキストファイルを読めません"}));
}

// A long text comes with its first piece; the rest is asked for piece by piece, and a read is
// kept only until its last piece is taken, and only among the latest few.
TEST(SidecarText, ALongTextComesInPiecesAskedForOneAfterAnother) {
  TempDir dir;
  Harness h;
  std::string text;
  for (int i = 1; text.size() < 1'300'000; ++i) {
    text +=
        std::to_string(i) + "\r\n00:00:01,000 --> 00:00:02,000\r\n\xE5\xAD\x97\xE5\xB9\x95\r\n\r\n";
  }
  dir.write("long.srt", text);
  const std::string path = (dir / "long.srt").string();
  auto answer = [&](const json& args) -> std::optional<std::string> {
    auto r = h.invoke("read_sidecar_text", args);
    if (!r) return std::nullopt;
    const Bytes& b = std::get<Bytes>(*r);
    return std::string(b.begin(), b.end());
  };
  auto first_of = [&](const std::string& p) {
    auto first = answer({{"path", p}, {"keepLineBreaks", true}, {"asBytes", true}});
    const std::size_t end = first->find('\n');
    return std::pair{json::parse(first->substr(0, end)), first->substr(end + 1)};
  };
  auto piece = [&](std::uint64_t token, std::size_t from, const std::string& p) {
    return answer({{"path", p}, {"piece", {{"token", token}, {"from", from}}}});
  };

  auto [head, got] = first_of(path);
  EXPECT_EQ(head["found"], true);
  EXPECT_EQ(head["exact"], true);
  ASSERT_EQ(head["size"], text.size());
  const auto token = head["token"].get<std::uint64_t>();
  EXPECT_LT(got.size(), text.size());
  EXPECT_FALSE(piece(token, got.size(), path + ".other").has_value());
  int pieces = 0;
  while (got.size() < text.size()) {
    auto next = piece(token, got.size(), path);
    ASSERT_TRUE(next.has_value() && !next->empty());
    got += *next;
    ++pieces;
  }
  EXPECT_EQ(got, text);
  EXPECT_GE(pieces, 2);
  // Taken to its end, the read is gone.
  EXPECT_FALSE(piece(token, 0, path).has_value());

  // Only the latest reads are kept, and none answers past its end.
  const auto oldest = first_of(path).first["token"].get<std::uint64_t>();
  for (int i = 0; i < 16; ++i) first_of(path);
  const auto latest = first_of(path).first["token"].get<std::uint64_t>();
  EXPECT_FALSE(piece(oldest, got.size() / 2, path).has_value());
  EXPECT_TRUE(piece(latest, text.size() - 1, path).has_value());
  EXPECT_FALSE(piece(latest, text.size(), path).has_value());
}

// Whether the text is the whole file: a page rewrites only a sidecar it read exactly.
TEST(SidecarText, TellsWhetherTheTextIsTheWholeFile) {
  TempDir dir;
  const std::pair<const char*, std::string> exact[] = {
      {"plain UTF-8", "memo \xE3\x83\xA1\xE3\x83\xA2\r\n"},
      {"a replacement character written as such", "\xEF\xBF\xBD"},
      {"UTF-8 with its mark", "\xEF\xBB\xBFmemo"},
      {"UTF-16 LE", std::string("\xFF\xFEm\0e\0", 6)},
      {"UTF-16 BE with a pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
      {"empty", ""},
  };
  const std::pair<const char*, std::string> inexact[] = {
      {"Shift_JIS", "\x83\x81\x83\x82"},
      {"UTF-8 mark then Latin-1", "\xEF\xBB\xBF\xE9t\xE9"},
      {"UTF-16 with an odd byte", std::string("\xFF\xFEm\0e", 5)},
      {"UTF-16 with a lone surrogate", std::string("\xFF\xFE\x00\xD8", 4)},
      {"UTF-32 LE with its mark", std::string("\xFF\xFE\0\0m\0\0\0", 8)},
      {"UTF-16 LE without a mark", std::string("m\0e\0", 4)},
      {"UTF-16 BE with a NUL", std::string("\xFE\xFF\0m\0\0", 6)},
  };
  for (const auto& [name, bytes] : exact) {
    const auto path = dir.write("exact.txt", bytes);
    auto read = read_sidecar_text(path.string());
    ASSERT_TRUE(read.ok()) << name;
    EXPECT_TRUE(read->found && read->exact) << name;
  }
  for (const auto& [name, bytes] : inexact) {
    const auto path = dir.write("inexact.txt", bytes);
    auto read = read_sidecar_text(path.string());
    ASSERT_TRUE(read.ok()) << name;
    EXPECT_TRUE(read->found) << name;
    EXPECT_FALSE(read->exact) << name;
  }
}

// A subtitle file from a Japanese Windows source (CP932, no mark) reads as its Japanese and says
// so, a stray byte replaced; it is never read exactly, so no write replaces it. Other bytes that
// are not UTF-8 (a Western code page's, even where they are valid CP932, a memo) read as before.
TEST(SidecarText, ReadsJapaneseSubtitlesInCp932) {
  const std::string cp932 =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\n"
      "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x41\x90\xA2\x8A\x45\x81\x42\r\n";
  const std::string utf8 =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\n"
      "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81\xE4\xB8\x96\xE7"
      "\x95\x8C\xE3\x80\x82\r\n";
  struct Case {
    const char* name;
    std::string file, bytes;
    bool cp932;
    std::string text = "";  // as read from CP932, when not the UTF-8 above
  };
  const std::string bad = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"kana in CP932", "film.ja.srt", cp932, true},
      {"a memo in CP932", "film.txt", cp932, false},
      // A stray byte CP932 lacks, or a file cut inside a character: replaced, the rest read.
      {"cut after a lead byte", "film.ja.srt", cp932 + "\x82", true, utf8 + bad},
      {"a trailing A0", "film.ja.srt", cp932 + "\xA0", true, utf8 + bad},
      {"a trailing 80", "film.ja.srt", cp932 + "\x80", true, utf8 + bad},
      {"a trailing FD", "film.ja.srt", cp932 + "\xFD", true, utf8 + bad},
      {"a trailing FF", "film.ja.srt", cp932 + "\xFF", true, utf8 + bad},
      {"a stray byte inside", "film.ja.srt", "\xFE" + cp932, true, bad + utf8},
      // Windows-1252 with a euro sign and a no-break space beside one pair CP932 reads as kana.
      {"Western, one pair read as kana", "film.srt",
       "\x80 5\xA0"
       "caf\x82\xE9",
       false},
      // Kanji alone: a Western code page's bytes can read as those.
      {"kanji alone", "film.srt", "\x8A\xBF\x8E\x9A", false},
      // Windows-1252 letters that CP932 reads as half-width katakana.
      {"Western, valid CP932", "film.srt", "\xD1o \xD6 10\xB0 \xBD", false},
      {"Western, not CP932", "film.srt",
       "Gr\xFC\xDF"
       "e",
       false},
      {"CP932 after a UTF-8 mark", "film.srt", "\xEF\xBB\xBF" + cp932, false},
  };
  TempDir dir;
  Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "media");
    fs::create_directory(dir / "media");
    const auto path = dir.write("media/" + std::string(c.file), c.bytes);
    auto read = h.invoke("read_sidecar_text", {{"path", path.string()}, {"keepLineBreaks", true}});
    ASSERT_TRUE(read.ok()) << read.error();
    const json answer = json::parse(std::get<JsonAnswer>(*read).text);
    EXPECT_FALSE(answer.value("exact", true)) << answer;
    EXPECT_EQ(answer.value("encoding", ""), c.cp932 ? "cp932" : "") << answer;
    const std::string japanese = c.text.empty() ? utf8 : c.text;
    EXPECT_EQ(answer.value("text", ""), c.cp932 ? japanese : decode_text_bytes(c.bytes)) << answer;
    // A write expecting the text read is answered with what the file holds, and leaves it.
    auto w = h.invoke("write_sidecar_text", {{"path", path.string()},
                                             {"contents", "mine"},
                                             {"expected", answer.value("text", "")},
                                             {"keepLineBreaks", true}});
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_FALSE(json::parse(std::get<JsonAnswer>(*w).text).value("written", true));
    EXPECT_EQ(test::read_file(path), c.bytes);
  }
}

// A text that itself begins with U+FEFF (pasted from a page that carries one) reads back as
// written, whichever way it was written: a file without a mark gets one before it, so the
// reader drops only that. The next write naming that text then goes ahead.
TEST(SidecarText, ATextBeginningWithAMarkReadsBackAsWritten) {
  const std::string text = "\xEF\xBB\xBFmemo\nsecond";
  TempDir dir;
  const auto path = dir / "talk.txt";
  const auto read_back = [&](LineBreaks breaks) {
    auto r = read_sidecar_text(path.string(), breaks);
    return r && r->exact ? r->text : "unread";
  };
  ASSERT_TRUE(write_sidecar_text(path.string(), text));
  EXPECT_EQ(read_back(LineBreaks::kLf), text);
  // A memo saved twice, the second save naming the first.
  fs::remove(path);
  for (const std::string& next : {text, text + " typed"}) {
    const std::string expected = fs::exists(path) ? text : "";
    auto w = write_sidecar_text_if_unchanged(path.string(), next, expected);
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_FALSE(w->has_value()) << next;
    EXPECT_EQ(read_back(LineBreaks::kLf), next);
  }
  // A subtitle file's span at its start, in a file without a mark; the text editor's UTF-8.
  const auto srt = dir.write("film.srt", "1\r\nOne.\r\n");
  auto span = write_sidecar_text_if_unchanged(srt.string(), "\xEF\xBB\xBF", "1\r\nOne.\r\n",
                                              LineBreaks::kAsInFile, TextSpan{0, 0});
  ASSERT_TRUE(span.ok()) << span.error();
  EXPECT_FALSE(span->has_value());
  EXPECT_EQ(test::read_file(srt),
            "\xEF\xBB\xBF\xEF\xBB\xBF"
            "1\r\nOne.\r\n");
  auto again = read_sidecar_text(srt.string(), LineBreaks::kAsInFile);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->text,
            "\xEF\xBB\xBF"
            "1\r\nOne.\r\n");
  dir.write("talk.txt", "old");
  ASSERT_TRUE(save_text_file(path.string(), text, "utf-8", "lf"));
  auto edited = read_text_file(path.string());
  ASSERT_TRUE(edited.ok());
  EXPECT_EQ(edited->text, text);
}

TEST(SidecarText, WritesWithLfAndNeedsTheFolder) {
  TempDir dir;
  ASSERT_TRUE(write_sidecar_text((dir / "a.srt").string(), "1\r\n2\r3\n"));
  EXPECT_EQ(test::read_file(dir / "a.srt"), "1\n2\n3\n");
  ASSERT_TRUE(write_sidecar_text((dir / "a.srt").string(), "again"));
  EXPECT_EQ(test::read_file(dir / "a.srt"), "again");

  auto r = write_sidecar_text((dir / "missing/a.srt").string(), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            msg({"The destination folder does not exist", "保存先のフォルダがありません"}));
  r = write_sidecar_text((dir / "a.md").string(), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg({"Couldn't save the text file", "テキストファイルを保存できません"}));
  r = write_sidecar_text((dir / "a.srt").string(), std::string(kTextFileLimit + 1, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg(kTooLarge));
  EXPECT_EQ(test::read_file(dir / "a.srt"), "again");

  // A bare name is written in the current folder.
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  ASSERT_TRUE(write_sidecar_text("memo.TXT", "m"));
  fs::current_path(cwd);
  EXPECT_EQ(test::read_file(dir / "memo.TXT"), "m");

  fs::create_directory(dir / "folder.srt");
  r = write_sidecar_text((dir / "folder.srt").string(), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error 21)"), std::string::npos) << r.error();
}

// On a read-only drive a new subtitle is refused as a replacement is, for the same reason. In a
// made-up root, where the test may mount a drive and turn it read-only.
TEST(SidecarText, ANewFileOnAReadOnlyDriveAnswersAsAReplacementDoes) {
  const auto run = test::in_made_up_root([] {
    fs::create_directories("/subs");
    if (::mount("subs", "/subs", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) return 10;
    if (!write_sidecar_text("/subs/talk.srt", "talk")) return 11;
    if (::mount(nullptr, "/subs", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                nullptr) != 0) {
      return 12;
    }
    const auto replaced = write_sidecar_text("/subs/talk.srt", "edited");
    const auto added = write_sidecar_text("/subs/talk.ja.srt", "new");
    const std::string expected =
        localized({"Couldn't save the text file: {}", "テキストファイルを保存できません: {}"},
                  os_error_text(EROFS));
    for (const auto* r : {&replaced, &added}) {
      std::fprintf(stderr, "answer: %s\n", r->ok() ? "OK" : r->error().c_str());
    }
    return !replaced && !added && replaced.error() == expected && added.error() == expected ? 0
                                                                                            : 13;
  });
  if (!run.made) GTEST_SKIP() << "no made-up root can be made here: " << run.why;
  EXPECT_EQ(run.code, 0);
}

// A write naming what the caller last saw goes ahead only while the file still holds that (or
// is gone); a file changed meanwhile stays byte for byte, and the answer says what it holds.
TEST(SidecarText, AWriteExpectingOldTextLeavesAFileChangedMeanwhile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // unset: no file
    std::string expected;
    std::string answer;  // "null" when written
  };
  const Case cases[] = {
      {"still as read", "old\n", "old\n", "null"},
      {"still as read, CR LF on disk", "old\r\n", "old\n", "null"},
      {"no file, none expected", std::nullopt, "", "null"},
      {"removed meanwhile", std::nullopt, "old", "null"},
      {"rewritten", "theirs", "old",
       R"({"written":false,"found":true,"text":"theirs","exact":true})"},
      {"emptied", "", "old", R"({"written":false,"found":true,"text":"","exact":true})"},
      {"created meanwhile", "theirs", "",
       R"({"written":false,"found":true,"text":"theirs","exact":true})"},
      {"now in Shift_JIS", "\x83\x81\x83\x82", "old",
       "{\"written\":false,\"found\":true,\"text\":"
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"exact\":false}"},
  };
  TempDir dir;
  Harness h;
  const auto path = dir / "talk.txt";
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.before) dir.write("talk.txt", *c.before);
    auto r =
        h.invoke("write_sidecar_text",
                 {{"path", path.string()}, {"contents", "mine\r\n"}, {"expected", c.expected}});
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(std::get<JsonAnswer>(*r).text, c.answer) << c.name;
    EXPECT_EQ(test::read_file(path), c.answer == "null" ? "mine\n" : *c.before) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << c.name;
  }
  // Without an expectation the write replaces whatever is there, as before.
  dir.write("talk.txt", "theirs");
  auto r = h.invoke("write_sidecar_text", {{"path", path.string()}, {"contents", "mine"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_file(path), "mine");
}

// A subtitle file edited in place: read with its line breaks as they are, and written back over
// that text in its own encoding and mark, so a page changing one line changes only those bytes.
// A file that can't be written back as it was read (not UTF-8) is answered, never written.
TEST(SidecarText, AnEditKeepingLineBreaksKeepsTheFilesEncodingAndMark) {
  auto utf16 = [](std::string_view text, bool le) { return encode_utf16_with_bom(text, le); };
  struct Case {
    const char* name;
    std::string before;
    std::string read;      // the text a page gets
    std::string contents;  // what it writes back
    std::string after;     // the file then
  };
  const Case cases[] = {
      {"CR LF and a lone LF", "1\r\nOne.\r\n\r\n2\nTwo.\n", "1\r\nOne.\r\n\r\n2\nTwo.\n",
       "1\r\nWon.\r\n\r\n2\nTwo.\n", "1\r\nWon.\r\n\r\n2\nTwo.\n"},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "1\r\nOne.\r\n",
       "1\r\nOne.\r\n", "1\r\nWon.\r\n",
       "\xEF\xBB\xBF"
       "1\r\nWon.\r\n"},
      {"UTF-16 LE", utf16("1\r\nOne.\r\n", true), "1\r\nOne.\r\n", "1\r\n\xE4\xB8\x80.\r\n",
       utf16("1\r\n\xE4\xB8\x80.\r\n", true)},
      {"UTF-16 BE", utf16("1\nOne.\n", false), "1\nOne.\n", "1\nWon.\n", utf16("1\nWon.\n", false)},
  };
  TempDir dir;
  Harness h;
  const auto path = dir / "film.srt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("film.srt", c.before);
    auto read = h.invoke("read_sidecar_text", {{"path", path.string()}, {"keepLineBreaks", true}});
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(json::parse(std::get<JsonAnswer>(*read).text),
              json({{"found", true}, {"text", c.read}, {"exact", true}}));
    auto w = h.invoke("write_sidecar_text", {{"path", path.string()},
                                             {"contents", c.contents},
                                             {"expected", c.read},
                                             {"keepLineBreaks", true}});
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(std::get<JsonAnswer>(*w).text, "null");
    EXPECT_EQ(test::read_file(path), c.after);
  }
  // Expected with other line breaks than the file's, or a file not in UTF-8: answered as it is
  // now, left byte for byte.
  const std::pair<std::string, std::string> refused[] = {
      {"1\r\nOne.\r\n", "1\nOne.\n"},
      {"1\r\n\xCF\xF0\xE8\xE2\xE5\xF2\r\n",
       "1\r\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD\xEF\xBF\xBD\r\n"},
  };
  for (const auto& [before, expected] : refused) {
    dir.write("film.srt", before);
    auto w = h.invoke("write_sidecar_text", {{"path", path.string()},
                                             {"contents", "mine"},
                                             {"expected", expected},
                                             {"keepLineBreaks", true}});
    ASSERT_TRUE(w.ok()) << w.error();
    const json answer = json::parse(std::get<JsonAnswer>(*w).text);
    EXPECT_FALSE(answer.value("written", true)) << answer;
    EXPECT_EQ(test::read_file(path), before);
  }
  // The text expected named by its SHA-256 (a long file need not be sent twice): written when
  // the file holds that text, in its own encoding and mark; answered as it is when it doesn't.
  const auto sha256 = [](const std::string& text) {
    Sha256 digest;
    digest.update(text);
    return digest.hex();
  };
  for (const auto& [expected, written] :
       std::vector<std::pair<std::string, bool>>{{"1\r\nOne.\r\n", true}, {"1\nOne.\n", false}}) {
    SCOPED_TRACE(expected);
    dir.write("film.srt", utf16("1\r\nOne.\r\n", true));
    auto w = h.invoke("write_sidecar_text", {{"path", path.string()},
                                             {"contents", "1\r\nWon.\r\n"},
                                             {"expectedSha256", sha256(expected)},
                                             {"keepLineBreaks", true}});
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(std::get<JsonAnswer>(*w).text == "null", written) << std::get<JsonAnswer>(*w).text;
    EXPECT_EQ(test::read_file(path), utf16(written ? "1\r\nWon.\r\n" : "1\r\nOne.\r\n", true));
  }
  // A new file is plain UTF-8 with the line breaks given.
  fs::remove(path);
  ASSERT_TRUE(
      write_sidecar_text_if_unchanged(path.string(), "1\r\nNew.\r\n", "", LineBreaks::kAsInFile));
  EXPECT_EQ(test::read_file(path), "1\r\nNew.\r\n");
  // Encoded past the limit (UTF-16 doubles it): refused, the file as it was.
  dir.write("film.srt", utf16("x", true));
  auto big = write_sidecar_text_if_unchanged(path.string(), std::string(kTextFileLimit / 2, 'a'),
                                             "x", LineBreaks::kAsInFile);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), msg(kTooLarge));
  EXPECT_EQ(test::read_file(path), utf16("x", true));
}

// An edit sent as the span it replaces (its UTF-8 bytes in the text as read) and the SHA-256 of
// that text: made in the file in its own encoding, every other byte kept; refused, the file as it
// was, when the file holds another text, is gone, or the span is not within the text's characters.
TEST(SidecarText, AnEditSentAsASpanChangesOnlyThatSpan) {
  const auto sha256 = [](const std::string& text) {
    Sha256 digest;
    digest.update(text);
    return digest.hex();
  };
  const std::string read = "1\r\n\xE4\xB8\x80 One.\r\n\r\n2\r\nTwo.\r\n";  // "一 One."
  const auto utf16 = [](std::string_view text) { return encode_utf16_with_bom(text, true); };
  TempDir dir;
  Harness h;
  const auto path = dir / "film.srt";
  const auto edit = [&](std::uint64_t from, std::uint64_t to, const std::string& expected) {
    return h.invoke("write_sidecar_text", {{"path", path.string()},
                                           {"contents", "Won."},
                                           {"expectedSha256", sha256(expected)},
                                           {"replaces", {{"from", from}, {"to", to}}},
                                           {"keepLineBreaks", true}});
  };
  for (const auto& [name, before, after] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"UTF-8", read, "1\r\n\xE4\xB8\x80 Won.\r\n\r\n2\r\nTwo.\r\n"},
           {"UTF-16 LE", utf16(read), utf16("1\r\n\xE4\xB8\x80 Won.\r\n\r\n2\r\nTwo.\r\n")}}) {
    SCOPED_TRACE(name);
    dir.write("film.srt", before);
    auto w = edit(7, 11, read);
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(std::get<JsonAnswer>(*w).text, "null");
    EXPECT_EQ(test::read_file(path), after);
  }
  // Another program's text: answered as it is now.
  dir.write("film.srt", "1\r\nTheirs.\r\n");
  auto theirs = edit(7, 11, read);
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  EXPECT_FALSE(json::parse(std::get<JsonAnswer>(*theirs).text).value("written", true));
  EXPECT_EQ(test::read_file(path), "1\r\nTheirs.\r\n");
  // Spans past the end, backwards, or cutting "一" in two.
  for (const auto& [from, to] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {7, read.size() + 1}, {11, 7}, {4, 6}, {5, 11}}) {
    SCOPED_TRACE(testing::Message() << from << ".." << to);
    dir.write("film.srt", read);
    EXPECT_FALSE(edit(from, to, read).ok());
    EXPECT_EQ(test::read_file(path), read);
  }
  // A span without the text it was made in (numbers as a page's JSON sends them, so only the
  // missing text refuses it).
  dir.write("film.srt", read);
  const json span = json::parse(R"({"from": 7, "to": 11})");
  EXPECT_FALSE(h.invoke("write_sidecar_text", {{"path", path.string()},
                                               {"contents", "Won."},
                                               {"replaces", span},
                                               {"keepLineBreaks", true}})
                   .ok());
  EXPECT_EQ(test::read_file(path), read);
  // The file gone: nothing is written in its place.
  fs::remove(path);
  auto gone = edit(7, 11, read);
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_FALSE(json::parse(std::get<JsonAnswer>(*gone).text).value("found", true));
  EXPECT_FALSE(fs::exists(path));
}

// Another program's memo, written while a save that read the old one is flushing its new text
// (at its first sync, which runs the writes below in its place): the save must not replace it.
// InPlaceSameTime: the same length, the modification time left as it was, as an edit in the
// same second leaves a file on exFAT (which keeps whole seconds).
enum class OtherWrite { Rename, InPlace, InPlaceSameTime };
struct RaceState {
  char path[4096];
  char beside[4096];
  OtherWrite how;
  bool done;
};
RaceState g_race;

long write_other_memo(long, std::uint64_t) {
  if (g_race.done) return 0;  // later syncs are let through as done
  g_race.done = true;
  const char text[] = "theirs";
  const bool beside = g_race.how == OtherWrite::Rename;
  struct stat st {};
  ::stat(g_race.path, &st);
  const int fd = ::open(beside ? g_race.beside : g_race.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  (void)!::write(fd, text, sizeof text - 1);
  if (g_race.how == OtherWrite::InPlaceSameTime) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
  }
  ::close(fd);
  if (beside) ::rename(g_race.beside, g_race.path);
  return 0;
}

TEST(SidecarText, AMemoWrittenBetweenTheReadAndTheSaveIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // unset: no file
    OtherWrite how;
  };
  const Case cases[] = {
      {"replaced by a rename", "old", OtherWrite::Rename},
      {"rewritten in place", "old", OtherWrite::InPlace},
      {"created where none was", std::nullopt, OtherWrite::Rename},
  };
  TempDir dir;
  const auto path = dir / "talk.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (c.before) dir.write("talk.txt", *c.before);
    const int code = test::in_child([&] {
      std::snprintf(g_race.path, sizeof g_race.path, "%s", path.c_str());
      std::snprintf(g_race.beside, sizeof g_race.beside, "%s", (dir / "theirs.tmp").c_str());
      g_race.how = c.how;
      g_race.done = false;
      if (!test::install_syscall_rules({{SYS_fsync, test::SyscallRule::Action::Trap}},
                                       write_other_memo)) {
        return 3;
      }
      auto r = write_sidecar_text_if_unchanged(path.string(), "mine", c.before.value_or("old"));
      if (!r) {
        std::fprintf(stderr, "error: %s\n", r.error().c_str());
        return 4;
      }
      // Answered as changed elsewhere, with the text now there.
      if (!r->has_value() || !(*r)->found || (*r)->text != "theirs") return 5;
      return g_race.done ? 0 : 6;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::read_file(path), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// Another program's edit of the same length within the same second: on exFAT, which keeps whole
// seconds, its stamp is the one read; the save must still not replace it.
TEST(SidecarText, ASameSecondEditOfTheSameLengthIsKept) {
  TempDir dir;
  auto stick = test::LoopDisk::mount(test::DiskKind::ExFat, 16 * 1024 * 1024);
  std::vector<std::pair<std::string, fs::path>> places = {{"the build disk", dir.path()}};
  if (stick) {
    places.emplace_back("exFAT", (*stick)->path());
  } else {
    std::printf("skipped the exFAT row: %s\n", stick.error().c_str());
  }
  // The whole text, and a span of it as a correction sends it.
  const std::vector<std::pair<LineBreaks, std::optional<TextSpan>>> writes = {
      {LineBreaks::kLf, std::nullopt}, {LineBreaks::kAsInFile, TextSpan{0, 6}}};
  for (const auto& [name, folder] : places) {
    for (const auto& [breaks, span] : writes) {
      SCOPED_TRACE(name + (span ? ", a span" : ", the whole text"));
      const auto path = folder / "talk.txt";
      { std::ofstream(path, std::ios::binary) << "mine!!"; }
      const int code = test::in_child([&, path = path] {
        std::snprintf(g_race.path, sizeof g_race.path, "%s", path.c_str());
        g_race.how = OtherWrite::InPlaceSameTime;
        g_race.done = false;
        if (!test::install_syscall_rules({{SYS_fsync, test::SyscallRule::Action::Trap}},
                                         write_other_memo)) {
          return 3;
        }
        auto r =
            write_sidecar_text_if_unchanged(path.string(), "my new memo", "mine!!", breaks, span);
        if (!r) {
          std::fprintf(stderr, "error: %s\n", r.error().c_str());
          return 4;
        }
        if (!r->has_value() || (*r)->text != "theirs") return 5;
        return g_race.done ? 0 : 6;
      });
      EXPECT_EQ(code, 0);
      EXPECT_EQ(test::read_file(path), "theirs");
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
      fs::remove(path);
    }
  }
}

TEST(CsvFile, WritesBomAndCrlf) {
  TempDir dir;
  ASSERT_TRUE(write_csv_file((dir / "log.CSV").string(), "a,b\r\nc\nd\re"));
  EXPECT_EQ(test::read_file(dir / "log.CSV"),
            "\xEF\xBB\xBF"
            "a,b\r\nc\r\nd\re");
  auto r = write_csv_file((dir / "log.txt").string(), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg({"Save it as a CSV file", "CSV ファイルとして保存してください"}));
  EXPECT_FALSE(fs::exists(dir / "log.txt"));
  r = write_csv_file((dir / "missing/log.csv").string(), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized({"Couldn't save the file: {}", "ファイルを保存できません: {}"},
                                 "No such file or directory (os error 2)"));
}

// A stand-in opener that records the path it was given, or fails.
std::string fake_opener(const TempDir& dir, bool succeed) {
  return dir
      .write("opener.sh",
             std::string("#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n") +
                 (succeed ? "" : "echo 'no app for it' >&2; exit 4\n"),
             true)
      .string();
}

TEST(OpenTextFile, OpensExistingTextFilesOnly) {
  TempDir dir;
  ScopedEnv opener{"MIRAVANE_TEST_OPENER", fake_opener(dir, true)};
  auto p = dir.write("n.txt", "x");
  ASSERT_TRUE(open_text_file(p.string()));
  EXPECT_EQ(test::read_file(dir / "opened"), p.string());
  auto r = open_text_file((dir / "opener.sh").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg(kNotFound));

  ScopedEnv failing{"MIRAVANE_TEST_OPENER", fake_opener(dir, false)};
  r = open_text_file(p.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), localized({"Couldn't open the file: {}", "ファイルを開けませんでした: {}"},
                                 "no app for it"));
}

TEST(TempTextFileName, ReplacesNameBreakingCharacters) {
  EXPECT_EQ(temp_text_file_name("  a/b:c.ics  "), "a_b_c.ics");
  EXPECT_EQ(temp_text_file_name("\\*?\"<>|x"), "_______x");
  EXPECT_EQ(temp_text_file_name(" \u3000 "), "note.txt");
  EXPECT_EQ(temp_text_file_name("予定.ics"), "予定.ics");
  EXPECT_EQ(temp_text_file_name(".."), "..");
}

class TempTextFile : public ::testing::Test {
 protected:
  TempDir dir, runtime;
  ScopedEnv opener{"MIRAVANE_TEST_OPENER", fake_opener(dir, true)};
  ScopedEnv run_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  fs::path folder = runtime / "miravane";
};

TEST_F(TempTextFile, WritesIntoThePrivateFolderAndOpensIt) {
  ASSERT_TRUE(open_temp_text_file("BEGIN:VCALENDAR\r\n", "  a/b:c.ics  "));
  EXPECT_EQ(test::read_file(folder / "a_b_c.ics"), "BEGIN:VCALENDAR\r\n");
  EXPECT_EQ(test::read_file(dir / "opened"), (folder / "a_b_c.ics").string());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A repeated export replaces the file.
  ASSERT_TRUE(open_temp_text_file("x", "a/b:c.ics"));
  EXPECT_EQ(test::read_file(folder / "a_b_c.ics"), "x");
  ASSERT_TRUE(open_temp_text_file("note", ""));
  EXPECT_EQ(test::read_file(folder / "note.txt"), "note");
}

TEST_F(TempTextFile, RefusesFoldersAndFilesNotOurOwn) {
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", folder);
  auto r = open_temp_text_file("x", "a.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().rfind(localized(
          {"Couldn't create a temporary folder: {}", "一時フォルダを作成できません: {}"}, "")),
      0u)
      << r.error();
  EXPECT_FALSE(fs::exists(dir / "elsewhere/a.txt"));
  fs::remove(folder);

  // An open folder of ours is closed up; a link inside it is not followed.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  fs::create_symlink(dir / "victim", folder / "a.txt");
  r = open_temp_text_file("x", "a.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            localized({"Couldn't write the temporary file: {}", "一時ファイルを書けません: {}"},
                      "Too many levels of symbolic links (os error 40)"));
  EXPECT_FALSE(fs::exists(dir / "victim"));
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  if (::geteuid() == 0) {
    fs::remove(folder / "a.txt");
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    r = open_temp_text_file("x", "a.txt");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("belongs to another user"), std::string::npos) << r.error();
  }
}

TEST(TempTextFileFallback, UsesTheCacheFolderWithoutARuntimeFolder) {
  TempDir dir, cache;
  ScopedEnv opener{"MIRAVANE_TEST_OPENER", fake_opener(dir, true)};
  ScopedEnv run_env{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv cache_env{"XDG_CACHE_HOME", (cache / "deeper").string()};
  ASSERT_TRUE(open_temp_text_file("x", "t.ics"));
  const fs::path expected = cache / "deeper" / config::kIdentifier / "miravane" / "t.ics";
  EXPECT_EQ(test::read_file(expected), "x");
  EXPECT_EQ(test::read_file(dir / "opened"), expected.string());
}

}  // namespace
}  // namespace mv
