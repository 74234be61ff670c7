// translate_one over 1,000 texts against the engine stand-in, next to a plain libcurl loop that
// posts the same 1,000 bodies on one kept-alive connection to the same server.
//   translate_texts_bench [STANDIN]   (default: tests/support/engine_standin.py, run from the
//                                      source folder)
// Prints both times per text and our overhead; exits 1 when it is 1 ms per text or more.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "live_translate/engine_process.h"
#include "live_translate/source_text.h"
#include "live_translate/translate_request.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
// Also the divisor when main turns a round's total seconds into milliseconds per text.
constexpr int kTexts = 1000;

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the room in addr and writes the real length back, so it can't be a
  // constant.
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::vector<std::string> sample_texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kTexts; ++i) {
    // The index makes every text different, so no two requests end in the same sentence.
    texts.push_back("Um, sentence " + std::to_string(i) +
                    " says the board is 2 and 1/2 inches wide, and that is plenty.");
  }
  return texts;
}

// The bodies translate_one sends for the texts, given the stand-in's echoing answers.
std::vector<std::string> request_bodies(const std::vector<std::string>& texts) {
  std::vector<std::string> bodies;
  mv::TranslationHistory history;
  const mv::json kwargs = mv::first_template_kwargs({});
  for (const auto& text : texts) {
    // Only the message carries the normalized text; the history is given the raw one, just as
    // ours() does.
    const std::string sent = mv::normalize_source_text(text);
    std::vector<mv::ChatMessage> messages;
    for (const auto& pair : history) {
      messages.push_back({"user", pair.source});
      messages.push_back({"assistant", pair.translation});
    }
    messages.push_back({"user", sent});
    bodies.push_back(mv::chat_request_body(messages, kwargs));
    mv::remember_translation_pair(history, text, "訳:" + sent);
  }
  return bodies;
}

// libcurl may hand over one answer in several pieces, so this appends. Returning anything but size
// * n would make libcurl abort the transfer.
size_t keep(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

double plain_curl(const std::vector<std::string>& bodies, const std::string& url) {
  // One handle serves the whole loop, which is what lets libcurl keep the connection open between
  // posts.
  CURL* c = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string answer;
  const auto start = Clock::now();
  for (const auto& body : bodies) {
    answer.clear();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only this pointer, so the body must live until curl_easy_perform returns; the
    // explicit size below saves it a strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    if (curl_easy_perform(c) != CURLE_OK) std::fprintf(stderr, "plain request failed\n");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return seconds;
}

// Returns the seconds for all texts, or -1 on failure, which a steady clock's difference can't
// produce. The client is made before the clock starts, and the history starts empty on each call,
// so every round sends the same sequence.
double ours(const std::vector<std::string>& texts) {
  auto client = mv::make_translate_client(60000);
  if (!client) return -1;
  mv::TranslationHistory history;
  const auto start = Clock::now();
  for (const auto& text : texts) {
    auto outcome = mv::translate_one(*client, text, history, {}, true);
    if (!outcome) {
      std::fprintf(stderr, "translate_one failed: %s\n", outcome.error().c_str());
      return -1;
    }
    mv::remember_translation_pair(history, text, outcome->base_text);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string standin = argc > 1 ? argv[1] : "tests/support/engine_standin.py";
  const std::string port = std::to_string(free_port());
  ::setenv("MIRAVANE_TEST_TRANSLATION_PORT", port.c_str(), 1);
  mv::platform::SpawnOptions options;
  options.argv = {"python3",  standin,  "-m",        "model",  "--jinja", "--chat-template-file",
                  "template", "--host", "127.0.0.1", "--port", port,      "-c",
                  "4096",     "-np",    "1",         "--no-ui"};
  auto server = mv::platform::ChildProcess::spawn(options);
  if (!server) {
    std::fprintf(stderr, "couldn't start the stand-in: %s\n", server.error().c_str());
    return 2;
  }
  const std::string health = mv::engine_health_url(mv::EngineSlot::Translation);
  auto probe = mv::http::Session::open();
  if (!probe) {
    std::fprintf(stderr, "no HTTP client: %s\n", probe.error().c_str());
    return 2;
  }
  for (int i = 0; !mv::probe_engine_url(*probe, health); ++i) {
    if (i > 200) {
      std::fprintf(stderr, "the stand-in did not answer\n");
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const auto texts = sample_texts();
  // Built once, outside the timing: the plain loop pays only for transport, so the difference
  // between the two includes translate_one's own body building.
  const auto bodies = request_bodies(texts);
  const std::string url = mv::chat_completions_url();
  // Alternate the two, keeping each one's best round.
  double plain_best = 1e9, ours_best = 1e9;
  for (int round = 0; round < 3; ++round) {
    plain_best = std::min(plain_best, plain_curl(bodies, url));
    const double ours_seconds = ours(texts);
    // Exit code 2 means the measurement could not be made; 1 is kept for an overhead over the
    // limit.
    if (ours_seconds < 0) return 2;
    ours_best = std::min(ours_best, ours_seconds);
  }
  const double plain_ms = plain_best * 1000 / kTexts;
  const double ours_ms = ours_best * 1000 / kTexts;
  std::printf("plain libcurl: %.3f ms per text\ntranslate_one: %.3f ms per text\n", plain_ms,
              ours_ms);
  std::printf("overhead: %.3f ms per text (limit 1 ms)\n", ours_ms - plain_ms);
  // With 0.4 ms plain and 0.9 ms ours the overhead is 0.5 and the exit code 0; exactly 1.0 already
  // fails.
  return ours_ms - plain_ms < 1.0 ? 0 : 1;
}
