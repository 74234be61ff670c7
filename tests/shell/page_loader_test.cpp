// The embedded table, the page loader's lookup chain and the delivered policy.
#include "shell/page_loader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/embedded_pages.h"
#include "config/security_policy.h"

namespace {

using namespace mv;

// Builds a policy source expression from the raw bytes: SHA-256, then base64, inside the quoted
// 'sha256-...' form.
std::string hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  // The 32 digest bytes encode to 44 characters plus a terminating NUL, which fit the 64-byte
  // buffer. The returned count leaves out the NUL.
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Keeps empty parts and always returns at least one element, the text after the last separator.
// The separator must not be empty, or the search would never advance.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (auto at = text.find(sep); at != std::string::npos; at = text.find(sep, start)) {
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(text.substr(start));
  return out;
}

// Takes the delivered header apart and checks it from both sides: the script hashes against
// freshly computed ones, then the rest against the full configured text.
TEST(EmbeddedPages, PolicyHeaderBeginsWithTheConfiguredTextAndCarriesFreshHashes) {
  auto page = shell::serve_embedded_page("/", "http://127.0.0.1:5555");
  ASSERT_EQ(page.status, 200);
  ASSERT_TRUE(page.policy);
  const std::string& policy = *page.policy;
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self'")) << policy;

  // Recompute every script's hash from the decompressed table: a stale list would differ.
  std::vector<std::string> expected;
  for (const auto& file : config::embedded_files()) {
    if (!std::string_view(file.key).ends_with(".js")) continue;
    auto bytes = config::decompress(file);
    ASSERT_TRUE(bytes) << file.key;
    expected.push_back(hash_source(*bytes));
  }
  ASSERT_FALSE(expected.empty());
  // Only the expected list is sorted, so the comparison also requires the header to list its
  // hashes in ascending order.
  std::sort(expected.begin(), expected.end());

  auto directives = split(policy, "; ");
  // The script-src directive is taken by position, second after default-src, so reordering the
  // policy would break this test.
  ASSERT_GE(directives.size(), 2u);
  auto sources = split(directives[1], " ");
  ASSERT_EQ(sources[0], "script-src");
  ASSERT_EQ(sources[1], "'self'");
  std::vector<std::string> delivered(sources.begin() + 2, sources.end());
  EXPECT_EQ(delivered, expected);
  // The length is 44 base64 characters, 7 for "sha256-" and 2 quotes, 53 in all.
  for (const auto& h : delivered) EXPECT_EQ(h.size(), 53u) << h;

  // Without the hashes the header is the configured text with the run-time asset origin.
  std::string without = policy;
  // Removes each hash together with the space before it, hence size + 1, so that the remaining
  // text has no double spaces and can be compared whole.
  for (const auto& h : delivered) without.erase(without.find(" " + h), h.size() + 1);
  EXPECT_EQ(without,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc: http://ipc.localhost asset: http://127.0.0.1:5555; "
            "img-src 'self' asset: http://127.0.0.1:5555 blob: data:; "
            "media-src 'self' asset: http://127.0.0.1:5555 blob:");
  EXPECT_EQ(policy.find("1420"), std::string::npos) << "no development server sources";
}

TEST(EmbeddedPages, LookupChainAndContentTypes) {
  // The part of these file names after "main-" is not fixed here, so the keys are looked up in the
  // table instead of being written out.
  std::string script, style;
  for (const auto& file : config::embedded_files()) {
    std::string_view key = file.key;
    if (key.starts_with("/assets/main-") && key.ends_with(".js")) script = file.key;
    if (key.starts_with("/assets/main-") && key.ends_with(".css")) style = file.key;
  }
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  // The key is the table entry that answers the request. An unknown path still gets status 200
  // with index.html, and only the HTML replies carry a policy.
  struct Case {
    std::string request, key, type;
    bool policy;
  } cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/no/such/page", "/index.html", "text/html", true},
      {script, script, "text/javascript", false},
      {style, style, "text/css", false},
  };
  for (const auto& c : cases) {
    auto page = shell::serve_embedded_page(c.request, "");
    EXPECT_EQ(page.status, 200) << c.request;
    EXPECT_EQ(page.key, c.key) << c.request;
    EXPECT_EQ(page.content_type, c.type) << c.request;
    EXPECT_EQ(page.policy.has_value(), c.policy) << c.request;
  }
}

// The table holds exactly the build output, byte for byte.
TEST(EmbeddedPages, TableMatchesTheBuiltFrontEnd) {
  namespace fs = std::filesystem;
  // The loop shows that each built file is in the table; comparing this count with the table size
  // afterwards shows that the table has nothing beyond them.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(MIRAVANE_PAGES_DIST)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Table keys begin with a slash, so the relative path "assets/x.js" is looked up as
    // "/assets/x.js".
    std::string key = "/" + fs::relative(entry.path(), MIRAVANE_PAGES_DIST).string();
    // Binary mode, because the comparison is byte for byte and the output can include files that
    // are not text.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream plain;
    plain << in.rdbuf();
    auto stored = config::embedded_page_bytes(key);
    ASSERT_TRUE(stored) << key;
    EXPECT_EQ(*stored, plain.str()) << key;
  }
  EXPECT_EQ(files, config::embedded_files().size());
  EXPECT_FALSE(config::embedded_page_bytes("/missing.js"));
}

// No page holds an inline script, a style element or a style attribute, and each has one
// module script with crossorigin whose file is in the table.
TEST(EmbeddedPages, PagesLoadOnlyTheirOwnFiles) {
  for (const auto& page : config::page_hash_sources()) {
    auto html = config::embedded_page_bytes(page.page);
    ASSERT_TRUE(html) << page.page;
    EXPECT_TRUE(page.hashes.empty());
    EXPECT_EQ(html->find("<style"), std::string::npos);
    EXPECT_EQ(html->find(" style="), std::string::npos);
    auto at = html->find("<script type=\"module\" crossorigin src=\"");
    ASSERT_NE(at, std::string::npos) << *html;
    // 39 is the length of the opening text searched for above, so src starts at the first
    // character of the URL and is then cut at the closing quote. A change to that text needs a new
    // number here.
    auto src = html->substr(at + 39);
    src = src.substr(0, src.find('"'));
    EXPECT_TRUE(config::find_embedded(src)) << src;
    // Searching from one byte past the first match finds any second script element, inline or not.
    EXPECT_EQ(html->find("<script", at + 1), std::string::npos) << "one script element";
  }
}

// The first search must hit and the second, begun one byte later, must miss, so both a lost marker
// and a repeated one fail.
TEST(EmbeddedPages, ShellCoreNamesItsConfigurationOnce) {
  std::string core(config::shell_core_script());
  auto at = core.find("__MIRAVANE_CONFIG__");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(core.find("__MIRAVANE_CONFIG__", at + 1), std::string::npos);
}

}  // namespace
