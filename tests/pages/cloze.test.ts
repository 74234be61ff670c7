import { test } from "node:test";
import assert from "node:assert/strict";
import { setUiLanguage } from "../../pages/src/i18n.ts";
import { tokenizeWords, wordsOf } from "../../pages/src/main/words.ts";
import { normalizeWord, paceComment, scoreComment, wordScorer } from "../../pages/src/main/word-scorer.ts";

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
