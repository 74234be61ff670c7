import { test } from "node:test";
import assert from "node:assert/strict";
import { isAudioName, isImageName, isMediaName, isTextName, isVideoName } from "../../../../pages/src/main/frame/media-kinds.ts";
import {
  allowedSpeed,
  decodedBytesEstimate,
  formatTime,
  isRefusedStart,
  loopSegments,
  middleCutParts,
  peaksOf,
  readAudioSession,
  readMarkerList,
  rowPointToTime,
  sessionAt,
  timeToRow,
  toggleMarkerAt,
  videoPositionToStore,
  zoomAbout,
  zoomLabel,
  fittedScale,
} from "../../../../pages/src/main/playback/playback-logic.ts";
import {
  baseName,
  defaultSaveFolder,
  fileKey,
  folderOf,
  isWithin,
  parentPath,
  pathKey,
  pickedFileKey,
  samePath,
} from "../../../../pages/src/path.ts";

test("media kinds by the final extension, any case", () => {
  const cases: Array<[string, string]> = [
    ["/m/CLIP.MP4", "video"],
    ["notes.TXT", "text"],
    ["a.tar.gz", "none"],
    [" song.Mp3 ", "audio"],
    ["pic.JPEG", "image"],
    ["x.cur", "none"],
    ["folder.mp4/readme", "none"],
  ];
  for (const [name, kind] of cases) {
    const got = isImageName(name)
      ? "image"
      : isAudioName(name)
        ? "audio"
        : isVideoName(name)
          ? "video"
          : isTextName(name)
            ? "text"
            : "none";
    assert.equal(got, kind, name);
    assert.equal(isMediaName(name), ["video", "audio", "image"].includes(kind), name);
  }
});

test("formatTime writes minutes below an hour and hours from one", () => {
  const cases: Array<[number, string]> = [
    [Number.NaN, "0:00"],
    [-1, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    [0, "0:00"],
    [59.9, "0:59"],
    [3599.99, "59:59"],
    [3600, "1:00:00"],
    [3725.5, "1:02:05"],
  ];
  for (const [t, text] of cases) assert.equal(formatTime(t), text, String(t));
});

test("path helpers follow the back end's Linux rules", () => {
  assert.equal(pathKey("/Movies/Clip.mp4"), "/Movies/Clip.mp4");
  assert.equal(samePath("/Movies/Clip.mp4", "/movies/clip.mp4"), false);
  assert.equal(samePath("/a\\b.mp3", "/a/b.mp3"), false);
  assert.equal(samePath("/a/b.mp3", "/a/b.mp3"), true);
  assert.equal(samePath(null, "/a"), false);
  assert.equal(fileKey("/x/y.mp4"), "/x/y.mp4");
  assert.equal(pickedFileKey({ name: "a.mp4", size: 10, lastModified: 5 }), "file:a.mp4:10:5");
  const names: Array<[string, string, string, string | null]> = [
    // path, baseName, folderOf, parentPath
    ["/home/u/a.mp3", "a.mp3", "/home/u", "/home/u"],
    ["/a.mp3", "a.mp3", "/a.mp3", "/"],
    ["a.mp3", "a.mp3", "a.mp3", null],
    ["/home/u/dir/", "/home/u/dir/", "/home/u/dir", "/home/u"],
    ["/home/u/back\\slash.mp3", "back\\slash.mp3", "/home/u", "/home/u"],
    ["/", "/", "/", null],
  ];
  for (const [path, base, folder, parent] of names) {
    assert.equal(baseName(path), base, `baseName ${path}`);
    assert.equal(folderOf(path), folder, `folderOf ${path}`);
    assert.equal(parentPath(path), parent, `parentPath ${path}`);
  }
  assert.equal(isWithin("/a/b/c", "/a/b"), true);
  assert.equal(isWithin("/a/bc", "/a/b"), false);
  assert.equal(isWithin("/a/b", "/a/b/"), true);
  assert.equal(isWithin("/A/b", "/a"), false);
  assert.equal(isWithin("/x", "/"), true);
  assert.equal(defaultSaveFolder("/p/q/r.png"), "/p/q");
});

test("only a start that was not interrupted counts as refused", () => {
  const cases: Array<[unknown, boolean]> = [
    [new DOMException("The operation was aborted.", "AbortError"), false],
    [{ name: "AbortError" }, false],
    [new DOMException("not allowed", "NotAllowedError"), true],
    [new DOMException("no source", "NotSupportedError"), true],
    [new Error("anything else"), true],
    ["a bare text", true],
    [null, true],
  ];
  for (const [error, refused] of cases) assert.equal(isRefusedStart(error), refused, String(error));
});

test("markers toggle within a second and read tolerantly", () => {
  let r = toggleMarkerAt([10], 10.9);
  assert.deepEqual([r.list, r.added, r.time], [[], false, 10]);
  r = toggleMarkerAt([10], 11.1);
  assert.deepEqual([r.list, r.added, r.time], [[10, 11.1], true, 11.1]);
  r = toggleMarkerAt([5, 10], 9.04);
  assert.deepEqual(r.list, [5]);
  r = toggleMarkerAt([3, 4], 3.5);
  assert.deepEqual(r.list, [4], "the first within a second goes");
  const stored: Array<[unknown, number[]]> = [
    [[12.34, 1, -2, "3", null, Number.NaN, 0], [0, 1, 12.3]],
    ["x", []],
    [{ a: 1 }, []],
    [null, []],
  ];
  for (const [value, list] of stored) assert.deepEqual(readMarkerList(value), list, JSON.stringify(value));
});

test("an audio session reads malformed values as defaults and saves near-end as finished", () => {
  assert.deepEqual(readAudioSession("junk"), { time: 0, rate: 1, loopStart: null, loopEnd: null, finished: false });
  const read = readAudioSession({ time: -4, rate: 0.6700001, loopStart: "1", loopEnd: 9, duration: 0, finished: "true" });
  assert.deepEqual(read, { time: 0, rate: 0.67, loopStart: null, loopEnd: 9, finished: false });
  assert.equal(allowedSpeed(1.25), 1);
  assert.equal(readAudioSession({ duration: 60 }).duration, 60);
  const base = readAudioSession({});
  assert.deepEqual(sessionAt(base, 58, 60), { ...base, time: 0, duration: 60, finished: true });
  assert.deepEqual(sessionAt({ ...base, finished: true }, 30, 60), { ...base, time: 30, duration: 60, finished: false });
  assert.equal(sessionAt({ ...base, finished: true }, 1, 60).finished, true, "under 3 s keeps the flag");
  assert.equal(videoPositionToStore(2.5, 60), null);
  assert.equal(videoPositionToStore(58, 60), null);
  assert.equal(videoPositionToStore(30, 60), 30);
  assert.equal(videoPositionToStore(30, Number.NaN), 30);
});

test("the row bar maps an 80 s file to eight rows of 10 s", () => {
  const cases: Array<[number, number, number]> = [
    [0, 0, 0],
    [15, 1, 0.5],
    [80, 7, 1],
    [95, 7, 1],
    [-3, 0, 0],
  ];
  for (const [t, row, ratio] of cases) assert.deepEqual(timeToRow(t, 80), { row, ratio }, String(t));
  assert.deepEqual(timeToRow(5, Number.NaN), { row: 0, ratio: 0 });
  assert.equal(rowPointToTime(2, 1.3, 80), 33, "30 % past row 2's end continues in row 3");
  assert.equal(rowPointToTime(0, -0.5, 80), 0);
  assert.equal(rowPointToTime(7, 1.5, 80), 80);
  const segments = loopSegments(15, 45, 80).map((s) => [s.row, Math.round(s.left), Math.round(s.width)]);
  assert.deepEqual(segments, [
    [1, 50, 50],
    [2, 0, 100],
    [3, 0, 100],
    [4, 0, 50],
  ]);
});

test("peaks take the loudest sample per span over all channels", () => {
  const left = new Float32Array([0, 0.5, 0, 0]);
  const right = new Float32Array([0, 0, 0, -0.25]);
  assert.deepEqual(peaksOf([left, right], 2), [1, 0.5]);
  assert.deepEqual(peaksOf([new Float32Array(0)], 3), [0, 0, 0]);
  assert.equal(decodedBytesEstimate(60, 0, 48000), 60 * 48000 * 8);
  assert.equal(decodedBytesEstimate(Number.NaN, 4000, 48000), 1 * 48000 * 8);
});

test("zoom steps by 1.25 up to 800 % and snaps back to fitted", () => {
  let state = { zoom: 1, panX: 0, panY: 0 };
  const labels: string[] = [];
  for (let i = 0; i < 11; i++) {
    state = zoomAbout(state, 1.25, 0, 0, 800, 600);
    labels.push(zoomLabel(state.zoom));
  }
  assert.deepEqual(labels.slice(0, 3), ["125%", "156%", "195%"]);
  assert.equal(labels.at(-1), "800%");
  const down = zoomAbout({ zoom: 1.2, panX: 40, panY: 10 }, 1 / 1.25, 0, 0, 800, 600);
  assert.deepEqual(down, { zoom: 1, panX: 0, panY: 0 });
  const doubled = zoomAbout({ zoom: 1, panX: 0, panY: 0 }, 2, 100, -50, 800, 600);
  assert.deepEqual(doubled, { zoom: 2, panX: -100, panY: 50 }, "the clicked point stays under the pointer");
});

test("the zoom reads the scale the picture is drawn at", () => {
  const cases: Array<[string, number, [number, number, number, number], string]> = [
    ["a 4000 x 3000 picture fitted into 1000 x 750", 1, [1000, 750, 4000, 3000], "25%"],
    ["the same picture zoomed twice", 1.25 * 1.25, [1000, 750, 4000, 3000], "39%"],
    ["a tall picture fitted by its height", 1, [300, 600, 1000, 2000], "30%"],
    ["a small picture, never enlarged", 1, [640, 480, 640, 480], "100%"],
    ["a small picture zoomed", 2, [640, 480, 640, 480], "200%"],
    ["a picture not decoded yet", 1, [0, 0, 0, 0], "100%"],
  ];
  for (const [name, zoom, [w, h, nw, nh], label] of cases) {
    assert.equal(zoomLabel(zoom, fittedScale(w, h, nw, nh)), label, name);
  }
});

test("a name cut in the middle keeps its last characters whole", () => {
  const cases: Array<[string, { head: string; tail: string }]> = [
    ["photo02_crop_1000x750.jpg", { head: "photo02_crop_10", tail: "00x750.jpg" }],
    ["photo02_crop_1000x751.jpg", { head: "photo02_crop_10", tail: "00x751.jpg" }],
    ["a.png", { head: "", tail: "a.png" }],
    ["", { head: "", tail: "" }],
    // A character outside the basic plane is never split in two.
    ["写真😀の名前がとても長い.webp", { head: "写真😀の名前が", tail: "とても長い.webp" }],
  ];
  for (const [name, parts] of cases) {
    assert.deepEqual(middleCutParts(name), parts, name);
    assert.equal(parts.head + parts.tail, name);
  }
});
