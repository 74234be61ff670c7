import { test } from "node:test";
import assert from "node:assert/strict";
import {
  aiUpscaleTarget,
  chosenAiScale,
  dragEndTo,
  dragStartTo,
  formatElapsed,
  formatFinishedAt,
  gpuMessage,
  keyframeAfter,
  lensSearchUrl,
  logCause,
  searchCutRect,
  snapEnd,
  snapStart,
  spannedRect,
  tenth,
  trimCutTimes,
  trimSaveChoice,
  validSearchRect,
  videoUpscaleName,
} from "../../../../pages/src/main/video-tools/video-tool-logic.ts";
import { setUiLanguage } from "../../../../pages/src/i18n.ts";

const KEYS = [0, 2.002, 4.004, 6.006];

test("tenths round halves up", () => {
  for (const [t, want] of [[2.002, 2], [4.05, 4.1], [0.04999, 0], [6.006, 6], [1.25, 1.3]] as const) {
    assert.equal(tenth(t), want, String(t));
  }
});

test("the start snaps to the last key frame at or before the time", () => {
  const cases: Array<[number, readonly number[], { at: number; key: number }]> = [
    [3.0, KEYS, { at: 2, key: 2.002 }],
    [2.0016, KEYS, { at: 2, key: 2.002 }], // within the tolerance
    [2.0, KEYS, { at: 0, key: 0 }],
    [9, KEYS, { at: 6, key: 6.006 }],
    [0.5, [1.001, 3], { at: 1, key: 1.001 }], // all later: the first
    [5, [], { at: 0, key: 0 }],
  ];
  for (const [t, keys, want] of cases) assert.deepEqual(snapStart(t, keys), want, `${t} in ${keys.join(",")}`);
});

test("the end snaps to the next key frame after the start", () => {
  const cases: Array<[number, number, { at: number; key: number }]> = [
    [3.2, 2, { at: 4, key: 4.004 }],
    [4.0, 4, { at: 4, key: 4.004 }], // the start's own key frame lands on the start again
    [5.0, 4, { at: 6, key: 6.006 }],
    [9.0, 2, { at: 6, key: 6.006 }], // after the last key frame: the last
    [1.0, 0.5, { at: 2, key: 2.002 }], // before the start: the first after it
    [1.0, 2, { at: 2, key: 2.002 }], // on the start again: refused by the caller
    [7.0, 6, { at: 6, key: 6.006 }], // start on the last key frame: nothing later
  ];
  for (const [t, start, want] of cases) assert.deepEqual(snapEnd(t, start, KEYS), want, `${t} after ${start}`);
  assert.deepEqual(snapEnd(3.3, 1, []), { at: 3.3, key: 3.3 });
});

test("a later key frame counts for an end only when it lands after the start on the 0.1 grid", () => {
  const cases: Array<[number, readonly number[], boolean]> = [
    [4, KEYS, true],
    [6, KEYS, false], // the start on the last key frame
    [0, [0], false], // one key frame in the file
    [4, [0, 4.004, 4.04], false], // 4.04 is shown as 4.0 as well
    [4, [0, 4.004, 4.06], true],
  ];
  for (const [at, keys, want] of cases) {
    assert.equal(keyframeAfter({ at, key: at }, keys), want, `${at} in ${keys.join(",")}`);
  }
});

test("dragging a pin past the other stops at the key frame beside it or does nothing", () => {
  const end = { at: 4, key: 4.004 };
  assert.deepEqual(dragStartTo(5.5, end, KEYS), { at: 2, key: 2.002 });
  assert.deepEqual(dragStartTo(0.3, end, KEYS), { at: 0, key: 0 });
  assert.equal(dragStartTo(5, { at: 0, key: 0 }, KEYS), null);
  assert.deepEqual(dragEndTo(0.5, 0, KEYS), { at: 2, key: 2.002 });
  assert.deepEqual(dragEndTo(5.1, 2, KEYS), { at: 6, key: 6.006 });
  assert.equal(dragEndTo(1, 6, KEYS), null);
});

test("the cut uses the key frames' own times, the start rounded up to the millisecond", () => {
  const cases: Array<[number, number, { start: number; end: number }]> = [
    [2.002, 4.004, { start: 2.002, end: 4.004 }],
    [2.0020002, 4.004, { start: 2.003, end: 4.004 }],
    [1.0010001, 3.5, { start: 1.002, end: 3.5 }],
    [0, 6.006, { start: 0, end: 6.006 }],
    [4.1045, 6.006, { start: 4.105, end: 6.006 }],
  ];
  for (const [s, e, want] of cases) {
    assert.deepEqual(trimCutTimes({ at: tenth(s), key: s }, { at: tenth(e), key: e }), want, `${s}-${e}`);
  }
});

test("trim and upscale outputs are named after the source", () => {
  assert.deepEqual(trimSaveChoice("/v/clip"), { name: "clip_trim.mp4", extensions: ["mp4", "mp4", "m4v", "webm", "mov", "mkv"] });
  assert.deepEqual(trimSaveChoice("/v/lecture.MKV"), {
    name: "lecture_trim.mkv",
    extensions: ["mkv", "mp4", "m4v", "webm", "mov", "mkv"],
  });
  assert.equal(trimSaveChoice("/v/a.b.webm").name, "a.b_trim.webm");
  assert.equal(videoUpscaleName("/v/movie.mkv", 3), "movie_upscale_x3.mp4");
  assert.equal(videoUpscaleName("/v/raw", 2), "raw_upscale_x2.mp4");
});

test("GPU texts become the fixed message in the interface's language; others pass unchanged", () => {
  const fixed = {
    ja: "GPUが搭載されていないためこの機能は使用できません",
    en: "This feature isn't available because no GPU was found",
  } as const;
  for (const language of ["ja", "en"] as const) {
    setUiLanguage(language);
    for (const [text, want] of [
      ["", fixed[language]],
      ["   ", fixed[language]],
      ["No Vulkan gPu found", fixed[language]],
      ["Upscaling isn't supported here", "Upscaling isn't supported here"],
    ] as const) {
      assert.equal(gpuMessage(text), want, `${language} ${JSON.stringify(text)}`);
    }
  }
  setUiLanguage("ja");
});

test("the AI scale and target follow the model and the largest side", () => {
  const scales: Array<[Parameters<typeof chosenAiScale>, number]> = [
    [["x4plus", "2"], 4],
    [["animevideov3", "2"], 2],
    [["animevideov3", "3"], 3],
    [["animevideov3", null], 4],
    [["animevideov3", "5"], 4],
  ];
  for (const [args, want] of scales) assert.equal(chosenAiScale(...args), want, args.join(" "));
  assert.deepEqual(aiUpscaleTarget(5000, 4000, 2), { width: 10000, height: 8000 });
  assert.equal(aiUpscaleTarget(5000, 4000, 4), null);
  assert.deepEqual(aiUpscaleTarget(4096, 10, 4), { width: 16384, height: 40 });
  assert.equal(aiUpscaleTarget(0, 10, 2), null);
});

test("elapsed times use the shortest form without leading zeros", () => {
  const cases: Array<[number, string, number[]]> = [
    [3725.4e3, "{0}時間{1}分{2}秒", [1, 2, 5]],
    [59.5e3, "{0}分{1}秒", [1, 0]],
    [59.4e3, "{0}秒", [59]],
    [-5, "{0}秒", [0]],
    [3600e3, "{0}時間{1}分{2}秒", [1, 0, 0]],
  ];
  for (const [ms, text, values] of cases) assert.deepEqual(formatElapsed(ms), { text, values }, String(ms));
  assert.equal(formatFinishedAt(new Date(2026, 2, 5, 7, 4, 9)), "2026/03/05 07:04:09");
  assert.equal(formatFinishedAt(new Date(2026, 11, 31, 23, 59, 58)), "2026/12/31 23:59:58");
});

test("search selections are spanned, validated and cut at whole pixels", () => {
  assert.deepEqual(spannedRect({ x: 50, y: 40 }, { x: 10, y: 60 }), { x: 10, y: 40, w: 40, h: 20 });
  assert.equal(validSearchRect({ x: 0, y: 0, w: 3, h: 50 }), false);
  assert.equal(validSearchRect({ x: 0, y: 0, w: 4, h: 4 }), true);
  assert.equal(validSearchRect(null), false);
  assert.deepEqual(searchCutRect({ x: 1.5, y: 2.49, w: 0.2, h: 7.5 }), { x: 2, y: 2, w: 1, h: 8 });
});

test("the search address carries the link percent-encoded", () => {
  const url = new URL(lensSearchUrl("https://files.example/a b&c=d?.png"));
  assert.equal(url.protocol, "https:");
  assert.equal(url.pathname, "/uploadbyurl");
  assert.deepEqual([...url.searchParams.keys()], ["url"]);
  assert.equal(url.searchParams.get("url"), "https://files.example/a b&c=d?.png");
  assert.ok(lensSearchUrl("https://x/y?z=1").endsWith("?url=https%3A%2F%2Fx%2Fy%3Fz%3D1"));
});

test("a failure carrying ffmpeg's log is told by the line that says why", () => {
  const log = [
    "Trimming failed: ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers",
    "  built with gcc 12 (Debian 12.2.0-14)",
    "  libavutil      57. 28.100 / 57. 28.100",
    "Input #0, matroska,webm, from 'file:/m/in.mkv':",
    "  Stream #0:1: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s",
    "Guessed Channel Layout for Input Stream #0.1 : mono",
    "[mp4 @ 0x555835fb4040] Timestamps are unset in a packet for stream 0.",
    "Output #0, mp4, to 'file:/m/.in_trim.mp4.part':",
    "[mp4 @ 0x555835fb4040] Could not find tag for codec pcm_s16le in stream #1, codec not currently supported in container",
    "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument",
    "Error initializing output stream 0:1 -- ",
    "Stream mapping:",
    "  Stream #0:0 -> #0:0 (copy)",
    "    Last message repeated 1 times",
    "",
  ].join("\n");
  const cases: [string, string | null][] = [
    [log, "Could not find tag for codec pcm_s16le in stream #1, codec not currently supported in container"],
    ["Trimming failed: ffmpeg version 5.1\r\n  built with gcc\r\nfile:/gone/out.mp4: No such file or directory\r\n",
      "file:/gone/out.mp4: No such file or directory"],
    ["Input video not found", null],
    ["Trimming failed: ffmpeg version 5.1\nInput #0, avi\nConversion failed!\n", null],
  ];
  for (const [message, cause] of cases) assert.equal(logCause(message), cause, message.slice(0, 40));
});
