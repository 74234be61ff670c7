/*
 * Runs the upload_litterbox command against a local HTTP server and checks both the multipart
 * request that goes out and the text that comes back. SetUp names the server's address in
 * MIRAVANE_TEST_CONNECT_TO, so requests still carry the public host in their Host header while the
 * connection goes to 127.0.0.1. Before an upload goes out, the test gives the server its answer
 * for kPath; afterwards parse_multipart takes the recorded request apart where the form matters.
 * Results are compared as one string, so success and failure need no separate checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "integrations/litterbox.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

using test::FixtureResponse;
using test::Harness;
using test::HttpFixture;
using test::RecordedRequest;

constexpr const char* kPath = "/resources/internals/api.php";

struct Part {
  std::string headers;  // the part's header lines as sent
  std::string content;
};

// Splits a multipart/form-data body by the boundary its Content-Type names.
std::vector<Part> parse_multipart(const RecordedRequest& req) {
  const std::string type = req.header("content-type");
  const auto at = type.find("boundary=");
  // The ASSERT macros need a function returning void, so a missing boundary is recorded as a
  // failure here and the code goes on.
  EXPECT_NE(at, std::string::npos) << type;
  // Skips the nine characters of "boundary=" and takes the rest of the header, so the boundary has
  // to be the last parameter and unquoted. The two dashes belong to the delimiter in the body, not
  // to the header's value.
  const std::string delimiter = "--" + type.substr(at + 9);
  std::vector<Part> parts;
  const std::string& body = req.body;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
    pos += 2;                                    // CRLF after the delimiter
    const auto head_end = body.find("\r\n\r\n", pos);
    // The line break before a delimiter belongs to the delimiter, so it is searched for along with
    // it and stays out of the content.
    const auto next = body.find("\r\n" + delimiter, head_end);
    // With head_end at npos the search for next finds nothing either. A body that is cut off
    // therefore ends the loop with the parts read so far, and the callers' check for three parts
    // fails.
    if (head_end == std::string::npos || next == std::string::npos) break;
    // The content starts four bytes after head_end, behind the blank line: with head_end 60 and
    // next 74 it is the 10 bytes from 64 on.
    parts.push_back(
        {body.substr(pos, head_end - pos), body.substr(head_end + 4, next - head_end - 4)});
    pos = next + 2;
  }
  return parts;
}

// Gives 7, 38, 69 and so on, cut to a byte. As 31 is odd, 256 bytes in a row hold every byte value
// once, zero and line breaks included, so a body handled as text would not come back equal.
Bytes png_bytes(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

// The OK prefix keeps a successful answer from passing for an error with the same text. dump()
// leaves the JSON quotes in, which is why expected links are quoted.
std::string message_of(const Result<Answer>& r) {
  return r ? "OK " + Harness::json_of(r).dump() : r.error();
}

class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both members are built before SetUp runs, so the port is already known, and the harness
    // exists before the variable is set.
    setenv("MIRAVANE_TEST_CONNECT_TO", ("127.0.0.1:" + std::to_string(fx.port())).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MIRAVANE_TEST_CONNECT_TO");
    // One test sets this limit. Clearing it here keeps it from later tests even when an assertion
    // ends that test early.
    unsetenv("MIRAVANE_TEST_UPLOAD_TIMEOUT_MS");
  }
  Result<Answer> upload(Bytes body, std::map<std::string, std::string> headers = {}) {
    return h.invoke_bytes("upload_litterbox", std::move(body), std::move(headers));
  }
  HttpFixture fx;
  Harness h;
};

TEST_F(Upload, SendsTheFormInOrderAndAnswersTheTrimmedLink) {
  fx.serve(kPath, FixtureResponse::ok("\r\n\n  https://files.example/ab12.png \n\n"));
  const Bytes png = png_bytes(5000);
  auto r = upload(png, {{"x-filename", "a/b.png"}});
  EXPECT_EQ(message_of(r), "OK \"https://files.example/ab12.png\"");

  ASSERT_EQ(fx.requests().size(), 1u);
  const RecordedRequest req = fx.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, kPath);
  EXPECT_EQ(req.header("host"), "litterbox.catbox.moe");
  EXPECT_EQ(req.header("user-agent"), "Miravane/0.1");
  // rfind from position 0 can match at index 0 alone, so this is a check for the prefix.
  EXPECT_EQ(req.header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
  const auto parts = parse_multipart(req);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NE(parts[0].headers.find("name=\"reqtype\""), std::string::npos);
  EXPECT_EQ(parts[0].content, "fileupload");
  EXPECT_NE(parts[1].headers.find("name=\"time\""), std::string::npos);
  EXPECT_EQ(parts[1].content, "1h");
  EXPECT_NE(parts[2].headers.find("name=\"fileToUpload\"; filename=\"a_b.png\""), std::string::npos)
      << parts[2].headers;
  EXPECT_NE(parts[2].headers.find("Content-Type: image/png"), std::string::npos);
  EXPECT_EQ(parts[2].content, std::string(png.begin(), png.end()));
}

TEST_F(Upload, FileNamesFromTheHeader) {
  // The optional tells a missing header from an empty one. Outer blanks are dropped, and an inner
  // blank, tab, slash, question mark or hash becomes one underscore; a name with a byte from 0x7F
  // up is given up as a whole for capture.png.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"my shot.png", "my_shot.png"},
      {"a/b.png", "a_b.png"},
      {"search_1700000000000.png", "search_1700000000000.png"},
      {"\t\tname\twith tab.png\t", "name_with_tab.png"},
      {"caf\xc3\xa9.png", "capture.png"},  // a byte above 0x7E
      {"bad\x7f.png", "capture.png"},
      {"   ", "capture.png"},
      {"", "capture.png"},
      {std::nullopt, "capture.png"},
      {"..", ".."},
      {"x?y#z", "x_y_z"},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(upload_file_name(header ? &*header : nullptr), expected) << header.value_or("(none)");
  }
  // End to end: the tab inside keeps the length, the outer ones are trimmed.
  fx.serve(kPath, FixtureResponse::ok("https://files.example/x"));
  ASSERT_TRUE(upload(png_bytes(10), {{"x-filename", "\ta\tb.png\t"}}).ok());
  const auto parts = parse_multipart(fx.requests().at(0));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NE(parts[2].headers.find("filename=\"a_b.png\""), std::string::npos);
}

TEST_F(Upload, SizeLimitsAndBodyKinds) {
  fx.serve(kPath, FixtureResponse::ok("https://files.example/big"));
  const Msg too_large{"The image is too large. Select a smaller area.",
                      "画像が大きすぎます。もっと狭い範囲を選んでください。"};
  // The limit is 12 * 1024 * 1024 = 12582912 bytes inclusive: one byte more is refused here, and
  // exactly that size is uploaded below.
  EXPECT_EQ(message_of(upload(png_bytes(12582913))), localized(too_large));
  EXPECT_EQ(message_of(upload({})), localized({"The image data is empty", "画像データが空です"}));
  // invoke passes JSON arguments instead of raw bytes, so this is the wrong kind of body, not a
  // bad image.
  EXPECT_EQ(message_of(h.invoke("upload_litterbox", json{{"data", "x"}})),
            localized({"Invalid image data format. Update the app and try again.",
                       "画像データの形式が不正です。アプリを更新して再度お試しください。"}));
  EXPECT_TRUE(fx.requests().empty());  // refused before any network access

  EXPECT_EQ(message_of(upload(png_bytes(12582912))), "OK \"https://files.example/big\"");
  const auto parts = parse_multipart(fx.requests().at(0));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].content.size(), 12582912u);
}

TEST_F(Upload, RefusedAnswers) {
  const Msg refused{"Litterbox upload failed ({}): {}",
                    "Litterbox アップロードに失敗しました ({}): {}"};
  struct Case {
    FixtureResponse response;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {FixtureResponse::ok(" error: file type not allowed \n"),
       localized(refused, "200 OK", "error: file type not allowed")},
      {FixtureResponse::ok("ftp://files.example/x"),
       localized(refused, "200 OK", "ftp://files.example/x")},
      {FixtureResponse::ok("HTTPS://files.example/x"),
       localized(refused, "200 OK", "HTTPS://files.example/x")},
      {FixtureResponse::with_status(500, "https://files.example/but-failed"),
       localized(refused, "500 Internal Server Error", "https://files.example/but-failed")},
      {FixtureResponse::with_status(413, ""), localized(refused, "413 Payload Too Large", "")},
      {FixtureResponse::with_status(599, "odd"), localized(refused, "599", "odd")},
  };
  for (const auto& c : cases) {
    fx.serve(kPath, c.response);
    EXPECT_EQ(message_of(upload(png_bytes(10))), c.expected);
  }
}

TEST_F(Upload, StallsPastTheTimeLimit) {
  setenv("MIRAVANE_TEST_UPLOAD_TIMEOUT_MS", "400", 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  fx.handle(kPath, [released](const RecordedRequest&) {
    released.wait_for(std::chrono::seconds(30));  // no answer until the test has its own
    return FixtureResponse::ok("https://late.example/x");
  });
  const std::string before_head = message_of(upload(png_bytes(10)));
  // Comes after the upload has returned, or the answer could arrive within the limit. It frees the
  // handler, which would otherwise wait out its 30 s.
  release.set_value();
  // An empty detail leaves the fixed start of the message in the active language, so the
  // transport's own wording is searched only for "timed out".
  const std::string prefix = localized(
      {"Upload to Litterbox failed: {}", "Litterbox へのアップロードに失敗しました: {}"}, "");
  EXPECT_EQ(before_head.rfind(prefix, 0), 0u) << before_head;
  EXPECT_NE(before_head.find("timed out"), std::string::npos) << before_head;

  // A limit the head comes well within, however busy the machine.
  setenv("MIRAVANE_TEST_UPLOAD_TIMEOUT_MS", "2000", 1);
  fx.serve(kPath, FixtureResponse::stall_after_head("https://partial", 1000));
  // The head has arrived by now, so the failure happens while the body is read and must carry the
  // reading message, not the upload one.
  const std::string in_body = message_of(upload(png_bytes(10)));
  const std::string read_prefix = localized(
      {"Couldn't read the Litterbox response: {}", "Litterbox の応答を読めません: {}"}, "");
  EXPECT_EQ(in_body.rfind(read_prefix, 0), 0u) << in_body;
}

}  // namespace
}  // namespace mv
