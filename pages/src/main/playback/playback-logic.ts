// Pure rules of the playback views: times, the stored per-file records, the row bar's geometry
// and the image zoom. No page elements here, so node's runner checks them directly.

// "m:ss" below an hour, "h:mm:ss" from an hour; invalid or negative gives "0:00".
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const two = (n: number): string => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export const SPEEDS = [0.5, 0.67, 0.75, 0.8, 1, 1.2, 1.5, 2, 3, 4] as const;

// The allowed speed within 0.001 of a stored number, else 1.
export function allowedSpeed(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 1;
  return SPEEDS.find((s) => Math.abs(s - value) < 0.001) ?? 1;
}

export const tenth = (t: number): number => Math.round(t * 10) / 10;

// Whether a rejected play() was a refused start: a pause or a new source that interrupts a start
// still pending rejects it with "AbortError", which is no failure.
export function isRefusedStart(error: unknown): boolean {
  return !(typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError");
}

// Finite times of 0 or more, to the nearest tenth, ascending; anything else is an empty list.
export function readMarkerList(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((t): t is number => typeof t === "number" && Number.isFinite(t) && t >= 0)
    .map(tenth)
    .sort((a, b) => a - b);
}

// Adds a marker at t, or removes the first one within 1 s of it.
export function toggleMarkerAt(
  list: readonly number[],
  time: number,
): { list: number[]; added: boolean; time: number } {
  const t = tenth(time);
  const near = list.find((m) => Math.abs(m - t) <= 1 + 1e-9);
  if (near !== undefined) {
    const index = list.indexOf(near);
    return { list: [...list.slice(0, index), ...list.slice(index + 1)], added: false, time: near };
  }
  return { list: [...list, t].sort((a, b) => a - b), added: true, time: t };
}

export interface AudioSession {
  time: number;
  rate: number;
  loopStart: number | null;
  loopEnd: number | null;
  duration?: number;
  finished: boolean;
}

const nonNegative = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null;

export function readAudioSession(value: unknown): AudioSession {
  const r = typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const session: AudioSession = {
    time: nonNegative(r.time) ?? 0,
    rate: allowedSpeed(r.rate),
    loopStart: nonNegative(r.loopStart),
    loopEnd: nonNegative(r.loopEnd),
    finished: r.finished === true,
  };
  if (typeof r.duration === "number" && Number.isFinite(r.duration) && r.duration > 0) session.duration = r.duration;
  return session;
}

// The session after a save at current time c of duration d (d not finite: unknown).
export function sessionAt(previous: AudioSession, c: number, d: number): AudioSession {
  const next = { ...previous };
  let nearEnd = false;
  if (Number.isFinite(d) && d > 0) {
    next.duration = d;
    nearEnd = c >= d - 3;
  }
  next.time = c < 3 || nearEnd ? 0 : c;
  if (nearEnd) next.finished = true;
  else if (c >= 3) next.finished = false;
  return next;
}

// A video's position to store: null deletes the entry.
export function videoPositionToStore(time: number, duration: number): number | null {
  if (time < 3) return null;
  if (Number.isFinite(duration) && duration > 0 && time >= duration - 3) return null;
  return time;
}

// ---- The eight-row seek bar ----

export const ROWS = 8;

export function timeToRow(t: number, duration: number): { row: number; ratio: number } {
  if (!Number.isFinite(duration) || duration <= 0) return { row: 0, ratio: 0 };
  const length = duration / ROWS;
  const held = Math.min(Math.max(t, 0), duration);
  const row = Math.min(ROWS - 1, Math.floor(held / length));
  const ratio = Math.min(1, Math.max(0, (held - row * length) / length));
  return { row, ratio };
}

// A horizontal position c (track widths from the row's left) continued into later or earlier rows.
export function rowPointToTime(row: number, c: number, duration: number): number {
  let r = row;
  let x = c;
  while (x > 1 && r < ROWS - 1) {
    x -= 1;
    r += 1;
  }
  while (x < 0 && r > 0) {
    x += 1;
    r -= 1;
  }
  x = Math.min(1, Math.max(0, x));
  const length = duration / ROWS;
  return Math.min(duration, Math.max(0, r * length + x * length));
}

// The loop's segment in each row it overlaps, as left and width percentages.
export function loopSegments(
  lo: number,
  hi: number,
  duration: number,
): Array<{ row: number; left: number; width: number }> {
  const out: Array<{ row: number; left: number; width: number }> = [];
  if (!Number.isFinite(duration) || duration <= 0) return out;
  const length = duration / ROWS;
  for (let r = 0; r < ROWS; r++) {
    const start = r * length;
    const end = (r + 1) * length;
    if (hi < start || lo > end) continue;
    const from = Math.max(lo, start);
    const to = Math.min(hi, end);
    if (to - from <= 0 && !(lo === hi)) continue;
    out.push({ row: r, left: ((from - start) / length) * 100, width: ((to - from) / length) * 100 });
  }
  return out;
}

// 1024 peaks of decoded channels: the largest absolute sample per span, scaled to the largest.
export function peaksOf(channels: readonly Float32Array[], count = 1024): number[] {
  const n = channels[0]?.length ?? 0;
  const peaks = new Array<number>(count).fill(0);
  if (n === 0) return peaks;
  for (let i = 0; i < count; i++) {
    const from = Math.floor((i * n) / count);
    const to = Math.min(n, Math.floor(((i + 1) * n) / count));
    let peak = 0;
    for (const data of channels) {
      for (let f = from; f < to; f++) {
        const v = Math.abs(data[f] ?? 0);
        if (v > peak) peak = v;
      }
    }
    peaks[i] = peak;
  }
  const top = Math.max(...peaks);
  return top > 0 ? peaks.map((p) => Math.min(1, p / top)) : peaks;
}

// Bytes a decoded file takes in memory: seconds × rate × 2 channels × 4 bytes.
export function decodedBytesEstimate(durationSeconds: number, fileBytes: number, sampleRate: number): number {
  const seconds =
    Number.isFinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : (fileBytes * 8) / 32000;
  return seconds * sampleRate * 2 * 4;
}

export const DECODE_LIMIT_BYTES = 256 * 1024 * 1024;

// ---- Image zoom ----

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 8;
export const ZOOM_STEP = 1.25;

export interface ZoomState {
  zoom: number;
  panX: number;
  panY: number;
}

// Zoom about a point (offsets a, b from the viewport centre) of a w × h viewport.
export function zoomAbout(state: ZoomState, factor: number, a: number, b: number, w: number, h: number): ZoomState {
  const next = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, state.zoom * factor));
  if (Math.abs(next - state.zoom) < 0.001) return { ...state };
  const s = next / state.zoom;
  if (next <= 1.001) return { zoom: 1, panX: 0, panY: 0 };
  return holdPan({ zoom: next, panX: a - (a - state.panX) * s, panY: b - (b - state.panY) * s }, w, h);
}

export function holdPan(state: ZoomState, w: number, h: number): ZoomState {
  if (state.zoom <= 1.001) return { zoom: state.zoom, panX: 0, panY: 0 };
  const mx = (w * state.zoom) / 2;
  const my = (h * state.zoom) / 2;
  return {
    zoom: state.zoom,
    panX: Math.min(mx, Math.max(-mx, state.panX)),
    panY: Math.min(my, Math.max(-my, state.panY)),
  };
}

// The scale the picture is drawn at, in percent: the zoom times the scale it was fitted at.
export const zoomLabel = (zoom: number, fitted = 1): string => `${Math.round(zoom * fitted * 100)}%`;

// The scale at which a picture of natural size nw × nh shows in a box of w × h that holds it
// whole; 1 while either size is unknown.
export function fittedScale(w: number, h: number, nw: number, nh: number): number {
  if (!(nw > 0 && nh > 0 && w > 0 && h > 0)) return 1;
  return Math.min(w / nw, h / nh);
}

// A name split for a cut in the middle: the head may shrink behind an ellipsis while the tail
// (the last characters, extension included) always shows, so names that share a long start
// stay apart.
export function middleCutParts(name: string, tailLength = 10): { head: string; tail: string } {
  const chars = Array.from(name);
  const cut = Math.max(0, chars.length - tailLength);
  return { head: chars.slice(0, cut).join(""), tail: chars.slice(cut).join("") };
}
