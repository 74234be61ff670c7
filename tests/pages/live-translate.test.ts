// The live-translate window's rules: the stored history, merging segments by id, the TXT and SRT
// exports, copy-all, the export name, font steps, phases and keeping a menu inside the window.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  buildSrt,
  buildTxt,
  copyAllText,
  exportFileName,
  historyFrom,
  isLivePhase,
  isNearBottom,
  largerFont,
  mergeSegment,
  placeInside,
  readHistory,
  smallerFont,
  srtTime,
  withCredit,
  type History,
  type LiveTranslateHistoryEntry,
  type LiveTranslateSegmentPayload,
} from "../../pages/src/live/translate-log.ts";

const T = 1_700_000_000_000;

function entry(id: number, at: number, ja: string, more: Partial<LiveTranslateHistoryEntry> = {}) {
  return { id, origin: "youtube", en: `en ${id}`, ja, done: true, at, endAt: at, ...more };
}

function segment(p: Partial<LiveTranslateSegmentPayload> & { id: number }): LiveTranslateSegmentPayload {
  return { origin: null, source: null, translation: null, isFinal: false, ...p };
}

test("stored history: anything but an array is empty, entries need a numeric id", () => {
  const cases: Array<[string | null, number[]]> = [
    [null, []],
    ["not json", []],
    ['{"id":1}', []],
    ["42", []],
    ['[{"id":1,"en":"a"},{"id":"2"},null,7,{"en":"no id"},{"id":3}]', [1, 3]],
  ];
  for (const [text, ids] of cases) {
    assert.deepEqual(
      readHistory(text).map((e) => e.id),
      ids,
      String(text),
    );
  }
  // Missing members get usable values rather than breaking the bubble.
  assert.deepEqual(readHistory('[{"id":5,"at":10}]')[0], {
    id: 5,
    origin: "audio",
    en: "",
    ja: "",
    done: false,
    at: 10,
    endAt: 10,
  });
});

test("a restored history keeps the newest 2000 entries", () => {
  const entries = Array.from({ length: 2003 }, (_, i) => entry(i, T + i, "x"));
  const history = historyFrom(entries);
  assert.equal(history.size, 2000);
  assert.equal([...history.keys()][0], 3);
});

test("segments merge by id: preview, final, translation, and a late preview ignored", () => {
  const history: History = new Map();
  const steps: Array<[LiveTranslateSegmentPayload, number, Partial<LiveTranslateHistoryEntry>, boolean]> = [
    [segment({ id: 1, origin: "youtube", source: "Hello" }), T, { en: "Hello", ja: "", done: false, at: T }, true],
    [segment({ id: 1, source: "Hello there.", isFinal: true }), T + 50, { en: "Hello there.", done: false, endAt: T + 50 }, false],
    [segment({ id: 1, translation: "こんにちは", isFinal: false }), T + 80, { ja: "こんにちは", done: false, endAt: T + 50 }, false],
    [segment({ id: 1, translation: "やあ、こんにちは", isFinal: true }), T + 90, { ja: "やあ、こんにちは", done: true }, false],
    [segment({ id: 1, translation: "遅い訳", isFinal: false }), T + 99, { ja: "やあ、こんにちは", done: true }, false],
    [segment({ id: 1, translation: "もう一度", isFinal: true }), T + 99, { ja: "やあ、こんにちは", done: true }, false],
  ];
  for (const [payload, now, expected, isNew] of steps) {
    const result = mergeSegment(history, payload, now);
    assert.equal(result.isNew, isNew, JSON.stringify(payload));
    for (const [key, value] of Object.entries(expected)) {
      assert.deepEqual(result.entry[key as keyof LiveTranslateHistoryEntry], value, `${key} after ${JSON.stringify(payload)}`);
    }
  }
  assert.equal(history.get(1)?.origin, "youtube");
  assert.equal(mergeSegment(history, segment({ id: 2, source: "x" }), T).entry.origin, "audio");
  // An empty final translation marks the entry done.
  assert.equal(mergeSegment(history, segment({ id: 2, translation: "", isFinal: true }), T).entry.done, true);
});

test("the 2001st segment drops the oldest entry", () => {
  const history = historyFrom(Array.from({ length: 2000 }, (_, i) => entry(i + 1, T + i, "x")));
  const result = mergeSegment(history, segment({ id: 5000, source: "new" }), T + 5000);
  assert.deepEqual(result.dropped, [1]);
  assert.equal(history.size, 2000);
  assert.equal([...history.keys()].at(-1), 5000);
  // Updating an existing entry drops nothing.
  assert.deepEqual(mergeSegment(history, segment({ id: 2, source: "again" }), T).dropped, []);
});

test("SRT timing: reach, next start, ten-second cap and the 800 ms floor", () => {
  const cases: Array<[string, LiveTranslateHistoryEntry[], string[]]> = [
    [
      "two entries 3 s apart, the first ending 500 ms in",
      [entry(1, T, "一", { endAt: T + 500 }), entry(2, T + 3000, "二")],
      ["00:00:00,000 --> 00:00:02,000", "00:00:03,000 --> 00:00:04,500"],
    ],
    ["a lone entry whose text never changed", [entry(1, T, "一")], ["00:00:00,000 --> 00:00:01,500"]],
    ["a lone entry changing for 20 s", [entry(1, T, "一", { endAt: T + 20_000 })], ["00:00:00,000 --> 00:00:10,000"]],
    [
      "two entries 300 ms apart overlap",
      [entry(1, T, "一", { endAt: T + 2000 }), entry(2, T + 300, "二")],
      ["00:00:00,000 --> 00:00:00,800", "00:00:00,300 --> 00:00:01,800"],
    ],
  ];
  for (const [name, entries, times] of cases) {
    const srt = buildSrt(entries, false);
    const found = srt.split("\n").filter((line) => line.includes(" --> "));
    assert.deepEqual(found, times, name);
  }
});

test("SRT layout: kept entries numbered from 1, blank line between blocks, no credit", () => {
  const entries = [
    entry(1, T, "", { done: true, en: "Silence." }),
    entry(2, T + 1000, "一", { en: "One." }),
    entry(3, T + 2000, "未完", { done: false }),
    entry(4, T + 4000, "二", { en: "" }),
  ];
  assert.equal(
    buildSrt(entries, true),
    "1\n00:00:00,000 --> 00:00:01,500\n一\nOne.\n\n2\n00:00:03,000 --> 00:00:04,500\n二\n",
  );
  assert.equal(buildSrt([entry(1, T, " ")], true), "");
});

test("SRT times are rounded, never negative, and count hours", () => {
  const cases: Array<[number, string]> = [
    [0, "00:00:00,000"],
    [-5, "00:00:00,000"],
    [1499.6, "00:00:01,500"],
    [3_723_004, "01:02:03,004"],
  ];
  for (const [ms, text] of cases) assert.equal(srtTime(ms), text, String(ms));
});

test("TXT keeps an empty final with English; copy-all separates by a blank line", () => {
  const entries = [
    entry(1, T, "一", { en: "One." }),
    entry(2, T + 60_000, "", { en: "Silence." }),
    entry(3, T + 120_000, "三", { en: "" }),
  ];
  const formatTime = (at: number) => new Date(at).toISOString().slice(11, 19);
  assert.equal(
    buildTxt(entries, true, formatTime),
    "[22:13:20] 一\nOne.\n\n[22:14:20] \nSilence.\n\n[22:15:20] 三\n\ntranslated by VUrUz\n",
  );
  assert.equal(buildTxt(entries, false, formatTime).split("\n\n")[0], "[22:13:20] 一");
  const withBlank = [...entries, entry(4, T, " ", { en: " " })];
  assert.equal(copyAllText(withBlank, true), "一\nOne.\n\n\nSilence.\n\n三");
  assert.equal(copyAllText(withBlank, false), "一\n\n\n\n三");
  assert.equal(withCredit("訳"), "訳\n\ntranslated by VUrUz");
});

test("export names carry the local date and time", () => {
  assert.equal(exportFileName(new Date(2026, 0, 2, 3, 4, 59), "txt"), "live-translation-20260102-0304.txt");
  assert.equal(exportFileName(new Date(2026, 11, 31, 23, 9), "srt"), "live-translation-20261231-2309.srt");
});

test("font steps stay between 14 and 40", () => {
  const cases: Array<[number, number, number]> = [
    [20, 18, 22],
    [14, 14, 16],
    [15, 14, 17],
    [40, 38, 40],
    [39, 37, 40],
  ];
  for (const [font, smaller, larger] of cases) {
    assert.equal(smallerFont(font), smaller, `smaller than ${font}`);
    assert.equal(largerFont(font), larger, `larger than ${font}`);
  }
});

test("live phases, the near-bottom rule and menus kept 4 px inside", () => {
  assert.deepEqual(
    ["starting", "listening", "stopped", "error"].map(isLivePhase),
    [true, true, false, false],
  );
  assert.equal(isNearBottom(1000, 421, 500), true); // 79 px below
  assert.equal(isNearBottom(1000, 420, 500), false); // 80 px below
  const cases: Array<[[number, number], { left: number; top: number }]> = [
    [[10, 10], { left: 10, top: 10 }],
    [[490, 670], { left: 296, top: 576 }],
    [[-3, 2], { left: 4, top: 4 }],
  ];
  for (const [[x, y], place] of cases) assert.deepEqual(placeInside(x, y, 200, 100, 500, 680), place);
});
