// The goal panel's rules: text formats, progress, the chart's buckets, the streak and the daily
// reminder. Besides the default run, this file runs under time zones with daylight saving, where
// 24-hour steps land on the wrong day.
import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "../../fake-storage.ts";
import { setUiLanguage } from "../../../../pages/src/i18n.ts";
import { STUDY_LAST_COUNTED_KEY, STUDY_TIME_KEY, dayKey } from "../../../../pages/src/study-time.ts";
import {
  STUDY_REMINDER_SENT_KEY,
  chartBuckets,
  chartLabel,
  chartPeriodOf,
  chartScale,
  checkStudyReminder,
  dateOfDayKey,
  formatChartValue,
  formatDuration,
  formatGoalMinutes,
  goalOptions,
  goalProgress,
  goalStatusText,
  goalTabText,
  pickerPlacement,
  reminderHint,
  reminderTimeOf,
  startReminderTimers,
  studyStreak,
  streakText,
  type ReminderEnv,
} from "../../../../pages/src/main/study-record/study-goal-logic.ts";

// The rules speak the Japanese source texts.
installGlobals("ja");
setUiLanguage("ja");

test("goal, chart and duration texts", () => {
  const goals: Array<[number, string]> = [
    [0, "0分"],
    [5, "5分"],
    [60, "1時間"],
    [95, "1時間35分"],
    [300, "5時間"],
  ];
  for (const [minutes, text] of goals) assert.equal(formatGoalMinutes(minutes), text, `goal ${minutes}`);
  const values: Array<[number, string]> = [
    [59, "0分"],
    [3599, "59分"],
    [3600, "1時間"],
    [5400, "1.5時間"],
    [5460, "1.5時間"], // 91 min
    [7140, "2時間"], // 119 min: 1.98 h
    [37_800, "11時間"], // 10.5 h: whole hours from 10 on
  ];
  for (const [seconds, text] of values) assert.equal(formatChartValue(seconds), text, `chart ${seconds}`);
  const durations: Array<[number, string]> = [
    [-5, "0s"],
    [42.9, "42s"],
    [60, "1m 0s"],
    [303, "5m 3s"],
    [3600, "1h 0m"],
    [3905, "1h 5m"],
  ];
  for (const [seconds, text] of durations) assert.equal(formatDuration(seconds), text, `duration ${seconds}`);
});

test("progress against the goal turns achieved at the goal's last second", () => {
  assert.equal(goalProgress(5000, 0), null);
  const cases: Array<[number, string, string, boolean]> = [
    [29 * 60 + 59, "29分 / 30分", "29分 / 30分", false],
    [30 * 60, "30分 / 30分 達成しました！", "30分 / 30分 達成", true],
    [95 * 60, "95分 / 1時間30分 達成しました！", "95分 / 1時間30分 達成", true],
  ];
  for (const [seconds, status, tab, achieved] of cases) {
    const goal = seconds === 95 * 60 ? 90 : 30;
    const progress = goalProgress(seconds, goal);
    assert.ok(progress !== null);
    assert.equal(goalStatusText(progress), status);
    assert.equal(goalTabText(progress), tab);
    assert.equal(progress.achieved, achieved);
  }
});

test("the picker lists none and every five minutes to five hours", () => {
  const options = goalOptions();
  assert.equal(options.length, 61);
  assert.deepEqual(options[0], { minutes: 0, text: "なし" });
  assert.deepEqual(options[1], { minutes: 5, text: "5分" });
  assert.deepEqual(options[12], { minutes: 60, text: "1時間" });
  assert.deepEqual(options[60], { minutes: 300, text: "5時間" });
});

test("reminder times, chart periods and the hint", () => {
  for (const [text, time] of [
    ["08:00", "08:00"],
    ["23:59", "23:59"],
    ["24:00", ""],
    ["8:00", ""],
    ["08:60", ""],
    [" 08:00", ""],
    ["08:00:00", ""],
    [null, ""],
  ] as Array<[unknown, string]>) {
    assert.equal(reminderTimeOf(text), time, String(text));
  }
  assert.deepEqual(["week", "month", "day", "year", null].map(chartPeriodOf), ["week", "month", "day", "day", "day"]);
  assert.equal(reminderHint("", true), "時刻を決めると、その時刻に学習していないとき通知できます。");
  assert.equal(reminderHint("07:30", false), "毎日 07:30 に学習する予定です（通知はオフ）。");
  assert.match(reminderHint("07:30", true), /^毎日 07:30 に、学習していなくて/);
});

const day = (y: number, m: number, d: number): Date => new Date(y, m - 1, d, 12);

test("day buckets: the fourteen days to today, across a month end", () => {
  const log = { "2026-03-01": 120, "2026-02-16": 30, "2026-02-15": 999, "2026-03-02": 5 };
  const buckets = chartBuckets("day", log, 10, day(2026, 3, 1), "ja");
  assert.equal(buckets.length, 14);
  assert.deepEqual(buckets[0], { label: "2/16", name: "2/16", seconds: 30, goalSeconds: 600, current: false });
  assert.deepEqual(buckets[13], { label: "今日", name: "3/1", seconds: 120, goalSeconds: 600, current: true });
  assert.deepEqual(
    buckets.map((b) => b.name).slice(11),
    ["2/27", "2/28", "3/1"],
  );
  // A leap year's February has its 29th.
  const leap = chartBuckets("day", {}, 0, day(2024, 3, 1), "ja");
  assert.deepEqual(leap.slice(-2).map((b) => b.name), ["2/29", "3/1"]);
});

test("week buckets start on Monday: six days back on a Sunday, today on a Monday", () => {
  // 2026-03-08 is a Sunday (and New York's spring-forward day).
  const log = { "2026-03-01": 1000, "2026-03-02": 40, "2026-03-08": 60, "2026-03-09": 7 };
  const cases: Array<[Date, string, number, string, number]> = [
    [day(2026, 3, 8), "3/2\u301c3/8", 100, "2/23\u301c3/1", 1000],
    [day(2026, 3, 9), "3/9\u301c3/15", 7, "3/2\u301c3/8", 100],
    [day(2026, 3, 4), "3/2\u301c3/8", 100, "2/23\u301c3/1", 1000],
  ];
  for (const [today, name, seconds, previousName, previousSeconds] of cases) {
    const buckets = chartBuckets("week", log, 10, today, "ja");
    assert.equal(buckets.length, 12);
    assert.deepEqual(buckets[11], { label: "今週", name, seconds, goalSeconds: 600 * 7, current: true }, dayKey(today));
    assert.equal(buckets[10]?.name, previousName);
    assert.equal(buckets[10]?.label, previousName.split("\u301c")[0]);
    assert.equal(buckets[10]?.seconds, previousSeconds);
  }
  assert.equal(chartBuckets("week", {}, 0, day(2026, 3, 9), "ja")[0]?.label, "12/22");
});

test("month buckets: twelve months with whole-month goals, leap February included", () => {
  const log = { "2024-02-29": 100, "2024-02-01": 20, "2024-03-01": 7, "2023-04-30": 3, "2023-03-31": 50 };
  const buckets = chartBuckets("month", log, 10, day(2024, 3, 15), "ja");
  assert.equal(buckets.length, 12);
  assert.equal(buckets[10]?.seconds, 120);
  assert.equal(buckets[10]?.goalSeconds, 600 * 29);
  assert.equal(buckets[11]?.label, "今月");
  assert.equal(buckets[11]?.goalSeconds, 600 * 31, "the current month's goal counts every day of it");
  assert.equal(buckets[11]?.seconds, 7);
  assert.equal(buckets[0]?.seconds, 3, "April 2023 is the oldest month: March 2023 is out");
  assert.equal(buckets[0]?.name, new Date(2023, 3, 1).toLocaleDateString("ja", { year: "numeric", month: "long" }));
  assert.equal(buckets[0]?.label, new Date(2023, 3, 1).toLocaleDateString("ja", { month: "short" }));
  assert.equal(
    chartBuckets("month", {}, 0, day(2024, 3, 15), "en")[0]?.label,
    new Date(2023, 3, 1).toLocaleDateString("en", { month: "short" }),
  );
});

test("the scale never falls below a minute and leaves room above the goal", () => {
  assert.equal(chartScale(chartBuckets("day", { [dayKey(day(2026, 5, 5))]: 3 }, 0, day(2026, 5, 5), "ja")), 60);
  const withGoal = chartBuckets("day", { [dayKey(day(2026, 5, 5))]: 300 }, 10, day(2026, 5, 5), "ja");
  assert.equal(chartScale(withGoal), 600 * 1.15);
  assert.equal(chartLabel("day", withGoal, 10), "直近14日のうち0日ノルマ達成");
  assert.equal(chartLabel("week", [], 0), "直近0週の学習時間");
});

test("day keys name real days only", () => {
  assert.equal(dateOfDayKey("2024-02-29")?.getDate(), 29);
  for (const key of ["2023-02-29", "2026-13-01", "2026-04-31", "2026-4-01", "x2026-04-01", "2026-04-01 "]) {
    assert.equal(dateOfDayKey(key), null, key);
  }
});

test("streaks", () => {
  const today = day(2026, 3, 10);
  const cases: Array<{ name: string; log: Record<string, number>; goal: number; current: number; best: number }> = [
    { name: "nothing", log: {}, goal: 0, current: 0, best: 0 },
    {
      name: "today unstudied keeps yesterday's run",
      log: { "2026-03-09": 1, "2026-03-08": 5, "2026-03-06": 9 },
      goal: 0,
      current: 2,
      best: 2,
    },
    {
      name: "today counts once studied",
      log: { "2026-03-10": 2, "2026-03-09": 1, "2026-03-08": 5 },
      goal: 0,
      current: 3,
      best: 3,
    },
    {
      name: "with a goal only met days count",
      log: { "2026-03-10": 600, "2026-03-09": 599, "2026-03-08": 600, "2026-03-07": 600 },
      goal: 10,
      current: 1,
      best: 2,
    },
    {
      name: "a longer run earlier is the best",
      log: { "2025-12-30": 1, "2025-12-31": 1, "2026-01-01": 1, "2026-01-02": 1, "2026-03-10": 1 },
      goal: 0,
      current: 1,
      best: 4,
    },
    {
      name: "a day key that is no day never chains a run",
      log: { "2023-02-28": 1, "2023-02-29": 1, "2023-03-02": 1 },
      goal: 0,
      current: 0,
      best: 1,
    },
    {
      name: "leap day chains",
      log: { "2024-02-28": 1, "2024-02-29": 1, "2024-03-01": 1 },
      goal: 0,
      current: 0,
      best: 3,
    },
    {
      name: "a run across the daylight-saving change",
      log: { "2026-03-07": 1, "2026-03-08": 1, "2026-03-09": 1 },
      goal: 0,
      current: 3,
      best: 3,
    },
    {
      name: "odd keys are ignored",
      log: { "2026-3-9": 1, "2026-03-09x": 1, "2026-03-09": 1 },
      goal: 0,
      current: 1,
      best: 1,
    },
  ];
  for (const c of cases) {
    const streak = studyStreak(c.log, c.goal, today);
    assert.deepEqual(streak, { current: c.current, best: c.best }, c.name);
  }
  assert.equal(streakText({ current: 3, best: 5 }), "連続学習 3日（最長 5日）");
  assert.equal(streakText({ current: 0, best: 5 }), "連続学習 0日（最長 5日）");
});

function reminderEnv(over: Partial<ReminderEnv> & { mark?: string | null; failing?: boolean }): {
  env: ReminderEnv;
  marks: string[];
} {
  const marks: string[] = [];
  const env: ReminderEnv = {
    now: new Date(2026, 2, 10, 9, 30),
    notify: true,
    time: "08:00",
    goalMinutes: 0,
    studying: () => false,
    readMark: () => {
      if (over.failing === true) throw new Error("storage");
      return over.mark ?? null;
    },
    writeMark: (mark) => {
      marks.push(mark);
    },
    lastCountedAt: () => 0,
    todaySeconds: () => 0,
    ...over,
  };
  return { env, marks };
}

test("a reminder check: when it speaks, and the day's mark it uses up", () => {
  const cases: Array<{ name: string; over: Parameters<typeof reminderEnv>[0]; body: string | null; marked: boolean }> = [
    { name: "no goal", over: {}, body: "08:00 になりました。学習を始めましょう。", marked: true },
    {
      name: "goal left",
      over: { goalMinutes: 30, todaySeconds: () => 20 * 60 + 1 },
      body: "08:00 になりました。毎日のノルマ（30分）まで、今日はあと 10 分です。",
      marked: true,
    },
    {
      name: "a few seconds left still say one minute",
      over: { goalMinutes: 30, todaySeconds: () => 30 * 60 - 1 },
      body: "08:00 になりました。毎日のノルマ（30分）まで、今日はあと 1 分です。",
      marked: true,
    },
    { name: "goal met", over: { goalMinutes: 30, todaySeconds: () => 1800 }, body: null, marked: true },
    { name: "notify off", over: { notify: false }, body: null, marked: false },
    { name: "no time", over: { time: "" }, body: null, marked: false },
    { name: "before the time", over: { now: new Date(2026, 2, 10, 7, 59) }, body: null, marked: false },
    { name: "at the time", over: { now: new Date(2026, 2, 10, 8, 0) }, body: "08:00 になりました。学習を始めましょう。", marked: true },
    { name: "already sent today", over: { mark: "2026-03-10@08:00" }, body: null, marked: false },
    { name: "sent for another time", over: { mark: "2026-03-10@07:00" }, body: "08:00 になりました。学習を始めましょう。", marked: true },
    { name: "studying now", over: { studying: () => true }, body: null, marked: true },
    {
      name: "counted 89 s ago in another window",
      over: { lastCountedAt: () => new Date(2026, 2, 10, 9, 30).getTime() - 89_000 },
      body: null,
      marked: true,
    },
    {
      name: "counted 90 s ago",
      over: { lastCountedAt: () => new Date(2026, 2, 10, 9, 30).getTime() - 90_000 },
      body: "08:00 になりました。学習を始めましょう。",
      marked: true,
    },
    { name: "storage failing", over: { failing: true }, body: null, marked: false },
  ];
  for (const c of cases) {
    const { env, marks } = reminderEnv(c.over);
    const notice = checkStudyReminder(env);
    assert.equal(notice?.body ?? null, c.body, c.name);
    if (notice !== null) assert.equal(notice.title, "学習の時間です");
    assert.deepEqual(marks, c.marked ? ["2026-03-10@08:00"] : [], c.name);
  }
});

test("an 08:00 reminder on a 09:30 start fires 3 seconds in, once", () => {
  const storage = installGlobals("ja");
  const start = new Date(2026, 2, 10, 9, 30).getTime();
  storage.setItem(STUDY_TIME_KEY, JSON.stringify({ [dayKey(start)]: 600 }));
  storage.setItem(STUDY_LAST_COUNTED_KEY, String(start - 60 * 60_000));
  mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: start });
  try {
    const fired: number[] = [];
    startReminderTimers(() => {
      const notice = checkStudyReminder({
        now: new Date(),
        notify: true,
        time: "08:00",
        goalMinutes: 30,
        studying: () => false,
        readMark: () => storage.getItem(STUDY_REMINDER_SENT_KEY),
        writeMark: (mark) => storage.setItem(STUDY_REMINDER_SENT_KEY, mark),
        lastCountedAt: () => Number(storage.getItem(STUDY_LAST_COUNTED_KEY)),
        todaySeconds: () => (JSON.parse(storage.getItem(STUDY_TIME_KEY) ?? "{}") as Record<string, number>)[dayKey()] ?? 0,
      });
      if (notice !== null) fired.push(Date.now() - start);
    });
    mock.timers.tick(2_999);
    assert.deepEqual(fired, []);
    mock.timers.tick(1);
    assert.deepEqual(fired, [3_000]);
    mock.timers.tick(120_000);
    assert.deepEqual(fired, [3_000], "the day's mark keeps later checks quiet");
    assert.equal(storage.getItem(STUDY_REMINDER_SENT_KEY), `${dayKey(start)}@08:00`);
  } finally {
    mock.timers.reset();
  }
});

test("the goal picker opens where there is room", () => {
  const cases: Array<{ rect: { top: number; bottom: number; left: number; width: number }; h: number; want: object }> = [
    {
      rect: { top: 100, bottom: 130, left: 10.4, width: 140.6 },
      h: 1000,
      want: { upwards: false, maxHeight: 320, left: 10, minWidth: 141, offset: 134 },
    },
    {
      rect: { top: 800, bottom: 830, left: 0, width: 100 },
      h: 1000,
      want: { upwards: true, maxHeight: 320, left: 0, minWidth: 100, offset: 204 },
    },
    // Little room on both sides: the larger side, clamped to the least height.
    {
      rect: { top: 90, bottom: 120, left: 0, width: 100 },
      h: 250,
      want: { upwards: false, maxHeight: 122, left: 0, minWidth: 100, offset: 124 },
    },
    {
      rect: { top: 50, bottom: 80, left: 0, width: 100 },
      h: 180,
      want: { upwards: false, maxHeight: 120, left: 0, minWidth: 100, offset: 84 },
    },
  ];
  for (const c of cases) assert.deepEqual(pickerPlacement(c.rect, c.h), c.want, JSON.stringify(c.rect));
});
