// The transport of the main page: play and pause, seek steps, speed, reverse playback, loop-all
// and the A-B loop, volume, full screen, the enabled states of the controls, the media element's
// events, the single seek slider and the view keys of the page's key handler.
import { uiText } from "../../i18n.ts";
import { closeMedia } from "../frame/home.ts";
import { hooks } from "../frame/hooks.ts";
import { fitVideo, mediaReady } from "./media-state.ts";
import { awaitPicture, notePicture, onMediaError } from "./playable-copy.ts";
import { isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { setRangeProgress } from "../frame/page-util.ts";
import type { KeptVolume } from "../frame/reload-keep.ts";
import { formatTime, isRefusedStart, tenth } from "./playback-logic.ts";
import {
  forgetVideoPosition,
  renderMarkers,
  resumeOnMetadata,
  saveAudioSession,
  savePosition,
  sessionSaving,
  setPinPlacer,
  setPinRedraw,
  toggleMarker,
} from "./resume.ts";
import { noteInteraction, notePause, noteStudyAction, updateStudyCounter } from "../study-record/study-tracking.ts";
import { runToolbarAction, runToolbarShortcut, toolbarActions, toolbarClickActions } from "../toolbar/toolbar.ts";
import { syncControlsChrome } from "../toolbar/controls-chrome.ts";
import { builtInShortcutIdOf, type ToolbarId } from "../toolbar/toolbar-layout.ts";
import { transport } from "./transport-state.ts";
import {
  chooseSeekForm,
  clearRowLoops,
  drawRowLoops,
  placeRowPin,
  rowDragging,
  showRowTime,
} from "./seek-rows.ts";
import { forgetFile, renderTrim, renderTrimPins, trimExporting } from "../video-tools/trim.ts";
import { imageSearching } from "../video-tools/image-search.ts";

const video = requireElement<HTMLVideoElement>("#video");
const stage = requireElement("#stage");
const empty = requireElement("#empty");
const audioStage = requireElement("#audio-stage");
const imageStage = requireElement("#image-stage");
const playButton = requireElement("#play-button");
const stageToggle = requireElement("#stage-toggle");
const reverseButton = requireElement("#reverse-button");
const loopAllButton = requireElement("#loop-all-button");
const loopAbButton = requireElement("#loop-ab-button");
const fullscreenButton = requireElement("#fullscreen-button");
const muteButton = requireElement<HTMLButtonElement>("#mute-button");
const volume = requireElement<HTMLInputElement>("#volume");
const seek = requireElement<HTMLInputElement>("#seek");
const currentTimeLabel = requireElement("#current-time");
const durationLabel = requireElement("#duration-time");
const loopRange = requireElement("#loop-range");
const markerLayer = requireElement("#markers");

const SPEED_BUTTONS: ReadonlyArray<[ToolbarId, number]> = [
  ["speed-05", 0.5],
  ["speed-067", 0.67],
  ["speed-075", 0.75],
  ["speed-08", 0.8],
  ["speed-12", 1.2],
  ["speed-15", 1.5],
  ["speed-2", 2],
  ["speed-3", 3],
  ["speed-4", 4],
];
const STEPS: ReadonlyArray<[ToolbarId, number]> = [
  ["back-3", -3],
  ["back-5", -5],
  ["back-10", -10],
  ["back-30", -30],
  ["back-60", -60],
  ["back-180", -180],
  ["back-300", -300],
  ["forward-5", 5],
  ["forward-10", 10],
  ["forward-30", 30],
  ["forward-60", 60],
  ["forward-180", 180],
  ["forward-300", 300],
];

const button = (id: ToolbarId): HTMLButtonElement => requireElement<HTMLButtonElement>(`[data-toolbar-id="${id}"]`);

// ---- Play, seek, speed ----

export function togglePlay(): void {
  if (!mediaReady()) return;
  stopReverse(false);
  if (video.paused) {
    video.play().catch((error: unknown) => {
      if (isRefusedStart(error)) showStatus(uiText("再生を開始できませんでした。"));
    });
  } else {
    video.pause();
  }
}

export function seekBy(delta: number): void {
  if (!mediaReady()) return;
  const now = Number.isFinite(video.currentTime) ? video.currentTime : 0;
  let next = Math.max(0, now + delta);
  if (Number.isFinite(video.duration) && video.duration > 0) next = Math.min(next, video.duration);
  video.currentTime = next;
  showTime();
}

export function setSpeed(r: number, quiet = false): void {
  transport.rate = r;
  if (!transport.reversing) video.playbackRate = r;
  for (const [id, value] of SPEED_BUTTONS) button(id).classList.toggle("is-active", value === r);
  refreshReverseButton();
  if (!quiet) saveAudioSession();
}

function pressSpeed(value: number): void {
  setSpeed(transport.rate === value ? 1 : value);
}

// ---- Reverse playback ----

let reverseFrame = 0;
let lastFrameTime: number | null = null;

export function toggleReverse(): void {
  if (!mediaReady() || pageState.isImage) return;
  if (transport.reversing) {
    stopReverse(true);
    return;
  }
  transport.reversing = true;
  lastFrameTime = null;
  video.pause();
  video.playbackRate = 1;
  refreshReverseButton();
  noteInteraction();
  reverseFrame = requestAnimationFrame(stepReverse);
  showStatus(
    transport.rate === 1 ? uiText("後戻り再生中") : uiText("後戻り再生中（{0}倍速）", transport.rate),
    true,
  );
}

function stepReverse(t: number): void {
  if (!transport.reversing) return;
  if (!mediaReady() || pageState.isImage) {
    stopReverse(false);
    return;
  }
  if (lastFrameTime !== null) {
    const next = video.currentTime - ((t - lastFrameTime) / 1000) * transport.rate;
    if (next <= 0) {
      video.currentTime = 0;
      showTime();
      stopReverse(false);
      showStatus(uiText("先頭まで戻りました"), true);
      return;
    }
    video.currentTime = next;
    showTime();
    noteInteraction();
  }
  lastFrameTime = t;
  reverseFrame = requestAnimationFrame(stepReverse);
}

export function stopReverse(resume = false): void {
  if (transport.reversing && !resume) notePause();
  transport.reversing = false;
  cancelAnimationFrame(reverseFrame);
  const usable = mediaReady() && !pageState.isImage;
  if (usable) video.playbackRate = transport.rate;
  refreshReverseButton();
  if (resume && usable) video.play().catch(() => undefined);
}

function refreshReverseButton(): void {
  reverseButton.classList.toggle("is-active", transport.reversing);
  reverseButton.setAttribute("aria-pressed", String(transport.reversing));
}

// ---- Loops ----

export function setLoopAll(on: boolean, message: boolean): void {
  transport.loopAll = on;
  video.loop = on;
  if (on && transport.loopActive()) clearLoopAB(false);
  if (message) showStatus(uiText(on ? "全体ループをオンにしました" : "全体ループをオフにしました"), true);
  refreshLoopButtons();
}

export function toggleLoopAll(): void {
  if (!mediaReady()) return;
  setLoopAll(!transport.loopAll, true);
}

export function pressLoopAB(): void {
  if (!mediaReady()) return;
  const t = tenth(video.currentTime);
  if (transport.loopActive()) {
    clearLoopAB(true);
    return;
  }
  if (transport.loopStart === null) {
    setLoopAll(false, false);
    transport.loopStart = t;
    transport.loopEnd = null;
    renderLoopRange();
    refreshLoopButtons();
    showStatus(uiText("ループ始点 A を設定（{0}）。終点で再度押してください", formatTime(t)), true);
    return;
  }
  if (Math.abs(t - transport.loopStart) < 0.3) {
    showStatus(uiText("始点と異なる位置で終点を指定してください"), true);
    return;
  }
  let start = transport.loopStart;
  let end = t;
  if (end < start) [start, end] = [end, start];
  transport.loopStart = start;
  transport.loopEnd = end;
  setLoopAll(false, false);
  if (video.currentTime < start || video.currentTime >= end) video.currentTime = start;
  renderLoopRange();
  refreshLoopButtons();
  showStatus(uiText("一部ループを開始（{0} 〜 {1}）", formatTime(start), formatTime(end)), true);
  saveAudioSession();
}

export function clearLoopAB(message: boolean): void {
  hooks.cancelSayItBack();
  transport.loopStart = null;
  transport.loopEnd = null;
  refreshLoopButtons();
  renderLoopRange();
  saveAudioSession();
  if (message) showStatus(uiText("一部ループを解除しました"), true);
}

function refreshLoopButtons(): void {
  loopAllButton.classList.toggle("is-active", transport.loopAll);
  const allLabel = transport.loopAll ? "全体ループをオフ" : "全体をループ";
  loopAllButton.setAttribute("aria-label", uiText(allLabel));
  loopAllButton.title = uiText(transport.loopAll ? "全体ループをオフ (L)" : "全体をループ (L)");
  const active = transport.loopActive();
  const hasStart = !active && transport.loopStart !== null;
  loopAbButton.classList.toggle("is-active", active);
  loopAbButton.classList.toggle("has-start", hasStart);
  const [label, title] = active
    ? ["一部ループを解除", "一部ループを解除 (A)"]
    : hasStart
      ? ["ループ終点を設定", "ループ終点を設定 (A)"]
      : ["一部をループ", "一部をループ: 始点→終点を指定 (A)"];
  loopAbButton.setAttribute("aria-label", uiText(label));
  loopAbButton.title = uiText(title);
  hooks.markRepeatingRow();
}

function enforceLoop(): void {
  if (!transport.loopActive() || transport.seekDragging || video.paused) return;
  const end = transport.loopEnd as number;
  if (video.currentTime < end - 0.03) return;
  if (hooks.onSentenceLoopEnd()) return;
  video.currentTime = transport.loopStart as number;
}

// ---- Volume and mute ----

export function refreshMute(): void {
  const muted = video.muted || video.volume === 0;
  muteButton.classList.toggle("is-muted", muted);
  const label = uiText(muted ? "ミュート解除" : "ミュート");
  muteButton.setAttribute("aria-label", label);
  muteButton.title = label;
  volume.value = String(muted ? 0 : Math.round(video.volume * 100));
  setRangeProgress(volume);
}

// The volume as a reload of the page keeps it.
export function keptVolume(): KeptVolume {
  return { level: video.volume, muted: video.muted, last: transport.lastVolume };
}

export function restoreVolume(kept: KeptVolume): void {
  video.volume = kept.level;
  video.muted = kept.muted;
  transport.lastVolume = kept.last;
  refreshMute();
}

export function toggleMute(): void {
  if (!mediaReady()) return;
  if (video.muted || video.volume === 0) {
    const restored = transport.lastVolume === 0 ? 1 : transport.lastVolume;
    video.muted = false;
    video.volume = restored;
    volume.value = String(Math.round(restored * 100));
  } else {
    if (video.volume > 0) transport.lastVolume = video.volume;
    video.muted = true;
  }
  refreshMute();
}

function onVolumeInput(): void {
  const value = Number(volume.value);
  video.volume = value / 100;
  video.muted = value === 0;
  if (value > 0) transport.lastVolume = value / 100;
  refreshMute();
}

// ---- Full screen ----

export async function toggleFullscreen(): Promise<void> {
  if (!pageState.hasMedia) return;
  try {
    if (isInApp()) {
      const { getCurrentWindow } = await import("../../window.ts");
      const win = getCurrentWindow();
      const next = !(await win.isFullscreen());
      await win.setFullscreen(next);
      pageState.fullscreenOn = next;
    } else if (document.fullscreenElement) {
      await document.exitFullscreen();
    } else {
      await stage.requestFullscreen();
    }
  } catch {
    showStatus(uiText("全画面表示に切り替えられませんでした。"));
  }
  refreshFullscreenButton();
}

export function refreshFullscreenButton(): void {
  const on = pageState.fullscreenOn;
  fullscreenButton.classList.toggle("is-fullscreen", on);
  const label = uiText(on ? "全画面を終了" : "全画面");
  fullscreenButton.setAttribute("aria-label", label);
  fullscreenButton.title = label;
  document.body.classList.toggle("is-window-fullscreen", on);
}

// ---- Time display and the single slider ----

export function showTime(): void {
  const d = video.duration;
  const c = Number.isFinite(video.currentTime) ? video.currentTime : 0;
  currentTimeLabel.textContent = formatTime(c);
  const known = Number.isFinite(d) && d > 0;
  durationLabel.textContent = known ? formatTime(Math.max(0, d - c)) : "0:00";
  // Without a known length (nothing loaded, a file that failed) the slider rests at the start.
  if (!transport.seekDragging) {
    seek.value = known ? String(Math.round((c / d) * 1000)) : "0";
    setRangeProgress(seek);
  }
  showRowTime();
}

function onSeekInput(): void {
  const d = video.duration;
  if (!mediaReady() || !Number.isFinite(d) || d <= 0) return;
  video.currentTime = (Number(seek.value) / 1000) * d;
  noteStudyAction();
  setRangeProgress(seek);
  showTime();
}

// A pin at time t: in the row bar when it shows, else across the single track.
function placePin(pin: HTMLElement, t: number): void {
  if (placeRowPin(pin, t)) return;
  const d = video.duration;
  pin.style.left = `${(t / d) * 100}%`;
  markerLayer.append(pin);
}

export function renderLoopRange(): void {
  for (const pin of document.querySelectorAll(".loop-pin")) pin.remove();
  clearRowLoops();
  const d = video.duration;
  const { loopStart, loopEnd } = transport;
  if (!Number.isFinite(d) || d <= 0 || loopStart === null) {
    loopRange.hidden = true;
    return;
  }
  const pin = (t: number, letter: "A" | "B"): void => {
    const el = document.createElement("button");
    el.type = "button";
    el.className = "loop-pin";
    el.dataset.label = letter;
    const label = uiText(letter === "A" ? "ループ始点 {0}" : "ループ終点 {0}", formatTime(t));
    el.setAttribute("aria-label", label);
    el.title = uiText("{0}（{1}）", label, uiText(letter === "A" ? "クリックで移動" : "クリックで移動 / 右クリックで解除"));
    el.addEventListener("click", () => {
      if (!mediaReady()) return;
      video.currentTime = t;
      showTime();
    });
    el.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      clearLoopAB(true);
    });
    placePin(el, t);
  };
  pin(loopStart, "A");
  if (loopEnd === null) {
    loopRange.hidden = true;
    return;
  }
  pin(loopEnd, "B");
  const lo = Math.min(loopStart, loopEnd);
  const hi = Math.max(loopStart, loopEnd);
  if (drawRowLoops(lo, hi)) {
    loopRange.hidden = true;
    return;
  }
  loopRange.hidden = false;
  loopRange.style.left = `${(lo / d) * 100}%`;
  loopRange.style.width = `${((hi - lo) / d) * 100}%`;
}

export function redrawPins(): void {
  renderMarkers();
}

// ---- Enabled states ----

export function refreshControls(): void {
  const ready = mediaReady();
  const editing = pageState.toolbarEditing;
  const { isAudio, isImage, hasMedia } = pageState;
  const inApp = isInApp();
  const path = pageState.currentPath;
  const set = (id: ToolbarId, disabled: boolean): void => {
    button(id).disabled = !editing && disabled;
  };
  for (const id of ["play", "marker", "loop-all", "loop-ab"] as const) set(id, !ready);
  for (const [id] of [...STEPS, ...SPEED_BUTTONS]) set(id, !ready);
  set("reverse", !ready || isImage);
  set("memo", !ready || !isAudio);
  set("trim", !ready || isAudio || isImage || trimExporting() || !inApp || path === null);
  const canStep = hooks.canStepTrack();
  set("prev-track", !canStep);
  set("next-track", !canStep);
  set("shuffle", !canStep || hooks.audioPlaylistSize() < 2);
  set("image-search", !ready || isAudio || isImage || pageState.imageSearchOpen || imageSearching());
  set("screenshot", !ready || isAudio || isImage || pageState.imageSearchOpen);
  set(
    "upscale",
    !ready || isAudio || isImage || !inApp || path === null || pageState.upscaling || pageState.upscaleOpen || pageState.transcribing,
  );
  set(
    "transcript",
    !ready || isImage || !inApp || (path === null && !pageState.transcribing) || pageState.transcriptOpen || pageState.upscaling,
  );
  set("fullscreen", !hasMedia || isImage);
  const transcriptRun = document.querySelector<HTMLButtonElement>("#audio-transcript-run");
  if (transcriptRun !== null) {
    transcriptRun.disabled =
      !ready || !inApp || (path === null && !pageState.transcribing) || pageState.transcriptOpen || pageState.upscaling;
  }
  muteButton.disabled = !ready || isImage;
  volume.disabled = !ready || isImage;
  const d = video.duration;
  seek.disabled = isImage || !ready || !Number.isFinite(d) || d <= 0;
  stageToggle.hidden = !ready || isAudio || isImage;
  const playing = !isImage && !video.paused && !video.ended;
  for (const el of [playButton, stageToggle]) {
    el.classList.toggle("is-playing", playing);
    const label = uiText(playing ? "一時停止" : "再生");
    el.setAttribute("aria-label", label);
    el.title = label;
  }
  empty.hidden = hasMedia;
  audioStage.hidden = !(hasMedia && isAudio);
  imageStage.hidden = !(hasMedia && isImage);
  hooks.refreshImageButtons();
  hooks.applyVideoStudyPanel();
  hooks.applyWindowMinWidth();
  chooseSeekForm();
  refreshMute();
  refreshFullscreenButton();
  refreshLoopButtons();
  renderTrim();
  showTime();
  renderMarkers();
}

// ---- Per-file reset (on showing a file) ----

export function resetPerFileState(): void {
  sessionSaving.suppressed = true;
  try {
    clearLoopAB(false);
    forgetFile();
    hooks.clearTranscript();
    setLoopAll(false, false);
    setSpeed(1, true);
  } finally {
    sessionSaving.suppressed = false;
  }
}

// On close: the position saved first, then the loops and reverse playback reset.
export function resetOnClose(): void {
  clearLoopAB(false);
  setLoopAll(false, false);
  stopReverse(false);
}

// ---- Media element events ----

// GStreamer leaves a file that has played to its end unable to finish a seek while paused: the bar
// and the times move, the picture stays on the last frame until playback starts. A start and a
// stop at once on the first seek after the end lets that seek finish and show its frame.
function wireSeekAfterEnd(): void {
  let atEnd = false;
  video.addEventListener("ended", () => {
    atEnd = true;
  });
  for (const name of ["play", "emptied"]) {
    video.addEventListener(name, () => {
      atEnd = false;
    });
  }
  video.addEventListener("seeking", () => {
    if (!atEnd || !video.paused) return;
    atEnd = false;
    video.play().catch(() => undefined);
    video.pause();
  });
}

let lastSave = 0;

function wireMediaEvents(): void {
  video.addEventListener("loadedmetadata", () => {
    fitVideo();
    resumeOnMetadata();
    refreshControls();
    awaitPicture();
  });
  // The picture's size can come well after the metadata.
  video.addEventListener("resize", () => {
    fitVideo();
    notePicture();
  });
  video.addEventListener("durationchange", () => {
    fitVideo();
    refreshControls();
  });
  video.addEventListener("timeupdate", () => {
    notePicture();
    enforceLoop();
    showTime();
    hooks.updateCaption();
    const now = performance.now();
    if (now - lastSave >= 2000) {
      lastSave = now;
      savePosition();
    }
  });
  video.addEventListener("seeked", () => {
    showTime();
    hooks.updateCaption();
  });
  video.addEventListener("play", () => {
    hooks.cancelSayItBack();
    hooks.syncFrameLoop();
    noteInteraction();
    updateStudyCounter();
    refreshControls();
    syncControlsChrome();
  });
  video.addEventListener("pause", () => {
    savePosition();
    notePause();
    updateStudyCounter();
    refreshControls();
    syncControlsChrome();
  });
  video.addEventListener("ended", () => {
    const path = pageState.currentPath;
    if (transport.loopActive()) {
      video.currentTime = transport.loopStart ?? 0;
      video.play().catch(() => undefined);
    } else if (pageState.isAudio) {
      savePosition();
    } else if (path !== null) {
      forgetVideoPosition(path);
    }
    refreshControls();
    syncControlsChrome();
  });
  video.addEventListener("emptied", () => refreshControls());
  video.addEventListener("volumechange", () => refreshMute());
  wireSeekAfterEnd();
  video.addEventListener("error", () => onMediaError());
}

// ---- Keys (after captures, menu and dialogs) ----


export function viewKeys(event: KeyboardEvent): void {
  if (event.key === "Escape" && hooks.clearSelection()) {
    event.preventDefault();
    return;
  }
  if (pageState.textOpen) {
    if (event.key !== "Escape") return;
    event.preventDefault();
    closeMedia();
    return;
  }
  if (pageState.isImage && pageState.hasMedia) {
    hooks.imageKeys(event);
    return;
  }
  if (pageState.hasMedia && hooks.handleSentenceShortcut(event)) return;
  if (pageState.hasMedia && !pageState.isImage && runToolbarShortcut(event)) return;
  if (event.key === "Delete" && isInApp() && hooks.deleteSelection()) return;
  if (event.code === "Space") {
    event.preventDefault();
    togglePlay();
    return;
  }
  // The other built-in keys: a toolbar action's, as its shortcut row shows them, and mute.
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const id = key === " " ? null : builtInShortcutIdOf(key);
  if (id === null && key !== "m") return;
  event.preventDefault();
  if (id === null) toggleMute();
  else runToolbarAction(id);
}

// ---- Wiring ----

export function reversePlaying(): boolean {
  return transport.reversing;
}

export function attachTransportControls(): void {
  for (const id of Object.keys(toolbarActions) as ToolbarId[]) {
    if (id === "open" || id === "open-new") continue;
    button(id).addEventListener("click", () => (toolbarClickActions[id] ?? toolbarActions[id])?.());
  }
  stageToggle.addEventListener("click", togglePlay);
  muteButton.addEventListener("click", toggleMute);
  volume.addEventListener("input", onVolumeInput);
  seek.addEventListener("pointerdown", () => {
    transport.seekDragging = true;
  });
  window.addEventListener("pointerup", () => {
    if (!rowDragging()) transport.seekDragging = false;
  });
  seek.addEventListener("input", onSeekInput);
  document.addEventListener("fullscreenchange", () => {
    if (isInApp()) return;
    pageState.fullscreenOn = document.fullscreenElement !== null;
    refreshFullscreenButton();
  });
  wireMediaEvents();
}

export function installTransport(): void {
  hooks.redrawPins = redrawPins;
  transport.showTime = showTime;
  transport.setSpeed = setSpeed;
  transport.refreshLoopButtons = refreshLoopButtons;
  toolbarActions.play = togglePlay;
  for (const [id, delta] of STEPS) toolbarActions[id] = () => seekBy(delta);
  for (const [id, value] of SPEED_BUTTONS) toolbarActions[id] = () => pressSpeed(value);
  toolbarActions.reverse = toggleReverse;
  toolbarActions["loop-all"] = toggleLoopAll;
  toolbarActions["loop-ab"] = pressLoopAB;
  toolbarActions.fullscreen = () => void toggleFullscreen();
  toolbarActions.marker = toggleMarker;
  hooks.refreshControls = refreshControls;
  hooks.refreshFullscreenButton = refreshFullscreenButton;
  hooks.viewKeys = viewKeys;
  hooks.reversePlaying = reversePlaying;
  setPinPlacer(placePin);
  setPinRedraw(() => {
    renderLoopRange();
    renderTrimPins();
  });

}
