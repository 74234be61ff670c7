import { test } from "node:test";
import assert from "node:assert/strict";
import {
  batchBarView,
  batchCounts,
  batchItemOf,
  estimateLines,
  estimateText,
  formatEstimateTime,
  knownLanguage,
  passedOverNote,
  readTranscriptSpeeds,
  routeFinishedJob,
  scopeNote,
  sidecarTranscriptOf,
  withTranscriptSpeed,
  type BatchItem,
  type BatchRun,
  type ScannedFile,
} from "../../../../pages/src/main/transcript/transcribe-logic.ts";
import {
  parseSrt,
  sidecarReadOf,
  sidecarText,
  wholeWritePlan,
  type SidecarRead,
  type WholeWritePlan,
} from "../../../../pages/src/main/transcript/transcript-state.ts";

test("estimates round to whole seconds and drop the seconds from ten minutes on", () => {
  const cases: Array<[number, string]> = [
    [0, "1秒"],
    [0.4, "1秒"],
    [Number.NaN, "1秒"],
    [59.4, "59秒"],
    [59.6, "1分"],
    [60, "1分"],
    [61, "1分1秒"],
    [599, "9分59秒"],
    [605, "10分"],
    [3600, "60分"],
  ];
  for (const [seconds, expected] of cases) {
    assert.equal(estimateText(formatEstimateTime(seconds)), expected, `${seconds} s`);
  }
});

test("estimate lines follow the recorded speed and the duration", () => {
  const lines = (speed: unknown, device: "cpu" | "gpu", duration: number) =>
    estimateLines(speed, device, duration, "2:05").map(estimateText);
  // 0.5 s per second: a minute takes 30 s, 125 s of audio about 63 s.
  assert.deepEqual(lines(0.5, "cpu", 125), [
    "このPCでの目安：音声1分あたり約30秒かかります。",
    "この音声（2:05）は、約1分3秒で終わる見込みです。",
  ]);
  // Unknown duration: only the per-minute line.
  assert.deepEqual(lines(0.5, "cpu", Number.NaN), ["このPCでの目安：音声1分あたり約30秒かかります。"]);
  assert.deepEqual(lines(0.5, "cpu", 0), ["このPCでの目安：音声1分あたり約30秒かかります。"]);
  // No usable record: the advice for the device.
  for (const speed of [undefined, 0, "0.5", Number.POSITIVE_INFINITY, null]) {
    assert.equal(lines(speed, "cpu", 125).length, 1);
    assert.match(lines(speed, "cpu", 125)[0] ?? "", /^CPUだけのPCでは/);
    assert.deepEqual(lines(speed, "gpu", 125), ["はじめは1〜3分ほどの短い音声で試すのがおすすめです。"]);
  }
});

test("the speed record keeps runs of at least ten seconds of audio", () => {
  assert.deepEqual(readTranscriptSpeeds(null), {});
  assert.deepEqual(readTranscriptSpeeds("[1,2]"), {});
  assert.deepEqual(readTranscriptSpeeds("not json"), {});
  assert.deepEqual(readTranscriptSpeeds('{"cpu":2}'), { cpu: 2 });
  assert.equal(withTranscriptSpeed({ cpu: 2 }, "cpu", 30, 9.99), null);
  assert.equal(withTranscriptSpeed({}, "cpu", 0, 20), null);
  assert.equal(withTranscriptSpeed({}, "cpu", 5, Number.NaN), null);
  assert.deepEqual(withTranscriptSpeed({ gpu: 1 }, "cpu", 30, 10), { gpu: 1, cpu: 3 });
});

test("a language outside the list counts as English", () => {
  assert.equal(knownLanguage("ja"), "ja");
  assert.equal(knownLanguage("xx"), "en");
  assert.equal(knownLanguage(null), "en");
});

test("a finished job's sentences go by the job's path", () => {
  const audio = { path: "/m/a.mp3", wasAudio: true, language: "en" };
  const film = { path: "/m/v.mp4", wasAudio: false, language: "en" };
  const none = { keep: false, show: false, translateShown: false, translateInBackground: false };
  const cases: Array<{ name: string; job: typeof audio; current: string | null; on: boolean; n: number; want: object }> = [
    { name: "audio still open", job: audio, current: "/m/a.mp3", on: false, n: 3, want: { ...none, show: true } },
    {
      name: "audio still open, translation on",
      job: audio,
      current: "/m/a.mp3",
      on: true,
      n: 3,
      want: { ...none, show: true, translateShown: true },
    },
    { name: "audio open, no segments", job: audio, current: "/m/a.mp3", on: true, n: 0, want: { ...none, show: true } },
    {
      name: "audio open, another language",
      job: { ...audio, language: "ja" },
      current: "/m/a.mp3",
      on: true,
      n: 3,
      want: { ...none, show: true },
    },
    { name: "audio closed", job: audio, current: "/m/b.mp3", on: false, n: 3, want: none },
    {
      name: "audio closed, translation on",
      job: audio,
      current: null,
      on: true,
      n: 3,
      want: { ...none, translateInBackground: true },
    },
    // Linux paths differ by case: another spelling is another file.
    { name: "audio, other case", job: audio, current: "/m/A.mp3", on: false, n: 3, want: none },
    { name: "video still open", job: film, current: "/m/v.mp4", on: false, n: 3, want: { ...none, keep: true, show: true } },
    { name: "video closed", job: film, current: "/m/a.mp3", on: true, n: 3, want: { ...none, keep: true } },
  ];
  for (const c of cases) {
    assert.deepEqual(routeFinishedJob(c.job, c.current, c.on, c.n), c.want, c.name);
  }
});

const SRT = "1\n00:00:00,000 --> 00:00:02,000\nHello there.\n";
const SRT_WITH_JA = [
  "1\n00:00:00,000 --> 00:00:02,000\nHello there.\nこんにちは。\n",
  "2\n00:00:02,000 --> 00:00:04,000\nSee you.\nまたね。\n",
  "3\n00:00:04,000 --> 00:00:06,000\nThanks.\nありがとう。\n",
].join("\n");

test("the folder scan picks files without a transcript or a translation, and passes over unreadable ones", () => {
  // The sidecar as read (null: outside the app) and what the transcript reader takes from it.
  const file = (read: SidecarRead | null, japaneseFound = false): ScannedFile => {
    const text = read === null ? null : sidecarText(read);
    return {
      path: "/m/a.mp3",
      name: "a.mp3",
      transcript: sidecarTranscriptOf(read, text === null ? null : parseSrt(text)),
      japaneseFound,
    };
  };
  const exact = (text: string): SidecarRead => ({ state: "exact", text });
  const pick = (item: BatchItem | null) =>
    item === null ? null : { transcribe: item.transcribe, translate: item.translate, existing: item.existing?.length ?? null };
  const transcribe = { transcribe: true, translate: false, existing: null };
  const cases: Array<[string, ScannedFile, boolean, ReturnType<typeof pick>]> = [
    ["no sidecar", file({ state: "absent" }), false, transcribe],
    ["outside the app", file(null), false, transcribe],
    ["no sidecar, translation wanted", file({ state: "absent" }), true, { transcribe: true, translate: true, existing: null }],
    ["a blank sidecar counts as none", file(exact(" \n\n")), false, transcribe],
    // A file is there that gives no sentence: transcribing would replace it.
    ["a sidecar without cues", file(exact("garbage")), true, null],
    ["arrows written apart", file(exact("1\n00:00:01,000 - > 00:00:02,000\nHello.\n")), false, null],
    ["full-width commas", file(exact("1\n00:00:01\uFF0C000 --> 00:00:02\uFF0C000\nHello.\n")), false, null],
    ["notes with no cue line", file(exact("Lecture notes\n\nBring the handouts.\n")), false, null],
    ["too large to read", file({ state: "unreadable", message: "Text file is too large" }), true, null],
    ["not UTF-8 and no cue", file({ state: "inexact", text: "\uFFFD\uFFFD" }), false, null],
    ["transcribed", file(exact(SRT)), false, null],
    ["transcribed, translation wanted", file(exact(SRT)), true, { transcribe: false, translate: true, existing: 1 }],
    ["transcribed with its Japanese sidecar", file(exact(SRT), true), true, null],
    ["transcribed with Japanese lines inside", file(exact(SRT_WITH_JA)), true, null],
  ];
  for (const [name, f, want, expected] of cases) assert.deepEqual(pick(batchItemOf(f, want)), expected, name);
  assert.equal(passedOverNote([]), null);
  assert.deepEqual(passedOverNote(["a.srt", "b.srt"])?.values, ["a.srt, b.srt"]);
});

// Before the work: a result that can't go into the file there (not UTF-8, unreadable) is asked
// about as a replacement, never made and then dropped; a yes lets it replace whatever is there.
test("a whole write asks first wherever the file there would not take it", () => {
  // As the back end answers: a Windows-1252 "café" decodes lossily; a Japanese file from CP932.
  const win1252 = sidecarReadOf({ found: true, text: "1\n00:00:00,000 --> 00:00:02,000\nCaf\uFFFD au lait.\n", exact: false });
  const cp932 = sidecarReadOf({ found: true, text: SRT_WITH_JA, exact: false, encoding: "cp932" });
  const usable = (read: SidecarRead): boolean => {
    const text = sidecarText(read);
    return sidecarTranscriptOf(read, text === null ? null : parseSrt(text)).kind === "usable";
  };
  const exact = (text: string): SidecarRead => ({ state: "exact", text });
  const cases: Array<[string, SidecarRead, WholeWritePlan["question"], "read" | "anything"]> = [
    ["no file", { state: "absent" }, null, "read"],
    ["a blank file", exact(" \n\n"), null, "read"],
    ["the learner's own subtitles", exact(SRT), "exists", "read"],
    ["a file with no cue", exact("Lecture notes\n"), "unreadable", "anything"],
    ["too large to read", { state: "unreadable", message: "Text file is too large" }, "unreadable", "anything"],
    ["Windows-1252 with café", win1252, "notUtf8", "anything"],
    ["CP932 without .ja in its name", cp932, "notUtf8", "anything"],
    ["not UTF-8 and no cue", sidecarReadOf({ found: true, text: "\uFFFD", exact: false }), "notUtf8", "anything"],
  ];
  for (const [name, read, question, replaces] of cases) {
    const plan = wholeWritePlan(read, usable(read));
    assert.equal(plan.question, question, name);
    assert.deepEqual(plan.replaces, replaces === "read" ? read : "anything", name);
  }
  // The Japanese file of all lines translated: any text there is asked about.
  assert.equal(wholeWritePlan(cp932, true).question, "notUtf8");
  assert.equal(wholeWritePlan(exact("garbage"), true).question, "exists");
});

test("the scope note counts transcriptions and translation-only files", () => {
  const item = (transcribe: boolean, translate: boolean): BatchItem => ({
    path: "p",
    name: "n",
    transcribe,
    translate,
    existing: null,
    state: "queued",
  });
  const counts = batchCounts([item(true, true), item(true, false), item(false, true)]);
  assert.deepEqual(counts, { transcribe: 2, translate: 1 });
  assert.deepEqual(scopeNote(counts).values, [2, 1]);
  assert.match(scopeNote(counts).text, /日本語訳だけ/);
  assert.match(scopeNote({ transcribe: 2, translate: 0 }).text, /^まだ文字起こししていない/);
  assert.match(scopeNote({ transcribe: 0, translate: 0 }).text, /すべて文字起こし済み/);
});

test("the batch bar counts finished files and the current one's share", () => {
  const run = (states: BatchItem["state"][], phase: BatchRun["phase"], percent: number, cancel = false): BatchRun => ({
    items: states.map((state, i) => ({ path: `/m/${i}.mp3`, name: `${i}.mp3`, transcribe: true, translate: false, existing: null, state })),
    phase,
    percent,
    cancel,
  });
  const view = (r: BatchRun) => {
    const v = batchBarView(r);
    return [estimateText(v.text), v.fill];
  };
  assert.deepEqual(view(run(["queued", "queued"], "transcribe", 0)), ["一括文字起こし 0/2", 0]);
  assert.deepEqual(view(run(["done", "running"], "transcribe", 50)), ["一括文字起こし 2/2・50%: 1.mp3", 73]);
  assert.deepEqual(view(run(["error", "running", "queued", "queued"], "translate", 99)), [
    "一括文字起こし 2/4・日本語に訳しています: 1.mp3",
    48,
  ]);
  // Over 100 % counts as 100.
  assert.deepEqual(view(run(["running"], "transcribe", 140)), ["一括文字起こし 1/1・140%: 0.mp3", 90]);
  assert.deepEqual(view(run(["done", "running"], "transcribe", 20, true)), ["中止しています…（今のファイルが終わるまで）", 59]);
  assert.deepEqual(view(run(["done", "error"], "transcribe", 0)), ["一括文字起こし 2/2（完了 1件）", 100]);
  // A file stopped by the learner is finished with; those after it never ran.
  assert.deepEqual(view(run(["done", "stopped", "queued"], "transcribe", 0)), ["一括文字起こし 2/3", 67]);
  // Files whose results are not saved, or whose Japanese file the learner kept, are finished with;
  // at the end the bar says how many are done.
  assert.deepEqual(view(run(["unsaved", "running", "skipped"], "translate", 0)), [
    "一括文字起こし 3/3・日本語に訳しています: 1.mp3",
    97,
  ]);
  assert.deepEqual(view(run(["done", "unsaved", "skipped", "error"], "translate", 0)), ["一括文字起こし 4/4（完了 1件）", 100]);
  assert.deepEqual(view(run(["done", "done"], "translate", 0)), ["一括文字起こし 2/2", 100]);
});
