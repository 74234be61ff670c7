// The live-translate window's rules without the page: the stored history, merging segment events
// into it, the TXT and SRT exports, the export file name and the font steps.
import { TRANSLATION_CREDIT } from "../engine-setup.ts";

export const HISTORY_KEY = "videoplayer.liveTranslate.history.v1";
export const HISTORY_LIMIT = 2000;
export const FONT_MIN = 14;
export const FONT_MAX = 40;
export const FONT_STEP = 2;
// The log counts as at the bottom while less than this lies below the visible part.
export const NEAR_BOTTOM_PX = 80;
export const HISTORY_WRITE_DELAY_MS = 600;

export interface LiveTranslateHistoryEntry {
  id: number;
  origin: string;
  en: string;
  ja: string;
  done: boolean;
  at: number;
  endAt: number;
}

export interface LiveTranslateSegmentPayload {
  id: number;
  origin: string | null;
  source: string | null;
  translation: string | null;
  isFinal: boolean;
}

export type History = Map<number, LiveTranslateHistoryEntry>;

export function isSegmentPayload(value: unknown): value is LiveTranslateSegmentPayload {
  if (value === null || typeof value !== "object") return false;
  const p = value as Record<string, unknown>;
  const textOrNull = (v: unknown) => v === null || v === undefined || typeof v === "string";
  return typeof p.id === "number" && textOrNull(p.origin) && textOrNull(p.source) && textOrNull(p.translation);
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

// Entries from the stored text in arrival order; anything unreadable gives an empty history.
export function readHistory(text: string | null | undefined): LiveTranslateHistoryEntry[] {
  if (text === null || text === undefined) return [];
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(stored)) return [];
  const entries: LiveTranslateHistoryEntry[] = [];
  for (const item of stored) {
    if (item === null || typeof item !== "object") continue;
    const e = item as Record<string, unknown>;
    if (typeof e.id !== "number" || !Number.isFinite(e.id)) continue;
    const at = numberOr(e.at, 0);
    entries.push({
      id: e.id,
      origin: typeof e.origin === "string" ? e.origin : "audio",
      en: typeof e.en === "string" ? e.en : "",
      ja: typeof e.ja === "string" ? e.ja : "",
      done: e.done === true,
      at,
      endAt: numberOr(e.endAt, at),
    });
  }
  return entries;
}

// Drops the oldest entries beyond the limit; answers their ids.
export function trimHistory(history: History, limit = HISTORY_LIMIT): number[] {
  const dropped: number[] = [];
  for (const id of history.keys()) {
    if (history.size - dropped.length <= limit) break;
    dropped.push(id);
  }
  for (const id of dropped) history.delete(id);
  return dropped;
}

export function historyFrom(entries: readonly LiveTranslateHistoryEntry[], limit = HISTORY_LIMIT): History {
  const history: History = new Map();
  for (const entry of entries) {
    // A repeated id keeps its first place, as a live update would.
    history.set(entry.id, entry);
  }
  trimHistory(history, limit);
  return history;
}

export interface MergeResult {
  entry: LiveTranslateHistoryEntry;
  isNew: boolean;
  dropped: number[];
}

// Merges one segment event into the history. A translation after the final one is ignored.
export function mergeSegment(
  history: History,
  payload: LiveTranslateSegmentPayload,
  now: number,
  limit = HISTORY_LIMIT,
): MergeResult {
  let entry = history.get(payload.id);
  const isNew = entry === undefined;
  let dropped: number[] = [];
  if (entry === undefined) {
    entry = { id: payload.id, origin: payload.origin ?? "audio", en: "", ja: "", done: false, at: now, endAt: now };
    history.set(payload.id, entry);
    dropped = trimHistory(history, limit);
  }
  if (payload.source !== null && payload.source !== undefined) {
    entry.en = payload.source;
    entry.endAt = now;
  }
  if (payload.translation !== null && payload.translation !== undefined && !entry.done) {
    entry.ja = payload.translation;
    if (payload.isFinal === true) entry.done = true;
  }
  return { entry, isNew, dropped };
}

export function hasText(entry: LiveTranslateHistoryEntry): boolean {
  return entry.ja.trim() !== "" || entry.en.trim() !== "";
}

// The translation, with the English on the next line when the source is shown.
export function entryText(entry: LiveTranslateHistoryEntry, showSource: boolean): string {
  return showSource && entry.en !== "" ? `${entry.ja}\n${entry.en}` : entry.ja;
}

export function withCredit(text: string): string {
  return `${text}\n\n${TRANSLATION_CREDIT}`;
}

export function copyAllText(entries: Iterable<LiveTranslateHistoryEntry>, showSource: boolean): string {
  const parts: string[] = [];
  for (const entry of entries) if (hasText(entry)) parts.push(entryText(entry, showSource));
  return parts.join("\n\n");
}

export function buildTxt(
  entries: readonly LiveTranslateHistoryEntry[],
  showSource: boolean,
  formatTime: (at: number) => string,
): string {
  const blocks = entries.map((e) => `[${formatTime(e.at)}] ${entryText(e, showSource)}`);
  return `${blocks.join("\n\n")}\n\n${TRANSLATION_CREDIT}\n`;
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function srtTime(ms: number): string {
  const total = Math.max(0, Math.round(ms));
  const hours = Math.floor(total / 3_600_000);
  const minutes = Math.floor((total % 3_600_000) / 60_000);
  const seconds = Math.floor((total % 60_000) / 1000);
  return `${pad(hours)}:${pad(minutes)}:${pad(seconds)},${pad(total % 1000, 3)}`;
}

const SRT_MIN_REACH_MS = 1500;
const SRT_LONGEST_MS = 10_000;
const SRT_SHORTEST_MS = 800;

export function buildSrt(entries: readonly LiveTranslateHistoryEntry[], showSource: boolean): string {
  const kept = entries.filter((e) => e.done && e.ja.trim() !== "");
  if (kept.length === 0) return "";
  const t0 = kept[0]!.at;
  const blocks = kept.map((entry, k) => {
    const start = entry.at - t0;
    const reach = Math.max(entry.endAt + SRT_MIN_REACH_MS, entry.at + SRT_MIN_REACH_MS);
    const next = k + 1 < kept.length ? kept[k + 1]!.at : reach;
    const end = Math.min(reach, next, entry.at + SRT_LONGEST_MS) - t0;
    const written = Math.max(end, start + SRT_SHORTEST_MS);
    return `${k + 1}\n${srtTime(start)} --> ${srtTime(written)}\n${entryText(entry, showSource)}\n`;
  });
  return blocks.join("\n");
}

export type ExportKind = "txt" | "srt";

// "live-translation-YYYYMMDD-HHMM.ext" in local time.
export function exportFileName(date: Date, kind: ExportKind): string {
  const day = `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}`;
  return `live-translation-${day}-${pad(date.getHours())}${pad(date.getMinutes())}.${kind}`;
}

// Two-digit local hours and minutes.
export function clockTime(at: number): string {
  const date = new Date(at);
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export function smallerFont(font: number): number {
  return Math.max(FONT_MIN, font - FONT_STEP);
}

export function largerFont(font: number): number {
  return Math.min(FONT_MAX, font + FONT_STEP);
}

export function isNearBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < NEAR_BOTTOM_PX;
}

export type LivePhase = "starting" | "listening" | "stopped" | "error";

export function isPhase(value: unknown): value is LivePhase {
  return value === "starting" || value === "listening" || value === "stopped" || value === "error";
}

export function isLivePhase(phase: string): boolean {
  return phase === "listening" || phase === "starting";
}

// Keeps a floating menu of the given size at least `margin` px inside the window.
export function placeInside(
  x: number,
  y: number,
  width: number,
  height: number,
  viewWidth: number,
  viewHeight: number,
  margin = 4,
): { left: number; top: number } {
  const left = Math.max(margin, Math.min(x, viewWidth - width - margin));
  const top = Math.max(margin, Math.min(y, viewHeight - height - margin));
  return { left, top };
}
