/*
 * Runs the HTTP client against a local fixture server that plays scripted responses and records
 * the requests it receives. Three entry points are covered: perform gives the outcome, fetch also
 * collects the body, and download_to_file streams it to disk. Tests check both sides, the outcome
 * or failure kind the client reports and the requests the server saw. Most requests come from
 * loopback_get, because the fixture speaks plain HTTP, which is refused by default.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/download_file.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

namespace mv::test {
namespace {

using http::FailureKind;

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened reads as an
// empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

http::Request loopback_get(const std::string& url) {
  http::Request r;
  r.url = url;
  r.allow_loopback_http = true;
  return r;
}

TEST(HttpClient, FetchSendsAgentAndHeadersAndReturnsBody) {
  HttpFixture server;
  server.serve("/hello", FixtureResponse::ok("hi there"));
  auto req = loopback_get(server.url("/hello?x=1"));
  req.headers.push_back({"X-Token", "abc"});
  auto got = http::fetch(req);
  ASSERT_TRUE(got.outcome.ok()) << got.outcome.error();
  EXPECT_EQ(got.response.status, 200);
  EXPECT_EQ(got.response.body, "hi there");
  EXPECT_EQ(got.response.head.content_length, 8u);
  ASSERT_EQ(server.requests().size(), 1u);
  // The fixture matched the route "/hello" without its query, while the recorded target keeps the
  // query.
  const auto seen = server.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/hello?x=1");
  EXPECT_EQ(seen.header("user-agent"), "Miravane");
  EXPECT_EQ(seen.header("x-token"), "abc");
}

TEST(HttpClient, FetchKeepsErrorStatusAndBody) {
  HttpFixture server;
  server.serve("/bad", FixtureResponse::with_status(500, "{\"error\":\"boom\"}"));
  auto got = http::fetch(loopback_get(server.url("/bad")));
  // For fetch an error status is still a completed exchange, so callers have to check the status
  // themselves. download_to_file, by contrast, turns it into a failure.
  ASSERT_TRUE(got.outcome.ok());
  EXPECT_EQ(got.response.status, 500);
  EXPECT_EQ(got.response.body, "{\"error\":\"boom\"}");
}

TEST(HttpClient, FetchRefusesBodiesOverTheLimit) {
  HttpFixture server;
  server.serve("/big", FixtureResponse::ok(std::string(5000, 'x')));
  // The body is 5000 bytes against a limit of 4096.
  auto got = http::fetch(loopback_get(server.url("/big")), 4096);
  ASSERT_FALSE(got.outcome.ok());
  EXPECT_EQ(got.outcome.failure->kind, FailureKind::Handler);
}

struct FailureCase {
  const char* name;
  FixtureResponse response;
  long read_timeout_ms;
  long total_timeout_ms;
  FailureKind kind;
  // Whether the response head had arrived before the failure; the outcome keeps it even though the
  // body never completed.
  bool head_seen;
};
// googletest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpFailures, AreToldApart) {
  const auto& c = GetParam();
  HttpFixture server;
  server.serve("/f", c.response);
  auto req = loopback_get(server.url("/f"));
  req.read_timeout_ms = c.read_timeout_ms;
  req.total_timeout_ms = c.total_timeout_ms;
  auto out = http::perform(req, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.failure->kind, c.kind) << out.error();
  EXPECT_EQ(out.head.has_value(), c.head_seen);
  EXPECT_FALSE(out.error().empty());
}

// The limits leave the head room to come on a busy machine before they end the stalled body.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HttpFailures,
    ::testing::Values(FailureCase{"ShortBody", FixtureResponse::short_body("abc", 100), 60000, 0,
                                  FailureKind::Partial, true},
                      FailureCase{"StallAfterHead", FixtureResponse::stall_after_head("ab", 100),
                                  2000, 0, FailureKind::TimedOut, true},
                      FailureCase{"OverallLimit", FixtureResponse::stall_after_head("ab", 100),
                                  60000, 2000, FailureKind::TimedOut, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, NoDeclaredLengthReadsToTheEnd) {
  HttpFixture server;
  // Without a declared length the body's end is the only sign that it is complete, so this must
  // not be reported as Partial.
  server.serve("/nolen", FixtureResponse::no_length(std::string(70000, 'z')));
  auto got = http::fetch(loopback_get(server.url("/nolen")));
  ASSERT_TRUE(got.outcome.ok()) << got.outcome.error();
  EXPECT_FALSE(got.response.head.content_length.has_value());
  EXPECT_EQ(got.response.body.size(), 70000u);
}

TEST(HttpClient, ConnectionRefusedIsAConnectFailure) {
  std::string url;
  {
    // The fixture is destroyed at the end of this scope, so the URL points to a port where nothing
    // listens any more.
    HttpFixture gone;
    url = gone.url("/x");
  }
  auto out = http::perform(loopback_get(url), {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.failure->kind, FailureKind::Connect);
  EXPECT_FALSE(out.head.has_value());
}

TEST(HttpClient, PlainHttpIsRefusedUnlessLoopbackIsAllowed) {
  HttpFixture server;
  server.serve("/x", FixtureResponse::ok("x"));
  struct Case {
    std::string url;
    // Allowing loopback HTTP opens neither plain HTTP to other hosts nor other schemes, even on
    // 127.0.0.1.
    bool allow;
  } cases[] = {{server.url("/x"), false},
               {"http://example.invalid/x", true},
               {"ftp://127.0.0.1/x", true},
               {"not a url", true}};
  for (const auto& c : cases) {
    http::Request req;
    req.url = c.url;
    req.allow_loopback_http = c.allow;
    auto out = http::perform(req, {});
    ASSERT_FALSE(out.ok()) << c.url;
    EXPECT_EQ(out.failure->kind, FailureKind::Setup) << c.url;
  }
  // No request arrived, so the refusal of the fixture's own URL came before anything was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RedirectsAreFollowedOnlyToAllowedAddressesAndCapped) {
  HttpFixture server;
  server.serve("/final", FixtureResponse::ok("arrived"));
  server.serve("/hop", FixtureResponse::redirect("/final"));
  server.serve("/away", FixtureResponse::redirect("http://example.invalid/final"));
  server.serve("/loop", FixtureResponse::redirect("/loop"));

  auto got = http::fetch(loopback_get(server.url("/hop")));
  ASSERT_TRUE(got.outcome.ok()) << got.outcome.error();
  EXPECT_EQ(got.response.body, "arrived");
  EXPECT_EQ(got.response.status, 200);

  // The redirect target goes through the same address rules as the first URL, so a loopback server
  // cannot lead the client to plain HTTP elsewhere.
  auto away = http::perform(loopback_get(server.url("/away")), {});
  ASSERT_FALSE(away.ok());
  EXPECT_NE(away.error().find("refused"), std::string::npos) << away.error();

  auto req = loopback_get(server.url("/loop"));
  req.max_redirects = 3;
  auto loop = http::perform(req, {});
  ASSERT_FALSE(loop.ok());
  // The first request plus the three allowed redirects makes four.
  EXPECT_EQ(server.request_count("/loop"), 4u);
}

TEST(HttpClient, PostsJsonAndMultipartBodies) {
  TempDir dir;
  // The length is given because the content holds a zero byte; without it the string would end
  // after "bytes" and the upload would not be tested past that point.
  auto file = dir.write("shot.png", std::string("\x89PNG-bytes\0tail", 15));
  HttpFixture server;
  server.serve("/json", FixtureResponse::ok("{}", "application/json"));
  server.serve("/form", FixtureResponse::ok("ok"));

  auto json_req = loopback_get(server.url("/json"));
  json_req.method = "POST";
  json_req.body = R"({"content":"héllo"})";
  json_req.headers.push_back({"Content-Type", "application/json"});
  ASSERT_TRUE(http::perform(json_req, {}).ok());

  auto form_req = loopback_get(server.url("/form"));
  form_req.method = "POST";
  form_req.form.push_back({.name = "reqtype", .data = "fileupload"});
  // This part takes its content from a file and is sent under the name "capture.png", not the
  // file's own name.
  form_req.form.push_back({.name = "fileToUpload",
                           .file_path = file.string(),
                           .filename = "capture.png",
                           .content_type = "image/png"});
  ASSERT_TRUE(http::perform(form_req, {}).ok());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"content":"héllo"})");

  EXPECT_EQ(seen[1].method, "POST");
  // The boundary is generated by the client, so only the part before it can be compared.
  EXPECT_EQ(seen[1].header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
  const auto& body = seen[1].body;
  EXPECT_NE(body.find("name=\"reqtype\"\r\n\r\nfileupload\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"fileToUpload\"; filename=\"capture.png\""), std::string::npos);
  EXPECT_NE(body.find("Content-Type: image/png"), std::string::npos);
  EXPECT_NE(body.find(std::string("\x89PNG-bytes\0tail", 15)), std::string::npos);
}

TEST(HttpClient, DownloadStreamsToFileWithProgress) {
  TempDir dir;
  std::string payload;
  // Multiplying by 7 and keeping the low byte goes through all 256 values before repeating, so
  // zero bytes and line endings are covered too.
  for (int i = 0; i < 300000; ++i) payload.push_back(static_cast<char>(i * 7));
  HttpFixture server;
  auto slow = FixtureResponse::file(dir.write("src.bin", payload).string());
  // 300000 bytes leave in five chunks, four of 65536 and one of 37856, with pauses that give
  // progress room to be reported along the way.
  slow.chunk_size = 65536;
  slow.chunk_pause = std::chrono::milliseconds(20);
  server.serve("/file", slow);

  std::vector<http::Progress> seen;
  auto target = dir / "out.bin";
  auto out = platform::download_to_file(loopback_get(server.url("/file")), target.string(),
                                        [&](const http::Progress& p) {
                                          seen.push_back(p);
                                          return true;
                                        });
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(slurp(target), payload);
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].received, seen[i - 1].received);
  // The last report has to cover the whole payload, so a progress display can reach its end.
  EXPECT_EQ(seen.back().received, payload.size());
  EXPECT_EQ(seen.back().receive_total, payload.size());
}

TEST(HttpClient, DownloadOfAnErrorStatusWritesNothing) {
  TempDir dir;
  HttpFixture server;
  auto target = dir / "out.bin";
  // No route was set for this path, so the fixture answers 404. The status has to be judged before
  // the target file is created.
  auto out = platform::download_to_file(loopback_get(server.url("/missing")), target.string());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.failure->kind, FailureKind::Status);
  EXPECT_EQ(out.error(), "HTTP status 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(HttpClient, ProgressCallbackCancels) {
  TempDir dir;
  HttpFixture server;
  auto slow = FixtureResponse::ok(std::string(400000, 'q'));
  slow.chunk_size = 50000;
  slow.chunk_pause = std::chrono::milliseconds(20);
  server.serve("/slow", slow);
  // The callback returns false once 100000 bytes have arrived, a quarter of the body, and that
  // ends the transfer as Cancelled.
  auto out =
      platform::download_to_file(loopback_get(server.url("/slow")), (dir / "o").string(),
                                 [](const http::Progress& p) { return p.received < 100000; });
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.failure->kind, FailureKind::Cancelled);

  // The first call returns true (1 < 2) and the second false, so perform is cancelled by its
  // callback just as the download is.
  int calls = 0;
  auto req = loopback_get(server.url("/slow"));
  auto cancelled =
      http::perform(req, {.on_progress = [&](const http::Progress&) { return ++calls < 2; }});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.failure->kind, FailureKind::Cancelled);
}

}  // namespace
}  // namespace mv::test
