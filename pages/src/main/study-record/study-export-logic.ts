// The study record's exports without the page: today's summary, the log table with its CSV and
// TSV forms, the calendar addresses and file, the webhook text and the stored webhook addresses.
import { uiText } from "../../i18n.ts";
import { dayKey, type StudyFileEntry, type StudyFilesLog, type StudyTimeLog } from "../../study-time.ts";
import { formatDuration } from "./study-goal-logic.ts";

export const INTEGRATIONS_KEY = "videoplayer.integrations.v1";
export const CALENDAR_PAGE = "https://calendar.google.com/calendar/render";
export const OUTLOOK_PAGE = "https://outlook.live.com/calendar/0/action/compose";
export const NEW_SHEET_PAGE = "https://sheets.new";
const LISTED_FILES = 40;

export type IntegrationKind = "discord" | "slack";

export interface StudySummary {
  title: string;
  description: string;
  start: Date;
  end: Date;
}

export function studyFileLabel(entry: StudyFileEntry): string {
  return entry.folder === "" ? entry.name : `${entry.folder}/${entry.name}`;
}

export function todayStudySummary(times: StudyTimeLog, files: StudyFilesLog, now: Date): StudySummary | null {
  const day = dayKey(now);
  const n = Math.floor(times[day] ?? 0);
  if (n <= 0) return null;
  const labels = (files[day] ?? []).map(studyFileLabel);
  const lines = [uiText("今日の累計学習時間: {0}", formatDuration(n)), "", uiText("学習したファイル:")];
  if (labels.length === 0) lines.push(uiText("（ファイル記録なし）"));
  for (const label of labels.slice(0, LISTED_FILES)) lines.push(`- ${label}`);
  if (labels.length > LISTED_FILES) lines.push(uiText("…ほか {0} 件", labels.length - LISTED_FILES));
  return {
    title: uiText("リスニング（{0}）", formatDuration(n)),
    description: lines.join("\n"),
    start: new Date(now.getTime() - n * 1000),
    end: now,
  };
}

// Minutes with at most one decimal, halves upwards, in the shortest form (12.5, 3, 0).
export function tableMinutes(seconds: number): string {
  const t = Math.floor(seconds);
  return String(Math.round((t / 60) * 10) / 10);
}

// The whole log, one row per day with at least a second, after a header; empty without days.
export function studyLogRows(times: StudyTimeLog, files: StudyFilesLog): string[][] {
  const days = Object.keys(times)
    .filter((day) => (times[day] ?? 0) >= 1)
    .sort();
  if (days.length === 0) return [];
  const rows = [[uiText("日付"), uiText("学習時間（分）"), uiText("学習時間"), uiText("ファイル数"), uiText("学習したファイル")]];
  for (const day of days) {
    const t = Math.floor(times[day] ?? 0);
    const entries = files[day] ?? [];
    rows.push([day, tableMinutes(t), formatDuration(t), String(entries.length), entries.map(studyFileLabel).join(" / ")]);
  }
  return rows;
}

const NUMBER = /^-?\d+(\.\d+)?$/;
const FORMULA_START = /^[=+\-@\t\r]/;

// A text cell that a spreadsheet would read as a formula gets a leading apostrophe; numbers stay.
export function guardCell(cell: string): string {
  return !NUMBER.test(cell) && FORMULA_START.test(cell) ? `'${cell}` : cell;
}

export function csvText(rows: readonly string[][]): string {
  const cell = (text: string): string => {
    const value = guardCell(text);
    return /[",\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
  };
  return rows.map((row) => `${row.map(cell).join(",")}\n`).join("");
}

export function tsvText(rows: readonly string[][]): string {
  return rows.map((row) => row.map((text) => guardCell(text).replace(/[\t\r\n]+/g, " ")).join("\t")).join("\n");
}

const pad = (n: number, width = 2): string => String(n).padStart(width, "0");

export function icsUtc(moment: Date): string {
  return (
    `${pad(moment.getUTCFullYear(), 4)}${pad(moment.getUTCMonth() + 1)}${pad(moment.getUTCDate())}` +
    `T${pad(moment.getUTCHours())}${pad(moment.getUTCMinutes())}${pad(moment.getUTCSeconds())}Z`
  );
}

export function icsEscapeText(text: string): string {
  return text
    .replace(/\\/g, "\\\\")
    .replace(/\r\n/g, "\n")
    .replace(/\r/g, "\n")
    .replace(/\n/g, "\\n")
    .replace(/,/g, "\\,")
    .replace(/;/g, "\\;");
}

// Pieces of at most `size` UTF-16 units; a cut that would split a surrogate pair moves one unit
// earlier, so every piece stays valid text.
function cutAt(text: string, from: number, size: number): number {
  let end = Math.min(text.length, from + size);
  if (end < text.length && end > from + 1) {
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  }
  return end;
}

export function foldIcsLine(line: string): string {
  if (line.length <= 75) return line;
  const pieces: string[] = [];
  let at = cutAt(line, 0, 75);
  pieces.push(line.slice(0, at));
  while (at < line.length) {
    const end = cutAt(line, at, 74);
    pieces.push(` ${line.slice(at, end)}`);
    at = end;
  }
  return pieces.join("\r\n");
}

export function buildStudyIcs(summary: StudySummary, now: Date): string {
  const lines = [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    "PRODID:-//Miravane//Study//JA",
    "CALSCALE:GREGORIAN",
    "METHOD:PUBLISH",
    "BEGIN:VEVENT",
    `UID:study-${now.getTime()}@miravane`,
    `DTSTAMP:${icsUtc(now)}`,
    `DTSTART:${icsUtc(summary.start)}`,
    `DTEND:${icsUtc(summary.end)}`,
    foldIcsLine(`SUMMARY:${icsEscapeText(summary.title)}`),
    foldIcsLine(`DESCRIPTION:${icsEscapeText(summary.description)}`),
    "END:VEVENT",
    "END:VCALENDAR",
  ];
  return `${lines.join("\r\n")}\r\n`;
}

// Form-encoded queries (spaces as "+"), keys in the order given.
export function calendarEventUrl(summary: StudySummary): string {
  const query = new URLSearchParams([
    ["action", "TEMPLATE"],
    ["text", summary.title],
    ["dates", `${icsUtc(summary.start)}/${icsUtc(summary.end)}`],
    ["details", summary.description],
  ]);
  return `${CALENDAR_PAGE}?${query.toString()}`;
}

export function outlookEventUrl(summary: StudySummary): string {
  const query = new URLSearchParams([
    ["subject", summary.title],
    ["body", summary.description],
    ["startdt", summary.start.toISOString()],
    ["enddt", summary.end.toISOString()],
    ["allday", "false"],
  ]);
  return `${OUTLOOK_PAGE}?${query.toString()}`;
}

export function studyIcsFileName(now: Date): string {
  return `music-study-${dayKey(now)}.ics`;
}

export function studyCsvFileName(now: Date): string {
  return `study-log-${dayKey(now)}.csv`;
}

export function webhookText(summary: StudySummary): string {
  return `\u3010${uiText("学習記録")}\u3011${summary.title}\n${summary.description}`;
}

export function serviceName(kind: IntegrationKind): string {
  return kind === "discord" ? "Discord" : "Slack";
}

export interface IntegrationSettings {
  discordUrl: string;
  slackUrl: string;
  [other: string]: unknown;
}

// The defaults overlaid with the stored object's fields; anything unreadable gives the defaults.
export function loadIntegrationSettings(): IntegrationSettings {
  const defaults: IntegrationSettings = { discordUrl: "", slackUrl: "" };
  try {
    const text = localStorage.getItem(INTEGRATIONS_KEY);
    if (text === null) return defaults;
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return defaults;
    const merged = { ...defaults, ...(value as Record<string, unknown>) };
    return {
      ...merged,
      discordUrl: typeof merged.discordUrl === "string" ? merged.discordUrl : "",
      slackUrl: typeof merged.slackUrl === "string" ? merged.slackUrl : "",
    };
  } catch {
    return defaults;
  }
}

export function saveIntegrationSettings(discordUrl: string, slackUrl: string): void {
  try {
    localStorage.setItem(INTEGRATIONS_KEY, JSON.stringify({ discordUrl: discordUrl.trim(), slackUrl: slackUrl.trim() }));
  } catch {
    // Nothing more to do: the fields keep the values for this session.
  }
}
