// The study goal's rules without the page: text formats, progress against the goal, the chart's
// buckets, the streak and the daily reminder. Storage is read through the caller where it matters,
// so the rules run the same under node.
import { uiText } from "../../i18n.ts";
import { dayKey, type StudyTimeLog } from "../../study-time.ts";

export const STUDY_GOAL_TIME_KEY = "videoplayer.studyGoalTime.v1";
export const STUDY_GOAL_NOTIFY_KEY = "videoplayer.studyGoalNotify.v1";
export const STUDY_GOAL_NOTIFIED_KEY = "videoplayer.studyGoalNotified.v1";
export const STUDY_REMINDER_SENT_KEY = "videoplayer.studyReminderSent.v1";
export const STUDY_CHART_PERIOD_KEY = "videoplayer.studyChartPeriod.v1";

export const REMINDER_INTERVAL_MS = 20_000;
export const REMINDER_FIRST_MS = 3_000;
const RECENTLY_COUNTED_MS = 90_000;

export type ChartPeriod = "day" | "week" | "month";

export interface ChartBucket {
  label: string;
  name: string;
  seconds: number;
  goalSeconds: number;
  current: boolean;
}

const TIME_PATTERN = /^([01]\d|2[0-3]):[0-5]\d$/;

// The reminder time when the text is HH:MM (24 h), else empty.
export function reminderTimeOf(text: unknown): string {
  return typeof text === "string" && TIME_PATTERN.test(text) ? text : "";
}

export function chartPeriodOf(text: unknown): ChartPeriod {
  return text === "week" || text === "month" ? text : "day";
}

export function formatGoalMinutes(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const r = minutes % 60;
  if (h > 0 && r > 0) return uiText("{0}時間{1}分", h, r);
  if (h > 0) return uiText("{0}時間", h);
  return uiText("{0}分", r);
}

export function formatChartValue(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return uiText("{0}分", minutes);
  const hours = minutes / 60;
  const shown = Number.isInteger(hours) || hours >= 10 ? Math.round(hours) : Math.round(hours * 10) / 10;
  return uiText("{0}時間", shown);
}

export function formatDuration(seconds: number): string {
  const t = Math.floor(Math.max(0, seconds));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

export interface GoalProgress {
  achieved: boolean;
  // "{studied} / {goal}" before any wrapping.
  text: string;
}

// Today's progress against a goal of `goalMinutes` (none without a goal).
export function goalProgress(todaySeconds: number, goalMinutes: number): GoalProgress | null {
  if (goalMinutes <= 0) return null;
  return {
    achieved: todaySeconds >= goalMinutes * 60,
    text: uiText("{0}分 / {1}", Math.floor(todaySeconds / 60), formatGoalMinutes(goalMinutes)),
  };
}

export function goalStatusText(progress: GoalProgress): string {
  return progress.achieved ? uiText("{0} 達成しました！", progress.text) : progress.text;
}

export function goalTabText(progress: GoalProgress): string {
  return progress.achieved ? uiText("{0} 達成", progress.text) : progress.text;
}

// The hint under the notify checkbox.
export function reminderHint(time: string, notify: boolean): string {
  if (time === "") return uiText("時刻を決めると、その時刻に学習していないとき通知できます。");
  if (!notify) return uiText("毎日 {0} に学習する予定です（通知はオフ）。", time);
  return uiText(
    "毎日 {0} に、学習していなくてその日のノルマが終わっていなければ通知します。アプリを開いている間だけ通知されます。",
    time,
  );
}

const monthDay = (date: Date): string => `${date.getMonth() + 1}/${date.getDate()}`;

// Calendar arithmetic on local dates (never 24-hour steps, which slip across daylight saving).
const addDays = (date: Date, days: number): Date =>
  new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);

function sumDays(log: StudyTimeLog, first: Date, count: number): number {
  let total = 0;
  for (let i = 0; i < count; i++) total += log[dayKey(addDays(first, i))] ?? 0;
  return total;
}

// The chart's bars for a period, oldest first; `language` names the months.
export function chartBuckets(
  period: ChartPeriod,
  log: StudyTimeLog,
  goalMinutes: number,
  today: Date,
  language: string,
): ChartBucket[] {
  const goal = goalMinutes * 60;
  const buckets: ChartBucket[] = [];
  if (period === "week") {
    const monday = addDays(today, -((today.getDay() + 6) % 7));
    for (let w = 11; w >= 0; w--) {
      const start = addDays(monday, -7 * w);
      buckets.push({
        label: w === 0 ? uiText("今週") : monthDay(start),
        name: `${monthDay(start)}\u301c${monthDay(addDays(start, 6))}`,
        seconds: sumDays(log, start, 7),
        goalSeconds: goal * 7,
        current: w === 0,
      });
    }
    return buckets;
  }
  if (period === "month") {
    for (let k = 11; k >= 0; k--) {
      const first = new Date(today.getFullYear(), today.getMonth() - k, 1);
      const days = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
      buckets.push({
        label: k === 0 ? uiText("今月") : first.toLocaleDateString(language, { month: "short" }),
        name: first.toLocaleDateString(language, { year: "numeric", month: "long" }),
        seconds: sumDays(log, first, days),
        goalSeconds: goal * days,
        current: k === 0,
      });
    }
    return buckets;
  }
  for (let i = 13; i >= 0; i--) {
    const day = addDays(today, -i);
    buckets.push({
      label: i === 0 ? uiText("今日") : monthDay(day),
      name: monthDay(day),
      seconds: log[dayKey(day)] ?? 0,
      goalSeconds: goal,
      current: i === 0,
    });
  }
  return buckets;
}

// The chart's scale: never below a minute, with room above the goal line.
export function chartScale(buckets: readonly ChartBucket[]): number {
  return Math.max(60, ...buckets.map((b) => Math.max(b.seconds, b.goalSeconds * 1.15)));
}

export function chartLabel(period: ChartPeriod, buckets: readonly ChartBucket[], goalMinutes: number): string {
  const n = buckets.length;
  if (goalMinutes > 0) {
    const met = buckets.filter((b) => b.seconds >= b.goalSeconds).length;
    if (period === "week") return uiText("直近{0}週のうち{1}週ノルマ達成", n, met);
    if (period === "month") return uiText("直近{0}か月のうち{1}か月ノルマ達成", n, met);
    return uiText("直近{0}日のうち{1}日ノルマ達成", n, met);
  }
  if (period === "week") return uiText("直近{0}週の学習時間", n);
  if (period === "month") return uiText("直近{0}か月の学習時間", n);
  return uiText("直近{0}日の学習時間", n);
}

export function bucketTooltip(bucket: ChartBucket, goalMinutes: number): string {
  if (goalMinutes > 0) {
    return uiText(
      "{0}: {1} / ノルマ {2}",
      bucket.name,
      formatDuration(bucket.seconds),
      formatGoalMinutes(bucket.goalSeconds / 60),
    );
  }
  return `${bucket.name}: ${formatDuration(bucket.seconds)}`;
}

// The date of a day key that names a real calendar day ("2023-02-29" names none).
export function dateOfDayKey(key: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (m === null) return null;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return dayKey(date) === key ? date : null;
}

export interface Streak {
  current: number;
  best: number;
}

export function studyStreak(log: StudyTimeLog, goalMinutes: number, today: Date): Streak {
  const qualifies = (seconds: number | undefined): boolean =>
    (seconds ?? 0) >= (goalMinutes > 0 ? goalMinutes * 60 : 1);
  let day = qualifies(log[dayKey(today)]) ? today : addDays(today, -1);
  let current = 0;
  while (qualifies(log[dayKey(day)])) {
    current += 1;
    day = addDays(day, -1);
  }
  let best = 0;
  let run = 0;
  let previous: Date | null = null;
  const keys = Object.keys(log)
    .filter((key) => qualifies(log[key]) && dateOfDayKey(key) !== null)
    .sort();
  for (const key of keys) {
    const date = dateOfDayKey(key) as Date;
    run = previous !== null && dayKey(addDays(previous, 1)) === key ? run + 1 : 1;
    best = Math.max(best, run);
    previous = date;
  }
  return { current, best: Math.max(best, current) };
}

export function streakText(streak: Streak): string {
  return streak.current > 0
    ? uiText("連続学習 {0}日（最長 {1}日）", streak.current, streak.best)
    : uiText("連続学習 0日（最長 {0}日）", streak.best);
}

export function streakTooltip(goalMinutes: number): string {
  return goalMinutes > 0
    ? uiText("毎日のノルマを達成した日が続いた日数です")
    : uiText("学習した日が続いた日数です（ノルマを決めると、達成した日で数えます）");
}

export interface ReminderEnv {
  now: Date;
  notify: boolean;
  time: string;
  goalMinutes: number;
  // The counter's rule at this moment.
  studying(): boolean;
  // Storage, read afresh; a throwing mark read or write skips the check.
  readMark(): string | null;
  writeMark(mark: string): void;
  lastCountedAt(): number;
  todaySeconds(): number;
}

export interface StudyNotice {
  title: string;
  body: string;
}

// One reminder check: the notice to show, or null. The day's mark is used up before the studying
// and goal tests, so a reminder skipped while studying is not tried again that day.
export function checkStudyReminder(env: ReminderEnv): StudyNotice | null {
  if (!env.notify || env.time === "") return null;
  const [hours, minutes] = env.time.split(":").map(Number) as [number, number];
  if (env.now.getHours() * 60 + env.now.getMinutes() < hours * 60 + minutes) return null;
  const mark = `${dayKey(env.now)}@${env.time}`;
  try {
    if (env.readMark() === mark) return null;
    env.writeMark(mark);
  } catch {
    return null;
  }
  const lastCounted = env.lastCountedAt();
  if (env.studying() || env.now.getTime() - (Number.isFinite(lastCounted) ? lastCounted : 0) < RECENTLY_COUNTED_MS) {
    return null;
  }
  const studied = env.todaySeconds();
  let body: string;
  if (env.goalMinutes > 0) {
    const goal = env.goalMinutes * 60;
    if (studied >= goal) return null;
    const left = Math.max(1, Math.ceil((goal - studied) / 60));
    body = uiText(
      "{0} になりました。毎日のノルマ（{1}）まで、今日はあと {2} 分です。",
      env.time,
      formatGoalMinutes(env.goalMinutes),
      left,
    );
  } else {
    body = uiText("{0} になりました。学習を始めましょう。", env.time);
  }
  return { title: uiText("学習の時間です"), body };
}

// The reminder's timers: once shortly after start, then every 20 seconds, for the page's life.
export function startReminderTimers(check: () => void): void {
  setTimeout(check, REMINDER_FIRST_MS);
  setInterval(check, REMINDER_INTERVAL_MS);
}

// Where the goal picker's list opens, from the button's rectangle and the window's height.
export interface PickerPlacement {
  upwards: boolean;
  maxHeight: number;
  left: number;
  minWidth: number;
  // Downwards: the list's top; upwards: its bottom distance from the window's bottom.
  offset: number;
}

export function pickerPlacement(
  rect: { top: number; bottom: number; left: number; width: number },
  windowHeight: number,
): PickerPlacement {
  const below = windowHeight - rect.bottom - 8;
  const above = rect.top - 8;
  const upwards = below < 200 && above > below;
  return {
    upwards,
    maxHeight: Math.min(320, Math.max(120, upwards ? above : below)),
    left: Math.round(rect.left),
    minWidth: Math.round(rect.width),
    offset: upwards ? windowHeight - rect.top + 4 : rect.bottom + 4,
  };
}

// The goal picker's options: 0 (none) and every 5 minutes up to 300.
export function goalOptions(): Array<{ minutes: number; text: string }> {
  const options: Array<{ minutes: number; text: string }> = [];
  for (let minutes = 0; minutes <= 300; minutes += 5) {
    options.push({ minutes, text: minutes === 0 ? uiText("なし") : formatGoalMinutes(minutes) });
  }
  return options;
}
