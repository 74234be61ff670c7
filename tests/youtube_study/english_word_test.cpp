#include "youtube_study/english_word.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/messages.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

using test::FixtureResponse;
using test::Harness;
using test::HttpFixture;
using test::RecordedRequest;
using test::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const Msg kChooseWord{"Choose an English word", "英単語を選んでください"};
const Msg kCannotReach{"Couldn't reach the dictionary: {}", "辞書に接続できません: {}"};
const Msg kCannotRead{"Couldn't read the dictionary: {}", "辞書を読めません: {}"};

const std::string kPath = "/api/v2/entries/en/";

// Abridged from the dictionary's real answer for "hello".
const std::string kHelloAnswer = R"([{"word":"hello","phonetics":[{"audio":"x.mp3"},
  {"text":"/həˈləʊ/","audio":""}],"meanings":[
  {"partOfSpeech":"exclamation","definitions":[{"definition":"used as a greeting",
    "example":"hello there, Katie!","synonyms":[]}]},
  {"partOfSpeech":"noun","definitions":[{"definition":"an utterance of 'hello'."},
    {"definition":"a greeting.","example":"polite hellos"}]},
  {"partOfSpeech":"verb","definitions":[{"definition":"say 'hello'."},
    {"definition":"shout 'hello'."}]}]}])";
const std::string kHelloEntry =
    R"({"word":"hello","phonetic":"/həˈləʊ/","definitions":[)"
    R"({"partOfSpeech":"exclamation","definition":"used as a greeting","example":"hello there, Katie!"},)"
    R"({"partOfSpeech":"noun","definition":"an utterance of 'hello'.","example":null},)"
    R"({"partOfSpeech":"noun","definition":"a greeting.","example":"polite hellos"},)"
    R"({"partOfSpeech":"verb","definition":"say 'hello'.","example":null}]})";

std::string empty_entry(const std::string& word) {
  return R"({"word":")" + word + R"(","phonetic":null,"definitions":[]})";
}

TEST(NormalizeEnglishWord, StripsEndsLowerCasesAndRefusesTheRest) {
  struct Case {
    std::string input;
    std::optional<std::string> word;
  };
  const std::vector<Case> cases = {
      {"Hello,", "hello"},
      {"\u201cquoted\u201d", "quoted"},
      {"\"Quoted.\"", "quoted"},
      {"Don't", "don't"},
      {"well-known", "well-known"},
      {"(WELL-known)!", "well-known"},
      {"café", "caf"},
      {"élan", "lan"},
      {"42", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
      {"— 1 —", std::nullopt},
      {"two words", std::nullopt},
      {"two\twords", std::nullopt},
      {"naïve", std::nullopt},
      {"don\u2019t", std::nullopt},
      {"a1b", std::nullopt},
      {"a_b", std::nullopt},
      {std::string(40, 'a'), std::string(40, 'a')},
      {"," + std::string(40, 'Z') + ",", std::string(40, 'z')},
      {std::string(41, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_english_word(c.input), c.word) << c.input;
}

class WordLookup : public ::testing::Test {
 protected:
  void SetUp() override { clear_english_word_cache(); }

  // "OK <json as sent>" or the error message.
  std::string look(const std::string& word) {
    auto r = h.invoke("lookup_english_word", {{"word", word}});
    return r ? "OK " + std::get<JsonAnswer>(*r).text : r.error();
  }
  std::size_t asked(const std::string& word) const { return fx.request_count(kPath + word); }

  HttpFixture fx;
  ScopedEnv target{"MIRAVANE_TEST_CONNECT_TO", "127.0.0.1:" + std::to_string(fx.port())};
  Harness h;
};

TEST_F(WordLookup, AsksOnceWithTheProductionAddressAndCachesTheAnswer) {
  fx.serve(kPath + "hello", FixtureResponse::ok(kHelloAnswer, "application/json"));
  EXPECT_EQ(look("Hello,"), "OK " + kHelloEntry);
  ASSERT_EQ(fx.requests().size(), 1u);
  const RecordedRequest req = fx.requests().front();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/api/v2/entries/en/hello");
  EXPECT_EQ(req.header("user-agent"), "Miravane");
  EXPECT_EQ(req.header("host"), "api.dictionaryapi.dev");

  EXPECT_EQ(look("HELLO"), "OK " + kHelloEntry);
  EXPECT_EQ(fx.requests().size(), 1u);

  // The apostrophe and the hyphen go into the path as they are.
  EXPECT_EQ(look("Don't"), "OK " + empty_entry("don't"));
  EXPECT_EQ(look("well-known"), "OK " + empty_entry("well-known"));
  EXPECT_EQ(fx.requests().at(1).target, "/api/v2/entries/en/don't");
  EXPECT_EQ(fx.requests().at(2).target, "/api/v2/entries/en/well-known");
}

TEST_F(WordLookup, RefusedTextAsksNothing) {
  for (const char* text : {"42", "", "two words", "na\u00efve"}) {
    EXPECT_EQ(look(text), localized(kChooseWord)) << text;
  }
  EXPECT_TRUE(fx.requests().empty());
}

TEST_F(WordLookup, UnknownWordIsAnEmptyEntryCachedWithoutReadingItsBody) {
  // Unknown paths answer 404 with a small body; the second path's body never comes.
  FixtureResponse stalled = FixtureResponse::with_status(404, "{\"title\":");
  stalled.declared_length = 1000;
  stalled.stall = true;
  fx.serve(kPath + "qwzx", stalled);
  for (const std::string word : {"zzyzx", "qwzx"}) {
    EXPECT_EQ(look(word), "OK " + empty_entry(word));
    EXPECT_EQ(look(word), "OK " + empty_entry(word));
    EXPECT_EQ(asked(word), 1u) << word;
  }
}

TEST_F(WordLookup, ErrorStatusesAnswerTheReadMessageAndAreNotCached) {
  struct Case {
    std::string word;
    FixtureResponse response;
    std::string status;
  };
  FixtureResponse stalled_500 = FixtureResponse::with_status(500, "oops");
  stalled_500.declared_length = 5000;
  stalled_500.stall = true;
  const std::vector<Case> cases = {
      {"servererror", stalled_500, "HTTP status 500 Internal Server Error"},
      {"ratelimited", FixtureResponse::with_status(429, "slow down"),
       "HTTP status 429 Too Many Requests"},
      {"badrequest", FixtureResponse::with_status(400), "HTTP status 400 Bad Request"},
  };
  for (const auto& c : cases) {
    fx.serve(kPath + c.word, c.response);
    EXPECT_EQ(look(c.word), localized(kCannotRead, c.status)) << c.word;
    EXPECT_EQ(look(c.word), localized(kCannotRead, c.status)) << c.word;
    EXPECT_EQ(asked(c.word), 2u) << c.word;
  }
}

TEST_F(WordLookup, TimeLimitBeforeTheHeadCannotReachAfterItIsTheClientText) {
  ScopedEnv limit{"MIRAVANE_TEST_DICTIONARY_TIMEOUT_MS", "300"};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fx.handle(kPath + "silent", [released](const RecordedRequest&) {
    released.wait_for(std::chrono::seconds(10));
    return FixtureResponse::not_found();
  });
  fx.serve(kPath + "slow", FixtureResponse::stall_after_head("[{\"word\"", 1000));

  const std::string before_head = look("silent");
  EXPECT_THAT(before_head, StartsWith(localized(kCannotReach, "")));
  EXPECT_THAT(before_head, HasSubstr("timed out"));

  release.set_value();

  // A limit the head comes well within, however busy the machine.
  ScopedEnv longer{"MIRAVANE_TEST_DICTIONARY_TIMEOUT_MS", "2000"};
  const std::string after_head = look("slow");
  EXPECT_THAT(after_head, StartsWith("Operation timed out"));
  EXPECT_THAT(after_head, ::testing::Not(HasSubstr("dictionary")));

  // Nothing was cached: the next lookup asks again.
  EXPECT_THAT(look("slow"), StartsWith("Operation timed out"));
  EXPECT_EQ(asked("slow"), 2u);
}

TEST_F(WordLookup, UnreachableServiceAnswersTheReachMessage) {
  // A redirect may not leave https.
  fx.serve(kPath + "moved", FixtureResponse::redirect("http://dictionary.example/en/moved"));
  EXPECT_THAT(look("moved"), StartsWith(localized(kCannotReach, "redirect refused")));
  EXPECT_EQ(fx.requests().size(), 1u);

  auto closed = std::make_unique<HttpFixture>();
  const std::string port = std::to_string(closed->port());
  closed.reset();  // nothing listens there now
  ScopedEnv to_closed{"MIRAVANE_TEST_CONNECT_TO", "127.0.0.1:" + port};
  const std::string answer = look("nobody");
  EXPECT_THAT(answer, StartsWith(localized(kCannotReach, "")));
  EXPECT_GT(answer.size(), localized(kCannotReach, "").size());
}

TEST_F(WordLookup, UnreadableBodiesAnswerTheReaderTextAndAreNotCached) {
  const std::string mib(1u << 20, ' ');
  struct Case {
    std::string word;
    FixtureResponse response;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"brace", FixtureResponse::ok(R"({"a":})"),
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at "
       "line 1 column 6"},
      {"lines", FixtureResponse::ok("[\n  {\"a\" 1}]"),
       "syntax error while parsing object separator - unexpected number literal; expected ':' "
       "at line 2 column 8"},
      {"html", FixtureResponse::small_html(),
       "syntax error while parsing value - invalid literal; last read: '<' at line 1 column 1"},
      {"empty", FixtureResponse::ok(""),
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 0"},
      {"deep", FixtureResponse::ok(std::string(400000, '[') + std::string(400000, ']')),
       "nested deeper than 32 levels"},
      {"declaredhuge", FixtureResponse::ok("[" + mib + "]"),
       "the response is larger than 1048576 bytes"},
      {"streamedhuge", FixtureResponse::no_length("[" + mib + "]"),
       "the response is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    fx.serve(kPath + c.word, c.response);
    EXPECT_EQ(look(c.word), c.expected) << c.word;
    EXPECT_EQ(look(c.word), c.expected) << c.word;
    EXPECT_EQ(asked(c.word), 2u) << c.word;
  }
  // A body of exactly the limit is read.
  fx.serve(kPath + "full", FixtureResponse::ok("[" + mib.substr(2) + "]"));
  EXPECT_EQ(look("full"), "OK " + empty_entry("full"));
}

// The same through the invoke tool, with an answer as deep as the size limit allows: an
// answer, not the end of the process.
TEST_F(WordLookup, ADeeplyNestedAnswerThroughTheInvokeToolIsTheReaderText) {
  const std::size_t levels = 1u << 19;
  fx.serve(kPath + "deep",
           FixtureResponse::ok(std::string(levels, '[') + std::string(levels, ']')));
  const auto run =
      test::run_invoke_tool({"--timeout", "60", "lookup_english_word", R"({"word":"deep"})"},
                            {"MIRAVANE_TEST_CONNECT_TO=127.0.0.1:" + std::to_string(fx.port())});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"ERR nested deeper than 32 levels"}));
  EXPECT_EQ(asked("deep"), 1u);
}

TEST_F(WordLookup, ReducesTheAnswerAndCachesIt) {
  struct Case {
    std::string word, answer, definitions, phonetic;
  };
  const std::string d4 =
      R"([{"definition":"one"},{"definition":"two"},{"definition":"three"},{"definition":"four"}])";
  const std::vector<Case> cases = {
      // An empty "phonetic" is the entry's candidate: its "phonetics" are not consulted.
      {"alpha", R"([{"phonetic":"","phonetics":[{"text":"/skip/"}]},{"phonetic":"/two/"}])", "[]",
       R"("/two/")"},
      {"bravo", R"([{"phonetics":["x",{"audio":"a.mp3"},{"text":5},{"text":"/later/"}]}])", "[]",
       R"("/later/")"},
      {"charlie", R"([{"phonetics":[{"text":""}]},{"phonetic":7,"phonetics":[{"text":"/b/"}]}])",
       "[]", R"("/b/")"},
      // The walk stops at the fourth definition, before the next entry's phonetic.
      {"delta",
       R"([{"meanings":[{"partOfSpeech":"noun","definitions":)" + d4 +
           R"(}]},{"phonetic":"/late/"}])",
       R"([{"partOfSpeech":"noun","definition":"one","example":null},)"
       R"({"partOfSpeech":"noun","definition":"two","example":null},)"
       R"({"partOfSpeech":"noun","definition":"three","example":null},)"
       R"({"partOfSpeech":"noun","definition":"four","example":null}])",
       "null"},
      {"echo",
       R"([{"phonetic":"/e/","meanings":[{"partOfSpeech":"noun","definitions":[{"definition":"a"},)"
       R"({"definition":"b"},{"definition":"c"}]},{"partOfSpeech":"verb","definitions":[)"
       R"({"definition":"d"},{"definition":"e"},{"definition":"f"}]}]}])",
       R"([{"partOfSpeech":"noun","definition":"a","example":null},)"
       R"({"partOfSpeech":"noun","definition":"b","example":null},)"
       R"({"partOfSpeech":"noun","definition":"c","example":null},)"
       R"({"partOfSpeech":"verb","definition":"d","example":null}])",
       R"("/e/")"},
      // Unusable pieces are skipped; examples that are not text become null.
      {"foxtrot",
       R"([5,{"meanings":[3,{"definitions":["s",{"example":"e"},{"definition":7},)"
       R"({"definition":"x","example":null},{"definition":"y","example":3},)"
       R"({"definition":"","example":""}]},{"partOfSpeech":1,"definitions":{"definition":"q"}}]}])",
       R"([{"partOfSpeech":"","definition":"x","example":null},)"
       R"({"partOfSpeech":"","definition":"y","example":null},)"
       R"({"partOfSpeech":"","definition":"","example":""}])",
       "null"},
      {"golf", R"({"title":"No Definitions Found","phonetic":"/g/"})", "[]", "null"},
      {"hotel", R"("text")", "[]", "null"},
  };
  for (const auto& c : cases) {
    fx.serve(kPath + c.word, FixtureResponse::ok(c.answer, "application/json"));
    const std::string expected = R"(OK {"word":")" + c.word + R"(","phonetic":)" + c.phonetic +
                                 R"(,"definitions":)" + c.definitions + "}";
    EXPECT_EQ(look(c.word), expected) << c.word;
    EXPECT_EQ(look(c.word), expected) << c.word;
    EXPECT_EQ(asked(c.word), 1u) << c.word;
  }
}

std::string nth_word(std::size_t n) {
  std::string word = "word";
  for (int i = 0; i < 3; ++i, n /= 26) word.push_back(static_cast<char>('a' + n % 26));
  return word;
}

TEST_F(WordLookup, TheWordAfterThreeHundredEmptiesTheCacheFirst) {
  for (std::size_t i = 0; i < 300; ++i) ASSERT_THAT(look(nth_word(i)), StartsWith("OK "));
  EXPECT_EQ(cached_english_words().size(), 300u);
  EXPECT_THAT(look(nth_word(299)), StartsWith("OK "));
  EXPECT_EQ(fx.requests().size(), 300u);

  EXPECT_THAT(look(nth_word(300)), StartsWith("OK "));
  EXPECT_EQ(cached_english_words(), std::vector<std::string>{nth_word(300)});
  EXPECT_THAT(look(nth_word(0)), StartsWith("OK "));
  EXPECT_EQ(asked(nth_word(0)), 2u);
  EXPECT_EQ(cached_english_words().size(), 2u);
}

TEST_F(WordLookup, ConcurrentLookupsOfOneWordBothAskAndBothAnswer) {
  HttpFixture* server = &fx;
  fx.handle(kPath + "hello", [server](const RecordedRequest&) {
    // Answer only once both lookups are asking.
    server->wait_for_requests(2, std::chrono::seconds(5));
    return FixtureResponse::ok(kHelloAnswer, "application/json");
  });
  auto first = std::async(std::launch::async, [&] { return look("hello"); });
  auto second = std::async(std::launch::async, [&] { return look("Hello!"); });
  EXPECT_EQ(first.get(), "OK " + kHelloEntry);
  EXPECT_EQ(second.get(), "OK " + kHelloEntry);
  EXPECT_EQ(asked("hello"), 2u);
  EXPECT_EQ(look("hello"), "OK " + kHelloEntry);
  EXPECT_EQ(asked("hello"), 2u);
}

TEST(WordLookupTool, AnswersThroughTheInvokeToolInBothLanguages) {
  HttpFixture fx;
  fx.serve(kPath + "hello", FixtureResponse::ok(kHelloAnswer, "application/json"));
  const std::string target = "MIRAVANE_TEST_CONNECT_TO=127.0.0.1:" + std::to_string(fx.port());
  auto run = test::run_invoke_tool({"lookup_english_word", R"({"word":"Hello,"})"},
                                   {target, "LANGUAGE=en"});
  EXPECT_EQ(run.out, "OK " + kHelloEntry + "\n");
  ASSERT_EQ(fx.requests().size(), 1u);
  EXPECT_EQ(fx.requests().front().method, "GET");
  EXPECT_EQ(fx.requests().front().header("user-agent"), "Miravane");

  struct Case {
    std::string language, args, out;
  };
  fx.serve(kPath + "busy", FixtureResponse::with_status(503));
  const std::vector<Case> cases = {
      {"en", R"({"word":"42"})", "ERR Choose an English word\n"},
      {"ja", R"({"word":"two words"})", "ERR 英単語を選んでください\n"},
      {"ja", R"({"word":"busy"})", "ERR 辞書を読めません: HTTP status 503 Service Unavailable\n"},
      {"en", "{}",
       "ERR invalid args `word` for command `lookup_english_word`: command lookup_english_word "
       "missing required key word\n"},
  };
  for (const auto& c : cases) {
    run =
        test::run_invoke_tool({"lookup_english_word", c.args}, {target, "LANGUAGE=" + c.language});
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

}  // namespace
}  // namespace mv
