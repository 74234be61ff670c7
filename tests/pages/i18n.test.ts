import { test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "./fake-storage.ts";
import {
  englishUiTable,
  getUiLanguage,
  isUiLanguage,
  loadUiLanguage,
  setUiLanguage,
  UI_LANGUAGE_KEY,
  uiText,
} from "../../pages/src/i18n.ts";

test("only ja and en are interface languages", () => {
  const cases: Array<[unknown, boolean]> = [
    ["ja", true],
    ["en", true],
    ["EN", false],
    ["english", false],
    ["ja-JP", false],
    ["", false],
    [null, false],
    [undefined, false],
    [1, false],
  ];
  for (const [value, expected] of cases) assert.equal(isUiLanguage(value), expected, String(value));
});

test("the stored choice wins when valid, else the browser language decides", () => {
  const cases: Array<[string | null, string, string]> = [
    ["en", "ja-JP", "en"],
    ["ja", "en-US", "ja"],
    ["EN", "ja-JP", "ja"],
    ["english", "ja-JP", "ja"],
    ["", "ja-JP", "ja"],
    [null, "JA", "ja"],
    [null, "ja", "ja"],
    [null, "de", "en"],
    [null, "en-GB", "en"],
    [null, "", "en"],
    ["EN", "de", "en"],
  ];
  for (const [stored, browser, expected] of cases) {
    const storage = installGlobals(browser);
    if (stored !== null) storage.setItem(UI_LANGUAGE_KEY, stored);
    assert.equal(loadUiLanguage(), expected, `stored ${stored}, browser ${browser}`);
  }
  const failing = installGlobals("ja-JP");
  failing.setItem(UI_LANGUAGE_KEY, "en");
  failing.failing = true;
  assert.equal(loadUiLanguage(), "ja", "unreadable storage leaves it to the browser");
});

test("setUiLanguage stores only a change", () => {
  const storage = installGlobals("");
  setUiLanguage("ja");
  storage.items.clear();
  assert.equal(setUiLanguage("ja"), false);
  assert.equal(storage.items.size, 0, "the language in force is not written");
  assert.equal(setUiLanguage("en"), true);
  assert.equal(storage.getItem(UI_LANGUAGE_KEY), "en");
  assert.equal(getUiLanguage(), "en");
  storage.failing = true;
  assert.equal(setUiLanguage("ja"), true, "a storage failure still changes the language");
  assert.equal(getUiLanguage(), "ja");
});

test("uiText fills placeholders by number in both languages", () => {
  installGlobals("");
  const label = "大（1600 × 900）";
  setUiLanguage("ja");
  assert.equal(uiText("ウィンドウサイズを {0} に変更しました", label), "ウィンドウサイズを 大（1600 × 900） に変更しました");
  assert.equal(uiText("起動時サイズを {0} × {1} に保存しました", 1001, 700), "起動時サイズを 1001 × 700 に保存しました");
  assert.equal(uiText("未登録 {1} と {0}", "a"), "未登録 {1} と a", "a missing value leaves its placeholder");
  assert.equal(uiText("{0}{0}{10}", "x"), "xx{10}");
  setUiLanguage("en");
  assert.equal(uiText("ウィンドウサイズを {0} に変更しました", "Large"), "Window size changed to Large");
  assert.equal(uiText("起動時サイズを {0} × {1} に保存しました", 1001, 700), "Saved 1001 × 700 as the startup size");
  assert.equal(uiText(" 設定"), " 設定", "the lookup is exact, without trimming");
  assert.equal(uiText("未登録の文"), "未登録の文", "a text without an entry stays Japanese");
  assert.equal(uiText("{0} と {1}", 0, null), "0 と null");
  setUiLanguage("ja");
});

test("one Japanese word that English tells apart by its thing", () => {
  installGlobals("");
  const cases: Array<[string, string, string]> = [
    ["トリミング", "トリミング", "Trim"],
    ["トリミング|画像", "トリミング", "Crop"],
    ["a|b.mp4 未登録", "a|b.mp4 未登録", "a|b.mp4 未登録"],
  ];
  for (const [key, ja, en] of cases) {
    setUiLanguage("ja");
    assert.equal(uiText(key), ja, key);
    setUiLanguage("en");
    assert.equal(uiText(key), en, key);
  }
  setUiLanguage("ja");
});

test("every English entry holds the same placeholders as its key", () => {
  const placeholders = (text: string) => [...text.matchAll(/\{\d+\}/g)].map((m) => m[0]).sort();
  for (const [key, value] of englishUiTable) {
    assert.deepEqual(placeholders(value), placeholders(key), key);
    assert.equal(key, key.trim(), `keys are trimmed: ${JSON.stringify(key)}`);
    assert.notEqual(value, "", key);
  }
  const keys = [...englishUiTable.keys()];
  assert.deepEqual(keys.slice(0, 4), ["小（960 × 640）", "標準（1280 × 860）", "大（1600 × 900）", "特大（1920 × 1080）"]);
});
