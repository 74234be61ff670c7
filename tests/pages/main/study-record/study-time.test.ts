import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals, type FakeStorage } from "../../fake-storage.ts";
import {
  STUDY_FILES_KEY,
  STUDY_GOAL_MINUTES_KEY,
  STUDY_LAST_COUNTED_KEY,
  STUDY_TIME_KEY,
  addStudyTime,
  dayKey,
  isStudying,
  readGoalMinutes,
  readStudyFilesLog,
  readStudyTimeLog,
  type StudyFileEntry,
} from "../../../../pages/src/study-time.ts";
import {
  STUDY_TICK_MS,
  StudyCounter,
  currentStudyFile,
  normalizeGoalMinutes,
  type StudyCounterEnv,
} from "../../../../pages/src/main/study-record/study-counter.ts";

const MIN = 60_000;

test("the logs read back only what is valid", () => {
  const storage = installGlobals();
  storage.setItem(
    STUDY_TIME_KEY,
    '{"2026-01-01": 12.5, "zero": 0, "neg": -1, "text": "5", "none": null, "huge": 1e400, "__proto__": 3}',
  );
  const times = readStudyTimeLog();
  assert.deepEqual(Object.entries(times), [["2026-01-01", 12.5], ["__proto__", 3]]);
  assert.equal(Object.getPrototypeOf(times), Object.prototype, "a stored __proto__ key stays a plain key");

  storage.setItem(
    STUDY_FILES_KEY,
    JSON.stringify({
      "2026-01-01": [{ name: "a.mp3", path: "/m/a.mp3", folder: "m" }, { name: 5 }, null, "x", { name: "b.mp3", path: 7, folder: false }],
      "2026-01-02": [{ path: "/x" }],
      "2026-01-03": "not a list",
    }),
  );
  assert.deepEqual(readStudyFilesLog(), {
    "2026-01-01": [
      { path: "/m/a.mp3", name: "a.mp3", folder: "m" },
      { path: null, name: "b.mp3", folder: "" },
    ],
  });

  for (const broken of ["", "{", "[1,2]", "7"]) {
    storage.setItem(STUDY_TIME_KEY, broken);
    storage.setItem(STUDY_FILES_KEY, broken);
    assert.deepEqual([readStudyTimeLog(), readStudyFilesLog()], [{}, {}], broken);
  }
  storage.failing = true;
  assert.deepEqual([readStudyTimeLog(), readStudyFilesLog(), readGoalMinutes()], [{}, {}, 0]);
});

test("addStudyTime adds to the stored day and lists each file once", () => {
  const storage = installGlobals();
  const a: StudyFileEntry = { path: "/m/a.mp3", name: "a.mp3", folder: "m" };
  const picked: StudyFileEntry = { path: null, name: "b.mp3", folder: "" };
  addStudyTime("2026-01-01", 1.5, a, 1000);
  // Another window wrote in between: its time is kept.
  const other = JSON.parse(storage.getItem(STUDY_TIME_KEY) ?? "{}");
  storage.setItem(STUDY_TIME_KEY, JSON.stringify({ ...other, "2026-01-01": other["2026-01-01"] + 10 }));
  addStudyTime("2026-01-01", 2, { ...a, name: "renamed.mp3" }, 2000);
  addStudyTime("2026-01-01", 0, picked, 3000);
  const result = addStudyTime("2026-01-01", 1, { path: null, name: "b.mp3", folder: "" }, 4000);
  assert.deepEqual(result.seconds, { "2026-01-01": 14.5 });
  assert.deepEqual(result.files, { "2026-01-01": [a, picked] });
  assert.deepEqual(JSON.parse(storage.getItem(STUDY_TIME_KEY) ?? ""), result.seconds);
  assert.deepEqual(JSON.parse(storage.getItem(STUDY_FILES_KEY) ?? ""), result.files);
  assert.equal(storage.getItem(STUDY_LAST_COUNTED_KEY), "4000");

  const noFile = addStudyTime("2026-01-02", 3, null, 5000);
  assert.equal(noFile.seconds["2026-01-02"], 3);
  assert.equal(noFile.files["2026-01-02"], undefined);

  // Without storage the updated copies still come back.
  storage.failing = true;
  assert.deepEqual(addStudyTime("2026-01-03", 4, a, 6000), { seconds: { "2026-01-03": 4 }, files: { "2026-01-03": [a] } });
});

test("isStudying: 20 minutes while playing, 5 after a pause, 60 s after a study action", () => {
  const t = 100 * MIN;
  const cases: Array<[string, Parameters<typeof isStudying>[0], boolean]> = [
    ["playing, just under 20 min", { playing: true, visible: false, lastInteractionAt: t - 20 * MIN + 1, now: t }, true],
    ["playing, exactly 20 min", { playing: true, visible: true, lastInteractionAt: t - 20 * MIN, now: t }, false],
    ["paused, hidden, just paused", { playing: false, visible: false, pausedAt: t, lastStudyActionAt: t, now: t }, false],
    ["paused, 5 min minus 1 ms", { playing: false, visible: true, pausedAt: t - 5 * MIN + 1, now: t }, true],
    ["paused, exactly 5 min", { playing: false, visible: true, pausedAt: t - 5 * MIN, now: t }, false],
    ["pause in the future", { playing: false, visible: true, pausedAt: t + 1, now: t }, false],
    ["no pause recorded", { playing: false, visible: true, pausedAt: 0, lastStudyActionAt: t - 2 * MIN, now: t }, false],
    ["study action 59.999 s ago", { playing: false, visible: true, lastStudyActionAt: t - 59_999, now: t }, true],
    ["study action 60 s ago", { playing: false, visible: true, lastStudyActionAt: t - 60_000, now: t }, false],
    ["nothing ever", { playing: false, visible: true, now: t }, false],
  ];
  for (const [name, moment, expected] of cases) assert.equal(isStudying(moment), expected, name);
});

test("goal minutes: the stored value, and the main window's normalised form", () => {
  const storage = installGlobals();
  const stored: Array<[string | null, number]> = [[null, 0], ["", 0], ["45", 45], ["7.5", 7.5], ["-3", 0], ["x", 0], ["Infinity", 0]];
  for (const [text, expected] of stored) {
    if (text === null) storage.removeItem(STUDY_GOAL_MINUTES_KEY);
    else storage.setItem(STUDY_GOAL_MINUTES_KEY, text);
    assert.equal(readGoalMinutes(), expected, String(text));
  }
  const normalised: Array<[unknown, number]> = [
    [7, 5], [7.5, 10], [2, 5], [2.5, 5], [12.5, 15], [301, 300], [1000, 300], [0, 0], [-5, 0],
    ["30", 30], ["", 0], [null, 0], [Number.NaN, 0], [Infinity, 0], ["abc", 0],
  ];
  for (const [value, expected] of normalised) assert.equal(normalizeGoalMinutes(value), expected, String(value));
});

test("the recorded file: audio names only, with the parent folder's name", () => {
  const cases: Array<[string | null, string, StudyFileEntry | null]> = [
    ["/home/u/Music/talk.MP3", "ignored", { path: "/home/u/Music/talk.MP3", name: "talk.MP3", folder: "Music" }],
    ["/talk.m4a", "", { path: "/talk.m4a", name: "talk.m4a", folder: "" }],
    [null, "  lesson.flac ", { path: null, name: "lesson.flac", folder: "" }],
    [null, "movie.mp4", null],
    [null, "   ", null],
    ["/home/u/notes.txt", "notes.mp3", null],
  ];
  for (const [path, shown, expected] of cases) assert.deepEqual(currentStudyFile(path, shown), expected, `${path} ${shown}`);
});

// A counter on a fake clock; the interval runs on node's mocked timers.
function counterFixture(t: { after(fn: () => void): void }) {
  mock.timers.enable({ apis: ["setInterval"] });
  t.after(() => mock.timers.reset());
  const storage: FakeStorage = installGlobals();
  const state = {
    now: new Date(2026, 0, 10, 12, 0, 0).getTime(),
    audio: true,
    playing: true,
    visible: true,
    file: { path: "/m/a.mp3", name: "a.mp3", folder: "m" } as StudyFileEntry | null,
    shown: [] as boolean[],
    refreshed: 0,
  };
  const env: StudyCounterEnv = {
    now: () => state.now,
    audioOpen: () => state.audio,
    playing: () => state.playing,
    visible: () => state.visible,
    studyFile: () => state.file,
    showCounting: (on) => state.shown.push(on),
    refreshGoal: () => state.refreshed++,
  };
  const counter = new StudyCounter(env);
  // Advances the clock and the timers together, one second at a time.
  const seconds = (n: number) => {
    for (let i = 0; i < n; i++) {
      state.now += STUDY_TICK_MS;
      mock.timers.tick(STUDY_TICK_MS);
    }
  };
  return { storage, state, counter, seconds };
}

test("90 ticks of study give 90 seconds and one file entry", (t) => {
  const { state, counter, seconds } = counterFixture(t);
  counter.noteInteraction();
  counter.update();
  counter.update(); // a second start keeps the running interval
  seconds(90);
  const day = dayKey(state.now);
  assert.equal(counter.timeLog[day], 90);
  assert.deepEqual(counter.filesLog[day], [state.file]);
  assert.deepEqual(readStudyTimeLog(), counter.timeLog, "written through");
  assert.equal(state.refreshed, 90);
  assert.deepEqual(state.shown, [true], "the indicator is written once");

  // A file without an audio name adds time but no entry.
  state.file = null;
  seconds(10);
  assert.equal(counter.timeLog[day], 100);
  assert.equal(counter.filesLog[day]?.length, 1);

  // Closing the audio stops the interval: no more time, indicator off.
  state.audio = false;
  counter.update();
  assert.equal(counter.running, false);
  seconds(5);
  assert.equal(counter.timeLog[day], 100);
  assert.deepEqual(state.shown, [true, false]);
});

test("gaps, a clock going backwards and midnight", (t) => {
  const { state, counter } = counterFixture(t);
  counter.noteInteraction();
  const day = (ms: number) => dayKey(ms);
  const steps: Array<[string, number, number]> = [
    // [what, clock step in ms, seconds expected to be added]
    ["first tick without a start counts nothing", 0, 0],
    ["a 30.0 s gap counts", 30_000, 30],
    ["a 30.001 s gap adds nothing", 30_001, 0],
    ["the next regular tick counts again", 1000, 1],
    ["a clock going backwards adds nothing", -5000, 0],
    ["and counting resumes from there", 2000, 2],
  ];
  let expected = 0;
  for (const [what, step, added] of steps) {
    state.now += step;
    counter.noteInteraction();
    counter.tick();
    expected += added;
    assert.equal(counter.timeLog[day(state.now)] ?? 0, expected, what);
  }

  // The whole tick goes to the day of its end.
  const midnight = new Date(2026, 0, 11, 0, 0, 0).getTime();
  state.now = midnight - 400;
  counter.noteInteraction();
  counter.tick();
  const before = counter.timeLog[day(midnight - 1)] ?? 0;
  state.now = midnight + 600;
  counter.tick();
  assert.equal(counter.timeLog[day(midnight)], 1);
  assert.equal(counter.timeLog[day(midnight - 1)] ?? 0, before);
});

test("the note operations only act on open audio and follow the rule", (t) => {
  const { state, counter } = counterFixture(t);
  state.audio = false;
  counter.noteInteraction();
  counter.noteStudyAction();
  counter.notePause();
  assert.deepEqual([counter.lastInteractionAt, counter.lastStudyActionAt, counter.pausedAt], [0, 0, 0]);
  assert.equal(counter.studying(), false);
  counter.update();
  assert.equal(counter.running, false, "no interval without audio");

  state.audio = true;
  state.playing = false;
  counter.noteInteraction();
  state.now += 19 * MIN;
  counter.notePause();
  assert.equal(counter.pausedAt, state.now, "a pause after an interaction opens 5 minutes");
  state.now += 4 * MIN;
  assert.equal(counter.studying(), true);
  state.visible = false;
  assert.equal(counter.studying(), false, "not while hidden");
  state.visible = true;
  state.now += 2 * MIN;
  assert.equal(counter.studying(), false);
  counter.noteStudyAction();
  state.now += 59_000;
  assert.equal(counter.studying(), true, "a study action opens 60 seconds");

  state.now += 30 * MIN;
  const paused = counter.pausedAt;
  counter.notePause();
  assert.equal(counter.pausedAt, paused, "an unattended pause does not restart the allowance");
  state.playing = true;
  assert.equal(counter.studying(), false, "20 minutes without interaction stop the count");
  counter.noteInteraction();
  assert.equal(counter.studying(), true, "a single press starts it again");
});

test("reloading takes other windows' writes", (t) => {
  const { storage, counter } = counterFixture(t);
  storage.setItem(STUDY_TIME_KEY, '{"2026-01-09": 42}');
  storage.setItem(STUDY_FILES_KEY, '{"2026-01-09": [{"name": "x.mp3"}]}');
  counter.reload();
  assert.deepEqual(counter.timeLog, { "2026-01-09": 42 });
  assert.deepEqual(counter.filesLog, { "2026-01-09": [{ path: null, name: "x.mp3", folder: "" }] });
});
