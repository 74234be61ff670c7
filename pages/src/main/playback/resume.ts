// What the page remembers per file: markers, the last position of a video, the listening session
// of an audio file, the play history and the sample banner of the home screen.
import { hooks } from "../frame/hooks.ts";
import { uiText } from "../../i18n.ts";
import { pathKey, resolveResource } from "../../path.ts";
import { parseJsonObject } from "../../stored-json.ts";
import { isAudioName } from "../frame/media-kinds.ts";
import { mediaReady, pending } from "./media-state.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import {
  formatTime,
  readAudioSession,
  readMarkerList,
  sessionAt,
  toggleMarkerAt,
  videoPositionToStore,
  type AudioSession,
} from "./playback-logic.ts";
import { noteInteraction } from "../study-record/study-tracking.ts";
import { transport } from "./transport-state.ts";

const video = requireElement<HTMLVideoElement>("#video");
const markerList = requireElement("#marker-list");
const markerButton = requireElement("#marker-button");
const banner = requireElement("#resume-banner");
const empty = requireElement("#empty");

export const MARKERS_KEY = "videoplayer.markers.v1";
export const VIDEO_POSITION_KEY = "videoplayer.videoPosition.v1";
export const AUDIO_SESSION_KEY = "videoplayer.audioSession.v1";
export const AUDIO_HISTORY_KEY = "videoplayer.audioHistory.v1";
const SAMPLE_RESOURCE = "sample/Sample_English_Conversation.mp3";

// A JSON object store; anything unreadable reads as empty and failed writes are ignored.
function readStore(key: string): Record<string, unknown> {
  try {
    return parseJsonObject(localStorage.getItem(key));
  } catch {
    return {};
  }
}

function writeStore(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or refused: nothing to do.
  }
}

// ---- Markers ----

let markers: number[] = [];
// Drawn after the markers: loop and trim pins.
let redrawLater: () => void = () => undefined;
export function setPinRedraw(redraw: () => void): void {
  redrawLater = redraw;
}

export function loadMarkers(): void {
  markers = pageState.fileKey === null ? [] : readMarkerList(readStore(MARKERS_KEY)[pageState.fileKey]);
  renderMarkers();
}

export function clearMarkers(): void {
  markers = [];
  renderMarkers();
}

function storeMarkers(): void {
  if (pageState.fileKey === null) return;
  const store = readStore(MARKERS_KEY);
  if (markers.length === 0) delete store[pageState.fileKey];
  else store[pageState.fileKey] = markers;
  writeStore(MARKERS_KEY, store);
}

export function toggleMarker(): void {
  if (!mediaReady() || pageState.fileKey === null) return;
  const result = toggleMarkerAt(markers, video.currentTime);
  markers = result.list;
  storeMarkers();
  renderMarkers();
  showStatus(uiText(result.added ? "目印を付けました（{0}）" : "目印を削除しました（{0}）", formatTime(result.time)), true);
}

// Adds a marker at t unless one lies within 1 s of it already.
export function addMarkerNear(t: number): void {
  if (pageState.fileKey === null || markers.some((m) => Math.abs(m - t) <= 1)) return;
  markers = [...markers, t].sort((a, b) => a - b);
  storeMarkers();
  renderMarkers();
}

export function removeMarker(t: number): void {
  if (pageState.fileKey === null) return;
  markers = markers.filter((m) => m !== t);
  storeMarkers();
  renderMarkers();
  showStatus(uiText("目印を削除しました（{0}）", formatTime(t)), true);
}

export function seekTo(t: number): void {
  if (!mediaReady()) return;
  video.currentTime = t;
  transport.showTime();
}

// Where a pin for time t goes: the row layer of the multi-row bar or the single track.
export type PinPlacer = (pin: HTMLElement, t: number) => void;
let placePin: PinPlacer = () => undefined;
export function setPinPlacer(placer: PinPlacer): void {
  placePin = placer;
}

export function renderMarkers(): void {
  for (const pin of document.querySelectorAll(".marker-pin")) pin.remove();
  markerList.replaceChildren();
  const d = video.duration;
  for (const t of markers) {
    const label = formatTime(t);
    if (Number.isFinite(d) && d > 0) {
      const pin = document.createElement("button");
      pin.type = "button";
      pin.className = "marker-pin";
      pin.title = uiText("{0} へ移動（右クリックで削除）", label);
      pin.setAttribute("aria-label", uiText("{0} の目印", label));
      pin.addEventListener("click", () => seekTo(t));
      pin.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        removeMarker(t);
      });
      placePin(pin, t);
    }
    const chip = document.createElement("button");
    chip.type = "button";
    chip.className = "marker-chip";
    chip.textContent = label;
    chip.title = uiText("{0} へ移動", label);
    chip.addEventListener("click", () => seekTo(t));
    const remove = document.createElement("span");
    remove.className = "marker-chip-remove";
    remove.textContent = "×";
    remove.setAttribute("role", "button");
    remove.setAttribute("aria-label", uiText("{0} の目印を削除", label));
    remove.title = uiText("削除");
    remove.addEventListener("click", (event) => {
      event.stopPropagation();
      removeMarker(t);
    });
    chip.append(remove);
    markerList.append(chip);
  }
  markerList.hidden = markers.length === 0;
  markerButton.classList.toggle("is-active", markers.length > 0);
  redrawLater();
}

// ---- Video position ----

export function storedVideoPosition(path: string): number | null {
  const t = readStore(VIDEO_POSITION_KEY)[pathKey(path)];
  return typeof t === "number" && Number.isFinite(t) && t >= 0 ? t : null;
}

function saveVideoPosition(): void {
  const path = pageState.currentPath;
  if (path === null || pageState.isImage || pageState.textOpen || pageState.isAudio) return;
  if (!video.getAttribute("src") || video.readyState < HTMLMediaElement.HAVE_METADATA) return;
  if (!Number.isFinite(video.currentTime)) return;
  const store = readStore(VIDEO_POSITION_KEY);
  const t = videoPositionToStore(video.currentTime, video.duration);
  if (t === null) delete store[pathKey(path)];
  else store[pathKey(path)] = t;
  writeStore(VIDEO_POSITION_KEY, store);
}

export function forgetVideoPosition(path: string): void {
  const store = readStore(VIDEO_POSITION_KEY);
  delete store[pathKey(path)];
  writeStore(VIDEO_POSITION_KEY, store);
}

// ---- Audio session ----

export const sessionSaving = { suppressed: false };

export function readSession(path: string): AudioSession | null {
  const store = readStore(AUDIO_SESSION_KEY);
  const key = pathKey(path);
  return key in store ? readAudioSession(store[key]) : null;
}

export function saveAudioSession(): void {
  const path = pageState.currentPath;
  if (!pageState.isAudio || path === null || sessionSaving.suppressed) return;
  let session = readSession(path) ?? { time: 0, rate: 1, loopStart: null, loopEnd: null, finished: false };
  if (video.getAttribute("src") && video.readyState >= HTMLMediaElement.HAVE_METADATA && Number.isFinite(video.currentTime)) {
    session = sessionAt(session, video.currentTime, video.duration);
  }
  session.rate = transport.rate;
  const active = transport.loopActive();
  session.loopStart = active ? transport.loopStart : null;
  session.loopEnd = active ? transport.loopEnd : null;
  const store = readStore(AUDIO_SESSION_KEY);
  store[pathKey(path)] = session;
  writeStore(AUDIO_SESSION_KEY, store);
  if (!empty.hidden) renderSampleBanner();
}

export function savePosition(): void {
  if (pageState.isAudio) saveAudioSession();
  else saveVideoPosition();
}

export function restoreAudioSession(path: string): void {
  const session = readSession(path);
  if (session === null) return;
  transport.setSpeed(session.rate, true);
  if (session.loopStart !== null && session.loopEnd !== null && session.loopEnd > session.loopStart) {
    transport.loopStart = session.loopStart;
    transport.loopEnd = session.loopEnd;
  }
  pending.audioResume = session.time >= 3 ? session.time : null;
  transport.refreshLoopButtons();
}

// On loadedmetadata: the stored position of the video or audio file, once.
export function resumeOnMetadata(): void {
  const d = video.duration;
  const videoTime = pending.videoResume;
  const audioTime = pending.audioResume;
  pending.videoResume = null;
  pending.audioResume = null;
  let target: number | null = null;
  if (!pageState.isAudio && !pageState.isImage && videoTime !== null && Number.isFinite(d)) {
    if (videoTime >= 3 && videoTime < d - 3) target = videoTime;
  } else if (pageState.isAudio && audioTime !== null && Number.isFinite(d)) {
    if (audioTime >= 3 && audioTime < d - 1) target = audioTime;
  }
  if (target === null) return;
  video.currentTime = target;
  showStatus(uiText("前回の位置から再生します"), true);
}

// ---- Play history ----

export interface HistoryEntry {
  path: string | null;
  name: string;
  playedAt: number;
}

export function readHistory(): HistoryEntry[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(AUDIO_HISTORY_KEY) ?? "[]");
    if (!Array.isArray(value)) return [];
    const out: HistoryEntry[] = [];
    for (const item of value) {
      if (typeof item !== "object" || item === null) continue;
      const r = item as Record<string, unknown>;
      if (typeof r.name !== "string") continue;
      out.push({
        path: typeof r.path === "string" ? r.path : null,
        name: r.name,
        playedAt: typeof r.playedAt === "number" ? r.playedAt : Date.now(),
      });
    }
    return out;
  } catch {
    return [];
  }
}

let historyShown = false;
export function setHistoryShown(on: boolean): void {
  historyShown = on;
  if (on) renderHistory();
}

export function addHistoryEntry(name: string, path: string | null): void {
  if (!isAudioName(name) && !(path !== null && isAudioName(path))) return;
  const identity = path ?? name;
  const list = readHistory().filter((e) => (e.path ?? e.name) !== identity);
  list.unshift({ path, name, playedAt: Date.now() });
  writeStore(AUDIO_HISTORY_KEY, list.slice(0, 100));
  if (historyShown) renderHistory();
  renderSampleBanner();
}

function historyDate(at: number): string {
  const lang = document.documentElement.lang || "ja";
  const date = new Date(at);
  const options: Intl.DateTimeFormatOptions = {
    month: "numeric",
    day: "numeric",
    weekday: "short",
    hour: "numeric",
    minute: "2-digit",
  };
  if (date.getFullYear() !== new Date().getFullYear()) options.year = "numeric";
  return new Intl.DateTimeFormat(lang, options).format(date);
}

export function progressLine(session: AudioSession | null): string {
  if (session === null) return uiText("はじめから");
  if (session.time >= 3) {
    return session.duration !== undefined
      ? uiText("{0} / {1} まで", formatTime(session.time), formatTime(session.duration))
      : uiText("{0} まで", formatTime(session.time));
  }
  return uiText(session.finished ? "最後まで聞きました" : "はじめから");
}

export function renderHistory(): void {
  const list = document.querySelector("#audio-history-list");
  if (list === null) return;
  list.replaceChildren();
  const entries = readHistory();
  if (entries.length === 0) {
    const p = document.createElement("p");
    p.className = "audio-overlay-empty";
    p.textContent = uiText("再生履歴はまだありません");
    list.append(p);
    return;
  }
  entries.forEach((entry, index) => {
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "audio-overlay-item audio-history-item";
    button.title = entry.path ?? entry.name;
    button.disabled = entry.path === null;
    const name = document.createElement("span");
    name.className = "audio-history-name";
    name.textContent = entry.name;
    const time = document.createElement("time");
    time.className = "audio-history-date";
    time.dateTime = new Date(entry.playedAt).toISOString();
    time.textContent = historyDate(entry.playedAt);
    button.append(name, time);
    const open = (): void => {
      if (entry.path === null) return;
      noteInteraction();
      void hooks.openMediaPath(entry.path);
    };
    button.addEventListener("click", open);
    li.append(button);
    if (index === 0 && entry.path !== null) {
      const session = readSession(entry.path);
      li.classList.add("audio-history-latest");
      const progress = document.createElement("span");
      progress.className = "audio-history-progress";
      progress.textContent = progressLine(session);
      button.append(progress);
      const resume = document.createElement("button");
      resume.type = "button";
      resume.className = "resume-button";
      resume.textContent = uiText(session !== null && session.time >= 3 ? "続きから再生" : "もう一度再生");
      resume.title = entry.path;
      resume.addEventListener("click", open);
      li.append(resume);
    }
    list.append(li);
  });
}

// ---- Sample banner ----

let bannerClosed = false;

export function renderSampleBanner(): void {
  banner.replaceChildren();
  banner.hidden = !isInApp() || bannerClosed;
  if (banner.hidden) return;
  banner.setAttribute("role", "region");
  banner.setAttribute("aria-label", uiText("前回の続き"));
  const info = document.createElement("div");
  info.className = "resume-banner-info";
  const label = document.createElement("span");
  label.className = "resume-banner-label";
  label.textContent = uiText("お試し用");
  const name = document.createElement("span");
  name.className = "resume-banner-name";
  name.textContent = uiText("英語のサンプル音声（文字起こし済み・約40秒）");
  info.append(label, name);
  const open = document.createElement("button");
  open.type = "button";
  open.className = "resume-button";
  open.textContent = uiText("サンプルで試す");
  open.addEventListener("click", () => void openSample());
  const close = document.createElement("button");
  close.type = "button";
  close.className = "resume-banner-close";
  close.textContent = "✕";
  close.setAttribute("aria-label", uiText("閉じる"));
  close.title = uiText("閉じる（次に起動するまで表示しません）");
  close.addEventListener("click", () => {
    bannerClosed = true;
    banner.hidden = true;
  });
  banner.append(info, open, close);
}

async function openSample(): Promise<void> {
  try {
    const path = (await resolveResource(SAMPLE_RESOURCE)).replace(/^\\\\\?\\/, "");
    await hooks.openMediaPath(path);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("サンプル音声を開けませんでした")), 5000);
  }
}

