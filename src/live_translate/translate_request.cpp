/*
 * Turns a source text into Japanese by posting chat messages to the translation server on the
 * loopback address. translate_one cleans the text, puts the history's pairs before it and hands
 * the list to request_chat_completion, which builds the body, sends it over the client's session
 * and takes the text out of the answer. When an easy rewrite is wanted, the first result goes
 * through the same call again as a message list of its own. Failures of the first request travel
 * back as errors; a failed rewrite doesn't.
 */
#include "live_translate/translate_request.h"

#include "core/strict_json.h"
#include "core/text.h"
#include "live_translate/engine_process.h"
#include "live_translate/source_text.h"

namespace mv {

namespace {

json message_json(const ChatMessage& message) {
  // A braced list of pairs that each begin with a string becomes a JSON object, so this gives
  // {"content": ..., "role": ...} and not an array of arrays.
  return json{{"content", message.content}, {"role", message.role}};
}

// Invalid UTF-8 is replaced with U+FFFD; under the library's default strict handler dump would
// throw on it.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Result<TranslateClient> make_translate_client(long timeout_ms) {
  auto session = http::Session::open();
  if (!session) return std::move(session).take_error();
  return TranslateClient{std::move(*session), timeout_ms};
}

std::string chat_completions_url() {
  return "http://127.0.0.1:" + std::to_string(engine_port(EngineSlot::Translation)) +
         "/v1/chat/completions";
}

std::string chat_request_body(const std::vector<ChatMessage>& messages,
                              const json& chat_template_kwargs) {
  // json keeps its members in a std::map: byte order of their names, as the server's
  // prompt cache and our tests expect.
  json list = json::array();
  for (const auto& message : messages) list.push_back(message_json(message));
  json body = {{"cache_prompt", true},
               {"chat_template_kwargs", chat_template_kwargs},
               {"max_tokens", 384},
               {"messages", std::move(list)},
               {"temperature", 0}};
  return compact(body);
}

// An unset form or an empty glossary leaves its key out altogether, so default options give just
// source_lang "en" and target_lang "ja".
json first_template_kwargs(const TranslateOptions& options) {
  json kwargs = json::object();
  if (options.form) kwargs["form"] = *options.form;
  if (!options.glossary.empty()) {
    json terms = json::array();
    for (const auto& term : options.glossary) {
      terms.push_back(json{{"source", term.source}, {"target", term.target}});
    }
    kwargs["glossary"] = std::move(terms);
  }
  kwargs["source_lang"] = options.source_lang.value_or("en");
  kwargs["target_lang"] = "ja";
  return kwargs;
}

Result<std::string> request_chat_completion(TranslateClient& client,
                                            const std::vector<ChatMessage>& messages,
                                            const json& chat_template_kwargs) {
  http::Request request;
  request.method = "POST";
  request.url = chat_completions_url();
  request.user_agent = std::nullopt;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = chat_request_body(messages, chat_template_kwargs);
  request.allow_loopback_http = true;
  request.connect_timeout_ms = client.timeout_ms;
  request.read_timeout_ms = 0;
  // The limit counts per request, so a text that also gets an easy rewrite can take about twice as
  // long.
  request.total_timeout_ms = client.timeout_ms;

  const std::atomic<bool>* cut_off = client.cut_off;
  auto fetched = client.session.fetch(
      request, http::kFetchBodyLimit,
      [cut_off](const http::Progress&) { return cut_off == nullptr || !cut_off->load(); });
  if (!fetched.outcome.ok()) return err(fetched.outcome.error());
  // Whatever the status, the body says what happened.
  auto answer = read_strict_json(fetched.response.body);
  if (!answer) return std::move(answer).take_error();
  static const json::json_pointer kContent("/choices/0/message/content");
  // Points into answer, which must stay alive and unchanged until the text has been copied out.
  const json* content = nullptr;
  try {
    if (answer->contains(kContent)) content = &answer->at(kContent);
  } catch (const json::exception&) {
    content = nullptr;  // a path through a non-container
  }
  // The server's own error answer, as far as a message quotes a peer.
  if (!content || !content->is_string()) {
    return err(truncate_chars(compact(*answer), kPeerTextQuote));
  }
  return trim_unicode_whitespace(content->get<std::string>());
}

Result<TranslationOutcome> translate_one(TranslateClient& client, std::string_view text,
                                         const TranslationHistory& history,
                                         const TranslateOptions& options, bool allow_easy) {
  // Defusing comes after normalising, so it sees the text exactly as it will be sent.
  const std::string request_text = defuse_reserved_marks(normalize_source_text(text));
  if (trim_unicode_whitespace(request_text).empty()) return TranslationOutcome{};

  std::vector<ChatMessage> messages;
  // The history keeps its texts undefused, so marks are broken up on each use. Three pairs give
  // seven messages: user and assistant in turn, then the new text.
  for (const auto& pair : history) {
    messages.push_back({"user", defuse_reserved_marks(pair.source)});
    messages.push_back({"assistant", defuse_reserved_marks(pair.translation)});
  }
  messages.push_back({"user", request_text});

  auto first = request_chat_completion(client, messages, first_template_kwargs(options));
  if (!first) return std::move(first).take_error();

  // Both texts start as the first translation and only shown_text may be replaced below, so
  // base_text never holds the rewrite.
  TranslationOutcome outcome{*first, *first};
  if (options.easy && allow_easy && !first->empty()) {
    // A failed or empty rewrite leaves the first translation shown.
    auto easy = request_chat_completion(client, {{"user", defuse_reserved_marks(*first)}},
                                        json{{"source_lang", "ja"}, {"target_lang", "ja(easy)"}});
    if (easy && !easy->empty()) outcome.shown_text = std::move(*easy);
  }
  return outcome;
}

}  // namespace mv
