/*
 * Covers how the UI language is chosen and how messages are formatted in it. The parameterised
 * test sets locale variables, reads them through platform::preferred_languages and hands the list
 * to detect_english_ui, while a second test passes lists directly. The rest check template
 * selection, the text for an OS error code, and that english_ui keeps its first answer.
 */
#include "core/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platform/languages.h"
#include "support/case_names.h"
#include "support/media_fixture.h"

namespace mv {
namespace {

struct LocaleCase {
  const char* language;
  const char* lc_all;
  const char* lang;
  bool english;
};

class EnglishUiFromEnvironment : public testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    // Clears values from the shell or the case before, because set leaves a variable alone when
    // its value is null. LC_MESSAGES has no column in the table and stays unset throughout.
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
  }
  static void set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
  }
};

TEST_P(EnglishUiFromEnvironment, JapaneseOnlyWhenTheFirstLanguageIsJapanese) {
  const auto& c = GetParam();
  set("LANGUAGE", c.language);
  set("LC_ALL", c.lc_all);
  set("LANG", c.lang);
  EXPECT_EQ(detect_english_ui(platform::preferred_languages()), c.english);
}

// The rows pin the precedence. With LANGUAGE "ja_JP:en" and LANG "en_US.UTF-8" the first entry of
// LANGUAGE wins, giving Japanese; "en:ja" gives English although LANG is Japanese. LC_ALL "JA"
// beats LANG whatever its case. Chinese, C, POSIX and no locale at all end in English.
INSTANTIATE_TEST_SUITE_P(Locales, EnglishUiFromEnvironment,
                         testing::Values(LocaleCase{"ja_JP:en", nullptr, "en_US.UTF-8", false},
                                         LocaleCase{"en:ja", nullptr, "ja_JP.UTF-8", true},
                                         LocaleCase{nullptr, nullptr, "ja_JP.UTF-8", false},
                                         LocaleCase{nullptr, "JA", "en_US.UTF-8", false},
                                         LocaleCase{nullptr, nullptr, "C", true},
                                         LocaleCase{nullptr, nullptr, "POSIX", true},
                                         LocaleCase{nullptr, nullptr, nullptr, true},
                                         LocaleCase{"", nullptr, "zh_CN.UTF-8", true}),
                         [](const auto& info) {
                           // A null pointer can't be appended to a std::string, and "unset" keeps
                           // it apart from an empty value.
                           const auto text = [](const char* v) { return v ? v : "unset"; };
                           const LocaleCase& c = info.param;
                           return test::case_name(std::string("LANGUAGE ") + text(c.language) +
                                                      " LC_ALL " + text(c.lc_all) + " LANG " +
                                                      text(c.lang),
                                                  info.index);
                         });

TEST(DetectEnglishUi, LooksAtTheFirstTwoLowerCasedBytesOnly) {
  EXPECT_FALSE(detect_english_ui({"JA-jp"}));
  EXPECT_FALSE(detect_english_ui({"ja"}));
  // Only the first language counts: the "JP" region and the later "ja" change nothing.
  EXPECT_TRUE(detect_english_ui({"en-JP", "ja"}));
  EXPECT_TRUE(detect_english_ui({"j"}));
  EXPECT_TRUE(detect_english_ui({""}));
  EXPECT_TRUE(detect_english_ui({}));
}

TEST(FormatMessage, FormatsTheSelectedTemplateAndKeepsTheCause) {
  Msg m{"Couldn't open the browser: {}", "ブラウザを開けませんでした: {}"};
  EXPECT_EQ(format_message(true, m, "No such file"), "Couldn't open the browser: No such file");
  EXPECT_EQ(format_message(false, m, "No such file"), "ブラウザを開けませんでした: No such file");
  // The other language's template is never formatted, so a bad one there cannot fail.
  Msg broken{"ok {}", "{:bad}"};
  EXPECT_EQ(format_message(true, broken, 1), "ok 1");
}

TEST(OsErrorText, EndsWithTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(EnglishUi, IsTheSameOnEveryRead) {
  bool first = english_ui();
  // Switches the environment to the opposite language, so a fresh detection would give the other
  // answer.
  test::ScopedEnv language("LANGUAGE", first ? "ja" : "en");
  EXPECT_EQ(english_ui(), first);
}

}  // namespace
}  // namespace mv
