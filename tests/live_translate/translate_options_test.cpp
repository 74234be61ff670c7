/*
 * Checks how translation options are read, cleaned and refused, without starting an engine.
 * read_translate_options takes a JSON object, or an array in field order, and answers any other
 * shape with an exact error. sanitize_translate_options works on the result and drops or shortens
 * what it can't use instead of failing; the breaking of reserved marks is tested both alone and
 * through the glossary. The last tests send the argument through the dispatcher, where the reader
 * runs as a check ahead of the command, first with a small table built here and then with the
 * app's own.
 */
#include "live_translate/translate_options.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mv {
namespace {

// Sets the source language alone and leaves the other options at their defaults. An empty result
// means that the cleaning dropped the value.
std::optional<std::string> cleaned_lang(const char* raw) {
  TranslateOptions o;
  o.source_lang = raw;
  return sanitize_translate_options(std::move(o)).source_lang;
}

TEST(SanitizeTranslateOptions, SourceLanguageKeepsPrimaryAndScriptOnly) {
  struct Case {
    const char* raw;
    std::optional<std::string> want;
  };
  // Underscores count as dashes and letters become small. A second part of four letters is kept as
  // the script, so "zh_Hant_TW" gives "zh-hant", while the two-letter region of "pt-BR" goes. A
  // first part that is empty, too short, too long or not made of ASCII letters drops the whole
  // value.
  const Case cases[] = {
      {"EN_us", "en"},
      {"zh_Hant_TW", "zh-hant"},
      {"sr-Latn", "sr-latn"},
      {"pt-BR", "pt"},
      {"yue", "yue"},
      {"en-", "en"},
      {" \u3000ja\t", "ja"},  // Unicode white space at both ends
      {"zh-Hans-CN", "zh-hans"},
      {"en-abc1", "en"},  // a second subtag that is not all letters is dropped
      {"english", std::nullopt},
      {"e1", std::nullopt},
      {"x-klingon", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"\u00e9s", std::nullopt},
      {"-en", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned_lang(c.raw), c.want) << '"' << c.raw << '"';
}

TEST(SanitizeTranslateOptions, FormIsKeptOnlyWhenExact) {
  struct Case {
    const char* raw;
    bool kept;
  };
  // Unlike the language, the form is neither trimmed nor changed in case: " plain" and "Polite"
  // are dropped, not repaired.
  for (const auto& c : {Case{"polite", true}, Case{"plain", true}, Case{"Polite", false},
                        Case{" plain", false}, Case{"", false}, Case{"casual", false}}) {
    TranslateOptions o;
    o.form = c.raw;
    auto form = sanitize_translate_options(std::move(o)).form;
    EXPECT_EQ(form.has_value(), c.kept) << c.raw;
    if (c.kept) EXPECT_EQ(*form, c.raw);
  }
}

TEST(SanitizeTranslateOptions, GlossaryIsTrimmedDefusedAndLimited) {
  TranslateOptions o;
  o.easy = true;
  // An entry is dropped when its source or its target is blank after trimming. The others keep
  // their order, and a reserved mark in a target is broken up.
  o.glossary = {
      {"  ", "blank source"}, {" GPU\n", " グラフィックボード "}, {"x", "<|vuruz:"}, {"y", ""}};
  auto cleaned = sanitize_translate_options(o);
  EXPECT_TRUE(cleaned.easy);
  EXPECT_EQ(cleaned.glossary,
            (std::vector<GlossaryTerm>{{"GPU", "グラフィックボード"}, {"x", "<| vuruz:"}}));

  // 250 usable entries behind an unusable first one: the first 200 usable ones are kept.
  TranslateOptions many;
  // The unusable entry comes first to show that the limit counts usable entries only. If the list
  // were cut before the cleaning, it would keep s0 to s198, which is 199 entries.
  many.glossary.push_back({"", "dropped"});
  for (int i = 0; i < 250; ++i) many.glossary.push_back({fmt::format("s{}", i), "t"});
  auto limited = sanitize_translate_options(std::move(many)).glossary;
  // Stops the test on a wrong size, so front() and back() are never called on an empty list.
  ASSERT_EQ(limited.size(), GLOSSARY_LIMIT);
  EXPECT_EQ(limited.front().source, "s0");
  EXPECT_EQ(limited.back().source, "s199");
}

TEST(DefuseReservedMarks, AddsABlankAfterTheBarOfEveryMark) {
  // The mark includes its colon, so "<|vuruz" without one stays as it is, and the search must
  // still find a whole mark starting right behind it. Defusing twice gives the same text as
  // defusing once.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"<|vuruz:", "<| vuruz:"},
      {"a<|vuruz:tag|>b<|vuruz:msg|>", "a<| vuruz:tag|>b<| vuruz:msg|>"},
      {"<|vuruz:<|vuruz:", "<| vuruz:<| vuruz:"},
      {"<|vuruz<|vuruz:", "<|vuruz<| vuruz:"},  // a cut mark followed by a whole one
      {"<| vuruz:", "<| vuruz:"},               // already defused: unchanged
      {"<|VURUZ:", "<|VURUZ:"},                 // case matters
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(defuse_reserved_marks(in), want) << in;
}

TEST(ReadTranslateOptions, ObjectAndArrayForms) {
  struct Case {
    const char* json_text;
    TranslateOptions want;
  };
  // Member names must match exactly, so "Form" is skipped like any unknown member. The form and
  // the source language may be null. An array may stop early, leaving the rest at their defaults,
  // and a glossary term may be a pair or an object with its members in either order.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"Form":"polite","unknown":1})", {}},
      {R"({"form":null,"sourceLang":null})", {}},
      {R"({"form":"polite","glossary":[{"source":"GPU","target":"G","note":1}],"easy":true,)"
       R"("sourceLang":"en"})",
       {"polite", {{"GPU", "G"}}, true, "en"}},
      {R"({"glossary":[["a","b"],{"target":"d","source":"c"}]})", {{}, {{"a", "b"}, {"c", "d"}}}},
      {R"([])", {}},
      {R"(["plain"])", {"plain"}},
      {R"([null,[["a","b"]],true,"ja"])", {{}, {{"a", "b"}}, true, "ja"}},
  };
  for (const auto& c : cases) {
    auto read = read_translate_options(json::parse(c.json_text));
    ASSERT_TRUE(read.ok()) << c.json_text << ": " << read.error();
    EXPECT_EQ(*read, c.want) << c.json_text;
  }
}

TEST(ReadTranslateOptions, RefusesOtherShapesWithTheReadersError) {
  // Null is refused for "easy" and "glossary", though the two optional strings accept it. An
  // options array may be shorter than four elements but not longer, while a glossary pair needs
  // exactly two.
  const std::pair<const char*, const char*> cases[] = {
      {"5", "invalid type: integer `5`, expected struct TranslateOptions"},
      {R"("polite")", "invalid type: string \"polite\", expected struct TranslateOptions"},
      {R"({"easy":null})", "invalid type: null, expected a boolean"},
      {R"({"glossary":null})", "invalid type: null, expected a sequence"},
      {R"({"form":1})", "invalid type: integer `1`, expected a string"},
      {R"([null,[],false,null,1])",
       "invalid length 5, expected struct TranslateOptions with at most 4 elements"},
      {R"({"glossary":[{"source":"a"}]})", "missing field `target`"},
      {R"({"glossary":[{"target":"a"}]})", "missing field `source`"},
      {R"({"glossary":[["a","b","c"]]})",
       "invalid length 3, expected struct GlossaryTerm with 2 elements"},
      {R"({"glossary":[["a"]]})", "invalid length 1, expected struct GlossaryTerm with 2 elements"},
      {R"({"glossary":["a"]})", "invalid type: string \"a\", expected struct GlossaryTerm"},
      {R"({"glossary":[{"source":"a","target":2}]})",
       "invalid type: integer `2`, expected a string"},
  };
  for (const auto& [text, want] : cases) {
    auto read = read_translate_options(json::parse(text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), want) << text;
  }
}

// The options argument reaches the command as the reader sees it: arrays pass, other shapes
// stop the call with the reader's error inside the shell's message.
TEST(TranslateOptionsArgument, ThroughTheDispatcher) {
  // The handlers echo what they read, so the test can see which options arrived without a
  // translation engine.
  CommandTable table;
  for (const char* name : {"translate_texts", "translate_word"}) {
    table.add(name, [](Call& call) -> Result<Answer> {
      // A missing argument and an explicit null look the same here: both give no record and the
      // answer "none".
      auto given = call.args.opt_record("options");
      if (!given) return json_answer(json("none"));
      auto options = read_translate_options(*given);
      if (!options) return err(options.error());
      return json_answer(json{{"form", options->form.value_or("-")},
                              {"glossary", options->glossary.size()},
                              {"easy", options->easy}});
    });
    // The check runs before the handler and puts the command and argument names in front of the
    // error. The handler's own error would lack that prefix, so the messages below also show that
    // the call stopped at the check.
    table.check_arg(name, "options", &check_translate_options);
  }
  test::Harness h(std::move(table));
  auto array = h.invoke(
      "translate_texts",
      {{"texts", json::array({"a"})}, {"options", json::parse(R"(["plain",[["a","b"]],true])")}});
  EXPECT_EQ(test::Harness::json_of(array),
            (json{{"form", "plain"}, {"glossary", 1}, {"easy", true}}));
  EXPECT_EQ(
      test::Harness::json_of(h.invoke("translate_word", {{"text", "a"}, {"options", nullptr}})),
      json("none"));
  EXPECT_EQ(test::Harness::json_of(h.invoke("translate_word", {{"text", "a"}})), json("none"));

  auto five = h.invoke("translate_texts", {{"texts", json::array()}, {"options", 5}});
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(five.error(),
            "invalid args `options` for command `translate_texts`: invalid type: integer `5`, "
            "expected struct TranslateOptions");
  auto bad_easy = h.invoke("translate_word", {{"text", "a"}, {"options", {{"easy", nullptr}}}});
  ASSERT_FALSE(bad_easy.ok());
  EXPECT_EQ(bad_easy.error(),
            "invalid args `options` for command `translate_word`: invalid type: null, expected a "
            "boolean");
}

// The app's own table reads the options argument of both commands with the options reader.
TEST(TranslateOptionsArgument, TheAppsTableChecksIt) {
  // A harness made without a table uses the app's own commands, so this fails if either one is
  // registered without the check.
  test::Harness h;
  for (const char* name : {"translate_texts", "translate_word"}) {
    // "texts" and "text" are both given, so that a missing argument can't be the reason for the
    // refusal.
    auto five = h.invoke(name, {{"texts", json::array()}, {"text", "a"}, {"options", 5}});
    ASSERT_FALSE(five.ok()) << name;
    EXPECT_EQ(five.error(), fmt::format("invalid args `options` for command `{}`: invalid type: "
                                        "integer `5`, expected struct TranslateOptions",
                                        name));
  }
}

}  // namespace
}  // namespace mv
