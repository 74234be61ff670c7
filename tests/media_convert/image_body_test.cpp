/*
 * Checks how the text of a command body becomes the JSON value its handler reads. For
 * save_image_file, a data array of byte values becomes binary; other valid shapes come out as an
 * ordinary parse would give them, and broken text comes out discarded. The last test follows both
 * forms through the command itself and the invoke tool to the bytes on disk.
 */
#include "media_convert/image_body.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core/messages.h"
#include "media_fixtures.h"

namespace mv {
namespace {

using test::Harness;
using test::TempDir;

// The peak never falls, so a difference of two calls shows just the growth beyond the earlier
// peak. Linux gives it in KiB.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(SaveImageBody, ReadsALargeByteArrayWithoutADomNodePerNumber) {
  const std::size_t n = 8'000'000;
  std::string text = "{\"path\":\"/x/a.png\",\"extra\":true,\"data\":[";
  // Four bytes cover the longest item, "255,". Without this, regrowing the string would hold two
  // copies at once and raise the peak beforehand, hiding what the parser uses.
  text.reserve(text.size() + n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    text += std::to_string(i % 256);
    text += i + 1 < n ? "," : "]}";
  }
  const long before = peak_rss_kib();
  json body = parse_command_json("save_image_file", text);
  // A DOM would need at least 16 bytes a number (128 MB); the bytes need 8 MB.
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
  ASSERT_TRUE(body["data"].is_binary());
  ASSERT_EQ(body["data"].get_binary().size(), n);
  // The numbers wrap at 256, so index 257 holds 1.
  EXPECT_EQ(body["data"].get_binary()[257], 1);
  EXPECT_EQ(body["path"], "/x/a.png");
}

TEST(SaveImageBody, OtherShapesAreParsedWhole) {
  struct Case {
    const char* command;
    const char* text;
    bool binary;
  } cases[] = {
      {"save_image_file", R"({"path":"p","data":[1,2,3]})", true},
      {"save_image_file", R"({"data":[],"path":"p"})", true},
      {"save_image_file", R"({"path":"p","data":[1,256]})", false},
      {"save_image_file", R"({"path":"p","data":[1,-1]})", false},
      {"save_image_file", R"({"path":"p","data":"abc"})", false},
      {"save_image_file", R"({"path":{"nested":1},"data":[1]})", false},
      {"save_image_file", R"([1,2])", false},
      {"recognize_speech_clip", R"({"samples":[0,0,0],"language":"en"})", false},
  };
  for (const auto& c : cases) {
    json body = parse_command_json(c.command, c.text);
    ASSERT_FALSE(body.is_discarded()) << c.text;
    // The order of the tests matters: indexing an array by a string key throws, and indexing an
    // object by a missing key adds a null, which would spoil the comparison below.
    EXPECT_EQ(body.is_object() && body.contains("data") && body["data"].is_binary(), c.binary)
        << c.text;
    if (!c.binary) EXPECT_EQ(body, json::parse(c.text)) << c.text;
  }
  EXPECT_TRUE(parse_command_json("save_image_file", R"({"path":"p","data":[1,)").is_discarded());
  EXPECT_TRUE(parse_command_json("save_image_file", "").is_discarded());
}

TEST(SaveImageBody, TheCommandReadsBothForms) {
  TempDir dir;
  Harness h;
  const std::string path = (dir / "a.bin").string();
  const std::string text = json{{"path", path}, {"data", {7, 8, 9}}}.dump();
  InvokeRequest fast{.command = "save_image_file",
                     .body = parse_command_json("save_image_file", text),
                     .headers = {},
                     .resolver = Resolver({})};
  auto r = h.invoke_request(std::move(fast));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_file(path), "\x07\x08\x09");

  // A value out of range still gets the argument reader's own message.
  InvokeRequest bad{.command = "save_image_file",
                    .body = parse_command_json("save_image_file",
                                               json{{"path", path}, {"data", {1, 300}}}.dump()),
                    .headers = {},
                    .resolver = Resolver({})};
  auto refused = h.invoke_request(std::move(bad));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("invalid args `data` for command `save_image_file`"),
            std::string::npos)
      << refused.error();

  // The invoke tool reads bodies the same way.
  auto run =
      test::run_invoke_tool({"save_image_file", json{{"path", path}, {"data", {65, 66}}}.dump()});
  ASSERT_FALSE(run.lines().empty());
  EXPECT_EQ(run.lines().back(), "OK null");
  // The same path held 7, 8, 9 before, so this also shows that the file was replaced.
  EXPECT_EQ(test::read_file(path), "AB");
}

}  // namespace
}  // namespace mv
