import { test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "../../fake-storage.ts";
import { APPEARANCE_KEY, loadAppearance, parseAppearance, userAgentHasGlass } from "../../../../pages/src/appearance/settings.ts";
import {
  clampWindowSize,
  isOnScreen,
  LEGACY_WINDOW_SIZE_KEY,
  loadWindowSize,
  parseWindowPosition,
  parseWindowSize,
  presetOf,
  WINDOW_SIZE_KEY,
  windowSizeOf,
} from "../../../../pages/src/main/frame/window-size.ts";

test("the appearance reader keeps valid fields and reads a missing glass as on", () => {
  const cases: Array<[string | null, { theme: string; glass: boolean }]> = [
    [null, { theme: "dark", glass: false }],
    ["", { theme: "dark", glass: false }],
    ["{not json", { theme: "dark", glass: false }],
    ['{"theme":"light"}', { theme: "light", glass: true }],
    ['{"theme":"light","glass":"no"}', { theme: "light", glass: true }],
    ['{"theme":"light","glass":false}', { theme: "light", glass: false }],
    ['{"theme":"blue","glass":false}', { theme: "dark", glass: false }],
    ["{}", { theme: "dark", glass: true }],
    ["null", { theme: "dark", glass: false }],
    ["5", { theme: "dark", glass: false }],
    ["[]", { theme: "dark", glass: false }],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseAppearance(text), expected, String(text));
  const storage = installGlobals();
  storage.setItem(APPEARANCE_KEY, '{"theme":"light","glass":true}');
  assert.deepEqual(loadAppearance(), { theme: "light", glass: true });
  storage.failing = true;
  assert.deepEqual(loadAppearance(), { theme: "dark", glass: false });
});

test("glass exists only on Windows and Mac user agents", () => {
  assert.equal(userAgentHasGlass("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15"), true);
  assert.equal(userAgentHasGlass("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"), true);
  assert.equal(userAgentHasGlass("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"), false);
});

test("custom sizes are rounded and held at the window's minimum", () => {
  const cases: Array<[number, number, number, number]> = [
    [700.4, 300, 760, 480],
    [1000.6, 700.2, 1001, 700],
    [1000.5, 700, 1001, 700],
    [759.5, 479.5, 760, 480],
    [-5, -5, 760, 480],
    [4000, 3000, 4000, 3000],
  ];
  for (const [w, h, ew, eh] of cases) assert.deepEqual(clampWindowSize(w, h), { width: ew, height: eh }, `${w}x${h}`);
});

test("the startup size reader: v2 forms, the legacy key, and medium for anything else", () => {
  const medium = { mode: "preset", id: "medium" };
  const cases: Array<[string | null, string | null, unknown]> = [
    [null, null, medium],
    [null, "large", { mode: "preset", id: "large" }],
    [null, "huge", medium],
    [null, '"large"', medium],
    ["xlarge", "small", { mode: "preset", id: "xlarge" }],
    ['{"mode":"preset","id":"small"}', null, { mode: "preset", id: "small" }],
    ['{"mode":"preset","id":"giant"}', "large", medium],
    ['{"mode":"custom","width":700.4,"height":300}', null, { mode: "custom", width: 760, height: 480 }],
    ['{"mode":"custom","width":1000.6,"height":700.2}', null, { mode: "custom", width: 1001, height: 700 }],
    ['{"mode":"custom","width":"1000","height":700}', null, medium],
    ['{"mode":"custom","width":1e999,"height":700}', null, medium],
    ['{"mode":"custom","width":null,"height":700}', null, medium],
    ["{broken", "large", medium],
    ["", "large", medium],
    ["null", null, medium],
  ];
  for (const [v2, legacy, expected] of cases) {
    assert.deepEqual(parseWindowSize(v2, legacy), expected, `${v2} / ${legacy}`);
  }
  const storage = installGlobals();
  storage.setItem(LEGACY_WINDOW_SIZE_KEY, "large");
  assert.deepEqual(windowSizeOf(loadWindowSize()), { width: 1600, height: 900, label: presetOf("large").label });
  storage.setItem(WINDOW_SIZE_KEY, '{"mode":"custom","width":700.4,"height":300}');
  assert.deepEqual(windowSizeOf(loadWindowSize()), { width: 760, height: 480, label: "760 × 480" });
  storage.failing = true;
  assert.deepEqual(loadWindowSize(), medium);
});

test("a stored position counts only with finite numbers", () => {
  const cases: Array<[string | null, unknown]> = [
    [null, null],
    ['{"x":10,"y":-20}', { x: 10, y: -20 }],
    ['{"x":10.4,"y":20.6}', { x: 10, y: 21 }],
    ['{"x":"10","y":20}', null],
    ['{"x":10}', null],
    ["[1,2]", null],
    ["garbage", null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseWindowPosition(text), expected, String(text));
});

test("the on-screen test looks 24 px inside the stored corner", () => {
  const monitors = [
    { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
    { position: { x: 1920, y: 0 }, size: { width: 1280, height: 1024 } },
  ];
  const cases: Array<[number, number, boolean]> = [
    [0, 0, true],
    [-24, -24, true],
    [-25, 0, false],
    [1895, 100, true],
    [1896, 100, true],
    [3175, 999, true],
    [3176, 0, false],
    [100, 1056, false],
    [2000, 999, true],
    [2000, 1000, false],
    [100, 1055, true],
    [5000, 5000, false],
  ];
  for (const [x, y, expected] of cases) assert.equal(isOnScreen({ x, y }, monitors), expected, `${x},${y}`);
  assert.equal(isOnScreen({ x: 99999, y: 99999 }, []), true, "no monitor list: on screen");
});
