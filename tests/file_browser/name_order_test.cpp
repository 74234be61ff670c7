/*
 * Checks the orderings and name rules used for file lists: the natural comparison, the byte keys
 * that stand in for it, a plain ASCII comparison that ignores case, hidden names, and splitting
 * and joining paths. The natural order is tested from three sides: single pairs, whole shuffled
 * lists, and keys compared with the comparison itself. The last of these relies on the comparison
 * being right, which the pair cases establish. The random tests use fixed seeds.
 */
#include "file_browser/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/path_parts.h"
#include "support/case_names.h"

namespace mv {
namespace {

using namespace std::string_literals;

struct Ordered {
  std::string smaller, larger;
};

class NaturalOrder : public ::testing::TestWithParam<Ordered> {};

// Asking both ways catches a comparison that answers "less" whatever the order, and one that calls
// the pair equal.
TEST_P(NaturalOrder, OrdersThePairBothWays) {
  const auto& p = GetParam();
  EXPECT_TRUE(natural_name_cmp(p.smaller, p.larger) < 0) << p.smaller << " < " << p.larger;
  EXPECT_TRUE(natural_name_cmp(p.larger, p.smaller) > 0) << p.larger << " > " << p.smaller;
}

// A tie between numbers isn't settled at once. For "a1a" and "a01b" both runs are worth 1, so the
// comparison goes on and "a" before "b" decides; only when the whole names tie do the bytes put
// "file01" before "file1". Letters compare in lower case, which is why "_" (0x5F) comes before
// "B", taken as "b" (0x62).
INSTANTIATE_TEST_SUITE_P(
    Cases, NaturalOrder,
    ::testing::Values(Ordered{"file2", "file10"}, Ordered{"file10", "file11"},
                      Ordered{"img9.png", "img10.png"},
                      // Equal numbers: bytes decide, so the leading zero sorts first.
                      Ordered{"file01", "file1"}, Ordered{"a0", "a00"}, Ordered{"a1a", "a01b"},
                      Ordered{"File", "file"}, Ordered{"abc", "abcd"}, Ordered{"a1", "a1b"},
                      Ordered{"x", "x1"}, Ordered{"_", "B"}, Ordered{"-", "1"}, Ordered{"1", "a"},
                      Ordered{"B", "c"}, Ordered{"a", "B"},
                      // Digit runs far beyond 64 bits: by length, then digit by digit.
                      Ordered{"x999999999999999999999999", "x1234567890123456789012345"},
                      Ordered{"x1234567890123456789012345", "x1234567890123456789012346"},
                      Ordered{"x0000000000000000000000000009", "x10"},
                      // Full-width digits are ordinary characters (U+FF11 after ASCII letters).
                      Ordered{"z", "\xEF\xBC\x91"},
                      Ordered{"\xEF\xBC\x91\xEF\xBC\x90", "\xEF\xBC\x92"},
                      // Non-ASCII letters tie under lower-casing, then bytes put the capital first.
                      Ordered{"\xC3\x84"
                              "b",
                              "\xC3\xA4"
                              "b"},
                      Ordered{"\xC3\xA4"
                              "a",
                              "\xC3\x84"
                              "b"},
                      // Full mapping: capital I with dot lowers to "i" + U+0307, longer than "i".
                      Ordered{"ia", "\xC4\xB0"}, Ordered{"i", "\xC4\xB0"},
                      // Invalid bytes count as U+FFFD, then bytes break the tie.
                      Ordered{"\xFE", "\xFF"}, Ordered{"a\xFF", "b"}),
    [](const auto& info) {
      // GoogleTest takes only unique names made of letters, digits and underscores, so the raw
      // pair can't be used as it is.
      return test::case_name(info.param.smaller + " before " + info.param.larger, info.index);
    });

// Names that differ only in case must not tie, or their order in a sorted list would depend on
// where they started.
TEST(NaturalOrderRules, AnswersEqualOnlyForIdenticalNames) {
  EXPECT_TRUE(natural_name_cmp("", "") == 0);
  EXPECT_TRUE(natural_name_cmp("file10", "file10") == 0);
  EXPECT_TRUE(natural_name_cmp("", "a") < 0);
  EXPECT_TRUE(natural_name_cmp("a", "A") != 0);
  EXPECT_TRUE(natural_name_cmp("\xC3\xA4", "\xC3\x84") != 0);
}

TEST(NaturalOrderRules, SortsAnyShuffleToTheSameList) {
  // "A2" stands between "a1b" and "a10": case is ignored first, then 1 < 2 < 10.
  const std::vector<std::string> expected = {
      "-x", "0",    "00",    "01",     "1",     "_a",    "a",      "a0",       "a00",
      "a1", "a1a",  "a01b",  "a1b",    "A2",    "a10",   "Abc",    "abc",      "abcd",
      "B",  "file", "File1", "file01", "file1", "file2", "file10", "\xC3\x84", "\xC3\xA4"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    auto names = expected;
    std::shuffle(names.begin(), names.end(), rng);
    // std::sort doesn't keep the order of equal elements, so getting the same list from each
    // shuffle needs a comparison that ranks any two of these names.
    std::sort(names.begin(), names.end(), natural_name_less);
    ASSERT_EQ(names, expected);
  }
}

// Keys then bytes must order ASCII names exactly as the comparison does, for every pair:
// digit runs against runs and against the characters around '0'-'9', leading zeros, case,
// prefixes and control characters.
TEST(NaturalOrderKeys, OrderAsciiNamesAsTheComparisonDoes) {
  // The last two entries have digit runs of 301 and 299 digits. The longer one is the larger
  // number although it starts with a smaller digit, and both lengths are more than a single byte
  // can count.
  std::vector<std::string> names = {"",
                                    "0",
                                    "00",
                                    "000",
                                    "01",
                                    "1",
                                    "9",
                                    "10",
                                    "a",
                                    "A",
                                    "a0",
                                    "a00",
                                    "a1",
                                    "a01",
                                    "a1a",
                                    "a01b",
                                    "a1b",
                                    "a10",
                                    "a/1",
                                    "a:1",
                                    "a 1",
                                    "a\x01",
                                    "a\x7F",
                                    "_",
                                    "B",
                                    "file2",
                                    "file10",
                                    "x0000000000000000000000000009",
                                    "x1" + std::string(300, '5'),
                                    "x" + std::string(299, '9')};
  std::mt19937 rng(41);
  // Kept small so that random names often share prefixes, zeros and letters in either case. "/"
  // and ":" are the direct neighbours of "0" and "9" in ASCII.
  const std::string alphabet = "aZ09 1_/:.-~\x7F\x01";
  for (int i = 0; i < 400; ++i) {
    // Lengths run from 0 to 6, so empty names and repeats can occur; the checks below allow for
    // both.
    std::string name(rng() % 7, ' ');
    for (char& c : name) c = alphabet[rng() % alphabet.size()];
    names.push_back(name);
  }
  std::vector<std::string> keys;
  for (const auto& n : names) {
    // The key is appended to what the string already holds; the four characters put in here are
    // cut off again below.
    std::string key = "kept";
    ASSERT_TRUE(append_natural_key(n, key)) << n;
    keys.push_back(key.substr(4));
  }
  // Covers all 430 x 430 pairs, each name against itself included.
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < names.size(); ++j) {
      auto by_key = keys[i].compare(keys[j]);
      // Keys may be equal for names that differ only in case or leading zeros, such as "a1" and
      // "a01"; the names' own bytes then decide, as in the comparison.
      if (by_key == 0) by_key = names[i].compare(names[j]);
      ASSERT_EQ(by_key < 0, natural_name_cmp(names[i], names[j]) < 0)
          << "\"" << names[i] << "\" vs \"" << names[j] << "\"";
      ASSERT_EQ(by_key == 0, names[i] == names[j]);
    }
  }
  // Names that get no key: one not in ASCII, one with an invalid byte, one with 70000 digits in a
  // row. A refusal must leave the string untouched, so the same one serves all three rounds.
  std::string key = "kept";
  for (const std::string& other : {"\xC3\xA4"s, "a\xFF"s, "x" + std::string(70000, '1')}) {
    EXPECT_FALSE(append_natural_key(other, key));
    EXPECT_EQ(key, "kept");
  }
}

TEST(AsciiCaseInsensitiveLess, ComparesLowerCasedBytes) {
  // False both ways means the two are equivalent here, unlike in the natural order, where bytes
  // break the tie.
  EXPECT_FALSE(ascii_ci_name_less("Data", "data"));
  EXPECT_FALSE(ascii_ci_name_less("data", "Data"));
  EXPECT_TRUE(ascii_ci_name_less("a", "B"));
  EXPECT_TRUE(ascii_ci_name_less("Usb", "usb2"));
  EXPECT_FALSE(ascii_ci_name_less("usb2", "USB"));
  // Only A-Z fold: "_" (0x5F) sorts before "a" but after "Z" would without folding.
  EXPECT_TRUE(ascii_ci_name_less("_", "Z"));
  // Doesn't say which of the two comes first, only that they can't each come before the other,
  // which would break sorting.
  EXPECT_FALSE(ascii_ci_name_less("\xC3\x84", "\xC3\xA4") &&
               ascii_ci_name_less("\xC3\xA4", "\xC3\x84"));
}

TEST(HiddenNames, FollowTheLeadingDotAndTwoFixedNames) {
  // The fixed names must match in full, apart from case. The last row holds a NUL as its tenth
  // byte, where a comparison of C strings would stop and wrongly find a match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},           {".DS_Store", true},   {".", true},         {"..x", true},
      {"DESKTOP.INI", true}, {"desktop.ini", true}, {"Thumbs.db", true}, {"desktop.ini.bak", false},
      {"thumbs.db ", false}, {"~thumbs.db", false}, {"a.hidden", false}, {"thumbs.db\0"s, false}};
  for (const auto& [name, hidden] : cases) EXPECT_EQ(is_hidden_name(name), hidden) << name;
}

TEST(PathParent, DropsTheLastComponent) {
  // An unset parent means there is none, while "a" has the empty parent. Doubled slashes and a
  // final "." are dropped, but ".." is a component like any other and isn't resolved, so "a/.."
  // gives "a".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"/a", "/"},    {"/a/b", "/a"},
      {"/a/b/", "/a"},     {"/a/b//", "/a"},   {"a", ""},           {"a/b", "a"},   {"/a/.", "/"},
      {"./a", "."},        {"a/..", "a"},      {"//a", "/"},        {"/a//b", "/a"}};
  for (const auto& [path, parent] : cases) EXPECT_EQ(path_parent(path), parent) << path;
  EXPECT_EQ(join_name("/x/", "a"), "/x/a");
  EXPECT_EQ(join_name("/x", "a"), "/x/a");
  // An empty folder adds no slash, which would turn the relative name into a path from the root.
  EXPECT_EQ(join_name("", "a"), "a");
}

}  // namespace
}  // namespace mv
