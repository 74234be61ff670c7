// The test hook's script wrapper, run in a bare JavaScriptCore context: whatever a script
// answers or throws comes back as a result or as an error that says what it was.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shell/shell_impl.h"

namespace {

using namespace mv;
using nlohmann::json;

// The answer text of the wrapped script, as the web view would hand it back.
std::string answer_of(const std::string& script) {
  JSCContext* context = jsc_context_new();
  const std::string code = "globalThis.answer = null; (async function () {" +
                           shell::wrap_test_script(script) +
                           "\n})().then((a) => { globalThis.answer = a; });";
  g_object_unref(jsc_context_evaluate(context, code.c_str(), -1));
  JSCValue* answer = jsc_context_get_value(context, "answer");
  std::string text;
  if (jsc_value_is_string(answer)) {
    char* chars = jsc_value_to_string(answer);
    text = chars;
    g_free(chars);
  }
  g_object_unref(answer);
  g_object_unref(context);
  return text;
}

TEST(TestHookScript, AnswersComeBackAsResultsOrSayWhatWentWrong) {
  struct Case {
    const char* script;
    json result;          // when the script answers
    const char* failure;  // else: the error text
  } cases[] = {
      {"return {ok: true, n: [1, 'two']};", {{"ok", true}, {"n", {1, "two"}}}, nullptr},
      {"await null;\nreturn 'later';", "later", nullptr},
      {"const out = {ok: true};", nullptr, nullptr},
      {"return () => 1;", nullptr,
       "the script's result can't be written as JSON: a result of type function"},
      {"const o = {ok: true}; o.self = o; return o;", nullptr,
       "the script's result can't be written as JSON: TypeError"},
      {"return {ok: true, n: 10n};", nullptr,
       "the script's result can't be written as JSON: TypeError"},
      {"const a = 1;\n  throw new Error('broken script');", nullptr,
       "the script threw Error: broken script at line 2: throw new Error('broken script');"},
      {"throw Symbol('odd');", nullptr, "the script threw Symbol(odd)"},
      {"throw Object.create(null);", nullptr, "the script threw [object Object]"},
  };
  for (const auto& c : cases) {
    auto read = shell::read_script_answer(answer_of(c.script), c.script);
    if (!c.failure) {
      ASSERT_TRUE(read.ok()) << c.script << ": " << read.error();
      EXPECT_EQ(read.value(), c.result) << c.script;
    } else {
      ASSERT_FALSE(read.ok()) << c.script << ": " << read.value();
      EXPECT_TRUE(read.error().starts_with(c.failure)) << c.script << ": " << read.error();
    }
  }
}

// A page the test hook doesn't hear (here, none at all) keeps the waits that ran out, at most 20,
// and its answer carries them whatever the script answered or threw.
TEST(TestHookScript, WaitsThatRanOutInAPageTheHookDoesntHearComeBackWithTheAnswer) {
  const std::vector<std::string> two = {"first@x:1:2", "second@x:3:4"};
  struct Case {
    const char* script;
    std::vector<std::string> gave_up;
  } cases[] = {
      {"return 1;", {}},
      {"miravaneTestGaveUp('first@x:1:2'); miravaneTestGaveUp('second@x:3:4'); return 1;", two},
      {"miravaneTestGaveUp('first@x:1:2'); miravaneTestGaveUp('second@x:3:4'); throw 'no';", two},
      {"miravaneTestGaveUp('first@x:1:2'); miravaneTestGaveUp('second@x:3:4'); return () => 1;",
       two},
      {"for (let i = 0; i < 25; i++) miravaneTestGaveUp('first@x:1:2');",
       std::vector<std::string>(20, "first@x:1:2")},
  };
  for (const auto& c : cases) {
    const std::string answer = answer_of(c.script);
    EXPECT_EQ(shell::gave_up_in_answer(answer), c.gave_up) << c.script << ": " << answer;
  }
  // The result reads as it would without them.
  auto read =
      shell::read_script_answer(answer_of("miravaneTestGaveUp('a'); return {ok: true};"), "");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), json({{"ok", true}}));
}

}  // namespace
