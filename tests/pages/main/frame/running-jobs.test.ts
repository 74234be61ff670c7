import { test } from "node:test";
import assert from "node:assert/strict";
import { addJobSource, stopJobsForReload } from "../../../../pages/src/main/frame/running-jobs.ts";

// A source whose work runs while `line` is set; each stop is recorded and ends when the test says.
function source(name: string) {
  const s = {
    line: null as string | null,
    stops: 0,
    finish: [] as Array<(error?: Error) => void>,
  };
  addJobSource({
    running: () => s.line,
    stop: () => {
      s.stops += 1;
      return new Promise<void>((resolve, reject) => {
        s.finish.push((error) => (error === undefined ? resolve() : reject(error)));
      });
    },
  });
  return Object.assign(s, { name });
}

const transcription = source("transcription");
const translation = source("translation");
const engine = source("engine");
const all = [transcription, translation, engine];

function setRunning(lines: Record<string, string | null>): void {
  for (const s of all) {
    s.line = lines[s.name] ?? null;
    s.stops = 0;
    s.finish = [];
  }
}

// Settles once the promise has, or answers "pending" after the queued work has run.
async function state<T>(promise: Promise<T>): Promise<T | "pending"> {
  return Promise.race([promise, new Promise<"pending">((r) => setImmediate(() => r("pending")))]);
}

test("a reload asks only when work runs, naming each running piece, and stops nothing answered no", async () => {
  const cases: Array<[Record<string, string | null>, string[] | null]> = [
    [{}, null],
    [{ transcription: "・「a.wav」の文字起こし" }, ["・「a.wav」の文字起こし"]],
    [{ translation: "・日本語訳", engine: "・翻訳エンジンの準備" }, ["・日本語訳", "・翻訳エンジンの準備"]],
  ];
  for (const [running, expected] of cases) {
    setRunning(running);
    const asked: Array<readonly string[]> = [];
    const reload = await stopJobsForReload((lines) => {
      asked.push(lines);
      return false;
    });
    const label = JSON.stringify(running);
    assert.equal(reload, expected === null, label);
    assert.deepEqual(asked, expected === null ? [] : [expected], label);
    assert.deepEqual(all.map((s) => s.stops), [0, 0, 0], label);
  }
});

test("answered yes, the reload waits until every running piece has stopped, and stops no idle one", async () => {
  setRunning({ transcription: "・「a.wav」の文字起こし", engine: "・翻訳エンジンの準備" });
  const reload = stopJobsForReload(() => true);
  assert.equal(await state(reload), "pending");
  assert.deepEqual(all.map((s) => s.stops), [1, 0, 1]);
  engine.finish[0]?.();
  assert.equal(await state(reload), "pending", "the transcription has not ended yet");
  transcription.finish[0]?.();
  assert.equal(await state(reload), true);
});

test("a stop that fails keeps the page as it is, once the other stops have ended", async () => {
  setRunning({ transcription: "・「a.wav」の文字起こし", translation: "・日本語訳" });
  const reload = stopJobsForReload(() => true);
  const failure = new Error("could not cancel");
  translation.finish[0]?.(failure);
  assert.equal(await state(reload.catch(() => "rejected")), "pending", "waits for the other stop");
  transcription.finish[0]?.();
  await assert.rejects(reload, failure);
  assert.deepEqual(all.map((s) => s.stops), [1, 1, 0]);
});
