/*
 * Checks the post_study_webhook command and the character-wise cutting of text that its limits are
 * expressed in. Tests of the command go through post, which folds the result into one string:
 * "null" for success, otherwise the localized message. SetUp leads connections to the local server
 * while the URLs keep their public hosts, so the recorded Host header shows which address was
 * used. The tests follow a post from the refusal of bad kinds and addresses through the JSON body
 * and its cut to the wording of failures.
 */
#include "integrations/webhooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "core/text.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

using test::FixtureResponse;
using test::Harness;
using test::HttpFixture;
using test::RecordedRequest;

// The last segment doubles as a marker: FailuresNeverShowTheAddress searches the error messages
// for it.
constexpr const char* kHookPath = "/api/webhooks/123456/secret-token";
const std::string kDiscordUrl = std::string("https://discord.com") + kHookPath;

const Msg kDiscordAddress{"Enter a Discord webhook URL ({}…)",
                          "Discord の Webhook URL（{}…）を入れてください"};
const Msg kSlackAddress{"Enter a Slack webhook URL ({}…)",
                        "Slack の Webhook URL（{}…）を入れてください"};
const Msg kUnknown{"Unknown destination", "送り先が不明です"};
const Msg kRefused{"Sending failed (HTTP {}): {}", "送信に失敗しました（HTTP {}）: {}"};
const Msg kSendFailed{"Couldn't send: {}", "送信できませんでした: {}"};

// Counts units, not bytes: four times "日" is 4 characters in 12 bytes.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The ellipsis counts towards the limit, so a cut text keeps one character less than the limit:
// "abcd" at 3 becomes "ab…", and at 1 just "…". A text of exactly the limit stays whole. Three
// emoji fit a limit of 3 although they take 12 bytes, or 6 UTF-16 units.
TEST(TruncateChars, CutsByCharacters) {
  EXPECT_EQ(truncate_chars("", 3), "");
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abcd", 3), "ab…");
  EXPECT_EQ(truncate_chars("abcd", 1), "…");
  EXPECT_EQ(truncate_chars(repeat("日", 4), 3), "日日…");
  EXPECT_EQ(truncate_chars(repeat("😀", 3), 3), repeat("😀", 3));
  EXPECT_EQ(truncate_chars(repeat("x", 2001), 2000), repeat("x", 1999) + "…");
  EXPECT_EQ(truncate_chars(repeat("x", 2000), 2000), repeat("x", 2000));
}

class Webhook : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MIRAVANE_TEST_CONNECT_TO", ("127.0.0.1:" + std::to_string(fx.port())).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MIRAVANE_TEST_CONNECT_TO");
    unsetenv("MIRAVANE_TEST_WEBHOOK_TIMEOUT_MS");
  }
  std::string post(const std::string& kind, const std::string& url, const std::string& text) {
    auto r = h.invoke("post_study_webhook", {{"kind", kind}, {"url", url}, {"text", text}});
    return r ? Harness::json_of(r).dump() : r.error();
  }
  HttpFixture fx;
  Harness h;
};

TEST_F(Webhook, RefusesKindsAndAddressesBeforeSending) {
  const std::string discord_msg = localized(kDiscordAddress, "https://discord.com/api/webhooks/");
  const std::string slack_msg = localized(kSlackAddress, "https://hooks.slack.com/");
  struct Case {
    std::string kind, url, expected;
  };
  // The address is matched as a case-sensitive prefix. The slash after the host name is part of
  // it, which is what refuses discord.com.evil.example. The kind must match exactly, so " discord"
  // is unknown, while blanks around an address are accepted in the next test.
  const std::vector<Case> cases = {
      {"discord", std::string("http://discord.com") + kHookPath, discord_msg},
      {"discord", std::string("HTTPS://discord.com") + kHookPath, discord_msg},
      {"discord", std::string("https://Discord.com") + kHookPath, discord_msg},
      {"discord", std::string("https://discord.com.evil.example") + kHookPath, discord_msg},
      {"discord", "https://hooks.slack.com/services/x", discord_msg},
      {"discord", "", discord_msg},
      {"slack", kDiscordUrl, slack_msg},
      {"slack", "https://hooks.slack.com.evil.example/x", slack_msg},
      {"Discord", kDiscordUrl, localized(kUnknown)},
      {" discord", kDiscordUrl, localized(kUnknown)},
      {"teams", kDiscordUrl, localized(kUnknown)},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.kind, c.url, "hi"), c.expected) << c.kind << c.url;
  // The refusals must come from the checks themselves and not from a connection that failed, so
  // the server may not have seen a request.
  EXPECT_TRUE(fx.requests().empty());
}

TEST_F(Webhook, PostsToEveryAcceptedPrefix) {
  // Discord is answered with an empty 204 and Slack with a 200 and a body; both must count as
  // success and give null.
  fx.serve(kHookPath, FixtureResponse::with_status(204));
  fx.serve("/services/T0/B0/xyz", FixtureResponse::ok("ok"));
  // The first address has a blank and a line break before it and an ideographic space (U+3000)
  // after it, so trimming has to know more than ASCII blanks.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"discord", " \n" + kDiscordUrl + "\u3000", "discord.com"},
      {"discord", std::string("https://discordapp.com") + kHookPath, "discordapp.com"},
      {"discord", std::string("https://ptb.discord.com") + kHookPath, "ptb.discord.com"},
      {"discord", std::string("https://canary.discord.com") + kHookPath, "canary.discord.com"},
      {"slack", "https://hooks.slack.com/services/T0/B0/xyz", "hooks.slack.com"},
  };
  for (const auto& [kind, url, host] : cases) {
    EXPECT_EQ(post(kind, url, "studied 30 min"), "null") << url;
    // Posts run one after another, so the last record belongs to this case.
    const RecordedRequest req = fx.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("host"), host);
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_EQ(req.header("user-agent"), "Miravane/0.1");
    const json body = json::parse(req.body);
    EXPECT_EQ(body, (kind == "discord" ? json{{"content", "studied 30 min"}}
                                       : json{{"text", "studied 30 min"}}));
  }
  // One request for each post: nothing was sent twice.
  EXPECT_EQ(fx.requests().size(), cases.size());
}

TEST_F(Webhook, DiscordTextIsCutSlackTextIsNot) {
  fx.serve(kHookPath, FixtureResponse::with_status(204));
  fx.serve("/x", FixtureResponse::ok(""));
  struct Case {
    std::string kind, url, text, sent;
  };
  // The Discord limit is 2000 characters with the ellipsis included: 2001 letters become 1999 plus
  // "…". The 2500 Japanese characters are 7500 bytes and are cut at the same count, while Slack
  // gets them whole.
  const std::vector<Case> cases = {
      {"discord", kDiscordUrl, repeat("a", 2000), repeat("a", 2000)},
      {"discord", kDiscordUrl, repeat("a", 2001), repeat("a", 1999) + "…"},
      {"discord", kDiscordUrl, repeat("あ", 2500), repeat("あ", 1999) + "…"},
      {"slack", "https://hooks.slack.com/x", repeat("あ", 2500), repeat("あ", 2500)},
  };
  for (const auto& c : cases) {
    // After a failed post, back() would be an earlier case's request or nothing at all, so the
    // test ends here.
    ASSERT_EQ(post(c.kind, c.url, c.text), "null");
    const json body = json::parse(fx.requests().back().body);
    EXPECT_EQ(body.at(c.kind == "discord" ? "content" : "text").get<std::string>(), c.sent);
  }
}

TEST_F(Webhook, ReportsRefusalsWithTheBodyCut) {
  struct Case {
    FixtureResponse response;
    std::string expected;
  };
  // The quoted body is cut to 200 characters, 199 and the ellipsis, whether it has 300 characters
  // or 100000. Shorter bodies appear as they are.
  const std::vector<Case> cases = {
      {FixtureResponse::with_status(404, repeat("n", 300)),
       localized(kRefused, 404, repeat("n", 199) + "…")},
      {FixtureResponse::with_status(404, repeat("z", 100000)),
       localized(kRefused, 404, repeat("z", 199) + "…")},
      {FixtureResponse::with_status(400, repeat("日", 300)),
       localized(kRefused, 400, repeat("日", 199) + "…")},
      {FixtureResponse::with_status(429, "{\"retry_after\":1}"),
       localized(kRefused, 429, "{\"retry_after\":1}")},
      // Redirects are not followed: the post would carry the secret address's text elsewhere.
      {FixtureResponse::redirect(fx.url("/elsewhere"), 307), localized(kRefused, 307, "")},
  };
  for (const auto& c : cases) {
    fx.serve(kHookPath, c.response);
    EXPECT_EQ(post("discord", kDiscordUrl, "hi"), c.expected);
  }
  // The redirect's target lies on this same server, so a post that followed it would have been
  // counted.
  EXPECT_EQ(fx.request_count("/elsewhere"), 0u);
}

TEST_F(Webhook, FailuresNeverShowTheAddress) {
  setenv("MIRAVANE_TEST_WEBHOOK_TIMEOUT_MS", "400", 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  fx.handle(kHookPath, [released](const RecordedRequest&) {
    released.wait_for(std::chrono::seconds(30));
    return FixtureResponse::with_status(204);
  });
  const std::string timed_out = post("discord", kDiscordUrl, "hi");
  // Set any earlier, the handler could answer 204 within the 400 ms and there would be no timeout
  // to check.
  release.set_value();
  EXPECT_EQ(timed_out.rfind(localized(kSendFailed, ""), 0), 0u) << timed_out;
  EXPECT_NE(timed_out.find("timed out"), std::string::npos) << timed_out;

  // The added words keep the accepted prefix, so the address check lets this through and the
  // failure comes from the sending step.
  const std::string invalid = post("discord", kDiscordUrl + " with spaces", "hi");
  EXPECT_EQ(invalid.rfind(localized(kSendFailed, ""), 0), 0u) << invalid;
  // Both messages end in a detail from the sending step, which is where the address could slip in.
  for (const auto& message : {timed_out, invalid}) {
    EXPECT_EQ(message.find("secret-token"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace mv
