/*
 * Uploads raw image bytes to a temporary file host and answers the link it returns. The command
 * hands the request body and its optional file-name header to upload_litterbox, which refuses an
 * unusable body before any request is built. The reply then passes three checks in order: did a
 * response head arrive, did the body arrive whole, and do status and text together make a link.
 * Nothing is kept between calls.
 */
#include "integrations/litterbox.h"

#include "core/dispatcher.h"
#include "core/http_client.h"
#include "core/messages.h"
#include "core/text.h"
#include "integrations/http_target.h"

namespace mv {

namespace {

constexpr const char* kUploadUrl = "https://litterbox.catbox.moe/resources/internals/api.php";
constexpr const char* kLitterboxUserAgent = "Miravane/0.1";
constexpr long kUploadTimeoutMs = 60000;
constexpr std::size_t kMaxReplyBytes = 1u << 20;
constexpr const char* kDefaultName = "capture.png";

constexpr Msg kNotBytes{"Invalid image data format. Update the app and try again.",
                        "画像データの形式が不正です。アプリを更新して再度お試しください。"};
constexpr Msg kEmpty{"The image data is empty", "画像データが空です"};
constexpr Msg kTooLarge{"The image is too large. Select a smaller area.",
                        "画像が大きすぎます。もっと狭い範囲を選んでください。"};
constexpr Msg kLitterboxClientFailed{"Couldn't create the HTTP client: {}",
                                     "HTTP クライアントを作成できません: {}"};
constexpr Msg kUploadFailed{"Upload to Litterbox failed: {}",
                            "Litterbox へのアップロードに失敗しました: {}"};
constexpr Msg kReadResponseFailed{"Couldn't read the Litterbox response: {}",
                                  "Litterbox の応答を読めません: {}"};
constexpr Msg kUploadRefused{"Litterbox upload failed ({}): {}",
                             "Litterbox アップロードに失敗しました ({}): {}"};

// Passes tab and 0x20 to 0x7E. Each byte of a non-ASCII UTF-8 character is 0x80 or above, so one
// such character rejects the whole value.
bool is_visible_header_text(const std::string& value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

// A null, blank or non-ASCII header gives the default name. Otherwise the name is trimmed first,
// so outer spaces do not turn into underscores: " my shot (1).png " becomes "my_shot__1_.png".
std::string upload_file_name(const std::string* header) {
  if (!header || !is_visible_header_text(*header)) return kDefaultName;
  std::string name = trim_unicode_whitespace(*header);
  if (name.empty()) return kDefaultName;
  for (char& c : name) {
    if (!is_name_char(c)) c = '_';
  }
  return name;
}

Result<std::string> upload_litterbox(const Body& body, const std::string* filename_header) {
  const Bytes* bytes = std::get_if<Bytes>(&body);
  if (!bytes) return err(localized(kNotBytes));
  if (bytes->empty()) return err(localized(kEmpty));
  // The limit is inclusive: a body of exactly 12 MiB is still sent.
  if (bytes->size() > kMaxUploadBytes) return err(localized(kTooLarge));

  http::Request request;
  request.method = "POST";
  integrations::aim_request(request, kUploadUrl);
  request.user_agent = kLitterboxUserAgent;
  request.total_timeout_ms =
      integrations::time_limit_ms(kUploadTimeoutMs, "MIRAVANE_TEST_UPLOAD_TIMEOUT_MS");
  request.connect_timeout_ms = request.total_timeout_ms;
  request.read_timeout_ms = 0;  // the whole-request limit alone applies
  request.form = {
      {.name = "reqtype", .data = "fileupload"},
      {.name = "time", .data = "1h"},
      {.name = "fileToUpload",
       .data = std::string(bytes->begin(), bytes->end()),
       .filename = upload_file_name(filename_header),
       .content_type = "image/png"},
  };

  auto result = http::fetch(request, kMaxReplyBytes);
  const auto& outcome = result.outcome;
  // Without a head there is no status to report, so the failure is read instead. Its kind
  // separates a client that could not be set up from a request that failed on the way.
  if (!outcome.head) {
    if (outcome.failure->kind == http::FailureKind::Setup) {
      return err(localized(kLitterboxClientFailed, outcome.error()));
    }
    return err(localized(kUploadFailed, outcome.error()));
  }
  // The head arrived but the transfer did not end well, so the body may be cut short and is not
  // searched for a link.
  if (!outcome.ok()) return err(localized(kReadResponseFailed, outcome.error()));

  const std::string text = trim_unicode_whitespace(lossy_utf8(result.response.body));
  const long status = result.response.status;
  // A success status alone is not enough, since the body could hold a message instead of a link.
  // rfind from position 0 matches only at the very start of the trimmed text.
  const bool is_link = text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
  if (status < 200 || status > 299 || !is_link) {
    return err(localized(kUploadRefused, integrations::status_with_reason(status),
                         truncate_chars(text, kPeerTextQuote)));
  }
  return text;
}

void register_upload_commands(CommandTable& table) {
  table.add("upload_litterbox", [](Call& call) -> Result<Answer> {
    auto link = upload_litterbox(call.request.body, call.request.header("x-filename"));
    if (!link) return std::move(link).take_error();
    return json_answer(json(*link));
  });
}

}  // namespace mv
