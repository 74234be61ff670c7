/*
 * Posts a text as JSON to a Discord or Slack webhook. post_study_webhook picks the body's shape
 * and the accepted address prefixes by kind, sends one request without following redirects, and
 * turns the outcome into success or a localized message. Address checks come before the request is
 * built, so a refused address causes no traffic. The start of the reply is kept only to quote it
 * in a refusal.
 */
#include "integrations/webhooks.h"

#include <array>

#include "core/dispatcher.h"
#include "core/http_client.h"
#include "core/messages.h"
#include "core/text.h"
#include "integrations/http_target.h"

namespace mv {

namespace {

// Each prefix includes the slash after the host, so a longer host name that merely begins the same
// way does not match. The comparison is case-sensitive.
constexpr std::array<const char*, 4> kDiscordPrefixes = {
    "https://discord.com/api/webhooks/",
    "https://discordapp.com/api/webhooks/",
    "https://ptb.discord.com/api/webhooks/",
    "https://canary.discord.com/api/webhooks/",
};
constexpr const char* kSlackPrefix = "https://hooks.slack.com/";
constexpr const char* kUserAgent = "Miravane/0.1";
constexpr long kWebhookTimeoutMs = 20000;
// Enough of a refusal's body for its first 200 characters; the rest is read and dropped.
constexpr std::size_t kKeptBodyBytes = 4096;

constexpr Msg kUnknownKind{"Unknown destination", "送り先が不明です"};
constexpr Msg kDiscordAddress{"Enter a Discord webhook URL ({}…)",
                              "Discord の Webhook URL（{}…）を入れてください"};
constexpr Msg kSlackAddress{"Enter a Slack webhook URL ({}…)",
                            "Slack の Webhook URL（{}…）を入れてください"};
constexpr Msg kSendFailed{"Couldn't send: {}", "送信できませんでした: {}"};
constexpr Msg kRefused{"Sending failed (HTTP {}): {}", "送信に失敗しました（HTTP {}）: {}"};

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

Status post_study_webhook(const std::string& kind, const std::string& url,
                          const std::string& text) {
  // The trimmed address is both the one checked and the one sent, so pasted spaces neither fail
  // the prefix test nor reach the request.
  const std::string address = trim_unicode_whitespace(url);
  ordered_json body;
  if (kind == "discord") {
    bool accepted = false;
    for (const char* prefix : kDiscordPrefixes) accepted = accepted || starts_with(address, prefix);
    if (!accepted) return err(localized(kDiscordAddress, kDiscordPrefixes[0]));
    // Discord refuses message content above 2000 characters, so a longer text is cut here; the
    // Slack text goes out whole.
    body["content"] = truncate_chars(text, 2000);
  } else if (kind == "slack") {
    if (!starts_with(address, kSlackPrefix)) return err(localized(kSlackAddress, kSlackPrefix));
    body["text"] = text;
  } else {
    return err(localized(kUnknownKind));
  }

  http::Request request;
  request.method = "POST";
  integrations::aim_request(request, address);
  request.user_agent = kUserAgent;
  request.headers.push_back({"Content-Type", "application/json"});
  // No indentation, and non-ASCII text stays as UTF-8. With the replace handler, invalid UTF-8
  // becomes U+FFFD; the default handler would throw.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.total_timeout_ms =
      integrations::time_limit_ms(kWebhookTimeoutMs, "MIRAVANE_TEST_WEBHOOK_TIMEOUT_MS");
  request.connect_timeout_ms = request.total_timeout_ms;
  request.read_timeout_ms = 0;  // the whole-request limit alone applies
  // A redirect could carry the secret address's post elsewhere.
  request.follow_redirects = false;

  std::string kept;
  http::Handlers handlers;
  handlers.on_data = [&kept](std::string_view chunk) -> Status {
    // Takes only what still fits: with 4000 bytes kept, a chunk of 300 adds 96. Answering ok once
    // full lets the transfer run to its end rather than abort.
    if (kept.size() < kKeptBodyBytes) kept.append(chunk.substr(0, kKeptBodyBytes - kept.size()));
    return ok_status();
  };
  const http::Outcome outcome = http::perform(request, std::move(handlers));
  if (!outcome.head) {
    // Only the client's own construction failure stands alone; everything else (the
    // address included) failed to send. No message ever holds the address.
    if (outcome.failure->kind == http::FailureKind::Setup &&
        outcome.error() == "couldn't create an HTTP client") {
      return err(outcome.error());
    }
    return err(localized(kSendFailed, outcome.error()));
  }
  const long status = outcome.head->status;
  // A 2xx head settles it, even if reading the body failed afterwards. Redirects are not followed,
  // so a 3xx status ends up as a refusal below.
  if (status >= 200 && status <= 299) return ok_status();
  // A body that broke off is quoted as empty. The cut at 4096 bytes can split a character, which
  // the UTF-8 repair absorbs; 200 characters need at most 800 bytes.
  const std::string answer = outcome.ok() ? lossy_utf8(kept) : std::string();
  return err(localized(kRefused, status, truncate_chars(answer, 200)));
}

void register_webhook_commands(CommandTable& table) {
  table.add("post_study_webhook", [](Call& call) -> Result<Answer> {
    auto posted =
        post_study_webhook(call.args.text("kind"), call.args.text("url"), call.args.text("text"));
    if (!posted) return std::move(posted).take_error();
    return null_answer();
  });
}

}  // namespace mv
