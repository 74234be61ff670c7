import { test } from "node:test";
import assert from "node:assert/strict";
import {
  type BrowserItem,
  canMoveTo,
  clampMenu,
  editorNewline,
  fallbackFrameSize,
  fallbackSeekTime,
  fitSize,
  filterEntries,
  formatBytes,
  isHiddenEntryName,
  neighbourEntryPath,
  renameSelection,
  textIsReadOnly,
  toBrowserItem,
  uniqueFolderName,
  uniquePaths,
} from "../../pages/src/main/browser-rules.ts";
import { isWithin, parentPath, samePath } from "../../pages/src/path.ts";

const item = (name: string, kind: "dir" | "file" = "file"): BrowserItem => ({
  path: `/d/${name}`,
  name,
  kind,
  sizeBytes: null,
});

test("sizes take one decimal below ten units and none above", () => {
  const cases: Array<[number, string]> = [
    [0, "0B"],
    [1023, "1023B"],
    [1024, "1KB"],
    [1536, "1.5KB"],
    [10240, "10KB"],
    [1048576, "1MB"],
    [-1, ""],
    [Number.NaN, ""],
    [1024 ** 5 * 3, "3072TB"],
  ];
  for (const [value, text] of cases) assert.equal(formatBytes(value), text, String(value));
});

test("a new folder's name skips taken names in any letter case", () => {
  assert.equal(uniqueFolderName("New folder", ["Other"], 5), "New folder");
  assert.equal(uniqueFolderName("New folder", ["NEW FOLDER"], 5), "New folder (2)");
  assert.equal(uniqueFolderName("New folder", ["new folder", "New folder (2)"], 5), "New folder (3)");
  const all = ["New folder", ...Array.from({ length: 998 }, (_, i) => `New folder (${i + 2})`)];
  assert.equal(uniqueFolderName("New folder", all, 1234), "New folder (1234)");
});

test("the neighbour of an entry is the next shown one, else the one before", () => {
  const shown = [item("a"), item("b"), item("c")];
  assert.equal(neighbourEntryPath(shown, "/d/a"), "/d/b");
  assert.equal(neighbourEntryPath(shown, "/d/c"), "/d/b");
  assert.equal(neighbourEntryPath([item("a")], "/d/a"), null);
  assert.equal(neighbourEntryPath(shown, "/d/zz"), null);
});

test("the menu stays 8 px inside the window", () => {
  const cases: Array<[number, number, number, number, { left: number; top: number }]> = [
    [100, 100, 180, 120, { left: 100, top: 100 }],
    [990, 790, 180, 120, { left: 812, top: 672 }],
    [2, 3, 180, 120, { left: 8, top: 8 }],
    // An unmeasured menu counts as 160 x 40.
    [990, 790, 0, 0, { left: 832, top: 752 }],
  ];
  for (const [x, y, w, h, want] of cases) assert.deepEqual(clampMenu(x, y, w, h, 1000, 800), want);
});

test("rename selects the name before its extension unless the dot leads", () => {
  assert.deepEqual(renameSelection("photo.jpg"), [0, 5]);
  assert.deepEqual(renameSelection("archive.tar.gz"), [0, 11]);
  assert.deepEqual(renameSelection(".profile"), [0, 8]);
  assert.deepEqual(renameSelection("README"), [0, 6]);
});

test("search keeps listing order and ignores letter case and blanks", () => {
  const entries = [item("Beta", "dir"), item("alpha.mp4"), item("ALPHABET.txt")];
  assert.deepEqual(
    filterEntries(entries, "  ALPHA ").map((e) => e.name),
    ["alpha.mp4", "ALPHABET.txt"],
  );
  assert.equal(filterEntries(entries, "   ").length, 3);
  assert.equal(filterEntries(entries, "zzz").length, 0);
});

test("hidden names, listed entries and delete lists", () => {
  for (const name of [".git", " .env", "Thumbs.DB", "DESKTOP.INI"]) assert.equal(isHiddenEntryName(name), true, name);
  for (const name of ["a.txt", "thumbs.db.bak"]) assert.equal(isHiddenEntryName(name), false, name);
  assert.deepEqual(toBrowserItem({ path: "/x/y", name: "y", kind: "dir", size_bytes: 3 }), {
    path: "/x/y",
    name: "y",
    kind: "dir",
    sizeBytes: 3,
  });
  assert.equal(toBrowserItem({ name: "no path" }), null);
  assert.equal(toBrowserItem({ path: "/x/z", kind: "symlink" })?.kind, "file");
  // Blanks and later repeats go; paths differing in case or by a backslash are different files.
  assert.deepEqual(uniquePaths(["/a", " ", "/A", "/a", "/a\\b"], samePath), ["/a", "/A", "/a\\b"]);
  assert.equal(isWithin("/a", ""), false);
  assert.equal(isWithin("/a\\b/c", "/a"), false);
});

test("the page's own video frame: where it seeks and how large it is", () => {
  const seeks: Array<[number, number]> = [
    [0.8, 0.2],
    [30, 1],
    [5, 0.5],
    [Number.NaN, 0.1],
    [0, 0.1],
  ];
  for (const [duration, at] of seeks) assert.ok(Math.abs(fallbackSeekTime(duration) - at) < 1e-9, String(duration));
  assert.deepEqual(fallbackFrameSize(1080, 1920), { width: 90, height: 160 });
  assert.deepEqual(fallbackFrameSize(1920, 1080), { width: 160, height: 90 });
  assert.deepEqual(fallbackFrameSize(96, 64), { width: 96, height: 64 });
  // Large-icon thumbnails show whole; small pictures grow to the box.
  assert.deepEqual(fitSize(160, 168, 1920, 1080), { width: 160, height: 90 });
  assert.deepEqual(fitSize(160, 168, 10, 20), { width: 84, height: 168 });
  assert.equal(fitSize(0, 168, 10, 20), null);
});

test("drops go anywhere but onto the entry, its own folder or inside a dragged folder", () => {
  const rules = { same: samePath, within: isWithin, parent: parentPath };
  const cases: Array<[string, string, string, boolean]> = [
    ["/d/a.txt", "file", "/e", true],
    ["/d/a.txt", "file", "/d", false],
    ["/d/a.txt", "file", "/d/a.txt", false],
    ["/d/sub", "dir", "/d/sub/inner", false],
    ["/d/sub", "dir", "/d/subway", true],
    ["/d/sub", "dir", "/D/sub/inner", true],
    ["/d/a\\b", "file", "/d/a", true],
    ["", "file", "/e", false],
    ["/d/a.txt", "file", "", false],
    ["/a.txt", "file", "/", false],
  ];
  for (const [source, kind, destination, allowed] of cases) {
    assert.equal(canMoveTo(source, kind, destination, rules), allowed, `${source} -> ${destination}`);
  }
});

test("a text with undecodable bytes opens read-only; only crlf is kept as crlf", () => {
  const texts: Array<[string, boolean]> = [
    ["plain\nlines", false],
    ["", false],
    ["日本語のテキスト", false],
    ["\u0093\uFFFD\uFFFDt\uFFFD", true],
    ["ok until \uFFFD", true],
  ];
  for (const [text, readOnly] of texts) assert.equal(textIsReadOnly(text), readOnly, JSON.stringify(text));
  const ends: Array<[string, string]> = [
    ["crlf", "crlf"],
    ["lf", "lf"],
    ["", "lf"],
    ["CRLF", "lf"],
    ["cr", "lf"],
  ];
  for (const [answered, kept] of ends) assert.equal(editorNewline(answered), kept, answered);
});
