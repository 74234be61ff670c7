// Pure rules of the video tools: key-frame snapping for the trim, the upscale dialogs' choices and
// time texts, and the reverse image search's selection and address.
import { uiText } from "../../i18n.ts";
import { MAX_OUTPUT_SIDE, nearest, type Rect, type Size } from "../image-tools/image-tool-logic.ts";

// ---- Trim ----

// How far a time may sit from a key frame and still count as on it.
export const KEYFRAME_TOLERANCE = 0.0005;

// The nearest multiple of 0.1 (halves going up).
export function tenth(t: number): number {
  return Math.floor(t * 10 + 0.5) / 10;
}

// A trim point: its 0.1-second value (shown and compared) and the key frame it came from, whose
// own time is what the cut uses (a cut at 2.0 for a key frame at 2.002 would start a GOP early).
export interface TrimPoint {
  at: number;
  key: number;
}

const point = (key: number): TrimPoint => ({ at: tenth(key), key });

// The last key frame not later than t; else the first; else 0.
export function snapStart(t: number, keys: readonly number[]): TrimPoint {
  let found: number | undefined;
  for (const k of keys) if (k <= t + KEYFRAME_TOLERANCE) found = k;
  return point(found ?? keys[0] ?? 0);
}

// The first key frame not earlier than t; else the last; else t. One at or before the start gives
// way to the first key frame after the start when there is one.
export function snapEnd(t: number, start: number, keys: readonly number[]): TrimPoint {
  let n = keys.find((k) => k >= t - KEYFRAME_TOLERANCE) ?? keys.at(-1) ?? t;
  if (n <= start) n = keys.find((k) => k > start + KEYFRAME_TOLERANCE) ?? n;
  return point(n);
}

// Whether some key frame could end a range after this start (on the 0.1-second grid).
export function keyframeAfter(start: TrimPoint, keys: readonly number[]): boolean {
  return keys.some((k) => tenth(k) > start.at);
}

// Dragging the start pin to time t with the end (if any) fixed; null leaves the pin where it is.
export function dragStartTo(t: number, end: TrimPoint | null, keys: readonly number[]): TrimPoint | null {
  let e = snapStart(t, keys);
  if (end !== null && e.at >= end.at) {
    const before = keys.filter((k) => k < end.at - KEYFRAME_TOLERANCE).at(-1);
    if (before === undefined) return null;
    e = point(before);
    if (e.at >= end.at) return null;
  }
  return e;
}

// Dragging the end pin to time t after the start value s; null leaves the pin where it is.
export function dragEndTo(t: number, s: number, keys: readonly number[]): TrimPoint | null {
  let e = snapEnd(t, s, keys);
  if (e.at <= s) {
    const after = keys.find((k) => k > s + KEYFRAME_TOLERANCE);
    if (after === undefined) return null;
    e = point(after);
    if (e.at <= s) return null;
  }
  return e;
}

// The times the cut receives: the key frames' own; the start rounded up to the millisecond since
// the cut rounds to the nearest one and must not land before its key frame.
export function trimCutTimes(start: TrimPoint, end: TrimPoint): { start: number; end: number } {
  return { start: Math.ceil(start.key * 1000 - 1e-6) / 1000 + 0, end: end.key };
}

// The save dialog's suggestion and filter list for trimming a file.
export function trimSaveChoice(path: string): { name: string; extensions: string[] } {
  const base = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  const stem = dot > 0 ? base.slice(0, dot) : base;
  const ext = dot > 0 && dot < base.length - 1 ? base.slice(dot + 1).toLowerCase() : "mp4";
  return { name: `${stem}_trim.${ext}`, extensions: [ext, "mp4", "m4v", "webm", "mov", "mkv"] };
}

// The lines of an ffmpeg log that only describe the run: the banner, the streams, the mapping,
// progress, notes on guessed layouts and the closing verdict.
const LOG_NARRATION = /^(?:\s|ffmpeg version |Input #|Output #|Stream mapping:|Press \[q\]|frame=|size=|video:|Guessed |Conversion failed!)/;
const FAILURE_WORDS = /could not|couldn't|cannot|can't|error|invalid|not supported|no such|denied|unable|failed|unknown|not found/i;

// The line of ffmpeg's log, carried by a failure message after its first line, that says why: the
// first that is not narration and speaks of a failure (else the first that is not narration),
// without the "[muxer @ 0x…] " mark. None for a message of one line or a log of narration only.
export function logCause(message: string): string | null {
  const lines = message
    .split(/\r\n|\r|\n/)
    .slice(1)
    .filter((line) => line.trim() !== "" && !LOG_NARRATION.test(line))
    .map((line) => line.replace(/^\[[^\]]* @ 0x[0-9a-f]+\]\s*/i, "").trim());
  return lines.find((line) => FAILURE_WORDS.test(line)) ?? lines[0] ?? null;
}

// ---- Upscaling ----

export type AiModel = "x4plus" | "animevideov3";

// The back end's not-supported text, unless it is empty or speaks of a GPU.
export function gpuMessage(text: string): string {
  const trimmed = text.trim();
  return trimmed === "" || trimmed.toLowerCase().includes("gpu")
    ? uiText("GPUが搭載されていないためこの機能は使用できません")
    : text;
}

// x4plus always enlarges by 4; otherwise the selected 2, 3 or 4 (4 for anything else).
export function chosenAiScale(model: AiModel, selected: string | null): number {
  if (model === "x4plus") return 4;
  const n = Number(selected ?? "4");
  return n === 2 || n === 3 || n === 4 ? n : 4;
}

// The AI output size, or null above the largest side.
export function aiUpscaleTarget(W: number, H: number, scale: number): Size | null {
  const width = W * scale;
  const height = H * scale;
  if (!(W > 0 && H > 0) || width > MAX_OUTPUT_SIDE || height > MAX_OUTPUT_SIDE) return null;
  return { width, height };
}

// The video output's suggested name: the source's base name without its last extension.
export function videoUpscaleName(path: string, scale: number): string {
  const base = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  return `${dot > 0 ? base.slice(0, dot) : base}_upscale_x${scale}.mp4`;
}

// A duration as its template and numbers: hours, minutes and seconds without leading zeros.
export function formatElapsed(ms: number): { text: string; values: number[] } {
  const s = Math.max(0, Math.floor(ms / 1000 + 0.5));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  if (hours > 0) return { text: "{0}時間{1}分{2}秒", values: [hours, minutes, seconds] };
  if (minutes > 0) return { text: "{0}分{1}秒", values: [minutes, seconds] };
  return { text: "{0}秒", values: [seconds] };
}

// Local time as 2026/03/05 07:04:09.
export function formatFinishedAt(date: Date): string {
  const two = (n: number): string => String(n).padStart(2, "0");
  return (
    `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

// ---- Reverse image search ----

export const MIN_SEARCH_SIDE = 4;
export const LENS_HOST = "lens.google.com";

// The rectangle spanned by two points (smaller corner, absolute sizes).
export function spannedRect(a: { x: number; y: number }, b: { x: number; y: number }): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

export function validSearchRect(rect: Rect | null): rect is Rect {
  return rect !== null && rect.w >= MIN_SEARCH_SIDE && rect.h >= MIN_SEARCH_SIDE;
}

// The frame pixels cut out for the search: whole pixels, at least 1 x 1.
export function searchCutRect(rect: Rect): Rect {
  return { x: nearest(rect.x), y: nearest(rect.y), w: Math.max(1, nearest(rect.w)), h: Math.max(1, nearest(rect.h)) };
}

// The search page for an uploaded image's public link.
export function lensSearchUrl(link: string): string {
  return `https://${LENS_HOST}/uploadbyurl?url=${encodeURIComponent(link)}`;
}
