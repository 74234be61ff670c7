// The listening mode and the eight-row seek bar of study mode with its waveform: rows, fills,
// pins and loop segments, dragging across rows, and the 1024 peaks decoded in the page or, when
// the page cannot, measured by the back end.
import { invoke, isInApp, uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { mediaReady } from "./media-state.ts";
import { errorMessageOf, pageState, requireElement, showStatus } from "../frame/page.ts";
import {
  DECODE_LIMIT_BYTES,
  ROWS,
  decodedBytesEstimate,
  formatTime,
  loopSegments,
  peaksOf,
  rowPointToTime,
  timeToRow,
} from "./playback-logic.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { transport } from "./transport-state.ts";

const video = requireElement<HTMLVideoElement>("#video");
const single = requireElement("#seek-single-row");
const multi = requireElement("#seek-multi");
const rowsBox = requireElement("#seek-multi-rows");

export const LISTEN_MODE_KEY = "videoplayer.audioListenMode.v1";
const MAX_WAVEFORM_BYTES = 50331648;
const PEAK_COUNT = 1024;

interface Row {
  track: HTMLElement;
  time: HTMLElement;
  wave: HTMLElement;
  canvas: HTMLCanvasElement;
  fill: HTMLElement;
  loops: HTMLElement;
  markers: HTMLElement;
  thumb: HTMLElement;
}
const rows: Row[] = [];
let waveformPeaks: number[] | null = null;
let waveGeneration = 0;
let dragPointer: number | null = null;

export function readListenMode(): "normal" | "study" {
  try {
    return localStorage.getItem(LISTEN_MODE_KEY) === "normal" ? "normal" : "study";
  } catch {
    return "study";
  }
}

const duration = (): number => video.duration;
const known = (): boolean => Number.isFinite(duration()) && duration() > 0;
const rowSeekShown = (): boolean => pageState.isAudio && pageState.hasMedia && pageState.listenMode === "study";
const rowSeekActive = (): boolean => rowSeekShown() && mediaReady() && known();

function buildRows(): void {
  for (let r = 0; r < ROWS; r++) {
    const row = document.createElement("div");
    row.className = "seek-multi-row";
    row.dataset.row = String(r);
    const time = document.createElement("span");
    time.className = "seek-multi-row-time";
    time.textContent = "0:00";
    const track = document.createElement("div");
    track.className = "seek-multi-track is-disabled";
    track.dataset.row = String(r);
    const part = (cls: string): HTMLElement => {
      const el = document.createElement("div");
      el.className = cls;
      return el;
    };
    const wave = part("seek-multi-wave");
    const canvas = document.createElement("canvas");
    wave.append(canvas);
    const fill = part("seek-multi-fill");
    const loops = part("seek-multi-loop-layer");
    const markers = part("seek-multi-markers");
    const thumb = part("seek-multi-thumb");
    thumb.hidden = true;
    track.append(part("seek-multi-rail"), wave, fill, loops, markers, thumb);
    row.append(time, track);
    rowsBox.append(row);
    rows.push({ track, time, wave, canvas, fill, loops, markers, thumb });
  }
}

// ---- Mode and form ----

function applyLayout(): void {
  const study = pageState.listenMode === "study";
  for (const selector of [".audio-memo", "#audio-transcript", "#audio-transcript-actions", "#sentence-tools"]) {
    for (const el of document.querySelectorAll<HTMLElement>(selector)) el.hidden = !study;
  }
  document.querySelector(".audio-stage-top")?.classList.toggle("has-sentence-tools", study);
  document.querySelector(".audio-stage-panels")?.classList.toggle("is-normal-mode", !study);
  hooks.applyVideoStudyPanel();
  hooks.applyWindowMinWidth();
}

export function setListenMode(mode: "normal" | "study"): void {
  if (mode === pageState.listenMode) {
    applyLayout();
    return;
  }
  pageState.listenMode = mode;
  try {
    localStorage.setItem(LISTEN_MODE_KEY, mode);
  } catch {
    // The mode still applies for this run.
  }
  applyLayout();
  chooseSeekForm();
}

let shownBefore = false;
export function chooseSeekForm(): void {
  const shown = rowSeekShown();
  single.hidden = shown;
  multi.hidden = !shown;
  document.body.classList.toggle("is-audio-seek", shown);
  const active = rowSeekActive();
  for (const row of rows) row.track.classList.toggle("is-disabled", !active);
  rowsBox.tabIndex = active ? 0 : -1;
  showRowTime();
  if (shown && !shownBefore) requestAnimationFrame(drawWaveform);
  shownBefore = shown;
}

// ---- Time, pins, loops ----

export function showRowTime(): void {
  if (!rowSeekShown()) return;
  const d = duration();
  const length = known() ? d / ROWS : 0;
  rows.forEach((row, r) => {
    row.time.textContent = known() ? formatTime(r * length) : "0:00";
  });
  const c = Number.isFinite(video.currentTime) ? video.currentTime : 0;
  const { row: current, ratio } = timeToRow(c, d);
  rows.forEach((row, r) => {
    const pct = !known() ? 0 : r < current ? 100 : r === current ? ratio * 100 : 0;
    row.fill.style.width = `${pct}%`;
    row.thumb.hidden = !known() || r !== current;
    row.thumb.style.left = `${ratio * 100}%`;
  });
  rowsBox.setAttribute("aria-valuemax", known() ? String(Math.round(d * 1000)) : "0");
  rowsBox.setAttribute("aria-valuenow", String(Math.round(c * 1000)));
  rowsBox.setAttribute("aria-valuetext", formatTime(c));
}

export function placeRowPin(pin: HTMLElement, t: number): boolean {
  if (!rowSeekShown()) return false;
  const { row, ratio } = timeToRow(t, duration());
  pin.style.left = `${ratio * 100}%`;
  rows[row]?.markers.append(pin);
  return true;
}

export function clearRowLoops(): void {
  for (const row of rows) row.loops.replaceChildren();
}

export function drawRowLoops(lo: number, hi: number): boolean {
  if (!rowSeekShown()) return false;
  for (const segment of loopSegments(lo, hi, duration())) {
    const el = document.createElement("div");
    el.className = "seek-multi-loop-segment";
    el.style.left = `${segment.left}%`;
    el.style.width = `${segment.width}%`;
    rows[segment.row]?.loops.append(el);
  }
  return true;
}

// ---- Dragging across rows ----

function rowAt(y: number): number {
  const boxes = rows.map((row) => row.track.getBoundingClientRect());
  if (y <= (boxes[0]?.top ?? 0)) return 0;
  if (y >= (boxes[ROWS - 1]?.bottom ?? 0)) return ROWS - 1;
  const inside = boxes.findIndex((b) => y >= b.top && y <= b.bottom);
  if (inside >= 0) return inside;
  let best = 0;
  let bestDistance = Number.POSITIVE_INFINITY;
  boxes.forEach((b, r) => {
    const distance = Math.abs(y - (b.top + b.bottom) / 2);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = r;
    }
  });
  return best;
}

function seekToPointer(event: PointerEvent): void {
  noteStudyAction();
  const row = rowAt(event.clientY);
  const first = rows[0]?.track.getBoundingClientRect();
  const box = rows[row]?.track.getBoundingClientRect();
  if (first === undefined || box === undefined || first.width <= 0) return;
  video.currentTime = rowPointToTime(row, (event.clientX - box.left) / first.width, duration());
  transport.showTime();
}

function wireDrag(): void {
  rowsBox.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || !rowSeekActive()) return;
    const target = event.target as Element | null;
    if (target === null || target.closest(".seek-multi-track") === null) return;
    if (target.closest(".marker-pin, .loop-pin, .trim-pin") !== null) return;
    dragPointer = event.pointerId;
    transport.seekDragging = true;
    rowsBox.setPointerCapture(event.pointerId);
    seekToPointer(event);
  });
  rowsBox.addEventListener("pointermove", (event) => {
    if (event.pointerId === dragPointer) seekToPointer(event);
  });
  const end = (event: PointerEvent): void => {
    if (event.pointerId !== dragPointer) return;
    dragPointer = null;
    transport.seekDragging = false;
  };
  rowsBox.addEventListener("pointerup", end);
  rowsBox.addEventListener("pointercancel", end);
}

// ---- Waveform ----

let audioContext: AudioContext | null = null;

// Decoding needs no running context, and resume() can stay pending for good (no sound device,
// or the engine waits for a gesture): ask for it but never wait on it.
function context(): AudioContext {
  if (audioContext === null || audioContext.state === "closed") audioContext = new AudioContext();
  if (audioContext.state === "suspended") void audioContext.resume().catch(() => undefined);
  return audioContext;
}

async function bytesOf(src: string, path: string | null, file: File | null): Promise<ArrayBuffer> {
  if (file !== null) {
    if (file.size > MAX_WAVEFORM_BYTES) throw new Error("waveform file too large");
    return file.arrayBuffer();
  }
  if (isInApp() && path !== null) {
    const answer = await invoke<unknown>("read_waveform_bytes", { path, maxBytes: MAX_WAVEFORM_BYTES });
    if (answer instanceof ArrayBuffer) return answer;
    if (answer instanceof Uint8Array) return answer.slice().buffer;
    throw new Error("waveform bytes response was invalid");
  }
  const response = await fetch(src);
  if (!response.ok) throw new Error(`fetch failed: ${response.status}`);
  const length = Number(response.headers.get("content-length") ?? 0);
  if (length > MAX_WAVEFORM_BYTES) throw new Error("waveform file too large");
  const body = await response.arrayBuffer();
  if (body.byteLength > MAX_WAVEFORM_BYTES) throw new Error("waveform file too large");
  return body;
}

// The decoded size in memory: the element's duration when it shows this file, else 32 kbps.
function tooLargeToDecode(src: string, bytes: number, rate: number): boolean {
  const sameFile = video.currentSrc === src || video.getAttribute("src") === src;
  const seconds = sameFile ? video.duration : Number.NaN;
  return decodedBytesEstimate(seconds, bytes, rate) > DECODE_LIMIT_BYTES;
}

async function decodePeaks(src: string, bytes: ArrayBuffer): Promise<number[]> {
  const ctx = context();
  if (tooLargeToDecode(src, bytes.byteLength, ctx.sampleRate)) throw new Error("waveform file too large");
  const buffer = await ctx.decodeAudioData(bytes.slice(0));
  const channels: Float32Array[] = [];
  for (let c = 0; c < Math.max(1, buffer.numberOfChannels); c++) channels.push(buffer.getChannelData(c));
  return peaksOf(channels, PEAK_COUNT);
}

export async function loadWaveform(src: string, path: string | null, file: File | null): Promise<void> {
  const generation = ++waveGeneration;
  const stale = (): boolean => generation !== waveGeneration;
  showStatus(uiText("波形を解析しています…"));
  let remembered: unknown = null;
  let peaks: number[] | null = null;
  try {
    try {
      const bytes = await bytesOf(src, path, file);
      if (stale()) return;
      peaks = await decodePeaks(src, bytes);
    } catch (error) {
      remembered = error;
    }
    if (stale()) return;
    if (peaks === null && isInApp() && path !== null) {
      showStatus(uiText("FFmpeg で波形を解析しています…"));
      try {
        await invoke("ensure_ffmpeg");
        if (stale()) return;
        const answer = await invoke<unknown>("get_audio_peaks", { path, peakCount: PEAK_COUNT });
        if (Array.isArray(answer)) peaks = answer.map((v) => (typeof v === "number" ? v : 0));
      } catch (error) {
        remembered = error;
      }
    }
    if (peaks === null) throw remembered ?? new Error(uiText("波形の解析に失敗しました"));
    if (stale()) return;
    waveformPeaks = peaks;
    drawWaveform();
    requestAnimationFrame(() => {
      drawWaveform();
      requestAnimationFrame(drawWaveform);
    });
    showStatus(uiText("波形を表示しました"), true);
  } catch (error) {
    if (stale()) return;
    const fallback = errorMessageOf(remembered, uiText("波形の解析に失敗しました"));
    showStatus(errorMessageOf(error, fallback), true);
  }
}

export function clearWaveform(): void {
  waveGeneration += 1;
  waveformPeaks = null;
  for (const row of rows) row.canvas.getContext("2d")?.clearRect(0, 0, row.canvas.width, row.canvas.height);
}

function drawWaveform(): void {
  if (!rowSeekShown() || waveformPeaks === null) return;
  const ratio = window.devicePixelRatio || 1;
  const per = PEAK_COUNT / ROWS;
  rows.forEach((row, r) => {
    const W = Math.max(1, Math.round(row.wave.clientWidth || row.track.clientWidth));
    const H = Math.max(1, Math.round(row.wave.clientHeight || 28));
    const pw = Math.max(1, Math.round(W * ratio));
    const ph = Math.max(1, Math.round(H * ratio));
    if (row.canvas.width !== pw) row.canvas.width = pw;
    if (row.canvas.height !== ph) row.canvas.height = ph;
    const g = row.canvas.getContext("2d");
    if (g === null) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, W, H);
    const peaks = (waveformPeaks ?? []).slice(r * per, (r + 1) * per);
    const y0 = H - 3;
    const A = Math.max(2, 0.82 * H);
    const pts = peaks.map((p, e) => [(e * W) / (per - 1), y0 - Math.max(0.03, p) * A] as const);
    if (pts.length === 0) return;
    g.beginPath();
    g.moveTo(pts[0]![0], y0);
    g.lineTo(pts[0]![0], pts[0]![1]);
    for (let i = 0; i < pts.length - 1; i++) {
      const [x1, y1] = pts[i]!;
      const [x2, y2] = pts[i + 1]!;
      g.quadraticCurveTo(x1, y1, (x1 + x2) / 2, (y1 + y2) / 2);
    }
    const last = pts[pts.length - 1]!;
    g.quadraticCurveTo(last[0], last[1], last[0], last[1]);
    g.lineTo(last[0], y0);
    g.closePath();
    g.fillStyle = "rgba(161, 161, 170, 0.45)";
    g.fill();
  });
}

// ---- Wiring ----

export function showModeInMenu(): void {
  const section = requireElement(".controls-chrome-play-mode");
  if (section.childElementCount === 0) {
    const title = document.createElement("h3");
    title.className = "menu-title";
    title.textContent = uiText("再生モード");
    const pills = document.createElement("div");
    pills.className = "pill-row";
    for (const [value, text] of [
      ["normal", "通常モード"],
      ["study", "学習モード"],
    ] as const) {
      const label = document.createElement("label");
      label.className = "pill";
      const input = document.createElement("input");
      input.type = "radio";
      input.name = "audio-listen-mode";
      input.value = value;
      input.addEventListener("change", () => {
        if (input.checked) setListenMode(value);
      });
      const span = document.createElement("span");
      span.textContent = uiText(text);
      label.append(input, span);
      pills.append(label);
    }
    const hint = document.createElement("p");
    hint.className = "menu-hint";
    hint.textContent = uiText("学習モードでは、文の一覧・メモ・細かい再生位置の操作が使えます。");
    section.append(title, pills, hint);
  }
  const stored = readListenMode();
  for (const input of section.querySelectorAll<HTMLInputElement>('input[name="audio-listen-mode"]')) {
    input.checked = input.value === stored;
  }
}

export function applyPlayMode(): void {
  applyLayout();
  chooseSeekForm();
}

export function rowDragging(): boolean {
  return dragPointer !== null;
}

export function readPlayModePreference(): void {
  pageState.listenMode = readListenMode();
}

export function installSeekRows(): void {
  buildRows();
  wireDrag();
  if (typeof ResizeObserver === "function") new ResizeObserver(() => drawWaveform()).observe(rowsBox);
}
