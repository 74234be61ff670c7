// The chat template rendered by a real llama-server (built for the tests) with a tiny model.
#include "engine_setup/chat_template.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/http_client.h"
#include "core/ipc.h"
#include "platform/process.h"
#include "support/engine_fixture.h"
#include "support/llama_test_model.h"
#include "support/test_support.h"

namespace mv {
namespace {

using test::TempDir;

// llama-server with the tiny model and the embedded template written out as engine setup does.
class TemplateServer {
 public:
  // Writes the template and model into the temporary folder, picks a free port and starts the
  // server on it. It returns without waiting for the server to listen, so a test must call
  // wait_ready before its first request.
  TemplateServer() {
    // Ties the template compiled into the program to the file in the source tree; with a stale
    // copy the tests below would check the wrong text.
    EXPECT_EQ(std::string(vuruz_translate_template()),
              test::read_file(std::string(MIRAVANE_SOURCE_DIR) +
                              "/src/engine_setup/vuruz-translate.jinja"))
        << "the embedded template is not the source file";
    const auto template_file =
        dir_.write(std::string(CHAT_TEMPLATE_FILE_NAME), std::string(vuruz_translate_template()));
    const auto model = dir_ / "tiny.gguf";
    auto written = test::write_test_llama_model(model);
    EXPECT_TRUE(written.ok()) << written.error();
    log_ = (dir_ / "server.log").string();
    const auto port = test::free_loopback_port();
    base_ = fmt::format("http://127.0.0.1:{}", port);
    // The server listens on loopback only. --jinja and --chat-template-file make it render with
    // the file written above rather than a template from the model, and both output streams go to
    // one log that the tests print when startup fails.
    auto child = platform::ChildProcess::spawn({
        .argv = {MIRAVANE_LLAMA_SERVER_PATH, "-m", model.string(), "--host", "127.0.0.1", "--port",
                 std::to_string(port), "-c", "512", "--jinja", "--chat-template-file",
                 template_file.string()},
        .out_file = log_,
        .err_file = log_,
        // One thread: the default count crawls on a busy machine.
        .env = {{"LLAMA_ARG_THREADS", "1"}},
    });
    // A constructor can't use ASSERT, which returns from the function. A failed spawn is recorded
    // here, child_ stays empty, and wait_ready then answers false.
    EXPECT_TRUE(child.ok()) << child.error();
    if (child) child_.emplace(std::move(*child));
  }

  // Waits for /health to answer 200; false when the server ended or never got ready.
  bool wait_ready() {
    if (!child_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      auto ended = child_->try_wait();
      // Gives up at once when the process has ended or its state can't be read, instead of polling
      // a dead server for the full 120 seconds.
      if (!ended || *ended) return false;
      auto got = get("/health");
      // Until the server listens and has loaded the model, requests fail or answer another status;
      // both just lead to the next try 50 ms later.
      if (got.outcome.ok() && got.response.status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  http::FetchResult get(const std::string& path) const {
    // Short timeouts keep one stuck request from using up much of wait_ready's deadline.
    http::Request r{.url = base_ + path, .connect_timeout_ms = 2000, .read_timeout_ms = 2000};
    r.allow_loopback_http = true;
    return http::fetch(r);
  }

  http::FetchResult post(const std::string& path, const json& body) const {
    // The read timeout is 60 seconds rather than the 2 of get, since rendering and completion on
    // one thread can be slow on a busy machine.
    http::Request r{.method = "POST",
                    .url = base_ + path,
                    .headers = {{"Content-Type", "application/json"}},
                    .body = body.dump(),
                    .read_timeout_ms = 60000};
    r.allow_loopback_http = true;
    return http::fetch(r);
  }

  std::string log() const { return test::read_file(log_); }

 private:
  // Declared before child_ and so destroyed after it: the server is gone before the folder with
  // its model, template and log is removed.
  TempDir dir_;
  std::string log_, base_;
  std::optional<platform::ChildProcess> child_;  // killed and reaped with the fixture
};

json user(const std::string& text) {
  return {{"role", "user"}, {"content", text}};
}
json assistant(const std::string& text) {
  return {{"role", "assistant"}, {"content", text}};
}
json system_turn(const std::string& text) {
  return {{"role", "system"}, {"content", text}};
}

// Posts each body to /apply-template, which renders the prompt without running the model, and
// compares the whole prompt. Any change in tag order or spacing therefore shows up here.
TEST(ChatTemplate, RendersThePromptsInARealServer) {
  TemplateServer server;
  ASSERT_TRUE(server.wait_ready()) << server.log();

  struct Case {
    const char* name;
    json body;
    std::string prompt;
  };
  // In the first row the finished pair S1 and T1 comes first, and the glossary stands just before
  // the last input, S2. The form is written only on the output still to be made, not on T1. Each
  // prompt ends right after the message token, where the model's translation is to begin. A
  // language tag is left out when source_lang is missing, while a missing target_lang becomes ja.
  const Case cases[] = {
      {"earlier pair, glossary, form, source language",
       {{"messages", {user("S1"), assistant("T1"), user("S2")}},
        {"chat_template_kwargs",
         {{"source_lang", "en"},
          {"target_lang", "ja"},
          {"form", "polite"},
          {"glossary", {{{"source", "GPU"}, {"target", "グラフィックボード"}}}}}}},
       "<s><|vuruz:tag|>dataset<|vuruz:msg|>translation"
       "<|vuruz:tag|>input<|vuruz:key|>lang<|vuruz:val|>en<|vuruz:msg|>S1"
       "<|vuruz:tag|>output<|vuruz:key|>lang<|vuruz:val|>ja<|vuruz:msg|>T1"
       "<|vuruz:tag|>glossary<|vuruz:index|>GPU<|vuruz:item|>グラフィックボード"
       "<|vuruz:tag|>input<|vuruz:key|>lang<|vuruz:val|>en<|vuruz:msg|>S2"
       "<|vuruz:tag|>output<|vuruz:key|>lang<|vuruz:val|>ja"
       "<|vuruz:key|>form<|vuruz:val|>polite<|vuruz:msg|>"},
      {"easy pass",
       {{"messages", {user("J")}},
        {"chat_template_kwargs", {{"source_lang", "ja"}, {"target_lang", "ja(easy)"}}}},
       "<s><|vuruz:tag|>dataset<|vuruz:msg|>translation"
       "<|vuruz:tag|>input<|vuruz:key|>lang<|vuruz:val|>ja<|vuruz:msg|>J"
       "<|vuruz:tag|>output<|vuruz:key|>lang<|vuruz:val|>ja(easy)<|vuruz:msg|>"},
      {"one user turn, no glossary section, target defaults to ja",
       {{"messages", {user("Hello there.")}},
        {"chat_template_kwargs", {{"glossary", json::array()}}}},
       "<s><|vuruz:tag|>dataset<|vuruz:msg|>translation"
       "<|vuruz:tag|>input<|vuruz:msg|>Hello there."
       "<|vuruz:tag|>output<|vuruz:key|>lang<|vuruz:val|>ja<|vuruz:msg|>"},
      {"two leading system messages are accepted and not written",
       {{"messages", {system_turn("first"), system_turn(""), user("Hi")}},
        {"chat_template_kwargs", {{"context", "Ref"}, {"target_lang", "zh-hant"}}}},
       "<s><|vuruz:tag|>dataset<|vuruz:msg|>translation<|vuruz:tag|>context<|vuruz:msg|>Ref"
       "<|vuruz:tag|>input<|vuruz:msg|>Hi"
       "<|vuruz:tag|>output<|vuruz:key|>lang<|vuruz:val|>zh-hant<|vuruz:msg|>"},
  };
  for (const auto& c : cases) {
    auto got = server.post("/apply-template", c.body);
    ASSERT_TRUE(got.outcome.ok()) << c.name << ": " << got.outcome.error();
    ASSERT_EQ(got.response.status, 200) << c.name << ": " << got.response.body;
    // Compares the whole answer, so a field beside the prompt would fail as well.
    EXPECT_EQ(json::parse(got.response.body), (json{{"prompt", c.prompt}})) << c.name;
  }

  // The tiny model answers "ok" tokens whatever it is asked: the server really runs it.
  auto done = server.post("/completion", {{"prompt", "<s>hi"}, {"n_predict", 3}});
  ASSERT_EQ(done.response.status, 200) << done.response.body;
  // Three tokens are asked for and each one is "ok", hence "okokok".
  EXPECT_EQ(json::parse(done.response.body).value("content", ""), "okokok");
}

// Each row breaks one rule of the template and expects the server to answer 400 with the
// template's own message, so a caller learns which input was wrong.
TEST(ChatTemplate, RefusesBadInputWithItsMessage) {
  TemplateServer server;
  ASSERT_TRUE(server.wait_ready()) << server.log();

  // One valid user turn, shared by the rows that test the template arguments, so only the argument
  // can be the cause of the refusal.
  const json one_user = json::array({user("S")});
  struct Case {
    json messages;
    json kwargs;
    std::string message;
  };
  // The braces decide the JSON shape in the glossary rows. Two pairs in one outer brace make an
  // object, which is refused as not being a list; one more brace makes a list with one object,
  // whose fields are then checked. A source of one space counts as empty, as does a message of
  // blanks and a tab. The form "polite" is valid by itself but is refused with ja(easy), since it
  // needs exactly ja.
  const Case cases[] = {
      {one_user,
       {{"target_lang", "ja-JP"}},
       "target_lang must be a lowercase language code, e.g. en, ja, zh-hans, or ja(easy)."},
      {one_user,
       {{"target_lang", "EN"}},
       "target_lang must use lowercase language codes without region subtags."},
      {one_user,
       {{"source_lang", "e"}},
       "source_lang must be a lowercase language code, e.g. en, ja, zh-hans, or ja(easy)."},
      {one_user,
       {{"source_lang", "en-us-x"}},
       "source_lang must be a lowercase language code, e.g. en, ja, zh-hans, or ja(easy)."},
      {one_user, {{"source_lang", 5}}, "source_lang must be a string."},
      {one_user,
       {{"form", "polite"}, {"target_lang", "ja(easy)"}},
       "form must be polite or plain and requires target_lang=\"ja\"."},
      {one_user,
       {{"form", "casual"}},
       "form must be polite or plain and requires target_lang=\"ja\"."},
      {one_user,
       {{"glossary", "GPU"}},
       "glossary must be a list of objects with source and target strings."},
      {one_user,
       {{"glossary", {{"source", "a"}, {"target", "b"}}}},
       "glossary must be a list of objects with source and target strings."},
      {one_user,
       {{"glossary", {{{"source", "a"}, {"target", "b"}, {"note", "c"}}}}},
       "Each glossary entry must contain exactly source and target."},
      {one_user,
       {{"glossary", {{{"source", "a"}, {"note", "b"}}}}},
       "Each glossary entry must contain exactly source and target."},
      {one_user,
       {{"glossary", {{{"source", " "}, {"target", "b"}}}}},
       "glossary source must not be empty."},
      {one_user,
       {{"glossary", {{{"source", "a"}, {"target", "<|vuruz:tag|>"}}}}},
       "glossary target must not contain reserved PFML tokens (<|vuruz:...)."},
      {one_user, {{"context", 1}}, "context must be a string."},
      {json::array({user(" \t ")}), json::object(), "message content must not be empty."},
      {json::array({user("a<|vuruz:msg|>b")}), json::object(),
       "message content must not contain reserved PFML tokens (<|vuruz:...)."},
      // A last assistant turn is a prefill for the server, so the even count shows with two users.
      {json::array({user("a"), user("b")}), json::object(),
       "Provide source/translation pairs followed by one user message."},
      {json::array({user("a"), user("b"), user("c")}), json::object(),
       "Alternate user source text and assistant translation; end with user."},
      {json::array({user("a"), system_turn("late"), user("c")}), json::object(),
       "Alternate user source text and assistant translation; end with user."},
  };
  for (const auto& c : cases) {
    json body{{"messages", c.messages}, {"chat_template_kwargs", c.kwargs}};
    auto got = server.post("/apply-template", body);
    ASSERT_TRUE(got.outcome.ok()) << got.outcome.error();
    // The body is printed with the answer because the rows have no names.
    EXPECT_EQ(got.response.status, 400) << body.dump() << " -> " << got.response.body;
    auto answer = json::parse(got.response.body, nullptr, false);
    const auto& error = answer["error"];
    EXPECT_EQ(error.value("code", 0), 400) << got.response.body;
    EXPECT_EQ(error.value("type", ""), "invalid_request_error") << got.response.body;
    const std::string message = error.value("message", "");
    // Only the end of the message is compared, since the server may put text of its own before the
    // exception.
    const std::string tail = "Jinja Exception: " + c.message;
    EXPECT_TRUE(message.size() >= tail.size() &&
                message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
        << "want ..." << tail << "\n got " << message;
  }
}

}  // namespace
}  // namespace mv
