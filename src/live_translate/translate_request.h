// One source text to Japanese through the local translation server's chat-completions API:
// the server renders our messages and template arguments with the chat template.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "core/ipc.h"
#include "core/result.h"
#include "live_translate/translate_options.h"
#include "live_translate/translation_history.h"

namespace mv {

// The client of one translating call: its connection is kept from one request to the next,
// and every request is bounded by the call's time limit.
struct TranslateClient {
  http::Session session;
  long timeout_ms = 0;
  // When given and raised, a request in flight is cut off (within about a second) and fails.
  // The caller keeps it alive.
  const std::atomic<bool>* cut_off = nullptr;
};

// Fails with the HTTP client's own text when no client can be made.
Result<TranslateClient> make_translate_client(long timeout_ms);

struct TranslationOutcome {
  std::string shown_text;  // the easy rewrite when one was made, else base_text
  std::string base_text;   // the first translation; what a history stores
  bool operator==(const TranslationOutcome&) const = default;
};

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

// "http://127.0.0.1:{port}/v1/chat/completions" (a test build may move the port).
std::string chat_completions_url();

// The request body: compact UTF-8, members in byte order of their names.
std::string chat_request_body(const std::vector<ChatMessage>& messages,
                              const json& chat_template_kwargs);

// The template arguments of a first request: form?, glossary?, source_lang, target_lang.
json first_template_kwargs(const TranslateOptions& options);

// The trimmed text at /choices/0/message/content. Errors: the client's text, the JSON
// reader's text, or the whole answer as compact JSON when there is no such string.
Result<std::string> request_chat_completion(TranslateClient& client,
                                            const std::vector<ChatMessage>& messages,
                                            const json& chat_template_kwargs);

// Normalises and defuses the text, sends it after the history's pairs, and rewrites the
// result as easy Japanese when the options ask and allow_easy lets them. A text with nothing
// to translate answers two empty texts without a request. Blocks the calling thread.
Result<TranslationOutcome> translate_one(TranslateClient& client, std::string_view text,
                                         const TranslationHistory& history,
                                         const TranslateOptions& options, bool allow_easy);

}  // namespace mv
