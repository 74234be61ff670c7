import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { setUiLanguage } from "../../../../pages/src/i18n.ts";
import {
  encodeWav,
  resampleTo16k,
  roundSamples,
  spokenLength,
  type Recorder,
  type Take,
} from "../../../../pages/src/main/sentence-practice/capture-audio.ts";
import { wordScorer } from "../../../../pages/src/main/sentence-practice/word-scorer.ts";
import {
  oneDecimal,
  readShadowMode,
  scoreDetails,
  ShadowTake,
  type ShadowMode,
  type TakeServices,
} from "../../../../pages/src/main/sentence-practice/shadow-take.ts";

setUiLanguage("ja");

const hex = (bytes: Uint8Array): string => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(" ");

test("the WAV: header fields, then each sample clamped, scaled by its sign and truncated", async () => {
  const cases: Array<[number[], string]> = [
    [[0, 1, -1, 0.5], "00 00 ff 7f 00 80 ff 3f"],
    [[2, -2, -0.5, 0.99999, -0.00001], "ff 7f 00 80 00 c0 fe 7f 00 00"],
    [[], ""],
  ];
  for (const [samples, data] of cases) {
    const blob = encodeWav(samples, 16000);
    assert.equal(blob.type, "audio/wav");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const view = new DataView(bytes.buffer);
    const text = (at: number): string => String.fromCharCode(...bytes.slice(at, at + 4));
    assert.equal(bytes.length, 44 + 2 * samples.length);
    assert.deepEqual(
      [text(0), view.getUint32(4, true), text(8), text(12), view.getUint32(16, true)],
      ["RIFF", 36 + 2 * samples.length, "WAVE", "fmt ", 16],
    );
    assert.deepEqual(
      {
        format: view.getUint16(20, true),
        channels: view.getUint16(22, true),
        rate: view.getUint32(24, true),
        byteRate: view.getUint32(28, true),
        block: view.getUint16(32, true),
        bits: view.getUint16(34, true),
        dataTag: text(36),
        dataSize: view.getUint32(40, true),
      },
      { format: 1, channels: 1, rate: 16000, byteRate: 32000, block: 2, bits: 16, dataTag: "data", dataSize: 2 * samples.length },
    );
    assert.equal(hex(bytes.slice(44)), data, `samples ${samples.join(",")}`);
  }
});

// Frequency from zero crossings over the whole signal.
function frequencyOf(samples: Float32Array, rate: number): number {
  let crossings = 0;
  for (let i = 1; i < samples.length; i++) {
    if (((samples[i - 1] ?? 0) < 0) !== ((samples[i] ?? 0) < 0)) crossings++;
  }
  return crossings / 2 / (samples.length / rate);
}

function sine(hz: number, rate: number, seconds: number): Float32Array {
  return Float32Array.from({ length: Math.round(rate * seconds) }, (_, i) => 0.5 * Math.sin((2 * Math.PI * hz * i) / rate + 0.1));
}

test("resampling to 16 kHz keeps the length in time and a tone's pitch", () => {
  const cases: Array<[number, number]> = [
    [48000, 16000],
    [44100, 16000],
    [8000, 16000],
    [22050, 16000],
  ];
  for (const [rate, length] of cases) {
    const out = resampleTo16k(sine(440, rate, 1), rate);
    assert.equal(out.length, length, `${rate} Hz`);
    assert.ok(Math.abs(frequencyOf(out, 16000) - 440) < 2, `${rate} Hz gives ${frequencyOf(out, 16000)} Hz`);
    // Averaging never leaves the input's range.
    assert.ok(out.every((s) => Math.abs(s) <= 0.5 + 1e-6), `${rate} Hz`);
  }
});

test("resampling windows: q samples averaged going down, one or two neighbours going up", () => {
  const cases: Array<[number, number[], number[]]> = [
    [48000, [1, 2, 3, 4, 5, 6, 7], [2, 5]],
    [32000, [1, 3, 5, 7, 9], [2, 6]],
    [8000, [1, 3], [1, 2, 3, 3]],
    [8000, [], []],
    [24000, [0, 3, 6, 9], [1.5, 4.5]],
  ];
  for (const [rate, input, output] of cases) {
    assert.deepEqual(Array.from(resampleTo16k(Float32Array.from(input), rate)), output, `${rate} Hz ${input.join(",")}`);
  }
  const same = Float32Array.from([0.1, 0.2]);
  assert.equal(resampleTo16k(same, 16000), same);
});

function clip(seconds: number, rate: number, loud: Array<[number, number]>): Float32Array {
  const samples = new Float32Array(Math.round(seconds * rate));
  for (const [at, level] of loud) samples.fill(level, Math.round(at * rate), Math.round(at * rate) + 10);
  return samples;
}

test("spoken length runs from the first to the last loud frame", () => {
  const cases: Array<[string, Float32Array, number, number]> = [
    ["silence", new Float32Array(32000), 16000, 0],
    ["nothing", new Float32Array(0), 16000, 0],
    ["shorter than a frame", Float32Array.from({ length: 319 }, () => 0.9), 16000, 0],
    ["clicks at 0.1 s and 2.1 s", clip(3, 16000, [[0.1, 0.9], [2.1, 0.9]]), 16000, 2.02],
    ["one click", clip(1, 16000, [[0.5, 0.9]]), 16000, 0.02],
    // Below a tenth of the loudest frame's level a frame does not count.
    ["a faint click after a loud one", clip(3, 16000, [[0.1, 0.9], [2.1, 0.09]]), 16000, 0.02],
    // Quiet all through: under the 0.01 floor.
    ["hum under the floor", Float32Array.from({ length: 16000 }, () => 0.005), 16000, 0],
    ["steady tone", Float32Array.from({ length: 16000 }, (_, i) => (i % 2 ? 0.2 : -0.2)), 16000, 1],
    ["8 kHz frames of 160", clip(2, 8000, [[0.1, 0.9], [1.1, 0.9]]), 8000, 1.02],
  ];
  for (const [name, samples, rate, seconds] of cases) {
    assert.ok(Math.abs(spokenLength(samples, rate) - seconds) < 1e-9, `${name}: ${spokenLength(samples, rate)}`);
  }
});

test("samples travel with four decimals at most", () => {
  assert.deepEqual(roundSamples(Float32Array.from([0.123456, -0.99999, 1, 0])), [0.1235, -1, 1, 0]);
  assert.deepEqual(roundSamples([0.00004, -0.00006]), [0, -0.0001]);
});

test("only the stored text repeat selects repeating", () => {
  const cases: Array<[string | null, ShadowMode]> = [
    ["repeat", "repeat"],
    ["shadow", "shadow"],
    [null, "shadow"],
    ["Repeat", "shadow"],
    ["", "shadow"],
  ];
  for (const [stored, mode] of cases) assert.equal(readShadowMode(stored), mode, String(stored));
});

test("the detail lines: what was heard, the words not in the sentence, the pace", () => {
  // model, heard, spoken seconds, model seconds, the lines
  const cases: Array<[string, string, number, number, string[]]> = [
    ["I like the red car", "I like the car.", 1.84, 2, ["AIが聞き取った文: I like the car.", "話した長さ 1.8秒 / お手本 2.0秒 （ちょうどよい速さ）"]],
    ["I like the red car", "", 0, 2, ["AIが聞き取った文: —", "話した長さ 0.0秒 / お手本 2.0秒 （お手本より速め）"]],
    ["a b", "b a c", 3, 2, ["AIが聞き取った文: b a c", "お手本にない語: a, c", "話した長さ 3.0秒 / お手本 2.0秒 （お手本より遅め）"]],
    // No clip length: no pace line.
    ["a b", "a b", 1, 0, ["AIが聞き取った文: a b"]],
  ];
  for (const [model, heard, spoken, seconds, lines] of cases) {
    assert.deepEqual(scoreDetails(wordScorer(model, heard), spoken, seconds), lines, `${model} / ${heard}`);
  }
  const decimals: Array<[number, string]> = [
    [0.25, "0.3"],
    [0.75, "0.8"],
    [1.04, "1.0"],
    [2, "2.0"],
    [12.96, "13.0"],
  ];
  for (const [seconds, text] of decimals) assert.equal(oneDecimal(seconds), text, String(seconds));
});

// ---- The record flow ----

const VOICE = clip(2, 16000, [[0.2, 0.8], [1.4, 0.8]]);

class FakeRecorder implements Recorder {
  calls: string[] = [];
  constructor(private readonly samples: Float32Array = VOICE) {}
  begin(): void {
    this.calls.push("begin");
  }
  stop(): Promise<Take> {
    this.calls.push("stop");
    return Promise.resolve({ samples: this.samples, wav: encodeWav(this.samples, 16000) });
  }
  cancel(): void {
    this.calls.push("cancel");
  }
}

interface Rig {
  take: ShadowTake;
  recorder: FakeRecorder;
  log: string[];
  statuses: string[];
  results: Array<[string, number, number]>;
  recognized: number[][];
  button: { text: string; enabled: boolean };
  answer: (text: string) => void;
  fail: (error: unknown) => void;
}

const flush = (): Promise<void> => new Promise((resolve) => setImmediate(resolve));

function rig(mode: ShadowMode, options: Partial<TakeServices> & { clip?: number; rate?: number; samples?: Float32Array } = {}): Rig {
  const recorder = new FakeRecorder(options.samples);
  const r: Partial<Rig> = { recorder, log: [], statuses: [], results: [], recognized: [], button: { text: "● 録音して採点", enabled: true } };
  const services: TakeServices = {
    inApp: () => true,
    hasMicrophone: () => true,
    mediaReady: () => true,
    openMicrophone: () => Promise.resolve(recorder),
    clipDuration: () => options.clip ?? 2,
    playbackRate: () => options.rate ?? 1,
    playSentenceOnce: () => r.log!.push("play"),
    pauseMedia: () => r.log!.push("pause"),
    recognize: (samples) =>
      new Promise((resolve, reject) => {
        r.recognized!.push(samples);
        r.answer = resolve;
        r.fail = reject;
      }),
    noteStudyAction: () => r.log!.push("study"),
    ...options,
  };
  r.take = new ShadowTake(
    () => mode,
    {
      status: (text) => r.statuses!.push(text),
      button: (text, enabled) => {
        if (text !== null) r.button!.text = text;
        r.button!.enabled = enabled;
      },
      clearResult: () => r.log!.push("clear"),
      takeReady: () => r.log!.push("take"),
      result: (text, spoken, model) => r.results!.push([text, spoken, model]),
    },
    services,
  );
  return r as Rig;
}

test("shadow mode records at once and stops 1.5 s after the clip; repeat waits for the clip", async (t) => {
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  // mode, clip seconds, ms before capture begins, ms of capture until the stop
  const cases: Array<[ShadowMode, number, number, number]> = [
    ["shadow", 2, 0, 3500],
    ["repeat", 2, 2150, 4700],
    ["repeat", 0.5, 650, 3000],
  ];
  for (const [mode, seconds, wait, length] of cases) {
    const r = rig(mode, { clip: seconds });
    await r.take.press();
    assert.deepEqual(r.log, ["clear", "play"], `${mode} ${seconds}`);
    assert.deepEqual(r.button, { text: "■ 止めて採点", enabled: true });
    if (wait > 0) {
      assert.deepEqual(r.recorder.calls, []);
      assert.equal(r.statuses.at(-1), "お手本を聞いてください…");
      mock.timers.tick(wait - 1);
      assert.deepEqual(r.recorder.calls, [], `${mode} ${seconds} begins too early`);
      mock.timers.tick(1);
      assert.equal(r.statuses.at(-1), "どうぞ、まねして言ってください…（話し終えたら「止めて採点」）");
    } else {
      assert.equal(r.statuses.at(-1), "お手本に合わせて、同時に話してください…");
    }
    assert.deepEqual(r.recorder.calls, ["begin"], `${mode} ${seconds}`);
    mock.timers.tick(length - 1);
    assert.deepEqual(r.recorder.calls, ["begin"], `${mode} ${seconds} stops too early`);
    mock.timers.tick(1);
    await flush();
    assert.deepEqual(r.recorder.calls, ["begin", "stop"], `${mode} ${seconds}`);
    assert.deepEqual(r.button, { text: "● もう一度録音", enabled: false });
    assert.equal(r.statuses.at(-1), "採点しています…（初回はAIモデルの読み込みに少し時間がかかります）");
    assert.equal(r.recognized.length, 1);
  }
});

test("a second stop finds no recorder: the button stops at once and the timer does nothing", async (t) => {
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  const r = rig("shadow");
  await r.take.press();
  mock.timers.tick(1000);
  await r.take.press();
  await flush();
  assert.deepEqual(r.recorder.calls, ["begin", "stop"]);
  // Pressing while scoring does nothing either.
  await r.take.press();
  mock.timers.tick(10_000);
  await flush();
  assert.deepEqual(r.recorder.calls, ["begin", "stop"]);
  assert.equal(r.recognized.length, 1);
  assert.deepEqual(r.log, ["clear", "play", "pause", "take"]);
  r.answer("I like the car");
  await flush();
  assert.deepEqual(r.results, [["I like the car", 1.22, 2]]);
  assert.deepEqual(r.log.slice(-1), ["study"]);
  assert.equal(r.statuses.at(-1), "");
  assert.deepEqual(r.button, { text: "● もう一度録音", enabled: true });
  // The samples went out rounded.
  assert.equal(r.recognized[0]!.length, VOICE.length);
  assert.equal(r.recognized[0]![Math.round(0.2 * 16000)], 0.8);
});

test("the model's length in the pace line is the clip at normal speed", async (t) => {
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  // clip seconds at the current speed, the media's rate, the model seconds shown
  const cases: Array<[number, number, number]> = [
    [4, 0.5, 2],
    [2, 1.5, 3],
    [3, 0, 3],
  ];
  for (const [seconds, rate, model] of cases) {
    const r = rig("shadow", { clip: seconds, rate });
    await r.take.press();
    mock.timers.tick((seconds + 1.5) * 1000);
    await flush();
    r.answer("x");
    await flush();
    assert.equal(r.results[0]?.[2], model, `${seconds} s at ${rate}`);
  }
});

test("refusals before the microphone opens, and a microphone that fails", async () => {
  const cases: Array<[string, Partial<TakeServices>, string | undefined, boolean]> = [
    ["plain browser", { inApp: () => false }, "採点はアプリ版でのみ使えます", true],
    ["no microphone support", { hasMicrophone: () => false }, "この環境ではマイクを使えません", true],
    ["media not ready", { mediaReady: () => false }, undefined, true],
    [
      "no device (WebKit)",
      { openMicrophone: () => Promise.reject(Object.assign(new Error("Invalid constraint"), { name: "OverconstrainedError" })) },
      "マイクが見つかりません",
      true,
    ],
    [
      "no device",
      { openMicrophone: () => Promise.reject(new DOMException("Requested device not found", "NotFoundError")) },
      "マイクが見つかりません",
      true,
    ],
    [
      "permission refused",
      { openMicrophone: () => Promise.reject(new DOMException("Permission denied", "NotAllowedError")) },
      "マイクを使えません: Permission denied",
      true,
    ],
    ["a bare text", { openMicrophone: () => Promise.reject("NotAllowedError") }, "マイクを使えません: NotAllowedError", true],
  ];
  for (const [name, services, status, enabled] of cases) {
    const r = rig("shadow", services);
    await r.take.press();
    assert.equal(r.statuses.at(-1), status, name);
    assert.deepEqual(r.button, { text: "● 録音して採点", enabled }, name);
    assert.deepEqual(r.log, [], name);
    assert.equal(r.take.recording, false, name);
  }
});

test("a silent take is kept to hear but not recognised", async (t) => {
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  const r = rig("shadow", { samples: clip(2, 16000, [[0.5, 0.9]]) });
  await r.take.press();
  await r.take.press();
  await flush();
  assert.deepEqual(r.log, ["clear", "play", "pause", "take"]);
  assert.equal(r.recognized.length, 0);
  assert.equal(r.statuses.at(-1), "声が聞き取れませんでした。マイクの音量や接続を確かめてください");
  assert.deepEqual(r.button, { text: "● もう一度録音", enabled: true });
});

test("recognition failures show the back end's message, else the fallback", async () => {
  const cases: Array<[unknown, string]> = [
    ["You can't score while a transcription is running. Try again when it finishes", "You can't score while a transcription is running. Try again when it finishes"],
    [new Error("Transcription failed: boom"), "Transcription failed: boom"],
    ["", "採点できませんでした"],
    [undefined, "採点できませんでした"],
  ];
  for (const [error, status] of cases) {
    const r = rig("shadow");
    await r.take.press();
    await r.take.press();
    await flush();
    r.fail(error);
    await flush();
    assert.equal(r.statuses.at(-1), status);
    assert.deepEqual(r.results, []);
    assert.deepEqual(r.button, { text: "● もう一度録音", enabled: true });
    assert.ok(!r.log.includes("study"));
  }
});

test("a closed card drops what arrives later and lets the microphone go", async (t) => {
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  // Closed while scoring: the answer is dropped.
  const scoring = rig("shadow");
  await scoring.take.press();
  await scoring.take.press();
  await flush();
  scoring.take.close();
  scoring.answer("I like the car");
  await flush();
  assert.deepEqual(scoring.results, []);
  assert.ok(!scoring.log.includes("study"));

  // Closed while waiting for the clip in repeat mode: never begins, the recorder is cancelled.
  const waiting = rig("repeat");
  await waiting.take.press();
  waiting.take.close();
  mock.timers.tick(60_000);
  await flush();
  assert.deepEqual(waiting.recorder.calls, ["cancel"]);
  assert.equal(waiting.recognized.length, 0);

  // Closed while the microphone opens: the new recorder is cancelled at once.
  let opened!: (r: Recorder) => void;
  const late = new FakeRecorder();
  const opening = rig("shadow", { openMicrophone: () => new Promise((resolve) => (opened = resolve)) });
  const pressed = opening.take.press();
  assert.deepEqual(opening.button, { text: "● 録音して採点", enabled: false });
  opening.take.close();
  opened(late);
  await pressed;
  assert.deepEqual(late.calls, ["cancel"]);
  assert.deepEqual(opening.log, []);
});
