// Day keys are local dates. Besides the default run, this file runs once per time zone with
// daylight saving (TZ set by the test's registration), where a UTC-based or 24-hour-step
// calculation gives the wrong day.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "../../fake-storage.ts";
import { dayKey } from "../../../../pages/src/study-time.ts";
import { StudyCounter } from "../../../../pages/src/main/study-record/study-counter.ts";

const zone = process.env.TZ ?? "";

// UTC instants around each zone's daylight-saving changes of 2026, with their local day.
const ZONES: Record<string, Array<[string, string]>> = {
  "America/New_York": [
    ["2026-03-08T04:59:59.999Z", "2026-03-07"],
    ["2026-03-08T05:00:00.000Z", "2026-03-08"],
    ["2026-03-09T03:59:59.999Z", "2026-03-08"], // the 23-hour day ends at 04:00Z
    ["2026-03-09T04:00:00.000Z", "2026-03-09"],
    ["2026-11-02T04:59:59.999Z", "2026-11-01"], // the 25-hour day ends at 05:00Z
    ["2026-11-02T05:00:00.000Z", "2026-11-02"],
  ],
  "Australia/Sydney": [
    ["2026-04-04T12:59:59.999Z", "2026-04-04"],
    ["2026-04-04T13:00:00.000Z", "2026-04-05"],
    ["2026-04-05T13:59:59.999Z", "2026-04-05"],
    ["2026-04-05T14:00:00.000Z", "2026-04-06"],
    ["2026-10-03T14:00:00.000Z", "2026-10-04"],
    ["2026-10-04T12:59:59.999Z", "2026-10-04"],
    ["2026-10-04T13:00:00.000Z", "2026-10-05"],
  ],
};

test("the day key is the local date, padded", () => {
  const local: Array<[Date, string]> = [
    [new Date(2026, 0, 5, 0, 0, 0, 0), "2026-01-05"],
    [new Date(2026, 0, 4, 23, 59, 59, 999), "2026-01-04"],
    [new Date(2026, 11, 31, 23, 59, 59, 999), "2026-12-31"],
    [new Date(2027, 0, 1), "2027-01-01"],
  ];
  for (const [moment, key] of local) {
    assert.equal(dayKey(moment), key);
    assert.equal(dayKey(moment.getTime()), key);
  }
});

test("day keys around daylight-saving changes", { skip: !(zone in ZONES) && "no zone table" }, () => {
  assert.equal(Intl.DateTimeFormat().resolvedOptions().timeZone, zone, "the zone is in effect");
  for (const [instant, key] of ZONES[zone] ?? []) assert.equal(dayKey(Date.parse(instant)), key, instant);
});

test("a tick across midnight of a daylight-saving day counts for the new day", { skip: !(zone in ZONES) && "no zone table" }, () => {
  installGlobals();
  const [start, newDay] = ZONES[zone]?.[1] ?? ["", ""];
  let now = Date.parse(start) - 400;
  const counter = new StudyCounter({
    now: () => now,
    audioOpen: () => true,
    playing: () => true,
    visible: () => true,
    studyFile: () => null,
    showCounting: () => undefined,
    refreshGoal: () => undefined,
  });
  counter.noteInteraction();
  counter.tick();
  now += 1000;
  counter.tick();
  assert.deepEqual(counter.timeLog, { [newDay]: 1 });
});
