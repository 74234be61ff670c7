import { test } from "node:test";
import assert from "node:assert/strict";
import {
  type BrowserItem,
  canMoveTo,
  centredScrollTop,
  clampMenu,
  editorNewline,
  entriesInBand,
  fallbackFrameSize,
  fallbackSeekTime,
  fileSymbolOf,
  movedStatus,
  fitSize,
  filterEntries,
  formatBytes,
  isHiddenEntryName,
  neighbourEntryPath,
  renameSelection,
  type RowGeometry,
  spacerHeights,
  systemFolderAmong,
  textIsReadOnly,
  toBrowserItem,
  uniqueFolderName,
  uniquePaths,
  windowRange,
} from "../../../../pages/src/main/file-browser/browser-rules.ts";
import { isWithin, parentPath, samePath } from "../../../../pages/src/path.ts";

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

test("files are drawn with the symbol of their kind", () => {
  const cases: Array<[string, string]> = [
    ["clip.mp4", "media"],
    ["Photo.JPG", "image"],
    ["anim.gif", "image"],
    ["pic.webp", "image"],
    ["shot.png ", "image"],
    ["song.MP3", "audio"],
    ["take.wav", "audio"],
    ["bundle.zip", "zip"],
    ["notes.txt", "txt"],
    ["pointer.cur", "media"],
    ["README", "media"],
  ];
  for (const [name, symbol] of cases) assert.equal(fileSymbolOf(name), symbol, name);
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
  // A name that isn't text is kept, marked so that nothing acts through its path.
  assert.deepEqual(toBrowserItem({ path: "/x/a\uFFFD", name: "a\uFFFD", kind: "file", size_bytes: 1, invalid_name: true }), {
    path: "/x/a\uFFFD",
    name: "a\uFFFD",
    kind: "file",
    sizeBytes: 1,
    invalidName: true,
  });
  assert.equal(toBrowserItem({ path: "/x/y", invalid_name: false })?.invalidName, undefined);
  assert.equal(toBrowserItem({ path: "/x/z", kind: "symlink" })?.kind, "file");
  // A link is told as one, so the delete dialog names it; only a plain true counts.
  assert.equal(toBrowserItem({ path: "/x/l", kind: "dir", link: true })?.link, true);
  assert.equal(toBrowserItem({ path: "/x/l", kind: "dir", link: "yes" })?.link, undefined);
  // The home folder, a mounted drive or a folder holding one, as the listing marks them, is found
  // among the paths to delete, wherever it stands in them.
  const home = toBrowserItem({ path: "/home/learner", name: "learner", kind: "dir", system_folder: true });
  assert.equal(home?.systemFolder, true);
  assert.equal(toBrowserItem({ path: "/x/y", system_folder: "yes" })?.systemFolder, undefined);
  const listed = [item("a"), ...(home ? [home] : []), item("b", "dir")];
  assert.equal(systemFolderAmong(["/d/a", "/home/learner"], listed, samePath), "/home/learner");
  assert.equal(systemFolderAmong(["/d/a", "/d/b"], listed, samePath), null);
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

// One entry a row 38 px high with 1 px between rows, and four a row 100 px high with 8 px gaps;
// both lists padded 8 px.
const rowsOfOne: RowGeometry = { columns: 1, rowHeight: 38, gap: 1, padTop: 8 };
const rowsOfFour: RowGeometry = { columns: 4, rowHeight: 100, gap: 8, padTop: 8 };

test("a long listing draws the whole rows in view plus the margin", () => {
  const cases: Array<[string, number, RowGeometry, number, number, number, { first: number; end: number }]> = [
    ["top", 1000, rowsOfOne, 0, 390, 0, { first: 0, end: 10 }],
    ["scrolled, rows cut at both edges", 1000, rowsOfOne, 3900, 390, 0, { first: 99, end: 110 }],
    ["scrolled with a margin", 1000, rowsOfOne, 3900, 390, 100, { first: 97, end: 113 }],
    ["past the end keeps the last row", 1000, rowsOfOne, 100000, 390, 0, { first: 999, end: 1000 }],
    ["a hidden list still draws its first row", 1000, rowsOfOne, 0, 0, 0, { first: 0, end: 1 }],
    ["grid, second row only", 10, rowsOfFour, 120, 100, 0, { first: 4, end: 8 }],
    ["grid, a short last row", 10, rowsOfFour, 230, 100, 0, { first: 8, end: 10 }],
    ["empty", 0, rowsOfFour, 0, 100, 50, { first: 0, end: 0 }],
  ];
  for (const [name, count, g, scrollTop, view, margin, want] of cases) {
    assert.deepEqual(windowRange(count, g, scrollTop, view, margin), want, name);
  }
});

test("the spacers and the drawn rows add up to the full list, gaps included", () => {
  const cases: Array<[number, RowGeometry, number, number, { top: number; bottom: number }]> = [
    [1000, rowsOfOne, 99, 110, { top: 99 * 39 - 1, bottom: 890 * 39 - 1 }],
    [1000, rowsOfOne, 0, 1000, { top: 0, bottom: 0 }],
    [10, rowsOfFour, 4, 8, { top: 100, bottom: 100 }],
    [10, rowsOfFour, 8, 10, { top: 208, bottom: 0 }],
    [10, rowsOfFour, 0, 0, { top: 0, bottom: 3 * 108 - 8 }],
  ];
  for (const [count, g, first, end, want] of cases) assert.deepEqual(spacerHeights(count, g, first, end), want);
  // The first drawn row starts where the scroll offsets place it: spacer, one gap, then the row.
  const { first } = windowRange(1000, rowsOfOne, 3900, 390, 0);
  const { top } = spacerHeights(1000, rowsOfOne, first, 110);
  assert.equal(rowsOfOne.padTop + top + rowsOfOne.gap, rowsOfOne.padTop + first * 39);
});

test("returning to an entry centres its row, never above the top", () => {
  assert.equal(centredScrollTop(500, rowsOfOne, 390), 8 + 500 * 39 - (390 - 38) / 2);
  assert.equal(centredScrollTop(0, rowsOfOne, 390), 0);
  assert.equal(centredScrollTop(9, rowsOfFour, 100), 224);
  assert.equal(centredScrollTop(11, rowsOfFour, 300), 8 + 2 * 108 - 100);
});

test("a rubber band touches entries by their rows' places, drawn or not", () => {
  const grid = { padLeft: 8, columnWidth: 100, columnGap: 8 };
  const column = { padLeft: 8, columnWidth: 500, columnGap: 0 };
  const cases: Array<[string, number, RowGeometry, typeof grid, { left: number; top: number; right: number; bottom: number }, number[]]> = [
    ["two rows, two columns", 10, rowsOfFour, grid, { left: 50, top: 50, right: 120, bottom: 130 }, [0, 1, 4, 5]],
    ["beyond the short last row", 10, rowsOfFour, grid, { left: 300, top: 230, right: 420, bottom: 240 }, []],
    ["in the gap between rows", 10, rowsOfFour, grid, { left: 0, top: 109, right: 500, bottom: 115 }, []],
    ["in the gap between columns", 10, rowsOfFour, grid, { left: 109, top: 0, right: 115, bottom: 500 }, []],
    ["far down a long list", 20000, rowsOfOne, column, { left: 100, top: 390000, right: 120, bottom: 390050 }, [9999, 10000, 10001]],
    ["left of the rows", 20000, rowsOfOne, column, { left: 0, top: 0, right: 4, bottom: 100 }, []],
  ];
  for (const [name, count, g, columns, band, want] of cases) {
    assert.deepEqual(entriesInBand(count, g, columns, band), want, name);
  }
});

test("a move's status names every entry that stayed, with their count, in both languages", async () => {
  const { installGlobals } = await import("../../fake-storage.ts");
  const { setUiLanguage } = await import("../../../../pages/src/i18n.ts");
  installGlobals();
  const left = ["a.srt", "b.srt", "c.srt", "sub/d.srt", "sub/e.srt"];
  const answer = { path: "/stick/lecture", leftInSource: left, linksCopiedAsFiles: ["latest.srt"] };
  setUiLanguage("en");
  assert.equal(
    movedStatus(answer),
    "Moved: lecture (links copied as the files they lead to: latest.srt)" +
      " (5 added or changed during the move, so left where they were: a.srt, b.srt, c.srt, sub/d.srt, sub/e.srt)",
  );
  setUiLanguage("ja");
  const ja = movedStatus(answer);
  assert.ok(ja.includes("5 項目"), ja);
  for (const name of left) assert.ok(ja.includes(name), name);
  // One entry left is named as well, and a move that left nothing says only that it moved.
  setUiLanguage("en");
  assert.equal(
    movedStatus({ path: "/stick/talk.mp4", leftInSource: ["talk.mp4"] }),
    "Moved: talk.mp4 (1 added or changed during the move, so left where they were: talk.mp4)",
  );
  assert.equal(movedStatus({ path: "/stick/lecture", leftInSource: [] }), "Moved: lecture");
});
