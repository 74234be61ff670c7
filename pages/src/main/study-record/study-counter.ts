// The main window's study counter: the moments of interaction, the one-second tick that adds
// studied time to the shared logs, and what it records for the open file. The page's elements
// reach it only through its environment, so it runs the same under node.
import { basename, dirname } from "../../core/path-names.ts";
import {
  addStudyTime,
  dayKey,
  isStudying,
  readStudyFilesLog,
  readStudyTimeLog,
  type StudyFileEntry,
  type StudyFilesLog,
  type StudyTimeLog,
} from "../../study-time.ts";
import { isAudioName } from "../frame/media-kinds.ts";

export const STUDY_TICK_MS = 1000;
const MAX_TICK_SECONDS = 30;
const UNATTENDED_MS = 20 * 60 * 1000;

export interface StudyCounterEnv {
  now(): number;
  audioOpen(): boolean;
  // The media element plays, or reverse playback runs.
  playing(): boolean;
  visible(): boolean;
  studyFile(): StudyFileEntry | null;
  showCounting(on: boolean): void;
  refreshGoal(): void;
}

// The entry recorded for the open file: by its path's base name, else by the displayed name;
// none when that is not an audio file name (its time still counts).
export function currentStudyFile(path: string | null, displayedName: string): StudyFileEntry | null {
  const name = path !== null ? basename(path) : displayedName.trim();
  if (name === "" || !isAudioName(name)) return null;
  return { path, name, folder: path !== null ? basename(dirname(path)) : "" };
}

// 0 without a positive finite value; else the nearest multiple of 5 (halves go up) in 5..300.
export function normalizeGoalMinutes(value: unknown): number {
  const minutes =
    typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(minutes) || minutes <= 0) return 0;
  return Math.min(300, Math.max(5, Math.floor(minutes / 5 + 0.5) * 5));
}

export class StudyCounter {
  lastInteractionAt = 0;
  lastStudyActionAt = 0;
  pausedAt = 0;
  timeLog: StudyTimeLog = readStudyTimeLog();
  filesLog: StudyFilesLog = readStudyFilesLog();
  private previousTick = 0;
  private interval: ReturnType<typeof setInterval> | null = null;
  private counting = false;

  constructor(private readonly env: StudyCounterEnv) {}

  get running(): boolean {
    return this.interval !== null;
  }

  noteInteraction(): void {
    if (!this.env.audioOpen()) return;
    this.lastInteractionAt = this.env.now();
  }

  // A pause after a long unattended stretch does not open the 5-minute allowance again.
  notePause(): void {
    if (!this.env.audioOpen()) return;
    const now = this.env.now();
    if (now - this.lastInteractionAt < UNATTENDED_MS) this.pausedAt = now;
  }

  noteStudyAction(): void {
    if (!this.env.audioOpen()) return;
    const now = this.env.now();
    this.lastInteractionAt = now;
    this.lastStudyActionAt = now;
  }

  studying(): boolean {
    if (!this.env.audioOpen()) return false;
    return isStudying({
      playing: this.env.playing(),
      visible: this.env.visible(),
      lastInteractionAt: this.lastInteractionAt,
      lastStudyActionAt: this.lastStudyActionAt,
      pausedAt: this.pausedAt,
      now: this.env.now(),
    });
  }

  // Runs while an audio file is open; stops (dropping the part-second since the last tick) when
  // none is.
  update(): void {
    const open = this.env.audioOpen();
    if (open && this.interval === null) {
      this.previousTick = this.env.now();
      this.interval = setInterval(() => this.tick(), STUDY_TICK_MS);
    } else if (!open && this.interval !== null) {
      clearInterval(this.interval);
      this.interval = null;
      this.previousTick = 0;
      this.reload();
      this.setCounting(false);
    }
  }

  tick(): void {
    const now = this.env.now();
    if (this.previousTick <= 0) {
      this.previousTick = now;
      return;
    }
    const elapsed = (now - this.previousTick) / 1000;
    this.previousTick = now;
    const studying = this.studying();
    this.setCounting(studying);
    // A tick after sleep or a frozen page adds nothing at all.
    if (!studying || elapsed <= 0 || elapsed > MAX_TICK_SECONDS) return;
    const logs = addStudyTime(dayKey(now), elapsed, this.env.studyFile(), now);
    this.timeLog = logs.seconds;
    this.filesLog = logs.files;
    this.env.refreshGoal();
  }

  reload(): void {
    this.timeLog = readStudyTimeLog();
    this.filesLog = readStudyFilesLog();
  }

  setCounting(on: boolean): void {
    if (on === this.counting) return;
    this.counting = on;
    this.env.showCounting(on);
  }
}
