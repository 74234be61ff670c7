// The study panel's rules: player messages, rows, batches and the cache, shortcut keys, words,
// the popup's place and study time; and the start-up check of its elements.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "./fake-storage.ts";
import { setUiLanguage } from "../../pages/src/i18n.ts";
import { STUDY_FILES_KEY, STUDY_TIME_KEY } from "../../pages/src/study-time.ts";
import { LIVE_TRANSLATE_SETTINGS_KEY, loadLiveTranslateSettings } from "../../pages/src/engine-setup.ts";
import {
  activeRowAt,
  afterTimeEvent,
  cachedTranslations,
  cacheKey,
  captionOptions,
  captureKey,
  currentRow,
  formatCueTime,
  goalView,
  keepListAfterRejection,
  keyLabel,
  lookupWord,
  moveTarget,
  nextBatch,
  popupPlace,
  readSavedWords,
  readShortcuts,
  readStudyEvent,
  readTranslationCache,
  repeatSpan,
  splitWordsFallback,
  studyFileOf,
  tickSeconds,
  tokenLanguage,
  translateButtonText,
  withCachedList,
  withSavedWord,
  wordOptions,
  type CaptionCue,
  type SavedWord,
  type TickState,
  type TranslationList,
} from "../../pages/src/youtube-study/rules.ts";
import { ELEMENT_IDS, startStudyPanel } from "../../pages/src/youtube-study/panel.ts";

const cue = (start: number, end: number, text = "x"): CaptionCue => ({ start, end, text });

test("player messages: wrong-typed members count as absent", () => {
  assert.deepEqual(
    readStudyEvent({
      type: "cues",
      videoId: "v",
      lang: 3,
      cues: [
        { start: 0, end: 1, text: "ok" },
        { start: "0", end: 1, text: "string start" },
        { start: 0, end: Infinity, text: "infinite end" },
        { start: 0, end: 1, text: 5 },
        { start: 0, end: 1, text: "" },
        null,
      ],
    }),
    { type: "cues", videoId: "v", lang: "", cues: [{ start: 0, end: 1, text: "ok" }] },
  );
  assert.deepEqual(readStudyEvent({ type: "video", videoId: "v", title: { html: "<b>" } }), {
    type: "video",
    videoId: "v",
    title: "",
  });
  assert.deepEqual(readStudyEvent({ type: "time", videoId: "v", time: "3", paused: 1 }), {
    type: "time",
    videoId: "v",
    time: 0,
    paused: false,
    ad: false,
  });
  assert.equal(readStudyEvent({ type: "shortcut", key: ["a"] }), null);
  assert.equal(readStudyEvent({ type: "other" }), null);
  assert.equal(readStudyEvent("video"), null);
});

test("a time report sets paused-at only for a fresh pause of real playback", () => {
  const now = 10_000_000;
  const cases: Array<[string, boolean, boolean, boolean, number, { playing: boolean; pausedAt: number }]> = [
    ["was playing, now paused", true, true, false, now - 1000, { playing: false, pausedAt: now }],
    ["an advertisement is not playback", true, false, true, now - 1000, { playing: false, pausedAt: 7 }],
    ["paused during an advertisement", true, true, true, now - 1000, { playing: false, pausedAt: 7 }],
    ["was already paused", false, true, false, now - 1000, { playing: false, pausedAt: 7 }],
    ["unattended for 20 minutes", true, true, false, now - 20 * 60 * 1000, { playing: false, pausedAt: 7 }],
    ["playing on", true, false, false, now - 1000, { playing: true, pausedAt: 7 }],
  ];
  for (const [name, was, paused, ad, lastInteractionAt, expected] of cases) {
    const next = afterTimeEvent({ playing: was, lastInteractionAt, pausedAt: 7 }, paused, ad, now);
    assert.deepEqual({ playing: next.playing, pausedAt: next.pausedAt }, expected, name);
  }
});

test("the active row, the repeat span and the current row", () => {
  const cues = [cue(1, 3), cue(3, 6), cue(6, 10)];
  for (const [time, row] of [
    [0, null],
    [0.95, 0],
    [2.96, 1],
    [5.99, 2],
    [9.9, 2],
    [10, null],
    [10.5, null],
  ] as const) {
    assert.equal(activeRowAt(cues, time), row, `at ${time}`);
  }
  assert.equal(activeRowAt([], 3), null);

  assert.deepEqual(repeatSpan(cues, 0), { start: 1, end: 3 });
  assert.deepEqual(repeatSpan(cues, 2), { start: 6, end: 10 });
  // The next cue starts (almost) with this one: the cue's own end, at least 0.3 s.
  assert.deepEqual(repeatSpan([cue(1, 4), cue(1.02, 5)], 0), { start: 1, end: 4 });
  assert.deepEqual(repeatSpan([cue(1, 1.1), cue(1.04, 5)], 0), { start: 1, end: 1.3 });

  assert.equal(currentRow(cues, 2, 0, 0), 2);
  assert.equal(currentRow(cues, null, 1, 4), 1);
  assert.equal(currentRow(cues, null, null, 0.5), -1);
  assert.equal(currentRow(cues, null, null, 12), 2);
  assert.equal(currentRow([], null, null, 0), -1);
});

test("prev, next and replay from the current row", () => {
  const cases: Array<["prev" | "next" | "replay", number, number | null]> = [
    ["prev", 0, 0],
    ["prev", 2, 1],
    ["prev", -1, 0],
    ["next", 2, null],
    ["next", 1, 2],
    ["next", -1, 0],
    ["replay", 1, 1],
    ["replay", -1, 0],
  ];
  for (const [action, current, target] of cases) {
    assert.equal(moveTarget(action, current, 3), target, `${action} from ${current}`);
  }
  assert.equal(moveTarget("replay", -1, 0), null);
});

test("cue times", () => {
  for (const [seconds, text] of [
    [0, "0:00"],
    [59.99, "0:59"],
    [61.5, "1:01"],
    [3599.9, "59:59"],
    [3600, "1:00:00"],
    [3725.2, "1:02:05"],
  ] as const) {
    assert.equal(formatCueTime(seconds), text);
  }
});

test("batches start at the first visible row, then wrap to the start", () => {
  const list: TranslationList = Array.from({ length: 13 }, () => null);
  const batches: number[][] = [];
  for (let batch = nextBatch(list, 5); batch.length > 0; batch = nextBatch(list, 5)) {
    batches.push(batch);
    for (const i of batch) list[i] = `ja${i}`;
  }
  assert.deepEqual(batches, [[5, 6, 7, 8, 9, 10], [11, 12], [0, 1, 2, 3, 4]]);
  // A translated cue ends a batch.
  const gaps: TranslationList = [null, "a", null, null, "b", null];
  assert.deepEqual(nextBatch(gaps, 0), [0]);
  assert.deepEqual(nextBatch(gaps, 1), [2, 3]);
  assert.deepEqual(nextBatch(["a"], 0), []);
});

test("the translation cache: key, lengths, order and its limit", () => {
  assert.equal(cacheKey("vid", "en", [cue(1.5, 2), cue(3, 4)]), "vid|en|2|1.5");
  assert.equal(cacheKey("vid", "", []), "vid||0|0");

  let cache = readTranslationCache(
    JSON.stringify([
      { key: "a", ja: ["1", "2"] },
      { key: "bad", ja: ["1", 2] },
      { key: "text", ja: "12" },
      { key: 5, ja: [] },
      "junk",
    ]),
  );
  assert.deepEqual(cache, [{ key: "a", ja: ["1", "2"] }]);
  assert.deepEqual(readTranslationCache("{not json"), []);
  assert.deepEqual(readTranslationCache('{"key":"a"}'), []);
  assert.deepEqual(cachedTranslations(cache, "a", 2), ["1", "2"]);
  assert.equal(cachedTranslations(cache, "a", 3), null);

  for (let i = 0; i < 25; i++) cache = withCachedList(cache, `k${i}`, [String(i)]);
  assert.equal(cache.length, 20);
  assert.equal(cache[0]?.key, "k24");
  cache = withCachedList(cache, "k10", ["again"]);
  assert.equal(cache.length, 20);
  assert.deepEqual(cache[0], { key: "k10", ja: ["again"] });
  assert.equal(cache.filter((e) => e.key === "k10").length, 1);
  assert.equal(cache[19]?.key, "k5");
});

test("a rejected run drops its list only when it translated nothing", () => {
  assert.equal(keepListAfterRejection(0), false);
  assert.equal(keepListAfterRejection(6), true);
});

test("the translate button's text", () => {
  setUiLanguage("en");
  assert.equal(translateButtonText(true, null, 3, true), "Translating…");
  assert.equal(translateButtonText(false, null, 3, true), "Translate to Japanese");
  assert.equal(translateButtonText(false, [null, null, null], 3, true), "Translate to Japanese");
  assert.equal(translateButtonText(false, ["a", null, null], 3, true), "Translate the rest");
  assert.equal(translateButtonText(false, ["a", "", "c"], 3, true), "Hide Japanese");
  assert.equal(translateButtonText(false, ["a", "", "c"], 3, false), "Show Japanese");
});

test("shortcut keys: reading, capture and labels", () => {
  const defaults = { prev: "a", next: "d", replay: "s", repeat: "r" };
  assert.deepEqual(readShortcuts(null), defaults);
  assert.deepEqual(readShortcuts("{oops"), defaults);
  assert.deepEqual(readShortcuts('"a"'), defaults);
  assert.deepEqual(readShortcuts("{}"), {});
  assert.deepEqual(
    readShortcuts('{"prev":"q","next":"","toggle":" ","repeat":7,"bogus":"x","__proto__":"z","translate":"Enter"}'),
    { prev: "q", toggle: " ", translate: "Enter" },
  );

  const press = (key: string, mods: Partial<{ altKey: boolean; ctrlKey: boolean; metaKey: boolean }> = {}) => ({
    key,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    ...mods,
  });
  assert.deepEqual(captureKey(defaults, "next", press("Escape")), { kind: "end" });
  assert.deepEqual(captureKey(defaults, "next", press("x", { ctrlKey: true })), { kind: "ignore" });
  assert.deepEqual(captureKey(defaults, "next", press("x", { altKey: true })), { kind: "ignore" });
  assert.deepEqual(captureKey(defaults, "next", press("x", { metaKey: true })), { kind: "ignore" });
  for (const key of ["Shift", "Dead", "Unidentified", "Process", ""]) {
    assert.deepEqual(captureKey(defaults, "next", press(key)), { kind: "ignore" }, key);
  }
  for (const key of ["Backspace", "Delete"]) {
    assert.deepEqual(captureKey(defaults, "next", press(key)), {
      kind: "set",
      map: { prev: "a", replay: "s", repeat: "r" },
    });
  }
  assert.deepEqual(captureKey(defaults, "prev", press("D")), {
    kind: "set",
    map: { prev: "d", replay: "s", repeat: "r" },
  });
  assert.deepEqual(captureKey(defaults, "toggle", press("ArrowLeft")), {
    kind: "set",
    map: { ...defaults, toggle: "ArrowLeft" },
  });

  for (const [key, label] of [
    [" ", "Space"],
    ["ArrowLeft", "←"],
    ["ArrowRight", "→"],
    ["ArrowUp", "↑"],
    ["ArrowDown", "↓"],
    ["a", "A"],
    ["é", "É"],
    ["Enter", "Enter"],
    [undefined, null],
  ] as const) {
    assert.equal(keyLabel(key), label);
  }
});

test("words: tokenising language, fallback split, possessives", () => {
  for (const [lang, token] of [
    ["en-US", "en"],
    ["pt_BR", "pt"],
    ["", "en"],
    ["zh-Hans", "zh"],
    ["ES", "es"],
    ["123", "en"],
  ] as const) {
    assert.equal(tokenLanguage(lang), token, lang);
  }
  assert.deepEqual(splitWordsFallback("Bob's well-known café, 2nd — ok"), [
    { text: "Bob's", word: true },
    { text: " ", word: false },
    { text: "well-known", word: true },
    { text: " ", word: false },
    { text: "café", word: true },
    { text: ", ", word: false },
    { text: "2nd", word: true },
    { text: " — ", word: false },
    { text: "ok", word: true },
  ]);
  assert.deepEqual(splitWordsFallback("-'x"), [
    { text: "-'", word: false },
    { text: "x", word: true },
  ]);
  assert.equal(lookupWord(" Bob's ", "en"), "Bob");
  assert.equal(lookupWord("BOB’S", "en"), "BOB");
  assert.equal(lookupWord("Bob's", "es"), "Bob's");
});

test("saved words: newest first, one per language and word", () => {
  const word = (w: string, lang: string, savedAt: string): SavedWord => ({
    word: w,
    meaning: "",
    definition: "",
    lang,
    sentence: "",
    videoId: "v",
    videoTitle: "",
    time: 0,
    savedAt,
  });
  let list = readSavedWords(JSON.stringify([word("Hello", "en", "1"), word("hello", "es", "2")]));
  list = withSavedWord(list, word("HELLO", "en", "3"));
  assert.deepEqual(
    list.map((w) => (w as SavedWord).savedAt),
    ["3", "2"],
  );
  assert.deepEqual(readSavedWords('{"word":"x"}'), []);
  assert.deepEqual(readSavedWords("nope"), []);
});

test("the translation options of captions and of a word", () => {
  const storage = installGlobals();
  storage.setItem(
    LIVE_TRANSLATE_SETTINGS_KEY,
    JSON.stringify({ root: "/r", form: "polite", easy: true, glossary: "Apple => りんご" }),
  );
  const settings = loadLiveTranslateSettings();
  const glossary = [{ source: "Apple", target: "りんご" }];
  assert.deepEqual(captionOptions(settings, "es"), { form: "polite", glossary, easy: true, sourceLang: "es" });
  assert.deepEqual(captionOptions(settings, ""), { form: "polite", glossary, easy: true, sourceLang: "en" });
  assert.deepEqual(wordOptions(settings, "en-US"), { form: null, glossary, easy: false, sourceLang: "en-US" });
  assert.deepEqual(wordOptions(settings, ""), { form: null, glossary, easy: false, sourceLang: "en" });
});

test("the popup's place beside the clicked word", () => {
  const view = { width: 400, height: 300 };
  const popup = { width: 200, height: 100 };
  const cases: Array<[string, { left: number; top: number; bottom: number }, { left: number; top: number }]> = [
    ["below the word", { left: 50, top: 40, bottom: 60 }, { left: 50, top: 66 }],
    ["kept inside the left edge", { left: 2, top: 40, bottom: 60 }, { left: 8, top: 66 }],
    ["kept inside the right edge", { left: 350, top: 40, bottom: 60 }, { left: 192, top: 66 }],
    ["above when near the bottom", { left: 50, top: 200, bottom: 220 }, { left: 50, top: 94 }],
    ["just fits below", { left: 50, top: 166, bottom: 186 }, { left: 50, top: 192 }],
    ["never above the top", { left: 50, top: 60, bottom: 200 }, { left: 50, top: 8 }],
  ];
  for (const [name, word, place] of cases) assert.deepEqual(popupPlace(word, popup, view), place, name);
  assert.deepEqual(popupPlace({ left: 50, top: 40, bottom: 60 }, { width: 500, height: 10 }, view).left, 8);
});

test("study ticks and the study file", () => {
  const now = 50_000_000;
  const base: TickState = {
    playing: true,
    lastTimeEventAt: now - 500,
    visible: true,
    lastInteractionAt: now - 1000,
    lastStudyActionAt: 0,
    pausedAt: 0,
    videoId: "abc",
  };
  const cases: Array<[string, Partial<TickState>, number, number]> = [
    ["playing", {}, 1, 1],
    ["after a sleep", {}, 31, 0],
    ["exactly 30 s", {}, 30, 30],
    ["no time", {}, 0, 0],
    ["no video", { videoId: "" }, 1, 0],
    ["stale time reports, hidden", { lastTimeEventAt: now - 3000, visible: false }, 1, 0],
    ["paused a minute ago", { playing: false, pausedAt: now - 60_000 }, 1, 1],
    ["paused, hidden", { playing: false, pausedAt: now - 60_000, visible: false }, 1, 0],
    ["unattended playback", { lastInteractionAt: now - 20 * 60 * 1000 }, 1, 0],
  ];
  for (const [name, change, elapsed, added] of cases) {
    assert.equal(tickSeconds({ ...base, ...change }, elapsed, now), added, name);
  }
  assert.deepEqual(studyFileOf("abc_-1", ""), {
    path: "https://www.youtube.com/watch?v=abc_-1",
    name: "abc_-1",
    folder: "YouTube",
  });
  assert.equal(studyFileOf("abc", "A title").name, "A title");
  // The keys the tick writes are the shared logs.
  assert.equal(STUDY_TIME_KEY, "videoplayer.audioStudyTime.v1");
  assert.equal(STUDY_FILES_KEY, "videoplayer.audioStudyFiles.v1");
});

test("the goal's text", () => {
  setUiLanguage("ja");
  assert.equal(goalView(600, 0), null);
  assert.deepEqual(goalView(10 * 60 + 59, 45), { text: "10分 / 45分", achieved: false });
  assert.deepEqual(goalView(0, 60), { text: "0分 / 1時間", achieved: false });
  assert.deepEqual(goalView(89 * 60, 90), { text: "89分 / 1時間30分", achieved: false });
  assert.deepEqual(goalView(90 * 60, 90), { text: "90分 / 1時間30分 達成", achieved: true });
  setUiLanguage("en");
  assert.deepEqual(goalView(95 * 60, 90), { text: "95 min / 1 h 30 min done", achieved: true });
});

test("start-up stops at the first missing element", () => {
  const present = new Set<string>(ELEMENT_IDS.filter((id) => id !== "ys-list"));
  const doc = { getElementById: (id: string) => (present.has(id) ? {} : null) };
  assert.throws(() => startStudyPanel(doc as unknown as Document), { message: "Missing element: #ys-list" });
});
