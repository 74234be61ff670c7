/*
 * Checks how a caption travels from request body to translation: parsing the payload, finding
 * which words are new against the last caption, buffering them, and cutting the buffer into
 * partial and final segments. The pure steps run on tables of cases, and the new-word search is
 * also compared with a slow restatement of its rules on random input. The stateful steps run on a
 * rig holding one intake, an event log, a request channel and a clock that moves only when a test
 * advances it. Reading segments empties that log, so a test that also counts status events reads
 * those first.
 */
#include "live_translate/caption_intake.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "core/messages.h"
#include "live_translate/live_fixture.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// The array form is positional: text, video id, then optionally paused and epoch, which default to
// false and 0. Unknown members are ignored, blanks around the value are allowed, and the epoch
// covers the whole signed 64-bit range, both ends included.
TEST(ReadCaptionPayload, AcceptsBothForms) {
  struct Case {
    const char* body;
    CaptionPayload expected;
  };
  const Case cases[] = {
      {R"({"text":"hi","video_id":"v"})", {"hi", "v", false, 0}},
      {" \r\n\t{\"video_id\":\"v\",\"text\":\"\",\"paused\":true,\"epoch\":-9223372036854775808,"
       "\"extra\":[1,{\"x\":null}]}\n",
       {"", "v", true, INT64_MIN}},
      {R"(["hi","v"])", {"hi", "v", false, 0}},
      {R"(["hi","v",true])", {"hi", "v", true, 0}},
      {R"(["hi","v",false,9223372036854775807])", {"hi", "v", false, INT64_MAX}},
      {R"({"text":"\u00e9t\u00e9","video_id":"","epoch":-0})", {"été", "", false, 0}},
  };
  for (const auto& c : cases) {
    auto got = read_caption_payload(c.body);
    // Must be an ASSERT, since the next line dereferences the result and a failed parse holds no
    // payload.
    ASSERT_TRUE(got.ok()) << c.body << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.body;
  }
}

// An optional member may be absent but not null, and no type is converted. An epoch must be
// written as an integer, so 1.0 and 1e3 fail although their values are whole, and
// 9223372036854775808 fails for being one above the maximum. A repeated key is refused even inside
// a member that is otherwise ignored, as are a byte order mark, an empty body and anything after
// the value.
TEST(ReadCaptionPayload, RefusesEveryInvalidKind) {
  const char* cases[] = {
      R"({"video_id":"v"})",
      R"({"text":"hi"})",
      R"({"text":null,"video_id":"v"})",
      R"({"text":"hi","video_id":5})",
      R"({"text":"hi","video_id":"v","paused":null})",
      R"({"text":"hi","video_id":"v","paused":"true"})",
      R"({"text":"hi","video_id":"v","paused":1})",
      R"({"text":"hi","video_id":"v","epoch":null})",
      R"({"text":"hi","video_id":"v","epoch":1.0})",
      R"({"text":"hi","video_id":"v","epoch":1e3})",
      R"({"text":"hi","video_id":"v","epoch":"1"})",
      R"({"text":"hi","video_id":"v","epoch":9223372036854775808})",
      R"({"text":"hi","video_id":"v","epoch":-9223372036854775809})",
      R"({"text":"hi","video_id":"v","epoch":18446744073709551616})",
      R"({"text":"a","text":"b","video_id":"v"})",
      R"({"text":"a","video_id":"v","extra":{"k":1,"k":2}})",
      R"(["hi"])",
      R"(["hi","v",false,0,1])",
      R"(["hi","v",null])",
      R"([1,"v"])",
      R"(["hi","v",false,0.5])",
      R"("hi")",
      "5",
      "null",
      R"({"text":"hi","video_id":"v"} {})",
      R"({"text":"hi","video_id":"v"},)",
      "\xEF\xBB\xBF{\"text\":\"hi\",\"video_id\":\"v\"}",
      "",
  };
  for (const char* body : cases) EXPECT_FALSE(read_caption_payload(body).ok()) << body;
}

// Only the ends are stripped, so the apostrophe in "don't" stays, and a word of pure punctuation
// becomes empty. Lower-casing works on the whole word: a capital sigma at the end becomes the
// final form, which mapping each character alone would miss. Stripping has to come before
// lower-casing, because U+0130 maps to "i" plus a combining dot, and that dot would be stripped
// from the end.
TEST(NormalizeCaptionWord, StripsNonAlphanumericEndsAndLowerCasesFully) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello,", "hello"},
      {"\"World!\"", "world"},
      {"don't", "don't"},
      {"--", ""},
      {">>", ""},
      {"'42'", "42"},
      {"x\u00B2", "x\u00B2"},                        // other number
      {"\u216B.", "\u217B"},                         // letter number, lower-cased
      {"\u0394\u039F\u03A3", "\u03B4\u03BF\u03C2"},  // final sigma
      {"\u0130", "i\u0307"},                         // full mapping
      {"\u00BFQu\u00E9?", "qu\u00E9"},
  };
  for (const auto& [word, expected] : cases) {
    EXPECT_EQ(normalize_caption_word(word), expected) << word;
  }
}

Words split(const std::string& text) {
  Words out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto j = text.find(' ', i);
    // The last word has no blank after it; setting j to the size takes the rest, and i then
    // becomes size + 1, which ends the loop.
    if (j == std::string::npos) j = text.size();
    // Runs of blanks give no empty words, and an empty text gives an empty list, which is how the
    // tables write "no words".
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Two rules are at work. "a b c" then "a x y z" share a start with only two old words left over,
// so three words count as seen and "z" is new. With "a b c d e" then "a b", three old words are
// left over, so the start does not count; no tail of the old caption matches either, and both
// words are new.
TEST(CaptionNewWords, KeepsOnlyTheWordsTheLastCaptionDidNotHold) {
  struct Case {
    const char* previous;
    const char* current;
    const char* expected;
  };
  const Case cases[] = {
      {"the quick brown", "the quick brown fox jumps", "fox jumps"},
      {"the quick brown", "the quick brown", ""},
      {"a b c", "a x y z", "z"},
      {"a b c d", "a b", ""},
      {"a b c d e", "a b", "a b"},
      {"the quick brown fox", "brown fox jumps over", "jumps over"},
      {"one two three", "four five", "four five"},
      {"", "first words", "first words"},
      // Case and edge punctuation are ignored; the new word keeps its own letters.
      {"Hello, world!", "hello world again", "again"},
      {"THE end.", "the END next", "next"},
      // Punctuation-only words are all equal.
      {"a >>", "a - b", "b"},
      {"x y z", "z >>> w", ">>> w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caption_new_words(split(c.previous), split(c.current)), split(c.expected))
        << c.previous << " | " << c.current;
  }
}

// The comparison as the rules state it, each pair of words normalized afresh.
Words new_words_by_the_rules(const Words& previous, const Words& current) {
  const std::size_t p = previous.size(), n = current.size();
  // Both sides are normalized, so ">>" and "-" both become empty and count as the same word.
  auto same = [](const std::string& a, const std::string& b) {
    return normalize_caption_word(a) == normalize_caption_word(b);
  };
  auto from = [&](std::size_t k) { return Words(current.begin() + std::min(k, n), current.end()); };
  if (p == 0) return current;
  // No comparison may run past either caption; this bound also keeps p - k below from wrapping.
  const std::size_t m = std::min(n, p);
  std::size_t i = 0;
  while (i < m && same(previous[i], current[i])) ++i;
  // Shared-start rule: at least one equal word, and at most two previous words after the equal
  // ones. The result starts at m, not at i, so a reworded ending is not passed on a second time.
  if (i >= 1 && i + 2 >= p) return from(m);
  // The longest overlap has to win. For "x a a" then "a a b", k = 2 leaves "b", while trying k = 1
  // first would leave "a b" and repeat a word.
  for (std::size_t k = m; k >= 1; --k) {
    bool match = true;
    for (std::size_t j = 0; j < k && match; ++j) match = same(previous[p - k + j], current[j]);
    if (match) return from(k);
  }
  return current;
}

// Words from a small vocabulary with case and edge punctuation, so that overlaps, repeats and
// near-misses are common.
TEST(CaptionNewWords, AgreesWithTheRulesOnRandomCaptions) {
  // These ten spellings normalize to just five words: a, b, c, d and the empty one.
  const char* vocabulary[] = {"a", "A", "a,", "b", "B!", "c", "\"c\"", ">>", "-", "d"};
  // The fixed seed and plain remainders give the same captions on every run, so a failing round
  // can be repeated.
  std::mt19937 random(48);
  auto caption = [&] {
    Words words(random() % 9);
    for (auto& w : words) w = vocabulary[random() % std::size(vocabulary)];
    return words;
  };
  for (int round = 0; round < 20000; ++round) {
    const Words previous = caption(), current = caption();
    // An empty current caption is not compared; an empty previous one is.
    if (current.empty()) continue;
    ASSERT_EQ(caption_new_words(previous, current), new_words_by_the_rules(previous, current))
        << ::testing::PrintToString(previous) << " | " << ::testing::PrintToString(current);
  }
}

// A caption as long as a request body allows, scrolled on by one word from one just as long:
// every tail length is a candidate, and the answer still comes at once.
TEST(CaptionNewWords, LongCaptionsAreComparedInOnePass) {
  // The "x" rules out a shared start and the full-length overlap, so the tail of 31999 words is
  // the longest match and leaves only "y". "la" and "La" match only once normalized.
  Words previous(32000, "la"), current(32000, "La");
  previous.front() = "x";
  current.back() = "y";
  EXPECT_EQ(caption_new_words(previous, current), (Words{"y"}));
}

// An intake on a clock the test moves, with its events and the channel's requests.
struct IntakeRig {
  test::EventLogApp app;
  std::pair<TranslationSender, TranslationReceiver> channel = make_channel<TranslationRequest>();
  CaptionActivity activity;
  CaptionIntake intake;
  // Starts at the real time, then moves only when a test adds to it.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

  IntakeRig() {
    // The clock reads this rig's own time through the captured pointer, so a rig must stay where
    // it was built: the clock in a copy would still read the original.
    intake.clock = [this] { return now; };
  }
  void accept(const std::string& text, const std::string& video = "v", bool paused = false,
              std::int64_t epoch = 0) {
    accept_caption(intake, {text, video, paused, epoch}, app, channel.first, activity);
  }
  // The segment events since the last call, as "F text" / "P text".
  std::vector<std::string> segments() {
    std::vector<std::string> out;
    // Taking the log also discards the events skipped below, so bridge events have to be counted
    // before this is called.
    for (const auto& e : app.take()) {
      if (e.name != "live-translate://segment") continue;
      auto j = nlohmann::json::parse(e.payload);
      out.push_back((j["isFinal"].get<bool>() ? "F " : "P ") + j["source"].get<std::string>());
    }
    return out;
  }
  std::size_t caption_events() {
    std::size_t n = 0;
    // Counts by event name alone, whatever kind the payload carries.
    for (const auto& e : app.events()) n += e.name == "live-translate://bridge";
    return n;
  }
  std::optional<std::chrono::steady_clock::time_point> last_activity() {
    return *activity.with([](auto& at) { return at; });
  }
};

using Segs = std::vector<std::string>;

// The buffer keeps a blank before each word, the first included, while the event text has no
// leading blank. A partial event carries all the pending text, not just the words that were added.
TEST(AcceptCaption, PassesOnlyNewWordsEachLedByABlank) {
  IntakeRig rig;
  rig.accept("the quick brown");
  EXPECT_EQ(rig.intake.buffer.text, " the quick brown");
  rig.accept("the quick brown fox jumps");
  EXPECT_EQ(rig.intake.buffer.text, " the quick brown fox jumps");
  EXPECT_EQ(rig.segments(), (Segs{"P the quick brown", "P the quick brown fox jumps"}));

  rig.accept("Hello, world!");  // scrolled on: every word new
  rig.accept("hello world again");
  EXPECT_EQ(rig.intake.buffer.text, " the quick brown fox jumps Hello, world! again");
}

// The time of the last new words must not move on a repeat, because the quiet period would
// otherwise start again while nothing new is said.
TEST(AcceptCaption, ARepeatedCaptionTouchesOnlyTheActivityAndTheEvent) {
  IntakeRig rig;
  // The message depends on the interface language, so the expected event is built for whichever
  // one is active.
  const std::string caption_event = bridge_status_json(
      "caption", english_ui() ? "Receiving YouTube captions" : "YouTube字幕を受け取っています");
  rig.accept("same words");
  const auto first_words_at = rig.intake.new_words_at;
  rig.now += 500ms;
  rig.accept("same words");
  EXPECT_EQ(rig.intake.new_words_at, first_words_at);
  EXPECT_EQ(rig.last_activity(), rig.now);
  EXPECT_EQ(rig.caption_events(), 2u);
  EXPECT_EQ(rig.app.events().back(), (test::LiveEvent{"live-translate://bridge", caption_event}));
  EXPECT_EQ(rig.segments(), (Segs{"P same words"}));
}

// Forgetting the words leaves the buffer alone: pending text stays, and the same caption
// afterwards is appended again in full. Neither a paused nor a blank caption sends a bridge event,
// and the ideographic space U+3000 counts as blank.
TEST(AcceptCaption, PausedOrBlankCaptionsForgetThePreviousWords) {
  IntakeRig rig;
  rig.accept("a b c");
  // Without this step, an activity time wrongly updated by the paused caption would look
  // unchanged.
  rig.now += 1s;
  const auto before = rig.last_activity();
  rig.accept("a b c", "v", /*paused=*/true);
  EXPECT_EQ(rig.last_activity(), before);
  EXPECT_EQ(rig.caption_events(), 1u);
  rig.accept("a b c");
  EXPECT_EQ(rig.intake.buffer.text, " a b c a b c");
  rig.accept("  \u3000 ");
  EXPECT_EQ(rig.caption_events(), 2u);
  rig.accept("a b c");
  EXPECT_EQ(rig.intake.buffer.text, " a b c a b c a b c");
}

// Pending text is finalized before the new caption is looked at, so words of two videos never
// share a segment here. The new video id and epoch are stored even when paused.
TEST(AcceptCaption, AVideoOrEpochChangeFinalizesEvenWhenPaused) {
  struct Case {
    const char* name;
    std::string video;
    std::int64_t epoch;
    bool paused;
  };
  const Case cases[] = {
      {"video change", "other", 0, false},
      {"epoch change", "v", 1, false},
      {"video change, paused", "other", 0, true},
      {"epoch change, paused", "v", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeRig rig;
    rig.accept("one two");
    // Drops the partial event of the first caption, leaving only what the change causes.
    rig.segments();
    rig.accept("one two three", c.video, c.paused, c.epoch);
    Segs expected = {"F one two"};
    if (!c.paused) expected.push_back("P one two three");  // all words new again
    EXPECT_EQ(rig.segments(), expected);
    EXPECT_EQ(rig.intake.previous_video_id, c.video);
    EXPECT_EQ(rig.intake.previous_epoch, c.epoch);
  }
}

// The mark ">>" ends the pending text and is itself dropped. In "x >> >> y" the second mark finds
// nothing pending and sends nothing. A mark that leads the new words finalizes text already shown,
// so no second partial precedes the final.
TEST(AcceptCaption, TheCutMarkForcesACut) {
  struct Case {
    const char* name;
    std::vector<std::string> captions;
    Segs expected;
    std::string left;
  };
  const Case cases[] = {
      {"inside", {"we are >> done here"}, {"P we are", "F we are", "P done here"}, " done here"},
      {"first of the new words",
       {"hello there", ">> next"},
       {"P hello there", "F hello there", "P next"},
       " next"},
      {"repeated", {"x >> >> y"}, {"P x", "F x", "P y"}, " y"},
      {"longer runs are words", {"a >>> b"}, {"P a >>> b"}, " a >>> b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeRig rig;
    for (const auto& caption : c.captions) rig.accept(caption);
    EXPECT_EQ(rig.segments(), c.expected);
    EXPECT_EQ(rig.intake.buffer.text, c.left);
  }
}

// Captions that never pause keep the buffer within its limit: text already cut is dropped
// without a trace, and a run with no place to cut becomes a sentence once it passes the limit.
TEST(AcceptCaption, AStreamWithoutPausesKeepsTheBufferBounded) {
  IntakeRig rig;
  std::size_t finals = 0;
  for (int i = 0; i < 3000; ++i) {
    // Neighbouring captions share two words of five, which leaves three and fails the shared-start
    // rule; no tail matches either, so all five words are new each time.
    rig.accept("sentence number " + std::to_string(i) + " ends here.");
    for (const auto& seg : rig.segments()) finals += seg[0] == 'F';
    ASSERT_LE(rig.intake.buffer.text.size(), CAPTION_BUFFER_LIMIT);
  }
  // Each caption's sentence is cut when the next one's words arrive; none is cut short.
  EXPECT_EQ(finals, 2999u);
  // Text before the consumed offset is already cut but may still sit in the buffer, so only the
  // rest is pending.
  EXPECT_EQ(rig.intake.buffer.text.substr(rig.intake.buffer.consumed),
            " sentence number 2999 ends here.");

  IntakeRig unbroken;
  const std::string word(6000, 'x');
  // Each caption adds a blank and 6001 bytes. The buffer holds 12004 bytes after two and 18006
  // after three, and only the third turns the run into a sentence.
  for (int i = 0; i < 3; ++i) unbroken.accept(word + std::to_string(i));
  const Segs seen = unbroken.segments();
  ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.back(), "F " + word + "0 " + word + "1 " + word + "2");
  EXPECT_TRUE(unbroken.intake.buffer.text.empty());
}

TEST(FlushQuietCaptions, FinalizesOnceAfterTheQuietPeriod) {
  IntakeRig rig;
  rig.accept("still talking");
  auto& [sender, receiver] = rig.channel;
  ChannelState state;
  // Empties the channel of requests the caption itself caused, so that the next one received can
  // only come from a flush.
  while (receiver.try_recv(state)) {
  }
  rig.segments();
  rig.now += 1199ms;
  flush_quiet_captions(rig.intake, rig.app, sender);
  EXPECT_TRUE(rig.segments().empty());
  // Now exactly 1200 ms have passed since the last new words; the limit is inclusive.
  rig.now += 1ms;
  flush_quiet_captions(rig.intake, rig.app, sender);
  EXPECT_EQ(rig.segments(), (Segs{"F still talking"}));
  auto request = receiver.try_recv(state);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, RequestKind::Final);
  EXPECT_EQ(request->text, "still talking");
  // The flush left nothing pending, so more quiet time brings neither an event nor a request.
  rig.now += 5s;
  flush_quiet_captions(rig.intake, rig.app, sender);
  EXPECT_TRUE(rig.segments().empty());
  EXPECT_FALSE(receiver.try_recv(state));
}

// The clock is never advanced, so the quiet period plays no part. With nothing pending, the call
// sends no segment.
TEST(FlushCaptionsAtStop, FinalizesWhatIsPendingWhateverTheTime) {
  IntakeRig rig;
  flush_captions_at_stop(rig.intake, rig.app, rig.channel.first);
  EXPECT_TRUE(rig.segments().empty());
  rig.accept("unfinished words");
  rig.segments();
  flush_captions_at_stop(rig.intake, rig.app, rig.channel.first);
  EXPECT_EQ(rig.segments(), (Segs{"F unfinished words"}));
  EXPECT_TRUE(rig.intake.buffer.text.empty());
  // The offset points into the text and has to be reset with it, or it would lie past the end of
  // the emptied buffer.
  EXPECT_EQ(rig.intake.buffer.consumed, 0u);
}

// The result is compared as an exact string, so member order and the lack of blanks matter too.
// Quote, backslash and newline are escaped, while U+00E9 stays as plain UTF-8.
TEST(EmitBridgeStatus, BuildsTheJsonByHandWithEscaping) {
  EXPECT_EQ(bridge_status_json("error", "a \"b\"\\\n\u00e9"),
            "{\"kind\":\"error\",\"message\":\"a \\\"b\\\"\\\\\\n\u00e9\"}");
  test::EventLogApp app;
  emit_bridge_status(app, "health", "ok");
  EXPECT_EQ(app.events(), (std::vector<test::LiveEvent>{
                              {"live-translate://bridge", R"({"kind":"health","message":"ok"})"}}));
}

}  // namespace
}  // namespace mv
