// The loopback asset endpoint, driven over real HTTP with raw request lines so that encoded and
// malformed targets reach it as a page (or an attacker) could send them.
#include "shell/asset_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace {

using namespace mv;
namespace fs = std::filesystem;

// Holds one parsed response. The status stays 0 when no complete header block arrived, so a
// dropped connection fails the checks for 200 and the checks for at least 400 alike.
struct HttpReply {
  int status = 0;
  // Tests read this with operator[], so a header the server did not send compares as an empty
  // string instead of throwing. A repeated header keeps its last value.
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Opens a new connection for each call and sends the target exactly as given, with no client
// library to normalise dot segments or escapes first. The extra text must be whole header lines,
// each with its own CRLF, because it is pasted in before the Connection line.
HttpReply raw_get(int port, const std::string& target, const std::string& host,
                  const std::string& extra = "", const std::string& method = "GET") {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  // Asking for the connection to be closed is what lets the read below finish; on a connection
  // kept open it would go on waiting for more bytes.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                        "Connection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string data;
  boost::system::error_code ec;
  // Reads until the peer closes. That end arrives as an eof error, so it is taken in ec rather
  // than thrown, and whatever was received is parsed either way.
  asio::read(socket, asio::dynamic_buffer(data), ec);
  HttpReply reply;
  auto head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::istringstream head(data.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // The status code sits after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 206 Partial
  // Content" gives 206.
  reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline splits at the newline only, so the carriage return is still at the end of each
    // header value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Skips the colon and the single space after it: in "Content-Length: 1000" the colon is at 14
    // and the value starts at 16.
    reply.headers[name] = line.substr(colon + 2);
  }
  reply.body = data.substr(head_end + 4);
  return reply;
}

// Escapes every byte outside the unreserved set, slashes included, so a whole absolute path
// travels as one URL component: "/a b" becomes "%2Fa%20b". Passing a result through again escapes
// its percent signs, which is how the double-encoded case is made.
std::string encode_component(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes matter here: a negative char would be an invalid argument to isalnum and would
  // index outside the hex table.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class AssetServerTest : public testing::Test {
 protected:
  // Runs before each test, so each starts with its own server, token and file tree. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    auto base = server.base_url();  // http://127.0.0.1:PORT/TOKEN/
    auto port_at = base.find(':', 7);
    port = std::stoi(base.substr(port_at + 1));
    token = base.substr(base.find('/', port_at) + 1);
    // Drops the trailing slash of the base URL, since url_for adds its own separators.
    token.pop_back();
    host = "127.0.0.1:" + std::to_string(port);

    content = std::string(1000, '\0');
    // Neighbouring bytes differ by 7 modulo 256, so a range that is off by one yields a different
    // body. The content also includes NUL bytes, which must survive the transfer.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    granted = dir.write("granted/clip one.mp4", content);
    dir.write("granted/sub/deeper.mp4", "deep");
    dir.write("outside/secret.txt", "secret");
    dir.write("single/only.wav", "only");
    dir.write("single/neighbour.wav", "neighbour");
    // The two links point in opposite directions: this one leaves the granted folder and must be
    // refused, the next one enters it and must be served.
    fs::create_symlink(dir / "outside/secret.txt", dir / "granted/link.mp4");
    fs::create_symlink(dir / "granted/clip one.mp4", dir / "outside/into-granted.mp4");
    ASSERT_TRUE(server.allow_folder((dir / "granted").string()));
    ASSERT_TRUE(server.allow_file((dir / "single/only.wav").string()));
  }

  std::string url_for(const fs::path& path) const {
    return "/" + token + "/" + encode_component(path.string());
  }

  // Declared before the server, so the server is destroyed first and the directory after it.
  test::TempDir dir;
  shell::AssetServer server;
  int port = 0;
  std::string token, host, content;
  fs::path granted;
};

TEST_F(AssetServerTest, ServesGrantedFilesWholeAndByRange) {
  auto whole = raw_get(port, url_for(granted), host);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["access-control-allow-origin"], "app://localhost");

  struct Case {
    std::string range;
    int status;
    std::size_t start, length;
    std::string content_range;
  } cases[] = {
      {"bytes=10-19", 206, 10, 10, "bytes 10-19/1000"},
      {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5", 206, 995, 5, "bytes 995-999/1000"},
      {"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
  };
  // Range ends are inclusive, so 10-19 is ten bytes. A suffix of 5 starts at 1000 - 5 = 995, and
  // an end of 5000 is cut to the last byte, 999. A start of 1000 lies just past the end and gets
  // 416 with only the total size.
  for (const auto& c : cases) {
    auto reply = raw_get(port, url_for(granted), host, "Range: " + c.range + "\r\n");
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.headers["content-range"], c.content_range) << c.range;
    if (c.status == 206) EXPECT_EQ(reply.body, content.substr(c.start, c.length)) << c.range;
  }

  // HEAD must announce the full length of 1000 while sending no body bytes.
  auto head = raw_get(port, url_for(granted), host, "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_TRUE(head.body.empty());

  // A folder grant covers its direct entries; a file grant only that file; a link from outside
  // that resolves into a granted folder is that granted file.
  EXPECT_EQ(raw_get(port, url_for(dir / "single/only.wav"), host).body, "only");
  EXPECT_EQ(raw_get(port, url_for(dir / "outside/into-granted.mp4"), host).body, content);
}

TEST_F(AssetServerTest, RefusesEverythingElse) {
  const std::string t = "/" + token + "/";
  const std::string g = encode_component((dir / "granted").string());
  // Each case carries its own Host, so the last two can pair a valid target with a wrong Host and
  // fail for that reason alone.
  struct Case {
    const char* what;
    std::string target, host;
  } cases[] = {
      {"dot-dot encoded as one component", t + g + "%2F..%2Foutside%2Fsecret.txt", host},
      {"dot-dot percent-encoded", t + g + "%2F%2e%2e%2Foutside%2Fsecret.txt", host},
      {"dot segment", t + g + "%2F.%2Fclip%20one.mp4", host},
      {"raw dot-dot after the token", t + "..%2F..%2Fetc%2Fpasswd", host},
      {"double-encoded slash", t + encode_component(encode_component(granted.string())), host},
      {"relative path", t + "granted%2Fclip%20one.mp4", host},
      {"encoded NUL", t + g + "%2Fclip%20one.mp4%00.txt", host},
      {"link inside a granted folder pointing outside", url_for(dir / "granted/link.mp4"), host},
      {"entry two levels below a granted folder", url_for(dir / "granted/sub/deeper.mp4"), host},
      {"neighbour of a granted file", url_for(dir / "single/neighbour.wav"), host},
      {"file never granted", url_for(dir / "outside/secret.txt"), host},
      {"the granted folder itself", url_for(dir / "granted"), host},
      {"missing file in a granted folder", url_for(dir / "granted/none.mp4"), host},
      {"wrong token",
       "/" + std::string(token.size(), '0') + "/" + encode_component(granted.string()), host},
      {"no token", "/" + encode_component(granted.string()), host},
      {"foreign Host", url_for(granted), "evil.example:" + std::to_string(port)},
      {"localhost by name", url_for(granted), "localhost:" + std::to_string(port)},
  };
  // Any error status is accepted, as the exact code is not part of the rule. The body is checked
  // too: it may hold neither the granted content nor the word "secret", which also rules out
  // echoing the path of secret.txt.
  for (const auto& c : cases) {
    auto reply = raw_get(port, c.target, c.host);
    EXPECT_GE(reply.status, 400) << c.what;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.what;
    EXPECT_NE(reply.body, content) << c.what;
  }
  // Target and Host are both valid here, so the method is the only ground for refusal.
  EXPECT_EQ(raw_get(port, url_for(granted), host, "", "POST").status, 405);
}

// Covers a missing file, a folder offered as a file, a file offered as a folder, a relative path
// and an embedded NUL.
TEST_F(AssetServerTest, GrantsNeedExistingTargets) {
  EXPECT_FALSE(server.allow_file((dir / "granted/missing.mp4").string()));
  EXPECT_FALSE(server.allow_file((dir / "granted").string()));
  EXPECT_FALSE(server.allow_folder((dir / "granted/clip one.mp4").string()));
  EXPECT_FALSE(server.allow_folder("relative/folder"));
  // The text before the NUL names an existing file, so a check that stopped at the NUL would
  // accept it. The one-character string is needed because a NUL inside a plain literal would end
  // the appended text.
  EXPECT_FALSE(server.allow_file(granted.string() + std::string(1, '\0') + "x"));
}

}  // namespace
