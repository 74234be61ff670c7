// The subtitle window's rules: stored settings, font steps, how segment events become the
// current and previous lines, which presses drag the window, and the missing-element stop.
import { test } from "node:test";
import assert from "node:assert/strict";
import { FakeStorage } from "./fake-storage.ts";
import {
  largerFont,
  loadSubtitleSettings,
  pressStartsDrag,
  saveSubtitleSettings,
  smallerFont,
  SUBTITLE_SETTINGS_KEY,
  SubtitleState,
  type PressTarget,
  type SegmentPayload,
} from "../../pages/src/live/subtitle-state.ts";
import { requireIds } from "../../pages/src/live/elements.ts";

test("stored settings merge over the defaults and unusable values fall back", () => {
  const cases: Array<[string | null, { font: number; showSource: boolean }]> = [
    [null, { font: 28, showSource: false }],
    ["not json", { font: 28, showSource: false }],
    ['{"font":40,"showSource":true}', { font: 40, showSource: true }],
    ['{"font":16}', { font: 16, showSource: false }],
    ['{"font":64,"showSource":false}', { font: 64, showSource: false }],
    ['{"font":"40","showSource":"yes"}', { font: 28, showSource: false }],
    ['{"font":14}', { font: 28, showSource: false }],
    ['{"font":66}', { font: 28, showSource: false }],
    ['{"font":null,"showSource":1}', { font: 28, showSource: false }],
    ["[30]", { font: 28, showSource: false }],
    ["42", { font: 28, showSource: false }],
  ];
  for (const [stored, expected] of cases) {
    const storage = new FakeStorage();
    if (stored !== null) storage.items.set(SUBTITLE_SETTINGS_KEY, stored);
    const settings = loadSubtitleSettings(storage);
    assert.deepEqual({ font: settings.font, showSource: settings.showSource }, expected, String(stored));
  }
  const failing = new FakeStorage();
  failing.failing = true;
  assert.deepEqual(loadSubtitleSettings(failing), { font: 28, showSource: false });
  saveSubtitleSettings(failing, { font: 30, showSource: true }); // ignored, no throw
});

test("settings round-trip through storage", () => {
  const storage = new FakeStorage();
  saveSubtitleSettings(storage, { font: 34, showSource: true });
  assert.deepEqual(loadSubtitleSettings(storage), { font: 34, showSource: true });
});

test("font buttons step by 2 and stop at 16 and 64", () => {
  const cases: Array<[number, number, number]> = [
    // font, after A−, after A+
    [28, 26, 30],
    [16, 16, 18],
    [17, 16, 19],
    [64, 62, 64],
    [63, 61, 64],
  ];
  for (const [font, down, up] of cases) {
    assert.equal(smallerFont(font), down, `A− ${font}`);
    assert.equal(largerFont(font), up, `A+ ${font}`);
  }
});

const seg = (id: number, source: string | null, translation: string | null, isFinal: boolean): SegmentPayload => ({
  id,
  origin: null,
  source,
  translation,
  isFinal,
});

test("segment events drive the current and previous lines", () => {
  interface Step {
    event: SegmentPayload;
    previous: string;
    current: string | null;
    pending: boolean;
    source: string;
  }
  const scenarios: Array<[string, Step[]]> = [
    [
      "English first, then the translation, then the next segment",
      [
        { event: seg(5, "Hello there.", null, true), previous: "", current: "…", pending: true, source: "Hello there." },
        { event: seg(5, null, "こんに", false), previous: "", current: "こんに", pending: true, source: "Hello there." },
        { event: seg(5, null, "こんにちは", true), previous: "", current: "こんにちは", pending: false, source: "Hello there." },
        { event: seg(6, "How are", null, false), previous: "こんにちは", current: "…", pending: true, source: "How are" },
      ],
    ],
    [
      "a late final of an older segment becomes the previous line",
      [
        { event: seg(5, "One.", null, true), previous: "", current: "…", pending: true, source: "One." },
        { event: seg(6, "Two", null, false), previous: "", current: "…", pending: true, source: "Two" },
        { event: seg(5, null, "いち", true), previous: "いち", current: "…", pending: true, source: "Two" },
        // A later preview translation of a finished segment changes nothing.
        { event: seg(5, null, "に", false), previous: "いち", current: "…", pending: true, source: "Two" },
      ],
    ],
    [
      "an empty final keeps the ellipsis and never becomes the previous line",
      [
        { event: seg(10, null, "まえ", true), previous: "", current: "まえ", pending: false, source: "" },
        { event: seg(11, "Um.", null, true), previous: "まえ", current: "…", pending: true, source: "Um." },
        { event: seg(11, null, "", true), previous: "まえ", current: "…", pending: false, source: "Um." },
        { event: seg(12, "Next", null, false), previous: "まえ", current: "…", pending: true, source: "Next" },
      ],
    ],
    [
      "lower ids never become current",
      [
        { event: seg(20, "Now", "いま", true), previous: "", current: "いま", pending: false, source: "Now" },
        { event: seg(19, "Before", null, false), previous: "", current: "いま", pending: false, source: "Now" },
        { event: seg(3, null, "", true), previous: "", current: "いま", pending: false, source: "Now" },
      ],
    ],
    [
      "a finished current segment replaced before its translation was done is not the previous",
      [
        { event: seg(30, "A", "え", false), previous: "", current: "え", pending: true, source: "A" },
        { event: seg(31, "B", null, false), previous: "", current: "…", pending: true, source: "B" },
      ],
    ],
  ];
  for (const [name, steps] of scenarios) {
    const state = new SubtitleState();
    steps.forEach((step, i) => {
      state.apply(step.event);
      const { previous, current, pending, source } = state.lines;
      assert.deepEqual({ previous, current, pending, source }, {
        previous: step.previous,
        current: step.current,
        pending: step.pending,
        source: step.source,
      }, `${name}, step ${i + 1}`);
    });
  }
});

test("the segment map keeps the newest 50 entries in first-seen order", () => {
  const state = new SubtitleState();
  for (let id = 1; id <= 60; id++) state.apply(seg(id, `s${id}`, null, false));
  assert.equal(state.entries.size, 50);
  assert.equal(state.entries.keys().next().value, 11);
  // An update of a kept entry does not move it.
  state.apply(seg(11, null, "じゅういち", true));
  assert.equal(state.entries.keys().next().value, 11);
  assert.equal(state.lines.previous, "じゅういち");
  // A dropped segment comes back as a new entry without its old text.
  state.apply(seg(2, null, null, false));
  assert.deepEqual(state.entries.get(2), { ja: "", en: "", done: false });
});

test("a primary press drags unless it lands on a button", () => {
  const node = (tagName: string, parentElement: PressTarget | null = null): PressTarget => ({ tagName, parentElement });
  const stage = node("DIV");
  const box = node("DIV", stage);
  const button = node("BUTTON", stage);
  const insideButton = node("span", button);
  const cases: Array<[PressTarget | null, number, boolean]> = [
    [stage, 0, true],
    [node("DIV", box), 0, true],
    [button, 0, false],
    [insideButton, 0, false],
    [stage, 1, false],
    [stage, 2, false],
    [null, 0, false],
  ];
  cases.forEach(([target, buttonNo, expected], i) => assert.equal(pressStartsDrag(target, buttonNo), expected, `case ${i}`));
});

test("a missing fixed element stops the page naming it", () => {
  const present = new Set(["ls-stage", "ls-box"]);
  const lookup = (id: string) => (present.has(id) ? { id } : null);
  assert.equal(requireIds(["ls-stage", "ls-box"], lookup).size, 2);
  assert.throws(() => requireIds(["ls-stage", "ls-current", "ls-box"], lookup), { message: "#ls-current is missing" });
});
