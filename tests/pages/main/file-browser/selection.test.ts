import { test } from "node:test";
import assert from "node:assert/strict";
import {
  bandSelection,
  emptySelection,
  prunedSelection,
  type Selection,
  type SelectionScope,
  selectWithKeys,
  shownPaths,
} from "../../../../pages/src/main/file-browser/selection-rules.ts";
import { samePath } from "../../../../pages/src/path.ts";

const same = (a: string, b: string) => samePath(a, b);
const shown = ["/d/a", "/d/b", "/d/c", "/d/d", "/d/e"];
const sel = (paths: string[], anchor: string | null, scope: SelectionScope | null): Selection => ({
  paths,
  anchor,
  scope,
});
const CTRL = { shift: false, toggle: true };
const SHIFT = { shift: true, toggle: false };
const BOTH = { shift: true, toggle: true };

test("modifier clicks change the selection of the clicked list", () => {
  const cases: Array<[string, Selection, typeof CTRL, string, SelectionScope, Selection]> = [
    ["ctrl adds to a selection of the same list", sel(["/d/a"], "/d/a", "browser"), CTRL, "/d/c", "browser",
      sel(["/d/a", "/d/c"], "/d/c", "browser")],
    ["ctrl removes a selected path and anchors there", sel(["/d/a", "/d/c"], "/d/c", "browser"), CTRL, "/d/a",
      "browser", sel(["/d/c"], "/d/a", "browser")],
    ["removing the last path leaves no scope and no anchor", sel(["/d/a"], "/d/a", "images"), CTRL, "/d/a",
      "images", emptySelection()],
    ["shift makes the range from the anchor, either way", sel(["/d/a", "/d/d"], "/d/d", "browser"), SHIFT, "/d/b",
      "browser", sel(["/d/b", "/d/c", "/d/d"], "/d/d", "browser")],
    ["shift with ctrl appends the range's new paths", sel(["/d/a", "/d/c"], "/d/c", "browser"), BOTH, "/d/e",
      "browser", sel(["/d/a", "/d/c", "/d/d", "/d/e"], "/d/c", "browser")],
    ["shift without an anchor selects the path alone", emptySelection(), SHIFT, "/d/b", "images",
      sel(["/d/b"], "/d/b", "images")],
    ["shift with an anchor no longer shown starts again", sel(["/d/gone"], "/d/gone", "browser"), SHIFT, "/d/b",
      "browser", sel(["/d/b"], "/d/b", "browser")],
    ["a click in the other list drops the browser's selection", sel(["/d/a", "/d/b"], "/d/b", "browser"), CTRL,
      "/d/c", "images", sel(["/d/c"], "/d/c", "images")],
    ["shift in the other list ignores the old anchor", sel(["/d/a"], "/d/a", "images"), SHIFT, "/d/d", "browser",
      sel(["/d/d"], "/d/d", "browser")],
    ["paths differing in letter case are two entries", sel(["/d/a"], "/d/a", "browser"), CTRL, "/d/A", "browser",
      sel(["/d/a", "/d/A"], "/d/A", "browser")],
  ];
  for (const [name, start, keys, path, scope, want] of cases) {
    assert.deepEqual(selectWithKeys(start, keys, path, scope, shown, same), want, name);
  }
});

test("three ctrl clicks and a shift click select the range from the last of them", () => {
  let s = emptySelection();
  for (const p of ["/d/a", "/d/e", "/d/c"]) s = selectWithKeys(s, CTRL, p, "images", shown, same);
  assert.deepEqual(selectWithKeys(s, SHIFT, "/d/d", "images", shown, same), sel(["/d/c", "/d/d"], "/d/c", "images"));
  assert.deepEqual(
    selectWithKeys(s, BOTH, "/d/d", "images", shown, same),
    sel(["/d/a", "/d/e", "/d/c", "/d/d"], "/d/c", "images"),
  );
});

test("drawing a list trims only a selection of that list", () => {
  const cases: Array<[string, Selection, SelectionScope, string[], Selection]> = [
    ["keeps the paths still shown, in selection order", sel(["/d/c", "/d/x", "/d/a"], "/d/a", "images"), "images",
      shown, sel(["/d/c", "/d/a"], "/d/a", "images")],
    ["an anchor that went becomes the first kept path", sel(["/d/x", "/d/b", "/d/c"], "/d/x", "browser"), "browser",
      shown, sel(["/d/b", "/d/c"], "/d/b", "browser")],
    ["nothing left loses scope and anchor", sel(["/d/x"], "/d/x", "browser"), "browser", shown, emptySelection()],
    ["a search hiding every selected entry unselects them", sel(["/d/a", "/d/b"], "/d/a", "browser"), "browser",
      ["/d/c"], emptySelection()],
    ["the other list's drawing leaves it alone", sel(["/d/x"], "/d/x", "images"), "browser", shown,
      sel(["/d/x"], "/d/x", "images")],
  ];
  for (const [name, start, scope, list, want] of cases) {
    assert.deepEqual(prunedSelection(start, scope, list, same), want, name);
  }
});

test("a rubber band selects what it touches, added to the base when additive", () => {
  assert.deepEqual(bandSelection([], ["/d/b", "/d/c"], false, "images", same), sel(["/d/b", "/d/c"], "/d/c", "images"));
  assert.deepEqual(
    bandSelection(["/d/e", "/d/b"], ["/d/a", "/d/b"], true, "browser", same),
    sel(["/d/e", "/d/b", "/d/a"], "/d/a", "browser"),
  );
  assert.deepEqual(bandSelection(["/d/a"], [], false, "browser", same), emptySelection());
  assert.deepEqual(bandSelection(["/d/a"], [], true, "browser", same), sel(["/d/a"], "/d/a", "browser"));
});

test("a list's shown paths are its trimmed, non-empty data paths", () => {
  assert.deepEqual(shownPaths([" /d/a ", "", undefined, "  ", "/d/b"]), ["/d/a", "/d/b"]);
});
