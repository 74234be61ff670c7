import { test } from "node:test";
import assert from "node:assert/strict";
import { setUiLanguage } from "../../../../pages/src/i18n.ts";
import {
  BLANKS_KEY,
  blankedWords,
  blankFileName,
  countBlankSentences,
  emptyBlanks,
  loadBlanks,
  parseBlanks,
  remapBlanks,
  removeBlankSentence,
  saveBlanks,
  setBlanks,
} from "../../../../pages/src/main/sentence-practice/cloze-store.ts";
import { tokenizeWords, wordsOf } from "../../../../pages/src/main/sentence-practice/words.ts";
import { installGlobals } from "../../fake-storage.ts";
import { normalizeWord, paceComment, scoreComment, wordScorer } from "../../../../pages/src/main/sentence-practice/word-scorer.ts";

test("word tokens", () => {
  const cases: Array<[string, string[]]> = [
    ["Don't stop, it's 7 o'clock.", ["Don't", "stop", "it's", "7", "o'clock"]],
    ["the 90's rock'n'roll", ["the", "90's", "rock'n'roll"]],
    // The trailing apostrophe is not part of the word.
    ["the students' books", ["the", "students", "books"]],
    // A curly apostrophe before a non-ASCII letter ends the word.
    ["l’été", ["l", "été"]],
    ["don’t", ["don’t"]],
    // × lies inside the Latin range, so it joins the digits.
    ["3×4 = 12", ["3×4", "12"]],
    ["Привет мир", []],
    ["こんにちは世界", []],
    ["日本語 and English", ["and", "English"]],
    ["", []],
    ["  ...  ", []],
  ];
  for (const [text, words] of cases) {
    assert.deepEqual(wordsOf(text), words, text);
    const tokens = tokenizeWords(text);
    assert.equal(tokens.map((t) => t.text).join(""), text, `joins back: ${text}`);
    assert.ok(tokens.every((t) => t.text !== ""), `no empty gap: ${text}`);
    assert.deepEqual(
      tokens.filter((t) => t.word >= 0).map((t) => t.word),
      words.map((_, i) => i),
      `indexes: ${text}`,
    );
  }
  assert.deepEqual(tokenizeWords("“Hi,” she said."), [
    { text: "“", word: -1 },
    { text: "Hi", word: 0 },
    { text: ",” ", word: -1 },
    { text: "she", word: 1 },
    { text: " ", word: -1 },
    { text: "said", word: 2 },
    { text: ".", word: -1 },
  ]);
});

test("word normalisation", () => {
  const cases: Array<[string, string[]]> = [
    ["Hello", ["hello"]],
    ["07", ["seven"]],
    ["20", ["twenty"]],
    ["21", ["21"]],
    ["0", ["zero"]],
    ["Can't", ["can", "not"]],
    ["WON’T", ["will", "not"]],
    ["dunno", ["do", "not", "know"]],
    ["don't", ["do", "not"]],
    ["John's", ["john", "is"]],
    ["they're", ["they", "are"]],
    ["we've", ["we", "have"]],
    ["she'll", ["she", "will"]],
    ["I'd", ["i", "would"]],
    // Only the first matching rule applies, then apostrophes go.
    ["o'clock", ["oclock"]],
    ["rock'n'roll", ["rocknroll"]],
    ["ok", ["okay"]],
  ];
  for (const [word, parts] of cases) assert.deepEqual(normalizeWord(word), parts, word);
});

test("word scorer", () => {
  const cases: Array<{ model: string; attempt: string; missing: string[]; extra: string[]; score: number }> = [
    // On a tie the model part is passed over.
    { model: "a b", attempt: "b a", missing: ["a"], extra: ["a"], score: 50 },
    { model: "one two three", attempt: "one three two", missing: ["two"], extra: ["two"], score: 67 },
    { model: "The cat sat on the mat", attempt: "the cat sat on mat mat", missing: ["the"], extra: ["mat"], score: 83 },
    { model: "Don't worry, it's 7 o'clock.", attempt: "do not worry it is seven oclock", missing: [], extra: [], score: 100 },
    { model: "I'm going to go", attempt: "im gonna go", missing: ["I'm"], extra: ["im"], score: 75 },
    { model: "He won't come", attempt: "he will come", missing: ["won't"], extra: [], score: 67 },
    { model: "I’m here", attempt: "i am here", missing: [], extra: [], score: 100 },
    { model: "I like the red car", attempt: "", missing: ["I", "like", "the", "red", "car"], extra: [], score: 0 },
    { model: "", attempt: "hello there", missing: [], extra: ["hello", "there"], score: 0 },
    { model: "21 days", attempt: "twenty one days", missing: ["21"], extra: ["twenty", "one"], score: 50 },
    { model: "I'm going", attempt: "I'm gonna", missing: [], extra: ["gonna"], score: 100 },
    { model: "I like the red car", attempt: "i like the car", missing: ["red"], extra: [], score: 80 },
    // Rounding: halves go up.
    { model: "a b c d e f g h", attempt: "a", missing: ["b", "c", "d", "e", "f", "g", "h"], extra: [], score: 13 },
    { model: "a b c", attempt: "x a", missing: ["b", "c"], extra: ["x"], score: 33 },
    // An extra attempt word is listed once even with several unmatched parts.
    { model: "go", attempt: "dunno go", missing: [], extra: ["dunno"], score: 100 },
  ];
  for (const c of cases) {
    const result = wordScorer(c.model, c.attempt);
    const label = `${c.model} / ${c.attempt}`;
    assert.equal(result.score, c.score, label);
    assert.deepEqual(result.words.filter((w) => !w.ok).map((w) => w.text), c.missing, label);
    assert.deepEqual(result.words.map((w) => w.text), wordsOf(c.model), label);
    assert.deepEqual(result.extra, c.extra, label);
    assert.equal(result.recognized, c.attempt, label);
  }
});

test("score and pace comments at their bounds", () => {
  setUiLanguage("ja");
  const scores: Array<[number, string]> = [
    [100, "すばらしい！ほぼ完璧です"],
    [90, "すばらしい！ほぼ完璧です"],
    [89, "よくできています"],
    [70, "よくできています"],
    [69, "あと少し。赤い単語を意識してみましょう"],
    [40, "あと少し。赤い単語を意識してみましょう"],
    [39, "まずはゆっくり聞いてから試してみましょう"],
    [0, "まずはゆっくり聞いてから試してみましょう"],
  ];
  for (const [score, text] of scores) assert.equal(scoreComment(score), text, String(score));
  const paces: Array<[number, number, string]> = [
    [2.7, 2, "（お手本より遅め）"],
    [2.6, 2, "（ちょうどよい速さ）"],
    [1.5, 2, "（ちょうどよい速さ）"],
    [1.49, 2, "（お手本より速め）"],
    [13, 10, "（ちょうどよい速さ）"],
    [7.5, 10, "（ちょうどよい速さ）"],
  ];
  for (const [spoken, model, text] of paces) assert.equal(paceComment(spoken, model), text, `${spoken}/${model}`);
});

const car = { start: 1, end: 2.5, text: "I like the red car" };

test("blank store: adding, removing and what a file key keeps", () => {
  let store = emptyBlanks();
  store = setBlanks(store, "/m/talk.mp3", "talk.mp3", car, [3], true, 1000);
  store = setBlanks(store, "/m/talk.mp3", "talk.mp3", { ...car, start: 1.04 }, [4, 3], true, 2000);
  // Matched by start within 0.05 s and equal text: one entry, its first time kept.
  assert.deepEqual(store["/m/talk.mp3"], {
    path: "/m/talk.mp3",
    name: "talk.mp3",
    sentences: [{ start: 1.04, end: 2.5, text: car.text, words: [3, 4], addedAt: 1000 }],
  });
  assert.deepEqual([...blankedWords(store, "/m/talk.mp3", { ...car, start: 1.0 })], [3, 4]);
  assert.equal(blankedWords(store, "/m/talk.mp3", { ...car, start: 0.99 }).size, 0);
  assert.equal(blankedWords(store, "/m/talk.mp3", { ...car, text: "I like the red car." }).size, 0);
  const early = { start: 0.2, end: 0.9, text: "Hello" };
  store = setBlanks(store, "/m/talk.mp3", "talk.mp3", early, [0], true, 3000);
  assert.deepEqual(store["/m/talk.mp3"]?.sentences.map((s) => s.start), [0.2, 1.04], "sorted by start");
  assert.equal(countBlankSentences(store), 2);
  // Removing a word never blanked, on a sentence never stored, adds nothing.
  const before = JSON.stringify(store);
  store = setBlanks(store, "/m/talk.mp3", "talk.mp3", { start: 9, end: 10, text: "x" }, [0], false);
  assert.equal(JSON.stringify(store), before);
  // The last word of a sentence, then the last sentence of a file: both go.
  store = setBlanks(store, "/m/talk.mp3", "talk.mp3", early, [0], false);
  assert.equal(countBlankSentences(store), 1);
  store = removeBlankSentence(store, "/m/talk.mp3", 1.01, car.text);
  assert.equal(store["/m/talk.mp3"], undefined);
  assert.equal(countBlankSentences(store), 0);
  assert.equal(blankFileName("file:clip.mp3:1234:5678"), "file:clip.mp3:1234:5678");
  assert.equal(blankFileName("C:\\media\\talk.mp3"), "talk.mp3");
  assert.equal(blankFileName("/media/talk.mp3"), "talk.mp3");
});

test("blanks follow a corrected sentence to the nearest same word", () => {
  const cases: Array<{ old: string; blanks: number[]; next: string; kept: number[] | null }> = [
    { old: "I like the red car", blanks: [3, 4], next: "I like the car", kept: [3] },
    { old: "I like the red car", blanks: [3], next: "I like the car", kept: null },
    // Case does not matter; each new position is taken once, the nearer first.
    { old: "the cat and the dog", blanks: [0, 3], next: "The dog and the cat and the bird", kept: [0, 3] },
    { old: "a b a", blanks: [2], next: "a a b a", kept: [1] },
    // A tie goes to the lower position.
    { old: "x a x", blanks: [1], next: "a x x a", kept: [0] },
    { old: "go go", blanks: [0, 1], next: "go", kept: [0] },
  ];
  for (const c of cases) {
    const old = { start: 5, end: 6, text: c.old };
    let store = setBlanks(emptyBlanks(), "k", "k", old, c.blanks, true, 77);
    store = remapBlanks(store, "k", old, { ...old, text: c.next });
    const entry = store.k?.sentences[0];
    if (c.kept === null) {
      assert.equal(store.k, undefined, c.old);
    } else {
      assert.deepEqual(entry, { start: 5, end: 6, text: c.next, words: c.kept, addedAt: 77 }, `${c.old} -> ${c.next}`);
    }
  }
  // No stored match: the store is left as it was.
  const store = setBlanks(emptyBlanks(), "k", "k", car, [0], true);
  assert.equal(remapBlanks(store, "k", { ...car, text: "other" }, car), store);
  assert.equal(remapBlanks(store, "other", car, car), store);
});

test("the stored blanks are read leniently", () => {
  const good = { start: 1, end: 2, text: "a b c", words: [2, 0, 2, 1.5, -1, "1"], addedAt: 5 };
  const cases: Array<{ name: string; raw: string | null; expect: Record<string, unknown> }> = [
    { name: "missing", raw: null, expect: {} },
    { name: "not JSON", raw: "{oops", expect: {} },
    { name: "not an object", raw: "[1,2]", expect: {} },
    {
      name: "word indexes made whole, unique and sorted",
      raw: JSON.stringify({ k: { path: "/a/k.mp3", name: "k.mp3", sentences: [good] } }),
      expect: { k: { path: "/a/k.mp3", name: "k.mp3", sentences: [{ ...good, words: [0, 2] }] } },
    },
    {
      name: "sentences with no usable word dropped, then the file with them",
      raw: JSON.stringify({
        k: { path: "/a/k.mp3", name: "k", sentences: [{ ...good, words: [] }, { ...good, words: [-2, 0.5] }] },
      }),
      expect: {},
    },
    {
      name: "bad sentences skipped, the name falls back to the path",
      raw: JSON.stringify({
        k: { path: "/a/k.mp3", name: 7, sentences: [good, { ...good, start: "1" }, { ...good, text: null }, null] },
        j: { name: "no path", sentences: [good] },
        i: { path: "/i", sentences: "none" },
      }),
      expect: { k: { path: "/a/k.mp3", name: "/a/k.mp3", sentences: [{ ...good, words: [0, 2] }] } },
    },
  ];
  for (const c of cases) assert.deepEqual({ ...parseBlanks(c.raw) }, c.expect, c.name);
  const storage = installGlobals();
  storage.items.set(BLANKS_KEY, JSON.stringify({ k: { path: "k", sentences: [good] } }));
  assert.equal(countBlankSentences(loadBlanks()), 1);
  saveBlanks(setBlanks(loadBlanks(), "k", "k", good, [1], true));
  assert.deepEqual(parseBlanks(storage.items.get(BLANKS_KEY) ?? null).k?.sentences[0]?.words, [0, 1, 2]);
  storage.failing = true;
  assert.equal(countBlankSentences(loadBlanks()), 0, "unreadable storage gives an empty store");
  assert.doesNotThrow(() => saveBlanks(emptyBlanks()));
});
