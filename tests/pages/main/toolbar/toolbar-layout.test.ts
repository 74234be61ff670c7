import { test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "../../fake-storage.ts";
import {
  DEFAULT_DOCK,
  DEFAULT_POOL,
  LISTENING_DOCK_FLAG,
  REVERSE_TO_POOL_FLAG,
  SHORTCUT_IDS,
  STUDY_DOCK_FLAG,
  TOOLBAR_IDS,
  TOOLBAR_KEY,
  ensureOpenButtons,
  fitLayout,
  loadToolbarLayout,
  migrateListeningDock,
  migrateReverseToPool,
  migrateStudyDock,
  moveInLayout,
  parseAudioShortcuts,
  parseToolbarLayout,
  shortcutIdForKey,
  shortcutKeyLabel,
  shortcutKeyOf,
  shownShortcut,
  toolbarCapacityFor,
  withShortcut,
  type AudioShortcuts,
  type ShortcutId,
  type ToolbarId,
  type ToolbarLayout,
} from "../../../../pages/src/main/toolbar/toolbar-layout.ts";

const without = (list: readonly ToolbarId[], ...ids: ToolbarId[]) => list.filter((id) => !ids.includes(id));

function assertComplete(layout: ToolbarLayout): void {
  const all = [...layout.docked, ...layout.pooled];
  assert.equal(new Set(all).size, all.length, "no id twice");
  assert.deepEqual([...all].sort(), [...TOOLBAR_IDS].sort(), "every id once");
}

test("the id lists: 39 buttons, 35 of them take a key", () => {
  assert.equal(TOOLBAR_IDS.length, 39);
  assert.equal(new Set(TOOLBAR_IDS).size, 39);
  assert.equal(SHORTCUT_IDS.length, 35);
  for (const id of SHORTCUT_IDS) assert.ok(TOOLBAR_IDS.includes(id), id);
  assert.deepEqual(without(TOOLBAR_IDS, ...SHORTCUT_IDS).sort(), ["image-search", "open", "open-new", "upscale"]);
});

test("a stored layout reads back cleaned and complete", () => {
  const memoLess = without(TOOLBAR_IDS, "memo");
  const cases: Array<{ name: string; text: string | null; docked: ToolbarId[]; pooled?: ToolbarId[] }> = [
    { name: "nothing stored", text: null, docked: [...DEFAULT_DOCK], pooled: [...DEFAULT_POOL] },
    { name: "empty text", text: "", docked: [...DEFAULT_DOCK], pooled: [...DEFAULT_POOL] },
    { name: "unparsable", text: "{docked:", docked: [...DEFAULT_DOCK], pooled: [...DEFAULT_POOL] },
    { name: "JSON null", text: "null", docked: [...DEFAULT_DOCK], pooled: [...DEFAULT_POOL] },
    // A list parses but has no fields: memo goes to the dock (marker is not docked), all else to the pool.
    { name: "a list", text: "[]", docked: ["memo"], pooled: memoLess },
    { name: "docked not a list", text: '{"docked":"x"}', docked: ["memo"], pooled: memoLess },
    {
      name: "foreign, repeated and missing ids",
      text: JSON.stringify({
        docked: ["open", "zzz", "play", "play", 7, "marker", "memo"],
        pooled: ["play", "back-3", "toString", "open"],
      }),
      docked: ["open", "play", "marker", "memo"],
      pooled: ["back-3", ...without(TOOLBAR_IDS, "open", "play", "marker", "memo", "back-3")],
    },
    {
      name: "memo missing with marker docked",
      text: JSON.stringify({ docked: ["marker", "play"], pooled: without(TOOLBAR_IDS, "marker", "play", "memo") }),
      docked: ["marker", "memo", "play"],
    },
  ];
  for (const c of cases) {
    const layout = parseToolbarLayout(c.text);
    assert.deepEqual(layout.docked, c.docked, c.name);
    if (c.pooled) assert.deepEqual(layout.pooled, c.pooled, c.name);
    assertComplete(layout);
  }
  const noImageSearch = parseToolbarLayout(JSON.stringify({ docked: ["open"], pooled: without(DEFAULT_POOL, "image-search") }));
  assert.equal(noImageSearch.pooled.at(-1), "image-search", "a missing pool id is appended to the pool");
});

test("a first start migrates the default layout once and stores it", () => {
  const storage = installGlobals();
  const layout = loadToolbarLayout();
  assert.equal(migrateReverseToPool(layout), false);
  assert.equal(migrateListeningDock(layout), false);
  assert.equal(migrateStudyDock(layout), true);
  ensureOpenButtons(layout);
  const firstDock: ToolbarId[] = [
    "open", "back-10", "prev-track", "play", "next-track", "forward-10", "loop-ab", "transcript", "screenshot",
    "marker", "memo", "fullscreen",
  ];
  assert.deepEqual(layout.docked, firstDock);
  assert.deepEqual(layout.pooled, ["speed-2", ...without(DEFAULT_POOL, "screenshot")]);
  assert.deepEqual(JSON.parse(storage.getItem(TOOLBAR_KEY) ?? ""), { docked: firstDock, pooled: layout.pooled });
  assert.equal(storage.getItem(TOOLBAR_KEY)?.startsWith('{"docked":'), true, "docked is written first");
  for (const flag of [REVERSE_TO_POOL_FLAG, LISTENING_DOCK_FLAG, STUDY_DOCK_FLAG]) assert.equal(storage.getItem(flag), "1");

  // Once run, a migration never runs again, whatever the user docks.
  const again = loadToolbarLayout();
  moveInLayout(again, "speed-2", { kind: "dock", index: 1 }, 20);
  moveInLayout(again, "reverse", { kind: "dock", index: 1 }, 20);
  const before = structuredClone(again);
  assert.equal(migrateReverseToPool(again) || migrateListeningDock(again) || migrateStudyDock(again), false);
  assert.deepEqual(again, before);
});

test("the migrations move their buttons and anchor the new ones", () => {
  const cases: Array<{ name: string; run: (l: ToolbarLayout) => boolean; docked: ToolbarId[]; dockedAfter: ToolbarId[]; poolFront: ToolbarId[] }> = [
    {
      name: "reverse leaves the dock",
      run: migrateReverseToPool,
      docked: ["open", "reverse", "play"],
      dockedAfter: ["open", "play"],
      poolFront: ["reverse"],
    },
    {
      name: "listening: the last one moved ends up first; prev/next around play",
      run: migrateListeningDock,
      docked: ["open", "back-30", "play", "speed-4", "speed-05", "memo"],
      dockedAfter: ["open", "prev-track", "play", "next-track", "memo"],
      poolFront: ["speed-4", "speed-05", "back-30"],
    },
    {
      name: "listening without play: prev and next go to the end",
      run: migrateListeningDock,
      docked: ["open", "memo"],
      dockedAfter: ["open", "memo", "prev-track", "next-track"],
      poolFront: [],
    },
    {
      name: "study: loop-ab after forward-10, transcript and screenshot after it",
      run: migrateStudyDock,
      docked: ["open", "trim", "forward-10", "play", "open-new"],
      dockedAfter: ["open", "forward-10", "loop-ab", "transcript", "screenshot", "play"],
      poolFront: ["trim", "open-new"],
    },
    {
      name: "study: an anchor missing puts its button last; a docked one stays",
      run: migrateStudyDock,
      docked: ["open", "transcript", "play"],
      dockedAfter: ["open", "transcript", "screenshot", "play", "loop-ab"],
      poolFront: [],
    },
  ];
  for (const c of cases) {
    const storage = installGlobals();
    const layout: ToolbarLayout = { docked: [...c.docked], pooled: without(TOOLBAR_IDS, ...c.docked) };
    const changed = c.run(layout);
    assert.equal(changed, true, c.name);
    assert.deepEqual(layout.docked, c.dockedAfter, c.name);
    assert.deepEqual(layout.pooled.slice(0, c.poolFront.length), c.poolFront, c.name);
    assertComplete(layout);
    assert.deepEqual(JSON.parse(storage.getItem(TOOLBAR_KEY) ?? "null"), layout, `${c.name}: saved`);
  }
});

test("a storage error ends a migration without its flag", () => {
  const storage = installGlobals();
  storage.setItem = () => {
    throw new Error("quota");
  };
  const layout = parseToolbarLayout(JSON.stringify({ docked: ["open", "reverse"], pooled: [] }));
  assert.equal(migrateReverseToPool(layout), false);
  assert.equal(storage.items.has(REVERSE_TO_POOL_FLAG), false);
  storage.failing = true;
  assert.equal(migrateStudyDock(layout), false);
  assert.equal(storage.items.has(STUDY_DOCK_FLAG), false);
});

test("the open buttons are never lost", () => {
  const layout: ToolbarLayout = { docked: ["play"], pooled: ["back-3", "open"] };
  ensureOpenButtons(layout);
  assert.deepEqual(layout, { docked: ["open", "open-new", "play"], pooled: ["back-3"] });
  const pooledNew: ToolbarLayout = { docked: ["play", "open"], pooled: ["open-new"] };
  ensureOpenButtons(pooledNew);
  assert.deepEqual(pooledNew, { docked: ["play", "open"], pooled: ["open-new"] });
});

test("the dock holds floor(width / 44) buttons and fitting moves the rest to the pool front", () => {
  const capacities: Array<[number, number, number]> = [
    [300, 12, 6],
    [43, 12, 1],
    [44, 0, 1],
    [0, 12, 12],
    [-5, 0, 1],
    [Number.NaN, 3, 3],
    [1248, 12, 28],
  ];
  for (const [width, docked, expected] of capacities) assert.equal(toolbarCapacityFor(width, docked), expected, `${width}/${docked}`);

  const layout: ToolbarLayout = { docked: [...DEFAULT_DOCK], pooled: [...DEFAULT_POOL] };
  assert.equal(fitLayout(layout, 12), 0);
  assert.equal(fitLayout(layout, 6), 6);
  assert.deepEqual(layout.docked, DEFAULT_DOCK.slice(0, 6));
  assert.deepEqual(layout.pooled, [...DEFAULT_DOCK.slice(6), ...DEFAULT_POOL]);

  // A full dock of six: a seventh from the pool has no room and goes to the pool's end.
  assert.equal(moveInLayout(layout, "back-3", { kind: "dock", index: 0 }, 6), false);
  assert.deepEqual(layout.docked, DEFAULT_DOCK.slice(0, 6));
  assert.equal(layout.pooled.at(-1), "back-3");
  assertComplete(layout);
});

test("moving buttons keeps the dock without gaps", () => {
  const cases: Array<{ name: string; id: ToolbarId; to: Parameters<typeof moveInLayout>[2]; docked: ToolbarId[]; pooled: ToolbarId[] }> = [
    { name: "onto an empty slot appends", id: "memo", to: { kind: "dock", index: 9 }, docked: ["open", "play", "marker", "memo"], pooled: ["trim"] },
    { name: "reorder clamps to the end", id: "open", to: { kind: "dock", index: 7 }, docked: ["play", "marker", "open"], pooled: ["memo", "trim"] },
    { name: "reorder to the front", id: "marker", to: { kind: "dock", index: -3 }, docked: ["marker", "open", "play"], pooled: ["memo", "trim"] },
    { name: "docked to the pool's end", id: "play", to: { kind: "pool" }, docked: ["open", "marker"], pooled: ["memo", "trim", "play"] },
    { name: "pooled onto the pool keeps its place", id: "memo", to: { kind: "pool" }, docked: ["open", "play", "marker"], pooled: ["memo", "trim"] },
    { name: "pool into the middle", id: "trim", to: { kind: "dock", index: 1 }, docked: ["open", "trim", "play", "marker"], pooled: ["memo"] },
  ];
  for (const c of cases) {
    const layout: ToolbarLayout = { docked: ["open", "play", "marker"], pooled: ["memo", "trim"] };
    assert.equal(moveInLayout(layout, c.id, c.to, 10), true, c.name);
    assert.deepEqual(layout, { docked: c.docked, pooled: c.pooled }, c.name);
  }
});

test("stored keys: only shortcut ids with a non-empty text", () => {
  const cases: Array<[string | null, object]> = [
    [null, {}],
    ["", {}],
    ["not json", {}],
    ["[]", {}],
    ['"m"', {}],
    [JSON.stringify({ play: 5, "back-3": "", "back-5": null, marker: "m", open: "o", zzz: "z", "speed-2": "ArrowLeft" }), { marker: "m", "speed-2": "ArrowLeft" }],
    ['{"__proto__": "x", "memo": " "}', { memo: " " }],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseAudioShortcuts(text), expected, String(text));
});

test("key values and their names", () => {
  const keys: Array<[Partial<KeyboardEvent>, string | null]> = [
    [{ key: "a" }, "a"],
    [{ key: "R", shiftKey: true }, "r"],
    [{ key: "Ä" }, "ä"],
    [{ key: " " }, " "],
    [{ key: "ArrowLeft" }, "ArrowLeft"],
    [{ key: "F2" }, "F2"],
    [{ key: "Dead" }, null],
    [{ key: "Process" }, null],
    [{ key: "Unidentified" }, null],
    [{ key: "Shift", shiftKey: true }, null],
    [{ key: "Control" }, null],
    [{ key: "Alt" }, null],
    [{ key: "Meta" }, null],
    [{ key: "" }, null],
    [{}, null],
  ];
  for (const [event, expected] of keys) assert.equal(shortcutKeyOf(event), expected, JSON.stringify(event));
  const labels: Array<[string, string]> = [
    [" ", "Space"],
    ["ArrowLeft", "←"],
    ["ArrowRight", "→"],
    ["ArrowUp", "↑"],
    ["ArrowDown", "↓"],
    ["f", "F"],
    ["1", "1"],
    ["Enter", "Enter"],
    ["F2", "F2"],
    ["constructor", "constructor"],
  ];
  for (const [key, label] of labels) assert.equal(shortcutKeyLabel(key), label, key);
});

test("a key belongs to one button at most", () => {
  let keys = withShortcut({ "speed-2": "k", marker: "m" }, "play", "k");
  assert.deepEqual(keys, { play: "k", marker: "m" }, "speed-2 loses k");
  keys = withShortcut(keys, "play", "j");
  assert.deepEqual(keys, { play: "j", marker: "m" });
  keys = withShortcut(keys, "marker", null);
  assert.deepEqual(keys, { play: "j" });
  assert.equal(shortcutIdForKey({ fullscreen: "f", "back-5": "f" }, "f"), "back-5", "the list's order decides");
  assert.equal(shortcutIdForKey({ play: "j" }, "k"), null);
});

test("a row shows its key, else the built-in key no user key took", () => {
  const cases: Array<[AudioShortcuts, ShortcutId, ReturnType<typeof shownShortcut>]> = [
    [{}, "play", { key: " ", builtIn: true }],
    [{}, "back-10", { key: "ArrowLeft", builtIn: true }],
    [{ play: "p" }, "play", { key: "p", builtIn: false }],
    [{ "back-5": "t" }, "trim", null],
    [{ "back-5": "t" }, "back-5", { key: "t", builtIn: false }],
    [{}, "back-5", null],
    [{ "speed-2": " " }, "play", null],
  ];
  for (const [keys, id, want] of cases) assert.deepEqual(shownShortcut(keys, id), want, `${id} with ${JSON.stringify(keys)}`);
});
