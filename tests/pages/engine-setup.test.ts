import { test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "./fake-storage.ts";
import {
  LIVE_TRANSLATE_SETTINGS_KEY,
  buildTranslateOptions,
  engineProgressView,
  errorTextOf,
  formatGigabytes,
  loadLiveTranslateSettings,
  parseGlossary,
  saveLiveTranslateSettings,
} from "../../pages/src/engine-setup.ts";

const DEFAULTS = {
  root: null,
  font: 20,
  showSource: true,
  autoScroll: true,
  mode: "audio",
  form: "",
  easy: false,
  glossary: "",
};

test("glossary lines split at their first separator", () => {
  const cases: Array<[string, Array<[string, string]>]> = [
    ["Apple => りんご", [["Apple", "りんご"]]],
    ["foo→バー", [["foo", "バー"]]],
    ["a=b=>c", [["a", "b=>c"]]],
    ["x\ty", [["x", "y"]]],
    ["  spaced  =  out  ", [["spaced", "out"]]],
    ["=> y", []],
    ["bad line", []],
    ["Apple => りんご\r\nfoo→バー\n\nbad line\nx\ty", [["Apple", "りんご"], ["foo", "バー"], ["x", "y"]]],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(
      parseGlossary(text).map((t) => [t.source, t.target]),
      expected,
      JSON.stringify(text),
    );
  }
});

test("settings read over the defaults, whatever storage holds", () => {
  const storage = installGlobals();
  assert.deepEqual(loadLiveTranslateSettings(), DEFAULTS);
  const cases: Array<[string, Record<string, unknown>]> = [
    ["", DEFAULTS],
    ["not json", DEFAULTS],
    ["5", DEFAULTS],
    ["null", DEFAULTS],
    ["[1,2]", DEFAULTS],
    [
      '{"mode":"video","form":"casual","font":30,"extra":1}',
      { ...DEFAULTS, mode: "audio", form: "", font: 30, extra: 1 },
    ],
    ['{"mode":"captions","form":"plain","easy":true}', { ...DEFAULTS, mode: "captions", form: "plain", easy: true }],
  ];
  for (const [text, expected] of cases) {
    storage.setItem(LIVE_TRANSLATE_SETTINGS_KEY, text);
    assert.deepEqual(loadLiveTranslateSettings(), expected, text);
  }
  storage.failing = true;
  assert.deepEqual(loadLiveTranslateSettings(), DEFAULTS);
  saveLiveTranslateSettings({ ...DEFAULTS, mode: "auto", form: "polite" } as never);
  storage.failing = false;
  saveLiveTranslateSettings({ ...DEFAULTS, mode: "auto", form: "polite" } as never);
  assert.equal(loadLiveTranslateSettings().mode, "auto");
  // A fresh copy every time: changing one record leaves the next alone.
  storage.items.clear();
  const first = loadLiveTranslateSettings();
  first.font = 99;
  assert.equal(loadLiveTranslateSettings().font, 20);
});

test("options come from the settings", () => {
  assert.deepEqual(buildTranslateOptions({ ...DEFAULTS } as never), { form: null, glossary: [], easy: false });
  assert.deepEqual(buildTranslateOptions({ ...DEFAULTS, form: "polite", easy: true, glossary: "a=b" } as never), {
    form: "polite",
    glossary: [{ source: "a", target: "b" }],
    easy: true,
  });
});

test("progress, sizes and error texts", () => {
  assert.equal(formatGigabytes(585534525), "0.5 GB");
  assert.equal(formatGigabytes(0), "0.0 GB");
  const view = engineProgressView({ step: 2, steps: 2, label: "Model", done: 50, total: 100 });
  assert.deepEqual(view, { width: "75.0%", status: "2/2 Model… 50%" });
  assert.deepEqual(engineProgressView({ step: 1, steps: 3, label: "L", done: 5, total: 0 }), {
    width: "0.0%",
    status: "1/3 L… 0%",
  });
  assert.deepEqual(engineProgressView({ step: 3, steps: 3, label: "L", done: 997, total: 1000 }), {
    width: "99.9%",
    status: "3/3 L… 99%",
  });
  assert.equal(engineProgressView({ step: 1, steps: 2, label: "L", done: 300, total: 100 }).width, "50.0%");

  assert.equal(errorTextOf(new Error("boom"), "fallback"), "boom");
  assert.equal(errorTextOf(new Error(""), "fallback"), "fallback");
  assert.equal(errorTextOf("plain text", "fallback"), "plain text");
  assert.equal(errorTextOf("   ", "fallback"), "fallback");
  assert.equal(errorTextOf(undefined, "fallback"), "fallback");
  assert.equal(errorTextOf(42, "fallback"), "fallback");
});
