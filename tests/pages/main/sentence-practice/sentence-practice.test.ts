import { mock, test } from "node:test";
import assert from "node:assert/strict";
import {
  clipSeconds,
  DEFAULT_SENTENCE_KEYS,
  GapTimer,
  moveTarget,
  parseSentenceShortcuts,
  repeatingPause,
  sayItBackSeconds,
  sentenceActionForKey,
  sentenceAtPlayhead,
  wholeSeconds,
  withoutSentenceKey,
  withSentenceKey,
} from "../../../../pages/src/main/sentence-practice/sentence-practice-logic.ts";
import type { Sentence } from "../../../../pages/src/main/transcript/transcript-state.ts";

const timed = (...spans: Array<[number, number]>): Sentence[] =>
  spans.map(([start, end], i) => ({ start, end, text: `s${i}` }));

// A gap between the second and third sentence.
const four = timed([0, 2], [2, 5], [6, 9], [9, 10]);

test("previous and next pick their sentence from the playhead", () => {
  // [playhead, repeated sentence, step, target, why]
  const cases: Array<[number, number, -1 | 1, number, string]> = [
    [8.1, -1, -1, 2, "2.1 s into a sentence: back to its start"],
    [7.0, -1, -1, 1, "1 s into a sentence: the one before"],
    [7.5, -1, -1, 1, "exactly 1.5 s in still goes to the one before"],
    [5.5, -1, 1, 2, "next in a gap: the sentence after it"],
    [5.5, -1, -1, 1, "previous in a gap: the sentence before it"],
    [9.5, -1, 1, 3, "next on the last sentence starts it again"],
    [0.5, -1, -1, 0, "previous on the first stays there"],
    [3.0, -1, 1, 2, "next inside a sentence"],
    [8.1, 2, -1, 1, "a repeated sentence moves by one, however far in"],
    [0.5, 2, 1, 3, "the repeated sentence counts, not the playhead"],
  ];
  for (const [p, repeating, step, target, why] of cases) {
    assert.equal(moveTarget(four, p, repeating, step), target, why);
  }
  const late = timed([1, 2], [2, 3]);
  assert.equal(moveTarget(late, 0.2, -1, 1), 0, "next before the first sentence goes to it");
  assert.equal(moveTarget(late, 0.2, -1, -1), 0, "previous before the first sentence goes to it");
  assert.equal(moveTarget([], 1, -1, 1), -1);
});

test("the sentence the repeat keys act on", () => {
  const late = timed([1, 2], [2, 3]);
  assert.equal(sentenceAtPlayhead(late, 0.2), 0, "before the first: the first");
  assert.equal(sentenceAtPlayhead(late, 1.995), 1, "within 10 ms of a start counts as in it");
  assert.equal(sentenceAtPlayhead(late, 1.98), 0);
  assert.equal(sentenceAtPlayhead(late, 50), 1);
});

test("say-it-back pause length and its whole seconds", () => {
  // [sentence seconds, playback rate, pause seconds, shown seconds]
  const cases: Array<[number, number, number, number]> = [
    [2, 1, 2.9, 3],
    [2, 0.5, 5.3, 5],
    [0.2, 1, 1.5, 2],
    [30, 1, 15, 15],
    [1.25, 1, 2, 2],
    [2, 0.1, 10.1, 10],
    [1.666_666_7, 1, 2.5, 3],
  ];
  for (const [length, rate, seconds, shown] of cases) {
    const g = sayItBackSeconds(length, rate);
    assert.ok(Math.abs(g - seconds) < 1e-6, `${length} s at ${rate}: ${g}`);
    assert.equal(wholeSeconds(g), shown, `${length} s at ${rate}`);
  }
});

test("clip length at the playback rate", () => {
  const two = timed([0, 2], [2.5, 4]);
  assert.equal(clipSeconds(two, 0, 1), 2.5, "up to the next start");
  assert.equal(clipSeconds(two, 1, 2), 0.75, "the last up to its own end");
  assert.equal(clipSeconds(two, 0, 0), 2.5, "a stopped rate counts as 1");
  assert.equal(clipSeconds(two, 0, 0.1), 10, "rates below 0.25 count as 0.25");
  assert.equal(clipSeconds(two, 5, 1), 0);
  // The next sentence starts within 0.05 s: the clip runs to max(end, start + 0.3).
  assert.ok(Math.abs(clipSeconds(timed([1, 1.2], [1.04, 3]), 0, 1) - 0.3) < 1e-9);
  assert.equal(clipSeconds(timed([1, 1.5], [1.04, 3]), 0, 1), 0.5);
});

test("repeating pauses once per sentence at its pause point", () => {
  const two = timed([0, 2], [2, 5]);
  // [playhead, paused sentence before, paused after, hold point or null]
  const cases: Array<[number, number, number, number | null]> = [
    [1.96, -1, -1, null],
    [1.98, -1, 0, 2],
    [2.3, -1, -1, null],
    [5.3, -1, 1, 5],
    [5.41, -1, -1, null],
    [2.1, 0, 0, null],
    [4.98, 0, 1, 5],
    [1.0, 1, -1, null],
  ];
  for (const [p, before, after, at] of cases) {
    const { paused, hold } = repeatingPause(two, p, before);
    assert.equal(paused, after, `at ${p}`);
    assert.equal(hold?.at ?? null, at, `at ${p}`);
  }
  assert.equal(repeatingPause(two, 1.99, -1).hold?.length, 2);
  // A sentence in a gap pauses at the next start; a last one at its own end.
  const apart = timed([0, 2], [3, 5]);
  assert.equal(repeatingPause(apart, 2.98, -1).hold?.at, 3);
  assert.equal(repeatingPause(apart, 2.5, -1).hold, null);
  assert.equal(repeatingPause([], 1, 3).paused, -1, "a paused sentence beyond the list is forgotten");
});

test("repeating pauses at a pause point that playback passed between two frames, however late the second", () => {
  const two = timed([0, 2], [2, 5]);
  const apart = timed([0, 2], [3, 5]);
  // [sentences, playhead of the frame before (null: a seek), playhead, paused before, paused after, hold point]
  const cases: Array<[ReturnType<typeof timed>, number | null, number, number, number, number | null]> = [
    [two, 1.9, 2.3, -1, 0, 2],
    [two, 1.9, 4.6, -1, 0, 2],
    [apart, 2.5, 3.9, -1, 0, 3],
    [two, 4.8, 5.41, -1, 1, 5],
    [two, 1.9, 1.95, -1, -1, null],
    [two, 1.98, 2.3, -1, -1, null],
    [two, 1.9, 2.3, 0, 0, null],
    [two, null, 2.3, -1, -1, null],
    [two, 2.1, 4.9, -1, -1, null],
    [two, 2.1, 5.9, -1, 1, 5],
  ];
  for (const [sentences, from, p, before, after, at] of cases) {
    const { paused, hold } = repeatingPause(sentences, p, before, from);
    assert.equal(paused, after, `from ${from} to ${p}`);
    assert.equal(hold?.at ?? null, at, `from ${from} to ${p}`);
  }
  assert.equal(repeatingPause(two, 4.6, -1, 1.9).hold?.length, 2);
});

test("the say-it-back gap runs its action once, unless replaced or cancelled", (t) => {
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  const runs: string[] = [];
  const gap = new GapTimer();
  gap.start(2.9, () => runs.push("first"));
  mock.timers.tick(2899);
  assert.deepEqual([...runs], []);
  assert.equal(gap.pending, true);
  mock.timers.tick(1);
  assert.deepEqual([...runs], ["first"]);
  assert.equal(gap.pending, false);
  mock.timers.tick(5000);
  assert.deepEqual([...runs], ["first"]);

  gap.start(2, () => runs.push("old"));
  mock.timers.tick(1000);
  gap.start(2, () => runs.push("new"));
  mock.timers.tick(1500);
  assert.deepEqual([...runs], ["first"], "the newer pause restarted the wait");
  mock.timers.tick(500);
  assert.deepEqual([...runs], ["first", "new"]);

  gap.start(1.5, () => runs.push("cancelled"));
  gap.cancel();
  mock.timers.tick(3000);
  assert.deepEqual([...runs], ["first", "new"]);
});

test("stored sentence keys: text entries count, others fall back to the default", () => {
  // [stored value, expected map]
  const cases: Array<[string | null, Record<string, string>]> = [
    [null, { ...DEFAULT_SENTENCE_KEYS }],
    ["not json", { ...DEFAULT_SENTENCE_KEYS }],
    ["[1,2]", { ...DEFAULT_SENTENCE_KEYS }],
    ['{"prev": 5, "next": "s"}', { ...DEFAULT_SENTENCE_KEYS, next: "s" }],
    ['{"repeat": ""}', { ...DEFAULT_SENTENCE_KEYS, repeat: "" }],
    ['{"slow": null, "other": "x"}', { ...DEFAULT_SENTENCE_KEYS }],
  ];
  for (const [stored, expected] of cases) assert.deepEqual(parseSentenceShortcuts(stored), expected, String(stored));
});

test("a sentence key belongs to one action", () => {
  const moved = withSentenceKey({ ...DEFAULT_SENTENCE_KEYS }, "prev", "r");
  assert.deepEqual(moved, { prev: "r", next: "ArrowDown", repeat: "", slow: "e" });
  assert.deepEqual(withSentenceKey(moved, "next", null), { prev: "r", next: "", repeat: "", slow: "e" });
  assert.equal(sentenceActionForKey(moved, "r"), "prev");
  assert.equal(sentenceActionForKey(moved, ""), null, "no key matches an unset action");
  assert.deepEqual(withoutSentenceKey(moved, "e"), { prev: "r", next: "ArrowDown", repeat: "", slow: "" });
  assert.equal(withoutSentenceKey(moved, "q"), null, "nothing held it");
});
