// The goal panel of the audio view: the daily goal and its picker, today's progress, the chart of
// past study with the streak, and the daily reminder with its notification.
import { invoke, isInApp, uiText } from "../../i18n.ts";
import { dayKey, readStudyTimeLog, STUDY_GOAL_MINUTES_KEY, STUDY_LAST_COUNTED_KEY } from "../../study-time.ts";
import { hooks } from "../frame/hooks.ts";
import { requireElement, showStatus } from "../frame/page.ts";
import {
  bucketTooltip,
  chartBuckets,
  chartLabel,
  chartPeriodOf,
  chartScale,
  checkStudyReminder,
  formatChartValue,
  formatGoalMinutes,
  goalOptions,
  goalProgress,
  goalStatusText,
  goalTabText,
  pickerPlacement,
  reminderHint,
  reminderTimeOf,
  startReminderTimers,
  streakText,
  streakTooltip,
  studyStreak,
  STUDY_CHART_PERIOD_KEY,
  STUDY_GOAL_NOTIFIED_KEY,
  STUDY_GOAL_NOTIFY_KEY,
  STUDY_GOAL_TIME_KEY,
  STUDY_REMINDER_SENT_KEY,
  type ChartPeriod,
} from "./study-goal-logic.ts";
import { setStudyGoalMinutes, studyCounter, studyGoalMinutes } from "./study-tracking.ts";
import { showSidePanel } from "../playback/playback.ts";

const panel = requireElement("#audio-goal-panel");
const tabButton = requireElement("#audio-goal-button");
const tabProgress = requireElement("#study-goal-tab-progress");
const statusText = requireElement("#study-goal-status");
const streakLine = requireElement("#study-goal-streak");
const chart = requireElement("#study-goal-chart");
const closeButton = requireElement("#study-goal-close");
const pickerButton = requireElement("#study-goal-picker-button");
const pickerValue = requireElement("#study-goal-picker-value");
const pickerList = requireElement("#study-goal-picker-list");
const timeInput = requireElement<HTMLInputElement>("#study-goal-time");
const timeClear = requireElement("#study-goal-time-clear");
const notifyBox = requireElement<HTMLInputElement>("#study-goal-notify");
const hint = requireElement("#study-goal-hint");
const rulesList = requireElement("#study-goal-rules-list");
const periodTabs = Array.from(document.querySelectorAll<HTMLButtonElement>(".study-goal-tab"));

const TAB_PROGRESS_MS = 60_000;
const PAGE_STEP = 6;

function readItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeItem(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage failures are ignored; the value holds for this page.
  }
}

let reminderTime = reminderTimeOf(readItem(STUDY_GOAL_TIME_KEY));
let reminderNotify = readItem(STUDY_GOAL_NOTIFY_KEY) === "1";
let chartPeriod: ChartPeriod = chartPeriodOf(readItem(STUDY_CHART_PERIOD_KEY));
let goalShown = false;
let activeOption = -1;

const todaySeconds = (): number => studyCounter.timeLog[dayKey()] ?? 0;
const pageLanguage = (): string => document.documentElement.lang || "ja";

// ---- Goal and reminder settings ----

export function setGoalMinutes(minutes: number): void {
  setStudyGoalMinutes(minutes);
  writeItem(STUDY_GOAL_MINUTES_KEY, String(studyGoalMinutes()));
  showGoalInPicker();
  refreshStudyGoal();
}

export function setReminderTime(text: string): void {
  reminderTime = reminderTimeOf(text);
  timeInput.value = reminderTime;
  writeItem(STUDY_GOAL_TIME_KEY, reminderTime);
  refreshStudyGoal();
}

export function setReminderNotify(on: boolean): void {
  reminderNotify = on;
  writeItem(STUDY_GOAL_NOTIFY_KEY, on ? "1" : "0");
  refreshStudyGoal();
  if (!on) return;
  void ensureNotificationPermission().then((allowed) => {
    if (!allowed) showStatus(uiText("通知が許可されていません。OSの設定で通知を許可してください"), 6000);
  });
}

// ---- Progress, status and chart ----

export function updateGoalTabProgress(): void {
  const progress = goalProgress(todaySeconds(), studyGoalMinutes());
  tabProgress.hidden = progress === null;
  if (progress === null) {
    tabProgress.textContent = "";
    return;
  }
  tabProgress.textContent = goalTabText(progress);
  tabProgress.classList.toggle("is-achieved", progress.achieved);
  tabProgress.title = uiText("今日の学習時間 / 毎日のノルマ");
}

export function refreshStudyGoal(): void {
  notifyBox.disabled = reminderTime === "";
  hint.textContent = reminderHint(reminderTime, reminderNotify);
  if (goalShown) renderStudyChart();
  updateGoalTabProgress();
  const goal = studyGoalMinutes();
  const progress = goalProgress(todaySeconds(), goal);
  if (progress === null) {
    statusText.textContent = uiText("毎日のノルマを決めると、ここに今日の進み具合が出ます。");
    statusText.classList.add("is-empty");
    statusText.classList.remove("is-achieved");
    return;
  }
  statusText.textContent = goalStatusText(progress);
  statusText.classList.remove("is-empty");
  statusText.classList.toggle("is-achieved", progress.achieved);
  const mark = `${dayKey()}:${goal}`;
  if (progress.achieved && readItem(STUDY_GOAL_NOTIFIED_KEY) !== mark) {
    writeItem(STUDY_GOAL_NOTIFIED_KEY, mark);
    showStatus(uiText("今日のノルマ（{0}）を達成しました！", formatGoalMinutes(goal)), 6000);
  }
}

function element(tag: string, className: string, text?: string): HTMLElement {
  const el = document.createElement(tag);
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

export function renderStudyChart(): void {
  const goal = studyGoalMinutes();
  const log = studyCounter.timeLog;
  const today = new Date();
  const streak = studyStreak(log, goal, today);
  streakLine.textContent = streakText(streak);
  streakLine.title = streakTooltip(goal);
  const buckets = chartBuckets(chartPeriod, log, goal, today, pageLanguage());
  const scale = chartScale(buckets);
  chart.setAttribute("aria-label", chartLabel(chartPeriod, buckets, goal));
  const columns = buckets.map((bucket) => {
    const column = element("div", "study-goal-day");
    column.classList.toggle("is-today", bucket.current);
    column.classList.toggle("is-achieved", goal > 0 && bucket.seconds >= bucket.goalSeconds);
    column.classList.toggle("is-empty", bucket.seconds === 0);
    column.title = bucketTooltip(bucket, goal);
    const track = element("div", "study-goal-track");
    const bar = element("div", "study-goal-bar");
    bar.style.height = bucket.seconds > 0 ? `${Math.max(2, (bucket.seconds / scale) * 100)}%` : "2px";
    track.append(bar);
    if (goal > 0) {
      const line = element("div", "study-goal-line");
      line.style.bottom = `${(bucket.goalSeconds / scale) * 100}%`;
      track.append(line);
    }
    column.append(
      element("div", "study-goal-value", bucket.seconds >= 60 ? formatChartValue(bucket.seconds) : "\u2013"),
      track,
      element("div", "study-goal-label", bucket.label),
    );
    return column;
  });
  chart.replaceChildren(...columns);
}

function selectPeriod(period: ChartPeriod, focus: boolean): void {
  chartPeriod = period;
  writeItem(STUDY_CHART_PERIOD_KEY, period);
  showPeriodTabs();
  if (focus) periodTabs.find((tab) => tab.dataset.period === period)?.focus();
  renderStudyChart();
}

function showPeriodTabs(): void {
  for (const tab of periodTabs) {
    const selected = tab.dataset.period === chartPeriod;
    tab.setAttribute("aria-selected", String(selected));
    tab.tabIndex = selected ? 0 : -1;
    tab.classList.toggle("is-active", selected);
  }
}

// ---- The goal picker ----

const options = (): HTMLElement[] => Array.from(pickerList.querySelectorAll<HTMLElement>(".study-goal-picker-option"));
const pickerOpen = (): boolean => !pickerList.hidden;

function showGoalInPicker(): void {
  const goal = studyGoalMinutes();
  pickerValue.textContent = goal > 0 ? formatGoalMinutes(goal) : uiText("なし");
  for (const option of options()) {
    option.setAttribute("aria-selected", String(Number(option.dataset.value) === goal));
  }
}

function setActiveOption(index: number, scroll: "nearest" | "center" | null): void {
  const all = options();
  if (all.length === 0) return;
  activeOption = Math.min(all.length - 1, Math.max(0, index));
  all.forEach((option, i) => option.classList.toggle("is-active", i === activeOption));
  const active = all[activeOption] as HTMLElement;
  pickerList.setAttribute("aria-activedescendant", active.id);
  if (scroll !== null) active.scrollIntoView({ block: scroll });
}

function openPicker(): void {
  const r = pickerButton.getBoundingClientRect();
  const place = pickerPlacement(r, window.innerHeight);
  const style = pickerList.style;
  style.position = "fixed";
  style.left = `${place.left}px`;
  style.minWidth = `${place.minWidth}px`;
  style.maxHeight = `${place.maxHeight}px`;
  style.top = place.upwards ? "" : `${place.offset}px`;
  style.bottom = place.upwards ? `${place.offset}px` : "";
  pickerList.classList.toggle("is-upwards", place.upwards);
  pickerList.hidden = false;
  pickerButton.setAttribute("aria-expanded", "true");
  const current = options().findIndex((o) => Number(o.dataset.value) === studyGoalMinutes());
  setActiveOption(Math.max(0, current), "center");
  pickerList.focus();
}

function closePicker(focusButton: boolean): void {
  if (!pickerOpen()) return;
  pickerList.hidden = true;
  pickerButton.setAttribute("aria-expanded", "false");
  if (focusButton) pickerButton.focus();
}

function chooseOption(index: number): void {
  const option = options()[index];
  closePicker(true);
  if (option !== undefined) setGoalMinutes(Number(option.dataset.value));
}

function pickerKey(event: KeyboardEvent): void {
  const last = options().length - 1;
  const moves: Record<string, number> = {
    ArrowDown: activeOption + 1,
    ArrowUp: activeOption - 1,
    PageDown: activeOption + PAGE_STEP,
    PageUp: activeOption - PAGE_STEP,
    Home: 0,
    End: last,
  };
  const target = moves[event.key];
  if (target !== undefined) {
    event.preventDefault();
    event.stopPropagation();
    setActiveOption(target, "nearest");
    return;
  }
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    event.stopPropagation();
    chooseOption(activeOption);
  } else if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    closePicker(true);
  } else if (event.key === "Tab") {
    closePicker(false);
  }
}

function buildPicker(): void {
  const items = goalOptions().map(({ minutes, text }) => {
    const item = element("li", "study-goal-picker-option", text);
    item.id = `study-goal-option-${minutes}`;
    item.setAttribute("role", "option");
    item.dataset.value = String(minutes);
    return item;
  });
  pickerList.replaceChildren(...items);
  pickerButton.addEventListener("click", () => (pickerOpen() ? closePicker(false) : openPicker()));
  pickerButton.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      event.stopPropagation();
      if (!pickerOpen()) openPicker();
    } else if (event.key === "Enter" || event.key === " ") {
      event.stopPropagation();
    }
  });
  pickerList.addEventListener("keydown", pickerKey);
  pickerList.addEventListener("pointermove", (event) => {
    const option = (event.target as Element).closest<HTMLElement>(".study-goal-picker-option");
    if (option !== null) setActiveOption(options().indexOf(option), null);
  });
  pickerList.addEventListener("click", (event) => {
    const option = (event.target as Element).closest<HTMLElement>(".study-goal-picker-option");
    if (option !== null) chooseOption(options().indexOf(option));
  });
  window.addEventListener(
    "pointerdown",
    (event) => {
      const target = event.target as Node;
      if (!pickerList.contains(target) && !pickerButton.contains(target)) closePicker(false);
    },
    true,
  );
  window.addEventListener("resize", () => closePicker(false));
}

// ---- Notifications and the reminder ----

export async function ensureNotificationPermission(): Promise<boolean> {
  try {
    if (isInApp()) {
      if (await invoke<boolean>("notification.is_permission_granted")) return true;
      return (await invoke<string>("notification.request_permission")) === "granted";
    }
    if (typeof Notification === "undefined") return false;
    if (Notification.permission === "granted") return true;
    return (await Notification.requestPermission()) === "granted";
  } catch {
    return false;
  }
}

export async function showStudyNotification(title: string, body: string): Promise<void> {
  showStatus(body, 10_000);
  try {
    if (!(await ensureNotificationPermission())) return;
    if (isInApp()) await invoke("notification.notify", { title, body });
    else new Notification(title, { body });
  } catch {
    // The status line already carries the reminder.
  }
}

export function runReminderCheck(): void {
  const notice = checkStudyReminder({
    now: new Date(),
    notify: reminderNotify,
    time: reminderTime,
    goalMinutes: studyGoalMinutes(),
    studying: () => studyCounter.studying(),
    readMark: () => localStorage.getItem(STUDY_REMINDER_SENT_KEY),
    writeMark: (mark) => localStorage.setItem(STUDY_REMINDER_SENT_KEY, mark),
    lastCountedAt: () => Number(readItem(STUDY_LAST_COUNTED_KEY) ?? 0) || 0,
    todaySeconds: () => readStudyTimeLog()[dayKey()] ?? 0,
  });
  if (notice !== null) void showStudyNotification(notice.title, notice.body);
}

// ---- Set-up ----

function fillRules(): void {
  const rules = [
    uiText(
      "音声を再生している間は数えます。ただし、{0}分間まったく操作がないと止まります（クリックやキーを押すと、また数え始めます）。",
      20,
    ),
    uiText("一時停止してから{0}分間は、何も操作しなくても数えます。", 5),
    uiText(
      "その後の一時停止中は、学習の操作をしてから{0}秒間だけ数えます。学習の操作とは、メモを書く、英文をクリックして繰り返す、再生位置を動かす、「時刻を挿入」を押すことです。",
      60,
    ),
    uiText("画面を開いているだけ、タブを切り替えたりグラフを見たりするだけでは数えません。"),
    uiText("動画は学習時間に数えません。数えるのは音声ファイルを開いているときだけです。"),
    uiText("数えている間は、「目標学習時間」タブに緑の点が付きます。"),
  ];
  rulesList.replaceChildren(...rules.map((text) => element("li", "study-goal-rule", text)));
}

export function setUpGoalPanel(): void {
  fillRules();
  setInterval(updateGoalTabProgress, TAB_PROGRESS_MS);
  buildPicker();
  showGoalInPicker();
  timeInput.value = reminderTime;
  notifyBox.checked = reminderNotify;
  showPeriodTabs();
  refreshStudyGoal();
}

export function wireGoalPanel(): void {
  closeButton.addEventListener("click", () => {
    showSidePanel("list");
    tabButton.focus();
  });
  timeInput.addEventListener("change", () => setReminderTime(timeInput.value));
  timeClear.addEventListener("click", () => setReminderTime(""));
  notifyBox.addEventListener("change", () => setReminderNotify(notifyBox.checked));
  periodTabs.forEach((tab, index) => {
    tab.addEventListener("click", () => selectPeriod(chartPeriodOf(tab.dataset.period), false));
    tab.addEventListener("keydown", (event) => {
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      event.preventDefault();
      event.stopPropagation();
      const step = event.key === "ArrowLeft" ? -1 : 1;
      const next = periodTabs[(index + step + periodTabs.length) % periodTabs.length] as HTMLButtonElement;
      selectPeriod(chartPeriodOf(next.dataset.period), true);
    });
  });
}

export function startReminderCheck(): void {
  startReminderTimers(runReminderCheck);
}

export function installStudyGoal(): void {
  hooks.refreshStudyGoal = refreshStudyGoal;
  const shown = hooks.sidePanelShown;
  hooks.sidePanelShown = (name: string) => {
    shown(name);
    goalShown = name === "goal";
    panel.hidden = !goalShown;
    if (goalShown) refreshStudyGoal();
    else closePicker(false);
  };
}
