// Lossless trim of the current video: a start and an end snapped to the file's key frames, shown
// as pins on the seek bar, written out by stream copy through the save dialog.
import { invoke, uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { defaultSavePath } from "../image-tools/image-tool-logic.ts";
import {
  dragEndTo,
  dragStartTo,
  keyframeAfter,
  logCause,
  snapEnd,
  snapStart,
  tenth,
  trimCutTimes,
  trimSaveChoice,
  type TrimPoint,
} from "./video-tool-logic.ts";
import { mediaReady } from "../playback/media-state.ts";
import { formatTime } from "../playback/playback-logic.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { toolbarActions } from "../toolbar/toolbar.ts";
import { placeRowPin } from "../playback/seek-rows.ts";

const LINGER = 2200;
const video = requireElement<HTMLVideoElement>("#video");
const markerLayer = requireElement("#markers");
const band = requireElement("#trim-range");
const trimButton = requireElement<HTMLButtonElement>("#trim-button");
const statusLine = requireElement("#status");

const trim = {
  keys: [] as number[],
  analysis: null as Promise<void> | null,
  start: null as TrimPoint | null,
  end: null as TrimPoint | null,
  exporting: false,
  dragging: null as "start" | "end" | null,
  moved: false,
  suppressClick: false,
};

const complete = (): boolean => trim.start !== null && trim.end !== null && trim.end.at > trim.start.at;

function seekTo(t: number): void {
  if (!mediaReady()) return;
  video.currentTime = t;
  hooks.refreshControls();
}

// ---- Key frames ----

async function analyseKeyframes(path: string): Promise<void> {
  try {
    await invoke("ensure_ffmpeg");
    const answer = await invoke<unknown>("get_keyframes", { path });
    if (pageState.currentPath === path) {
      trim.keys = Array.isArray(answer) ? answer.filter((t): t is number => typeof t === "number" && Number.isFinite(t)) : [];
    }
  } catch (error) {
    if (pageState.currentPath === path) trim.keys = [];
    showStatus(errorMessageOf(error, uiText("キーフレーム解析に失敗しました")), LINGER);
  }
}

// The fetch in progress is forgotten when it ends, unless a newer file's fetch has replaced it.
function startAnalysis(path: string): Promise<void> {
  const analysis = analyseKeyframes(path).finally(() => {
    if (trim.analysis === analysis) trim.analysis = null;
  });
  trim.analysis = analysis;
  return analysis;
}

async function ensureKeyframes(): Promise<boolean> {
  if (pageState.isAudio || pageState.isImage) {
    showStatus(uiText("音声・画像ファイルではトリミングできません"), LINGER);
    return false;
  }
  const path = pageState.currentPath;
  if (path === null || !isInApp()) {
    showStatus(uiText("トリミングはファイルから開いた動画でのみ使えます"), LINGER);
    return false;
  }
  if (trim.analysis !== null || trim.keys.length === 0) {
    showStatus(uiText("キーフレームを解析しています…"));
    await (trim.analysis ?? startAnalysis(path));
  }
  if (trim.keys.length === 0) {
    showStatus(uiText("キーフレームを取得できないためトリミングできません"), LINGER);
    return false;
  }
  return true;
}

// ---- Presses ----

export async function pressTrim(): Promise<void> {
  if (!mediaReady() || !pageState.hasMedia || trim.exporting) return;
  if (!(await ensureKeyframes())) return;
  if (complete()) {
    void exportTrim();
    return;
  }
  const t = tenth(video.currentTime);
  if (trim.start === null) {
    trim.start = snapStart(t, trim.keys);
    trim.end = null;
    seekTo(trim.start.at);
    renderTrim();
    showStatus(uiText("トリミング始点（キーフレーム）: {0}。終点で再度押してください", formatTime(trim.start.at)), LINGER);
    return;
  }
  const n = snapEnd(t, trim.start.at, trim.keys);
  if (n.at <= trim.start.at) {
    // Asking for a later key frame helps only when the file has one.
    const refusal = keyframeAfter(trim.start, trim.keys)
      ? uiText("始点より後のキーフレームを終点にしてください")
      : uiText("この動画には始点より後にキーフレームがありません");
    showStatus(refusal, LINGER);
    return;
  }
  trim.end = n;
  seekTo(n.at);
  renderTrim();
  showStatus(uiText("トリミング範囲（キーフレーム単位）: {0} 〜 {1}", formatTime(trim.start.at), formatTime(n.at)), LINGER);
  void exportTrim();
}

export async function exportTrim(): Promise<void> {
  const input = pageState.currentPath;
  if (input === null || !complete() || trim.exporting) return;
  const cut = trimCutTimes(trim.start!, trim.end!);
  const choice = trimSaveChoice(input);
  try {
    const { save } = await import("../../dist-js.ts");
    const output = await save({
      title: uiText("トリミングした動画を保存"),
      defaultPath: defaultSavePath(input, choice.name),
      filters: [{ name: uiText("動画"), extensions: choice.extensions }],
    });
    if (output === null) {
      showStatus(uiText("保存をキャンセルしました"), LINGER);
      return;
    }
    trim.exporting = true;
    hooks.refreshControls();
    showStatus(uiText("キーフレーム単位で書き出し中…（再エンコードなし）"));
    await invoke("ensure_ffmpeg");
    await invoke("trim_video", { input, output, start: cut.start, end: cut.end });
    clearTrim(false);
    showStatus(uiText("保存しました: {0}", output.slice(Math.max(output.lastIndexOf("/"), output.lastIndexOf("\\")) + 1)), LINGER);
  } catch (error) {
    showTrimFailure(errorMessageOf(error, uiText("トリミングに失敗しました")));
  } finally {
    trim.exporting = false;
    hooks.refreshControls();
  }
}

// A failure that carries ffmpeg's whole log says its cause on the status line; the log opens as
// a text file on demand and never covers the video.
function showTrimFailure(message: string): void {
  const cause = logCause(message);
  if (cause === null) {
    showStatus(message);
    return;
  }
  showStatus(`${uiText("トリミングに失敗しました")}: ${cause}`);
  const button = document.createElement("button");
  button.type = "button";
  button.className = "status-log-button";
  button.textContent = uiText("ログを開く");
  button.addEventListener("click", () => {
    invoke("open_temp_text_file", { contents: message, filename: "trim-log.txt" }).catch((error: unknown) =>
      showStatus(errorMessageOf(error, uiText("ログを開けませんでした"))),
    );
  });
  statusLine.append(" ", button);
}

export function clearTrim(announce: boolean): void {
  trim.start = null;
  trim.end = null;
  renderTrim();
  if (announce) showStatus(uiText("トリミング範囲を解除しました"), LINGER);
}

// ---- Button and pins ----

function updateTrimButton(): void {
  const full = complete();
  const started = !full && trim.start !== null;
  trimButton.classList.toggle("is-active", full);
  trimButton.classList.toggle("has-start", started);
  const label = full ? "トリミングを書き出し" : started ? "トリミング終点を設定" : "トリミング";
  trimButton.setAttribute("aria-label", uiText(label));
  trimButton.title = full
    ? uiText("トリミングを書き出し (T)")
    : started
      ? uiText("トリミング終点を設定 (T)")
      : uiText("トリミング: 始点→終点→書き出し (T)");
}

function makePin(which: "start" | "end", t: number): HTMLButtonElement {
  const pin = document.createElement("button");
  pin.type = "button";
  pin.className = trim.dragging === which ? "trim-pin is-dragging" : "trim-pin";
  pin.dataset.label = uiText(which === "start" ? "始" : "終");
  pin.dataset.pin = which;
  const time = formatTime(t);
  pin.title = uiText(
    which === "start"
      ? "トリミング始点 {0}（ドラッグで移動・右クリックで解除）"
      : "トリミング終点 {0}（ドラッグで移動・右クリックで解除）",
    time,
  );
  pin.setAttribute("aria-label", uiText(which === "start" ? "トリミング始点 {0}" : "トリミング終点 {0}", time));
  pin.addEventListener("pointerdown", (event) => dragTrimPin(which, event));
  pin.addEventListener("click", (event) => {
    event.preventDefault();
    event.stopPropagation();
    if (trim.suppressClick) return;
    const p = which === "start" ? trim.start : trim.end;
    if (p !== null) seekTo(p.at);
  });
  pin.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    event.stopPropagation();
    clearTrim(true);
  });
  if (!placeRowPin(pin, t)) {
    pin.style.left = `${(t / video.duration) * 100}%`;
    markerLayer.append(pin);
  }
  return pin;
}

export function renderTrimPins(): void {
  for (const pin of document.querySelectorAll(".trim-pin")) pin.remove();
  const d = video.duration;
  if (!Number.isFinite(d) || d <= 0 || trim.start === null) {
    band.hidden = true;
    return;
  }
  makePin("start", trim.start.at);
  if (trim.end === null) {
    band.hidden = true;
    return;
  }
  makePin("end", trim.end.at);
  const lo = Math.min(trim.start.at, trim.end.at);
  band.hidden = false;
  band.style.left = `${(lo / d) * 100}%`;
  band.style.width = `${(Math.abs(trim.end.at - trim.start.at) / d) * 100}%`;
}

export function renderTrim(): void {
  updateTrimButton();
  renderTrimPins();
}

// ---- Dragging ----

function timeAt(x: number): number {
  const box = markerLayer.getBoundingClientRect();
  const d = video.duration;
  if (!Number.isFinite(d) || d <= 0 || box.width <= 0) return 0;
  return Math.min(Math.max((x - box.left) / box.width, 0), 1) * d;
}

function dragTrimPin(which: "start" | "end", press: PointerEvent): void {
  if (press.button !== 0 || trim.exporting || trim.keys.length === 0) return;
  press.preventDefault();
  press.stopPropagation();
  trim.dragging = which;
  trim.moved = false;
  const move = (event: PointerEvent): void => {
    if (trim.dragging !== which) return;
    trim.moved = true;
    const t = timeAt(event.clientX);
    if (which === "start") {
      const e = dragStartTo(t, trim.end, trim.keys);
      if (e !== null) trim.start = e;
    } else {
      const e = dragEndTo(t, trim.start?.at ?? 0, trim.keys);
      if (e !== null) trim.end = e;
    }
    renderTrim();
  };
  const up = (): void => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", up);
    const moved = trim.moved;
    if (moved) {
      trim.suppressClick = true;
      setTimeout(() => (trim.suppressClick = false), 0);
    }
    trim.dragging = null;
    renderTrimPins();
    if (!moved || trim.start === null) return;
    if (complete()) {
      showStatus(uiText("トリミング範囲（キーフレーム単位）: {0} 〜 {1}", formatTime(trim.start.at), formatTime(trim.end!.at)), LINGER);
    } else if (trim.end === null) {
      showStatus(uiText("トリミング始点（キーフレーム）: {0}", formatTime(trim.start.at)), LINGER);
    }
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", up);
  renderTrimPins();
}

// ---- Install ----

// Showing or closing a file drops the range silently and forgets the key frames.
export function forgetFile(): void {
  trim.keys = [];
  trim.analysis = null;
  trim.dragging = null;
  clearTrim(false);
}

export function trimExporting(): boolean {
  return trim.exporting;
}

export function installTrim(): void {
  toolbarActions.trim = pressTrim;
  const resetViews = hooks.resetViews;
  hooks.resetViews = () => {
    resetViews();
    forgetFile();
  };
  video.addEventListener("loadedmetadata", renderTrimPins);
  video.addEventListener("durationchange", renderTrimPins);
}
