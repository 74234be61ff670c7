/*
 * Checks how arriving text is cut into segments and how those segments travel on to the
 * translator. Pieces go into a SentenceBuffer, which carries the pending text, the consumed offset
 * and the current id from call to call, and each append yields payloads with matching requests.
 * Expected cuts come from a hand-written table and from a plain second version of the rules run on
 * random input. The other tests cover finalizing the rest, the id seed, the five-second caption
 * window, the channel between threads, and dispatch, where events go out before requests are
 * queued.
 */
#include "live_translate/sentence_cutter.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "live_translate/live_fixture.h"
#include "whisper_pieces/unicode_text.h"

namespace mv {
namespace {

using test::word_run;

// One expected payload. The offset is relative because ids come from a running counter, so
// absolute values differ from run to run.
struct Out {
  bool is_final;
  std::string text;
  int id_offset;  // from the first id the case produced
};

// The pieces share one buffer, and the expected list runs across piece boundaries: a piece may add
// no entry, or several.
struct CutCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<Out> expected;
};

// Feeds the pieces in turn; every payload must have its request twin.
std::vector<LiveTranslateSegmentPayload> feed(SentenceBuffer& buffer,
                                              const std::vector<std::string>& pieces) {
  // Payloads are collected per piece, so the pairwise check below compares one call's output with
  // that same call's requests.
  std::vector<LiveTranslateSegmentPayload> all;
  for (const auto& piece : pieces) {
    SegmentPayloads payloads;
    auto requests = append_and_cut_sentences(buffer, piece, payloads);
    EXPECT_EQ(payloads.size(), requests.size());
    // EXPECT_EQ above does not stop the test, so the smaller size keeps the indexing in range when
    // the counts differ.
    for (std::size_t i = 0; i < std::min(payloads.size(), requests.size()); ++i) {
      EXPECT_EQ(requests[i].id, payloads[i].id);
      EXPECT_EQ(requests[i].text, payloads[i].source.value_or("?"));
      EXPECT_EQ(requests[i].kind == RequestKind::Final, payloads[i].is_final);
      EXPECT_EQ(payloads[i].origin, buffer.origin);
      EXPECT_FALSE(payloads[i].translation.has_value());
    }
    all.insert(all.end(), payloads.begin(), payloads.end());
  }
  return all;
}

TEST(AppendAndCutSentences, CutsAtTheRulesAndPreviewsTheRest) {
  // Word counts sit on the edges of the rules. With 30 words, a comma after the 10th cuts and one
  // after the 5th does not; with 24 words in all, a comma after the 10th does not cut either. 32
  // words stay whole, while 40 are cut into 24 and 16.
  const std::vector<CutCase> cases = {
      {"pieces in turn",
       {"Hello", " there", ". How", " are you? I"},
       {{false, "Hello", 0},
        {false, "Hello there", 0},
        {true, "Hello there.", 0},
        {false, "How", 1},
        {true, "How are you?", 1},
        {false, "I", 2}}},
      {"a mark after one word does not cut",
       {"Hi. there", ". "},
       {{false, "Hi. there", 0}, {true, "Hi. there.", 0}}},
      {"a mark at the end waits", {"Mr. Smith arrived."}, {{false, "Mr. Smith arrived.", 0}}},
      {"dots inside words", {"3.5 percent e.g., so"}, {{false, "3.5 percent e.g., so", 0}}},
      {"line break after the mark",
       {"Stop now.\nNext"},
       {{true, "Stop now.", 0}, {false, "Next", 1}}},
      {"ideographic space after the mark",
       {"Stop now.\u3000Next"},
       {{true, "Stop now.", 0}, {false, "Next", 1}}},
      {"exclamation and question marks",
       {"Go away! Why not? ok"},
       {{true, "Go away!", 0}, {true, "Why not?", 1}, {false, "ok", 2}}},
      {"a mark followed by a mark is looked at again",
       {"Is it?! yes"},
       {{true, "Is it?!", 0}, {false, "yes", 1}}},
      {"ideographic and full-width marks never cut",
       {"Stop now\u3002 Next one\uFF01 more\uFF1F yes"},
       {{false, "Stop now\u3002 Next one\uFF01 more\uFF1F yes", 0}}},
      {"comma after the 10th of 30 words",
       {word_run(1, 30, 10, ",")},
       {{true, word_run(1, 10, 10, ","), 0}, {false, word_run(11, 30), 1}}},
      {"comma after the 5th of 30 words",
       {word_run(1, 30, 5, ",")},
       {{false, word_run(1, 30, 5, ","), 0}}},
      {"comma with too few words in all",
       {word_run(1, 24, 10, ",")},
       {{false, word_run(1, 24, 10, ","), 0}}},
      {"only the last comma counts",
       {"w1 w2 w3, " + word_run(4, 30, 12, ",")},
       {{true, "w1 w2 w3, " + word_run(4, 12, 12, ","), 0}, {false, word_run(13, 30), 1}}},
      {"comma before a tab does not count",
       {word_run(1, 10) + ",\t" + word_run(11, 30)},
       {{false, word_run(1, 10) + ",\t" + word_run(11, 30), 0}}},
      {"comma before a no-break space does not count",
       {word_run(1, 10) + ",\u00A0" + word_run(11, 30)},
       {{false, word_run(1, 10) + ",\u00A0" + word_run(11, 30), 0}}},
      {"40 words: a cut after the 24th",
       {word_run(1, 40)},
       {{true, word_run(1, 24), 0}, {false, word_run(25, 40), 1}}},
      {"32 words stay whole", {word_run(1, 32)}, {{false, word_run(1, 32), 0}}},
      {"an empty piece produces nothing", {"Hello", ""}, {{false, "Hello", 0}}},
      {"a blank piece completes a sentence",
       {"Good morning.", " "},
       {{false, "Good morning.", 0}, {true, "Good morning.", 0}}},
      {"a blank piece repeats the preview",
       {"Hello", " "},
       {{false, "Hello", 0}, {false, "Hello", 0}}},
      {"only white space", {" \t "}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer for each case, so no pending text or id leaks in from the case before.
    SentenceBuffer buffer;
    auto got = feed(buffer, c.pieces);
    // Must be an ASSERT: the loop indexes both lists by the same i. It also ends the whole test,
    // so cases after a wrong count are not run.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].is_final, c.expected[i].is_final) << i;
      EXPECT_EQ(got[i].source.value_or(""), c.expected[i].text) << i;
      // A sentence keeps its id from first preview to final, and the next one takes the following
      // id. In the first case, "Hello", "Hello there" and "Hello there." share offset 0, and "How"
      // starts offset 1.
      EXPECT_EQ(got[i].id, got[0].id + c.expected[i].id_offset) << i;
    }
  }
}

// The rules as they read, applied afresh to the whole pending text before every cut; positions
// are characters of the decoded text.
std::optional<std::size_t> cut_by_the_rules(const std::u32string& text, std::size_t from) {
  // Word counts start at the last cut, so words already sent in a final never help a later rule to
  // fire.
  const std::u32string pending = text.substr(from);
  auto is_mark = [](char32_t c) { return c == U'.' || c == U'!' || c == U'?'; };
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // A mark in last place waits, since the character that decides is not there yet. The same test
    // keeps the read of pending[i + 1] in range.
    if (!is_mark(pending[i]) || i + 1 == pending.size()) continue;
    // The word count includes the word carrying the mark. In "Hi. there. " the first mark has one
    // word and is passed over; the second has two and cuts.
    if (is_white_space(pending[i + 1]) && count_words(pending.substr(0, i + 1)) >= 2) {
      // The cut falls right after the mark. The white space stays at the head of the rest, where
      // the caller trims it.
      return from + i + 1;
    }
  }
  const std::size_t words = count_words(pending);
  // Looking at the last comma is enough: an earlier one has no more words before it, so it could
  // not reach eight if this one fails.
  const auto comma = pending.rfind(U", ");
  if (words >= 25 && comma != std::u32string::npos && count_words(pending.substr(0, comma)) >= 8) {
    return from + comma + 1;
  }
  // Reached only if neither a mark nor a comma gave a cut. With more than 32 words, at least 32 of
  // them are followed by white space, so the loop below is sure to find the 24th end.
  if (words > 32) {
    std::size_t ended = 0;
    for (std::size_t i = 1; i < pending.size(); ++i) {
      // A word ends where white space follows a character that is not white space, so a run of
      // several spaces counts once. The scan starts at 1 because it looks back one character.
      if (is_white_space(pending[i]) && !is_white_space(pending[i - 1]) && ++ended == 24) {
        return from + i;
      }
    }
  }
  return std::nullopt;
}

// Pieces from a few words, marks, commas and kinds of white space (multi-byte ones too), so
// that every rule fires, often several times in one piece.
TEST(AppendAndCutSentences, AgreesWithTheRulesOnRandomPieces) {
  // The marks come last, so that every other round leaves them out and the comma and word-limit
  // rules get their turn.
  const char* bits[] = {"a",      "bb", "\u00e9t\u00e9", ",", ", ", " ", " ", " ", "\t", "y,",
                        "\u3000", " z", "\u00a0",        ".", "!",  "?", "x."};
  // The fixed seed and the plain remainder below give the same pieces on every run, so a round
  // number in a failure can be reproduced.
  std::mt19937 random(48);
  for (int round = 0; round < 600; ++round) {
    // The 4 stands for the last four entries: ".", "!", "?" and "x.". Adding another entry with a
    // mark means changing this number too.
    const std::size_t kinds = round % 2 == 0 ? std::size(bits) : std::size(bits) - 4;
    SentenceBuffer buffer;
    std::u32string text;
    std::size_t consumed = 0;
    std::vector<std::string> expected, seen;
    for (int p = 0; p < 6; ++p) {
      std::string piece;
      const int length = static_cast<int>(random() % 120);
      for (int b = 0; b < length; ++b) piece += bits[random() % kinds];
      text += decode_utf8(piece);
      // A length of 0 gives an empty piece, which must produce nothing even with text pending.
      // Without this test the model would expect one more preview.
      if (!piece.empty()) {
        // One piece may complete several segments. Every cut lies beyond consumed, so the loop
        // moves forward and ends.
        while (auto cut = cut_by_the_rules(text, consumed)) {
          auto final = encode_utf8(trim_white_space(text.substr(consumed, *cut - consumed)));
          if (!final.empty()) expected.push_back("F " + final);
          consumed = *cut;
        }
        auto rest = encode_utf8(trim_white_space(text.substr(consumed)));
        if (!rest.empty()) expected.push_back("P " + rest);
      }
      SegmentPayloads payloads;
      (void)append_and_cut_sentences(buffer, piece, payloads);
      // The F and P prefixes put kind and text into one string, so the comparison also catches a
      // final reported as a preview, or the wrong order.
      for (const auto& out : payloads) seen.push_back((out.is_final ? "F " : "P ") + *out.source);
    }
    ASSERT_EQ(seen, expected) << "round " << round;
  }
}

// One piece as long as a caption can be, without a single place to cut but the word limit: finals
// of 24 words each until no more than 32 are left, in one pass over the text.
TEST(AppendAndCutSentences, ALongPieceIsCutWithoutRescanningItsRest) {
  std::string piece;
  for (int i = 0; i < 32000; ++i) piece += " w";
  SentenceBuffer buffer;
  SegmentPayloads payloads;
  const auto requests = append_and_cut_sentences(buffer, piece, payloads);
  auto words = [](std::size_t n) {
    std::string out = "w";
    for (std::size_t i = 1; i < n; ++i) out += " w";
    return out;
  };
  // 1332 finals take 31968 words and leave 32, which is not over the limit, so the last payload is
  // a preview of those 32.
  ASSERT_EQ(payloads.size(), 1333u);
  EXPECT_EQ(requests.size(), payloads.size());
  EXPECT_EQ(payloads.front().source, words(24));
  EXPECT_TRUE(payloads.front().is_final);
  EXPECT_EQ(payloads.back().source, words(32000 - 1332 * 24));
  EXPECT_FALSE(payloads.back().is_final);
}

TEST(FinalizePendingSegment, ABlankRestKeepsTheIdForTheNextSegment) {
  SentenceBuffer buffer{.origin = std::string("youtube")};
  SegmentPayloads payloads;
  TranslationRequests requests;
  auto previews = append_and_cut_sentences(buffer, "Hello", payloads);
  ASSERT_EQ(previews.size(), 1u);
  const auto shown = previews[0].id;

  // The owner empties the buffer; a blank rest then makes nothing.
  buffer.text.clear();
  // The offset points into the text, so it has to go back to 0 together with the clear. The id is
  // left alone on purpose, as the checks below rely on it.
  buffer.consumed = 0;
  EXPECT_TRUE(append_and_cut_sentences(buffer, "  ", payloads).empty());
  finalize_pending_segment(buffer, buffer.text.size(), requests, payloads);
  EXPECT_TRUE(requests.empty());
  // Finalizing a blank rest marks it as consumed but does not spend the id, so the preview already
  // shown under that id can still be replaced.
  EXPECT_EQ(buffer.id, shown);
  EXPECT_EQ(buffer.consumed, buffer.text.size());

  // The returned preview request is dropped here, so requests ends up holding just what finalizing
  // adds, while payloads keeps collecting from every call.
  append_and_cut_sentences(buffer, " world ", payloads);
  finalize_pending_segment(buffer, buffer.text.size(), requests, payloads);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (TranslationRequest{RequestKind::Final, shown, "world"}));
  EXPECT_EQ(payloads.back(),
            (LiveTranslateSegmentPayload{shown, "youtube", "world", std::nullopt, true}));
  // A real final does spend the id; the next segment has to take a new one.
  EXPECT_FALSE(buffer.id.has_value());
}

TEST(SegmentIdCounter, SeedsFromTheWallClockInMillisecondsTimesAThousand) {
  using namespace std::chrono;
  // The 456789 nanoseconds below the millisecond are cut off: 1700000000123 ms times 1000 gives
  // 1700000000123000. The cast is needed because the system clock may tick more coarsely than
  // nanoseconds.
  const auto at = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'456'789)));
  SegmentIdCounter counter([at] { return at; });
  EXPECT_EQ(counter.next(), 1'700'000'000'123'000u);
  EXPECT_EQ(counter.next(), 1'700'000'000'123'001u);

  // A time before 1970 seeds 0 instead of wrapping round to a huge unsigned number.
  SegmentIdCounter before_1970([] { return system_clock::time_point(-seconds(5)); });
  EXPECT_EQ(before_1970.next(), 0u);
  EXPECT_EQ(before_1970.next(), 1u);

  // The declarators are evaluated left to right, so a gets its id first. The check needs no other
  // thread to take an id in between.
  const auto a = next_segment_id(), b = next_segment_id();
  EXPECT_EQ(b, a + 1);
}

TEST(CaptionsRecentlyActive, AnswersForLessThanFiveSeconds) {
  using namespace std::chrono;
  // The current time is passed in, so the limits are tested exactly and without sleeping.
  const auto t = steady_clock::now();
  CaptionActivity none;
  EXPECT_FALSE(captions_recently_active(none, t));

  CaptionActivity seen{std::optional<steady_clock::time_point>(t)};
  EXPECT_TRUE(captions_recently_active(seen, t + milliseconds(4900)));
  EXPECT_FALSE(captions_recently_active(seen, t + milliseconds(5000)));
  EXPECT_TRUE(captions_recently_active(seen, t - seconds(1)));  // a stored time after now

  // Breaking the activity outweighs a fresh time: the same instant would have counted as active
  // before.
  seen.mark_broken();
  EXPECT_FALSE(captions_recently_active(seen, t));
}

TEST(Channel, DeliversInOrderAndTellsEmptyFromClosed) {
  auto [sender, receiver] = make_channel<int>();
  ChannelState state;
  EXPECT_FALSE(receiver.try_recv(state));
  EXPECT_EQ(state, ChannelState::Empty);
  {
    auto second = sender;  // a clone keeps the channel open
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(second.send(2));
    { auto drop = std::move(sender); }
    // The first sender has been moved into a scope that ended, yet the channel must stay open for
    // its copy.
    EXPECT_TRUE(second.send(3));
    EXPECT_EQ(receiver.recv(), 1);
    EXPECT_EQ(receiver.try_recv(state), 2);
    EXPECT_EQ(state, ChannelState::Item);
  }
  // The last sender is gone: what was queued still comes, then the end.
  EXPECT_EQ(receiver.recv(), 3);
  EXPECT_FALSE(receiver.recv());
  EXPECT_FALSE(receiver.try_recv(state));
  EXPECT_EQ(state, ChannelState::Closed);
}

TEST(Channel, AWaitingReceiverWakesAndSendersSeeItGo) {
  auto [sender, receiver] = make_channel<std::string>();
  // The thread gets a copy, so the outer sender is still usable for the last check after the
  // receiver is gone.
  std::thread producer([s = sender] {
    // The delay makes it likely that recv is already waiting when the item arrives, which is the
    // wake-up under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.send("late");
  });
  EXPECT_EQ(receiver.recv(), "late");
  producer.join();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("dropped"));
}

// The state goes with whichever end goes last. A sender that outlives the receiver frees it,
// and must be done with the state's lock by then.
TEST(Channel, TheLastSenderMayGoAfterTheReceiver) {
  auto [sender, receiver] = make_channel<int>();
  std::promise<void> receiver_gone;
  // The lambda is mutable so that it can move its sender out, which makes the worker the thread
  // that destroys the last end.
  std::thread worker([s = std::move(sender), gone = receiver_gone.get_future()]() mutable {
    gone.wait();
    EXPECT_FALSE(s.send(1));
    auto last = std::move(s);
  });
  { auto gone = std::move(receiver); }
  // Set only after the receiver is destroyed, so the worker's send is certain to find it gone.
  receiver_gone.set_value();
  worker.join();
}

TEST(DispatchSegments, EmitsEveryPayloadThenQueuesEveryRequest) {
  test::EventLogApp app;
  auto [sender, receiver] = make_channel<TranslationRequest>();
  SentenceBuffer buffer{.origin = std::string("youtube")};
  SegmentPayloads payloads;
  // The quotes check the JSON escaping. The full stop after two words makes one final, and "Three"
  // stays as a preview with the next id.
  auto requests = append_and_cut_sentences(buffer, "One \"two\". Three", payloads);
  ASSERT_EQ(requests.size(), 2u);
  dispatch_segments(app, payloads, requests, sender);

  const auto id = requests[0].id;
  const std::vector<test::LiveEvent> expected = {
      {"live-translate://segment",
       R"({"id":)" + std::to_string(id) +
           R"(,"origin":"youtube","source":"One \"two\".","translation":null,"isFinal":true})"},
      {"live-translate://segment",
       R"({"id":)" + std::to_string(id + 1) +
           R"(,"origin":"youtube","source":"Three","translation":null,"isFinal":false})"}};
  EXPECT_EQ(app.events(), expected);
  EXPECT_EQ(receiver.recv(), requests[0]);
  EXPECT_EQ(receiver.recv(), requests[1]);

  EXPECT_EQ(live_segment_json({7, std::nullopt, std::nullopt, "訳", true}),
            R"({"id":7,"origin":null,"source":null,"translation":"訳","isFinal":true})");

  // A closed channel drops the requests; the events still go out.
  { auto gone = std::move(receiver); }
  // The same two payloads are sent again, which brings the event count from two to four.
  dispatch_segments(app, payloads, requests, sender);
  EXPECT_EQ(app.events().size(), 4u);
}

}  // namespace
}  // namespace mv
