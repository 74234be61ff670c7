/*
 * Checks the clean-up of source text before translation and the short history of translated pairs.
 * Normalizing drops filler words, turns simple fractions into decimals and collapses white space;
 * the helpers behind it are also tested on their own. The history runs its source texts through
 * the same normalizing, so both are covered here.
 */
#include "live_translate/source_text.h"

#include <gtest/gtest.h>

#include "live_translate/translation_history.h"

namespace mv {
namespace {

TEST(NormalizeSourceText, RewritesFillersFractionsAndWhiteSpace) {
  // Many rows pin what must stay unchanged. 4294967295 is the largest unsigned 32-bit value and is
  // still rewritten; one more is left as it stands. Thirds stay too, and a bare "1/2" needs a
  // percent sign or word after it.
  const std::pair<const char*, const char*> cases[] = {
      // fillers
      {"Um, so it's 2 and 1/2 inches.", "so it's 2.5 inches."},
      {"um", ""},
      {"um, hmm,", ""},
      {"Er,, yes", "Er,, yes"},  // only one comma is set aside for the test
      {"UM and Uhm", "UM and Uhm"},
      {"hmm.", "hmm."},
      {"Mm-hmm", "Mm-hmm"},
      {"a , b", "a , b"},
      {"uh \u00a0 ok", "ok"},  // no-break space separates words
      // number and fraction
      {"+5 and 3/4", "5.75"},
      {"-5 and 3/4", "-5 and 3/4"},
      {"2 and 1/2.", "2.5."},
      {"2 And 1/2", "2 And 1/2"},
      {"1 and 1/3", "1 and 1/3"},
      {"4294967295 and 3/4", "4294967295.75"},
      {"4294967296 and 1/2", "4294967296 and 1/2"},
      {"2 um and 1/2", "2.5"},  // fillers are gone before the rules look ahead
      // hyphenated fraction
      {"3-3/4,", "3.75,"},
      {"10-1/4", "10.25"},
      {"007-1/2", "7.5"},
      {"2-1/2%", "2-1/2%"},
      {"-1/2", "-1/2"},
      // percentages
      {"1/2%", "0.5%"},
      {"3/4 percent", "0.75 percent"},
      {"1/4 Percent.", "0.25 Percent."},
      {"1/2 PERCENTAGE", "0.5 PERCENTAGE"},
      {"1/2% percent", "0.5% percent"},
      {"1/2", "1/2"},
      {"1/2 of them", "1/2 of them"},
      {"50%", "50%"},
      {"1/2 per cent", "1/2 per cent"},
      // white space
      {"  hello\n\n\tworld  ", "hello world"},
      {"", ""},
      {" \r\n ", ""},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(normalize_source_text(in), want) << '"' << in << '"';
}

TEST(NormalizeSourceText, Pieces) {
  EXPECT_EQ(format_decimal(2.5), "2.5");
  EXPECT_EQ(format_decimal(0.25), "0.25");
  EXPECT_EQ(format_decimal(12.75), "12.75");
  EXPECT_EQ(format_decimal(7.0), "7");
  EXPECT_EQ(split_trailing_punctuation("well?!"),
            (std::pair<std::string, std::string>{"well", "?!"}));
  // Text made of punctuation alone gives an empty word, so callers must cope with an empty first
  // half.
  EXPECT_EQ(split_trailing_punctuation("..."), (std::pair<std::string, std::string>{"", "..."}));
  EXPECT_EQ(split_trailing_punctuation("a.b"), (std::pair<std::string, std::string>{"a.b", ""}));
  // Each call moves pos past the word it returns. The first skips both fillers and finds "yes";
  // the second finds nothing left.
  std::size_t pos = 0;
  const std::string_view text = " um, Hmm yes";
  EXPECT_EQ(next_spoken_word(text, pos), "yes");
  EXPECT_EQ(next_spoken_word(text, pos), std::nullopt);
}

TEST(TranslationHistory, KeepsTheLastThreeNormalisedPairs) {
  // Four pairs go in and the oldest, "A", drops out. Order is oldest first, and only the source is
  // normalised.
  TranslationHistory history;
  remember_translation_pair(history, "A", "a");
  remember_translation_pair(history, "Um, 2 and 1/2", "2.5");
  remember_translation_pair(history, "C", " ");  // white space only is remembered
  remember_translation_pair(history, "D", "d");
  EXPECT_EQ(history, (TranslationHistory{{"2.5", "2.5"}, {"C", " "}, {"D", "d"}}));

  // An empty translation changes nothing: no pair is added, none dropped.
  remember_translation_pair(history, "E", "");
  EXPECT_EQ(history, (TranslationHistory{{"2.5", "2.5"}, {"C", " "}, {"D", "d"}}));

  // Texts are stored as given, not defused.
  remember_translation_pair(history, "<|vuruz:x", "<|vuruz:y");
  EXPECT_EQ(history.back(), (TranslationPair{"<|vuruz:x", "<|vuruz:y"}));
  // The fifth accepted pair pushed out "2.5", so the size stays at the limit.
  EXPECT_EQ(history.size(), TRANSLATION_HISTORY_LIMIT);
}

}  // namespace
}  // namespace mv
