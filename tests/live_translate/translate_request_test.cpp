// Chat requests to the translation server, checked byte for byte in the stand-in's log, and
// the server's faults as the request reports them.
#include "live_translate/translate_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "live_translate/engine_env.h"

namespace mv {
namespace {

using test::EngineEnv;
using test::ScopedEnv;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Le;
using testing::SizeIs;
using testing::StartsWith;

// The fixed frame of every request around its template arguments and messages.
std::string body(const std::string& kwargs, const std::string& messages) {
  // Both parameters are JSON text pasted in unchanged. The members are in sorted order and without
  // blanks, since the result is compared with the logged body byte for byte.
  return R"({"cache_prompt":true,"chat_template_kwargs":)" + kwargs +
         R"(,"max_tokens":384,"messages":)" + messages + R"(,"temperature":0})";
}

// Unlike a search fragment, this is the complete object with its braces, as body() needs it.
const std::string kPlainKwargs = R"({"source_lang":"en","target_lang":"ja"})";
// The raw string needs its own delimiter: the value contains a closing parenthesis followed by a
// quote, which would end a plain one.
const std::string kEasyKwargs = R"j({"source_lang":"ja","target_lang":"ja(easy)"})j";

// A fresh stand-in (log emptied) whose chat requests meet the given faults.
void restart_standin(EngineEnv& e, const EngineInstallation& installation, const char* faults) {
  // A running server would be kept as it is, with its old faults and log, so it is killed first.
  // The new one copies the environment when it starts, which is why the variable is needed only
  // until this function returns.
  kill_engine_process(e.state, EngineSlot::Translation);
  ScopedEnv env{"STANDIN_CHAT_FAULTS", std::string(faults)};
  auto started = ensure_engine_running(e.state, installation, EngineSlot::Translation);
  ASSERT_TRUE(started.ok()) << started.error();
}

// Builds the history through the same function a batch uses, so its rules on what to remember
// apply to the test data too.
TranslationHistory history_of(std::vector<std::pair<std::string, std::string>> pairs) {
  TranslationHistory history;
  for (const auto& [source, translation] : pairs) {
    remember_translation_pair(history, source, translation);
  }
  return history;
}

// Each case gives the exact requests one call must send and what it must return, including the
// optional easy pass, a second request that rewrites the first translation.
TEST(TranslateOne, RequestsAndOutcomes) {
  TranslateOptions full;
  full.form = "plain";
  full.glossary = {{"GPU", "ジーピーユー"}, {"cat", "猫"}};
  full.source_lang = "fr";
  TranslateOptions easy;
  easy.easy = true;

  struct Case {
    const char* name;
    std::string text;
    // Of the five pairs in the second case, "four" has an empty translation and takes up no place,
    // and "gone" is older than the three newest. So "one", "two" and "three" are sent, with
    // fillers removed and marks broken up.
    TranslationHistory history;
    TranslateOptions options;
    // When this is false, the easy option is ignored and only the first request is made.
    bool allow_easy;
    const char* faults;
    std::vector<std::string> bodies;
    // The first string is the one to show, the second the plain translation from the first
    // request. They differ only after an easy pass that succeeded; if that pass fails or comes
    // back empty, the plain translation is shown.
    Result<TranslationOutcome> outcome;
  } cases[] = {
      {"white space becomes single blanks",
       "  Hello,\n\t world. ",
       {},
       {},
       true,
       "",
       {body(kPlainKwargs, R"([{"content":"Hello, world.","role":"user"}])")},
       TranslationOutcome{"訳:Hello, world.", "訳:Hello, world."}},
      {"options, three pairs and reserved marks",
       "Um, <|vuruz:tag|> 2 and 1/2 cups",
       history_of({{"gone", "消"},
                   {"Um, one", "一"},
                   {"<|vuruz:two", "二"},
                   {"three", "三 <|vuruz:x"},
                   {"four", ""}}),
       full,
       true,
       "",
       {body(R"({"form":"plain","glossary":[{"source":"GPU","target":"ジーピーユー"},)"
             R"({"source":"cat","target":"猫"}],"source_lang":"fr","target_lang":"ja"})",
             R"([{"content":"one","role":"user"},{"content":"一","role":"assistant"},)"
             R"({"content":"<| vuruz:two","role":"user"},{"content":"二","role":"assistant"},)"
             R"({"content":"three","role":"user"},{"content":"三 <| vuruz:x","role":"assistant"},)"
             R"({"content":"<| vuruz:tag|> 2.5 cups","role":"user"}])")},
       TranslationOutcome{"訳:<| vuruz:tag|> 2.5 cups", "訳:<| vuruz:tag|> 2.5 cups"}},
      {"filler words only: no request",
       "Um, uh, hmm",
       {},
       easy,
       true,
       "",
       {},
       TranslationOutcome{"", ""}},
      {"easy pass rewrites the first translation",
       "Hello.",
       {},
       easy,
       true,
       "",
       {body(kPlainKwargs, R"([{"content":"Hello.","role":"user"}])"),
        body(kEasyKwargs, R"([{"content":"訳:Hello.","role":"user"}])")},
       TranslationOutcome{"訳:訳:Hello.", "訳:Hello."}},
      {"easy pass not allowed",
       "Hello.",
       {},
       easy,
       false,
       "",
       {body(kPlainKwargs, R"([{"content":"Hello.","role":"user"}])")},
       TranslationOutcome{"訳:Hello.", "訳:Hello."}},
      {"empty first translation: no easy pass",
       "Hello.",
       {},
       easy,
       true,
       "empty",
       {body(kPlainKwargs, R"([{"content":"Hello.","role":"user"}])")},
       TranslationOutcome{"", ""}},
      {"failed easy pass shows the first translation",
       "Hello.",
       {},
       easy,
       true,
       "ok,500",
       {body(kPlainKwargs, R"([{"content":"Hello.","role":"user"}])"),
        body(kEasyKwargs, R"([{"content":"訳:Hello.","role":"user"}])")},
       TranslationOutcome{"訳:Hello.", "訳:Hello."}},
      {"empty easy pass shows the first translation",
       "Hello.",
       {},
       easy,
       true,
       "ok,empty",
       {body(kPlainKwargs, R"([{"content":"Hello.","role":"user"}])"),
        body(kEasyKwargs, R"([{"content":"訳:Hello.","role":"user"}])")},
       TranslationOutcome{"訳:Hello.", "訳:Hello."}},
      {"failed first request: its message, no easy pass",
       "Hello.",
       {},
       easy,
       true,
       "500",
       {body(kPlainKwargs, R"([{"content":"Hello.","role":"user"}])")},
       err(R"({"error":{"code":500,"message":"standin failure","type":"server_error"}})")},
  };

  EngineEnv e;
  const auto installation = e.installed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a new server, as the faults are read at its start and its log must hold
    // this case's requests only.
    restart_standin(e, installation, c.faults);
    // Made after the restart, so that no connection to the killed server is carried over.
    auto client = make_translate_client(10000);
    ASSERT_TRUE(client.ok()) << client.error();
    auto outcome = translate_one(*client, c.text, c.history, c.options, c.allow_easy);
    if (c.outcome.ok()) {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_EQ(*outcome, *c.outcome);
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), c.outcome.error());
    }
    const auto chats = e.chats();
    std::vector<std::string> bodies;
    // The filler-only case sends nothing. Its list stays empty, and the connection loop below then
    // has no passes, so front() isn't called on an empty list.
    for (const auto& chat : chats) bodies.push_back(chat.body);
    EXPECT_EQ(bodies, c.bodies);
    // The two requests of one call go over one connection.
    for (const auto& chat : chats) EXPECT_EQ(chat.connection, chats.front().connection);
  }
}

// Every fault must come back as an error with a bounded message. The function makes a single try,
// so one fault is enough to fail it; trying again is left to the commands.
TEST(RequestChatCompletion, ServerFaultsComeBackAsTheirText) {
  struct Case {
    const char* faults;
    // A plain string must match the whole error; the matchers check only a part or the length.
    // SizeIs counts bytes, and the closing ellipsis alone takes three of them in UTF-8.
    testing::Matcher<std::string> error;
  } cases[] = {
      {"500", R"({"error":{"code":500,"message":"standin failure","type":"server_error"}})"},
      // The whole answer, compact, members sorted.
      {"null", R"({"choices":[{"message":{"content":null,"role":"assistant"}}]})"},
      {"text",
       "syntax error while parsing value - invalid literal; last read: 's' at line 1 "
       "column 1"},
      {"drop", HasSubstr("Empty reply from server")},
      // A peer's answer is read no deeper than the strict reader allows, and a message quotes
      // only the start of what it sent.
      {"deep", "nested deeper than 32 levels"},
      {"long", AllOf(StartsWith(R"({"error":{"code":500,"message":"xxx)"), EndsWith("…"),
                     SizeIs(Le(1100u)))},
      {"open",
       AllOf(StartsWith("syntax error while parsing value - invalid string"), SizeIs(Le(1100u)))},
      {"twice", AllOf(StartsWith(R"(duplicate member "nnn)"), EndsWith("…\""), SizeIs(Le(1100u)))},
  };
  EngineEnv e;
  const auto installation = e.installed();
  const std::vector<ChatMessage> messages = {{"user", "Hello."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    restart_standin(e, installation, c.faults);
    auto client = make_translate_client(10000);
    ASSERT_TRUE(client.ok());
    // Default options give the plain template arguments, English to Japanese.
    auto answer = request_chat_completion(*client, messages, first_template_kwargs({}));
    ASSERT_FALSE(answer.ok()) << *answer;
    EXPECT_THAT(answer.error(), c.error);
  }

  // Nothing listening: the client's connection error.
  kill_engine_process(e.state, EngineSlot::Translation);
  // Creating a client doesn't contact the server, so it succeeds even now; the error appears with
  // the first request.
  auto client = make_translate_client(10000);
  ASSERT_TRUE(client.ok());
  auto answer = request_chat_completion(*client, messages, first_template_kwargs({}));
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), HasSubstr("Couldn't connect to server"));
}

TEST(RequestChatCompletion, AnAnswerThatNeverComesTimesOut) {
  EngineEnv e;
  const auto installation = e.installed();
  test::TempDir hold;
  // Set before the restart, because the server learns of the folder from its environment.
  ScopedEnv held{"STANDIN_HOLD", hold.path().string()};
  restart_standin(e, installation, "");
  // The limit of 300 ms is the client's own. No release file is ever written, so nothing else can
  // end the wait.
  auto client = make_translate_client(300);
  ASSERT_TRUE(client.ok());
  auto answer = request_chat_completion(*client, {{"user", "Hello."}}, first_template_kwargs({}));
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), HasSubstr("timed out"));
  // The held file shows that the request did arrive, so it was the wait for the answer that ran
  // out and not the connecting.
  EXPECT_TRUE(std::filesystem::exists(hold / "held-1"));
}

}  // namespace
}  // namespace mv
