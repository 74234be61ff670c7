// Names that aren't valid UTF-8 beside the names their replaced text spells: every row of the
// listing is either acted on as the file it shows or refused, and the disk is left alone.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>

#include "core/messages.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

const std::string kFffd = "\xEF\xBF\xBD";

std::string answer_text(const Result<Answer>& answer) {
  return answer ? Harness::json_of(answer).dump() : "ERR " + answer.error();
}

// The text read_text_file answers, or its error.
std::string read_text(Harness& h, const std::string& path) {
  auto answer = h.invoke("read_text_file", {{"path", path}});
  return answer ? Harness::json_of(answer)["text"].get<std::string>() : "ERR " + answer.error();
}

struct Folder {
  TempDir dir;
  Folder() {
    dir.write("a\xFF.txt", "bytes");
    dir.write("a" + kFffd + ".txt", "twin");
    dir.write("dir\xFE/inner.txt", "inner");
    dir.write("solo\xFF.txt", "solo");
    dir.write("plain.txt", "plain");
  }
};

TEST(LossyNames, EveryActionReachesItsRowsFileOrIsRefused) {
  Folder f;
  Harness h;
  const auto before = test::tree_snapshot(f.dir.path());
  const json listing = Harness::json_of(h.invoke("list_browser_dir", {{"path", f.dir.path()}}));
  // Rows whose names aren't text are marked; the others are not.
  std::map<std::string, int> flagged;
  for (const auto& e : listing["entries"]) {
    flagged[e["name"].get<std::string>()] += e.value("invalid_name", false) ? 1 : 0;
  }
  EXPECT_EQ(flagged, (std::map<std::string, int>{{"dir" + kFffd, 1},
                                                 {"a" + kFffd + ".txt", 1},
                                                 {"plain.txt", 0},
                                                 {"solo" + kFffd + ".txt", 1}}));
  EXPECT_EQ(listing["entries"].size(), 5u);

  const std::string refused = "ERR " + localized(kNameNotText);
  for (const auto& e : listing["entries"]) {
    const std::string path = e["path"].get<std::string>();
    const std::string name = e["name"].get<std::string>();
    SCOPED_TRACE(name);
    const bool file = e["kind"] == "file";
    // Read: the content of the row's own file, or a refusal. The two rows spelling
    // "a\uFFFD.txt" are refused alike; a name without a twin names nothing.
    if (file) {
      const std::string read = read_text(h, path);
      if (name == "plain.txt") {
        EXPECT_EQ(read, "plain");
      } else if (name == "a" + kFffd + ".txt") {
        EXPECT_EQ(read, refused);
      } else {
        EXPECT_EQ(read.rfind("ERR ", 0), 0u) << read;
      }
    }
    if (name == "plain.txt") continue;
    // Rename, size and delete never reach another entry.
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"rename_fs_entry", {{"source", path}, {"newName", "renamed"}}},
             {"get_dir_total_size", {{"path", path}}},
             {"delete_fs_entry", {{"source", path}}}}) {
      if (command == "get_dir_total_size" && file) continue;
      const std::string answer = answer_text(h.invoke(command, args));
      EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << command << ": " << answer;
      if (name != "solo" + kFffd + ".txt") EXPECT_EQ(answer, refused) << command;
    }
    EXPECT_EQ(test::tree_snapshot(f.dir.path()), before);
  }
  // Without its twin, the file literally named "a\uFFFD.txt" is acted on as before.
  fs::remove(f.dir / "a\xFF.txt");
  const std::string real = (f.dir / ("a" + kFffd + ".txt")).string();
  EXPECT_EQ(read_text(h, real), "twin");
  EXPECT_EQ(answer_text(h.invoke("delete_fs_entry", {{"source", real}})), "null");
}

// The save location header, percent-encoded as the page sends it.
std::string path_header(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The image save's path arrives in a header, not as an argument: it is checked the same way.
TEST(LossyNames, AnImageSaveNamedByItsHeaderIsCheckedLikeAPathArgument) {
  TempDir dir;
  dir.write("p\xFF.png", "bytes");
  dir.write("p" + kFffd + ".png", "twin");
  Harness h;
  const auto before = test::tree_snapshot(dir.path());
  auto answer = h.invoke_bytes("save_image_bytes", Bytes{1, 2, 3},
                               {{"x-path", path_header((dir / ("p" + kFffd + ".png")).string())}});
  EXPECT_EQ(answer_text(answer), "ERR " + localized(kNameNotText));
  EXPECT_EQ(test::tree_snapshot(dir.path()), before);
  // A name without a twin is saved as before.
  answer = h.invoke_bytes("save_image_bytes", Bytes{1, 2, 3},
                          {{"x-path", path_header((dir / ("q" + kFffd + ".png")).string())}});
  EXPECT_EQ(answer_text(answer), "null");
  EXPECT_EQ(test::read_file(dir / ("q" + kFffd + ".png")), std::string("\x01\x02\x03"));
}

}  // namespace
}  // namespace mv
