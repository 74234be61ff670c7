// The study-time module shared by the pages that count study time: the day key, the two daily
// logs, the rule that decides whether the user is studying, and the stored goal. Every window of
// the application adds to the same logs in local storage.
import { parseJsonObject } from "./stored-json.ts";

export const STUDY_TIME_KEY = "videoplayer.audioStudyTime.v1";
export const STUDY_FILES_KEY = "videoplayer.audioStudyFiles.v1";
export const STUDY_LAST_COUNTED_KEY = "videoplayer.studyLastCountedAt.v1";
export const STUDY_GOAL_MINUTES_KEY = "videoplayer.studyGoalMinutes.v1";

// Day key to seconds studied that day.
export type StudyTimeLog = Record<string, number>;

export interface StudyFileEntry {
  path: string | null;
  name: string;
  folder: string;
}

// Day key to the files studied that day, in the order first counted.
export type StudyFilesLog = Record<string, StudyFileEntry[]>;

const INTERACTION_WINDOW_MS = 20 * 60 * 1000;
const PAUSE_WINDOW_MS = 5 * 60 * 1000;
const STUDY_ACTION_WINDOW_MS = 60 * 1000;

const pad2 = (n: number): string => String(n).padStart(2, "0");

// The local calendar date of a moment as YYYY-MM-DD.
export function dayKey(moment: Date | number = Date.now()): string {
  const date = typeof moment === "number" ? new Date(moment) : moment;
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

function readJsonObject(key: string): Record<string, unknown> {
  try {
    return parseJsonObject(localStorage.getItem(key));
  } catch {
    return {};
  }
}

// Object.fromEntries defines own properties, so a stored "__proto__" key stays a plain key.
export function readStudyTimeLog(): StudyTimeLog {
  return Object.fromEntries(
    Object.entries(readJsonObject(STUDY_TIME_KEY)).filter(
      (entry): entry is [string, number] => typeof entry[1] === "number" && Number.isFinite(entry[1]) && entry[1] > 0,
    ),
  );
}

export function readStudyFilesLog(): StudyFilesLog {
  const days: Array<[string, StudyFileEntry[]]> = [];
  for (const [day, value] of Object.entries(readJsonObject(STUDY_FILES_KEY))) {
    if (!Array.isArray(value)) continue;
    const entries: StudyFileEntry[] = [];
    for (const item of value as unknown[]) {
      if (typeof item !== "object" || item === null) continue;
      const record = item as { name?: unknown; path?: unknown; folder?: unknown };
      if (typeof record.name !== "string") continue;
      entries.push({
        path: typeof record.path === "string" ? record.path : null,
        name: record.name,
        folder: typeof record.folder === "string" ? record.folder : "",
      });
    }
    if (entries.length > 0) days.push([day, entries]);
  }
  return Object.fromEntries(days);
}

// Two entries are the same file when their identities are equal.
export function studyFileIdentity(entry: StudyFileEntry): string {
  return entry.path ?? `${entry.folder}/${entry.name}`;
}

// Adds seconds and the file to the day, reading both logs afresh so that every window's time is
// kept; a failed write is ignored and the updated copies are still answered.
export function addStudyTime(
  day: string,
  seconds: number,
  file: StudyFileEntry | null,
  now: number = Date.now(),
): { seconds: StudyTimeLog; files: StudyFilesLog } {
  const times = readStudyTimeLog();
  const files = readStudyFilesLog();
  if (seconds > 0) times[day] = (times[day] ?? 0) + seconds;
  if (file !== null) {
    const list = files[day] ?? [];
    const identity = studyFileIdentity(file);
    if (!list.some((entry) => studyFileIdentity(entry) === identity)) {
      list.push({ path: file.path, name: file.name, folder: file.folder });
    }
    files[day] = list;
  }
  try {
    localStorage.setItem(STUDY_TIME_KEY, JSON.stringify(times));
    localStorage.setItem(STUDY_FILES_KEY, JSON.stringify(files));
    localStorage.setItem(STUDY_LAST_COUNTED_KEY, String(now));
  } catch {
    // Counting goes on with the copies answered here.
  }
  return { seconds: times, files };
}

export interface StudyMoment {
  playing: boolean;
  visible: boolean;
  lastInteractionAt?: number;
  lastStudyActionAt?: number;
  pausedAt?: number;
  now?: number;
}

// Playing counts for 20 minutes after the last interaction; paused and visible, for 5 minutes
// after the pause and for 60 seconds after each study action.
export function isStudying(moment: StudyMoment): boolean {
  const t = moment.now ?? Date.now();
  const lastInteractionAt = moment.lastInteractionAt ?? 0;
  const lastStudyActionAt = moment.lastStudyActionAt ?? 0;
  const pausedAt = moment.pausedAt ?? 0;
  if (moment.playing) return t - lastInteractionAt < INTERACTION_WINDOW_MS;
  if (!moment.visible) return false;
  if (pausedAt > 0 && t >= pausedAt && t - pausedAt < PAUSE_WINDOW_MS) return true;
  return t - lastStudyActionAt < STUDY_ACTION_WINDOW_MS;
}

export function readGoalMinutes(): number {
  try {
    const text = localStorage.getItem(STUDY_GOAL_MINUTES_KEY);
    if (text === null || text.trim() === "") return 0;
    const minutes = Number(text);
    return Number.isFinite(minutes) && minutes > 0 ? minutes : 0;
  } catch {
    return 0;
  }
}
