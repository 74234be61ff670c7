// The folder lists of a file opened by path: the audio view's playlist (lengths measured in the
// page, previous / next / shuffle) and the image viewer's sidebar, plus the image viewer itself:
// fitting, zoom from 1× to 8×, panning and the image keys.
import { convertFileSrc, invoke, uiText } from "../../i18n.ts";
import { folderOf, samePath } from "../../path.ts";
import { fileSrc } from "../frame/file-src.ts";
import { hooks } from "../frame/hooks.ts";
import { errorMessageOf, isInApp, pageState, requireElement } from "../frame/page.ts";
import {
  ZOOM_MAX,
  ZOOM_STEP,
  fittedScale,
  formatTime,
  holdPan,
  middleCutParts,
  zoomAbout,
  zoomLabel,
  type ZoomState,
} from "./playback-logic.ts";
import { noteInteraction } from "../study-record/study-tracking.ts";
import { toolbarActions } from "../toolbar/toolbar.ts";
import { refreshControls, togglePlay } from "./transport.ts";

const audioList = requireElement("#audio-playlist-list");
const audioHint = requireElement("#audio-playlist-hint");
const imageList = requireElement("#image-playlist-list");
const imageHint = requireElement("#image-playlist-hint");
const viewport = requireElement("#image-viewport");
const imageView = requireElement<HTMLImageElement>("#image-view");
const prevImage = requireElement<HTMLButtonElement>("#image-prev-button");
const nextImage = requireElement<HTMLButtonElement>("#image-next-button");
const zoomOut = requireElement<HTMLButtonElement>("#image-zoom-out-button");
const zoomReset = requireElement<HTMLButtonElement>("#image-zoom-reset-button");
const zoomIn = requireElement<HTMLButtonElement>("#image-zoom-in-button");
const zoomText = requireElement("#image-zoom-label");

const FOLDER_HINT = "フォルダ一覧は、アプリからファイルを開いたときに表示されます。";
const MEASURE_TIMEOUT_MS = 8000;

function showHint(hint: HTMLElement, text: string | null): void {
  hint.hidden = text === null;
  hint.textContent = text ?? "";
}

// ---- Audio playlist ----

interface Track {
  path: string;
  name: string;
  duration: number | null;
  failed: boolean;
}
let tracks: Track[] = [];
let audioGeneration = 0;

export async function loadAudioPlaylist(path: string | null): Promise<void> {
  const generation = ++audioGeneration;
  if (path === null || !isInApp()) {
    tracks = [];
    drawAudioList();
    showHint(audioHint, uiText(FOLDER_HINT));
    return;
  }
  showHint(audioHint, uiText("読み込み中…"));
  try {
    const answer = await invoke<Array<{ path: string; name: string; duration?: unknown }>>("list_audio_files", { path });
    if (generation !== audioGeneration) return;
    tracks = answer.map((e) => ({
      path: e.path,
      name: e.name,
      duration: typeof e.duration === "number" && Number.isFinite(e.duration) ? e.duration : null,
      failed: false,
    }));
    drawAudioList();
    if (tracks.length === 0) {
      showHint(audioHint, uiText("このフォルダに MP3 ファイルがありません。"));
      return;
    }
    showHint(audioHint, null);
    void measureDurations(generation);
  } catch (error) {
    if (generation !== audioGeneration) return;
    tracks = [];
    drawAudioList();
    showHint(audioHint, errorMessageOf(error, uiText("フォルダ内の音声一覧を取得できませんでした。")));
  }
}

// The folder's audio files as listed, and a redraw of the list (its batch states changed).
export function audioTracks(): Array<{ path: string; name: string }> {
  return tracks.map((t) => ({ path: t.path, name: t.name }));
}

export function redrawAudioList(): void {
  drawAudioList();
}

export function clearAudioPlaylist(): void {
  audioGeneration += 1;
  tracks = [];
  drawAudioList();
}

const BATCH_LABELS: Record<string, string> = {
  queued: "待ち",
  running: "処理中",
  done: "完了",
  unsaved: "未保存",
  skipped: "スキップ",
  error: "失敗",
  stopped: "中止済み",
};

function drawAudioList(): void {
  audioList.replaceChildren();
  let current: HTMLElement | null = null;
  for (const track of tracks) {
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "audio-playlist-item";
    button.title = track.path;
    button.dataset.path = track.path;
    const isCurrent = samePath(track.path, pageState.currentPath);
    if (isCurrent) {
      button.classList.add("is-current");
      button.setAttribute("aria-current", "true");
      current = button;
    }
    const name = document.createElement("span");
    name.className = "audio-playlist-item-name";
    name.textContent = track.name;
    button.append(name);
    const batch = hooks.batchStateOf(track.path);
    if (batch !== null && batch.state in BATCH_LABELS) {
      const badge = document.createElement("span");
      badge.className = `audio-playlist-item-batch is-${batch.state}`;
      badge.textContent = uiText(BATCH_LABELS[batch.state] as string);
      if (batch.reason !== null && batch.reason !== "") badge.title = batch.reason;
      button.append(badge);
    }
    const length = document.createElement("span");
    length.className = "audio-playlist-item-duration";
    length.textContent = lengthText(track);
    button.append(length);
    button.addEventListener("click", () => {
      if (samePath(track.path, pageState.currentPath)) togglePlay();
      else void hooks.openMediaPath(track.path);
    });
    li.append(button);
    audioList.append(li);
  }
  current?.scrollIntoView({ block: "nearest" });
  refreshControls();
}

const lengthText = (track: Track): string =>
  track.duration !== null ? formatTime(track.duration) : track.failed ? "–" : "…";

function measureOne(path: string): Promise<number | null> {
  return new Promise((resolve) => {
    const audio = new Audio();
    audio.preload = "metadata";
    let timer = 0;
    const done = (value: number | null): void => {
      clearTimeout(timer);
      audio.removeAttribute("src");
      audio.load();
      resolve(value);
    };
    timer = window.setTimeout(() => done(null), MEASURE_TIMEOUT_MS);
    audio.addEventListener("loadedmetadata", () =>
      done(Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : null),
    );
    audio.addEventListener("error", () => done(null));
    audio.src = convertFileSrc(path);
  });
}

async function measureDurations(generation: number): Promise<void> {
  const todo = tracks.map((t, i) => [t, i] as const).filter(([t]) => t.duration === null);
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < todo.length) {
      if (generation !== audioGeneration) return;
      const [track, index] = todo[next++]!;
      let found: number | null = null;
      try {
        await invoke("allow_video", { path: track.path });
        found = await measureOne(track.path);
      } catch {
        found = null;
      }
      if (found === null || generation !== audioGeneration || tracks[index]?.path !== track.path) continue;
      track.duration = found;
      const item = audioList.querySelectorAll(".audio-playlist-item-duration")[index];
      if (item !== undefined) item.textContent = lengthText(track);
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, todo.length) }, worker));
  if (generation !== audioGeneration) return;
  tracks.forEach((track, index) => {
    if (track.duration !== null) return;
    track.failed = true;
    const item = audioList.querySelectorAll(".audio-playlist-item-duration")[index];
    if (item !== undefined) item.textContent = "–";
  });
}

const canStepTrack = (): boolean =>
  pageState.isAudio && isInApp() && pageState.currentPath !== null && tracks.length > 0;

export function stepTrack(d: number): void {
  if (!canStepTrack()) return;
  const index = tracks.findIndex((t) => samePath(t.path, pageState.currentPath));
  if (index < 0) return;
  const n = tracks.length;
  noteInteraction();
  void hooks.openMediaPath(tracks[(index + d + n) % n]!.path);
}

export function shuffleTrack(): void {
  if (!canStepTrack() || tracks.length < 2) return;
  const index = tracks.findIndex((t) => samePath(t.path, pageState.currentPath));
  let pick = Math.floor(Math.random() * tracks.length);
  while (index >= 0 && pick === index) pick = Math.floor(Math.random() * tracks.length);
  noteInteraction();
  void hooks.openMediaPath(tracks[pick]!.path);
}

// ---- Image playlist ----

let images: Array<{ path: string; name: string }> = [];
let listedFolder: string | null = null;
let imageGeneration = 0;

export function loadImagePlaylist(path: string | null): void {
  if (path === null || !isInApp()) {
    imageGeneration += 1;
    images = [];
    listedFolder = null;
    drawImageList();
    showHint(imageHint, uiText(FOLDER_HINT));
    return;
  }
  const folder = folderOf(path);
  if (listedFolder !== null && samePath(folder, listedFolder) && images.length > 0) {
    markCurrentImage();
    refreshControls();
    return;
  }
  listedFolder = folder;
  void listImages(path);
}

export function reloadImagePlaylist(): void {
  if (listedFolder !== null) void listImages(listedFolder);
}

async function listImages(target: string): Promise<void> {
  const generation = ++imageGeneration;
  images = [];
  drawImageList();
  showHint(imageHint, uiText("読み込み中…"));
  try {
    const answer = await invoke<Array<{ path: string; name: string }>>("list_image_files", { path: target });
    if (generation !== imageGeneration) return;
    images = answer.map((e) => ({ path: e.path, name: e.name }));
    drawImageList();
    showHint(imageHint, images.length === 0 ? uiText("このフォルダに画像ファイルがありません。") : null);
  } catch (error) {
    if (generation !== imageGeneration) return;
    images = [];
    listedFolder = null;
    drawImageList();
    showHint(imageHint, errorMessageOf(error, uiText("フォルダ内の画像一覧を取得できませんでした。")));
  }
  refreshControls();
}

export function clearImagePlaylist(): void {
  imageGeneration += 1;
  images = [];
  listedFolder = null;
  drawImageList();
}

function textSpan(className: string, text: string): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = className;
  span.textContent = text;
  return span;
}

function drawImageList(): void {
  imageList.replaceChildren();
  for (const entry of images) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "image-playlist-item";
    button.title = entry.path;
    button.dataset.path = entry.path;
    button.dataset.kind = "file";
    button.draggable = false;
    const thumb = document.createElement("img");
    thumb.className = "image-playlist-thumb";
    thumb.alt = "";
    thumb.loading = "lazy";
    thumb.src = fileSrc(entry.path);
    const name = document.createElement("span");
    name.className = "image-playlist-name";
    name.title = entry.name;
    const parts = middleCutParts(entry.name);
    name.append(textSpan("image-playlist-name-head", parts.head), textSpan("image-playlist-name-tail", parts.tail));
    button.append(thumb, name);
    button.addEventListener("click", (event) => {
      if (hooks.imageItemClick(event, entry.path)) return;
      if (!samePath(entry.path, pageState.currentPath)) void hooks.openMediaPath(entry.path);
    });
    imageList.append(button);
  }
  markCurrentImage();
  hooks.pruneImageSelection();
}

function markCurrentImage(): void {
  for (const item of imageList.querySelectorAll<HTMLElement>(".image-playlist-item")) {
    const current = samePath(item.dataset.path, pageState.currentPath);
    item.classList.toggle("is-current", current);
    if (current) item.scrollIntoView({ block: "nearest" });
  }
}

const canStepImage = (): boolean =>
  pageState.isImage && isInApp() && pageState.currentPath !== null && images.length > 1;

export function stepImage(d: number): void {
  if (!canStepImage()) return;
  const index = images.findIndex((e) => samePath(e.path, pageState.currentPath));
  if (index < 0) return;
  const n = images.length;
  void hooks.openMediaPath(images[(index + d + n) % n]!.path);
}

// ---- Zoom and pan ----

let zoom: ZoomState = { zoom: 1, panX: 0, panY: 0 };
let pan: { pointer: number; x: number; y: number; panX: number; panY: number } | null = null;
const zoomed = (): boolean => zoom.zoom > 1.001;
const toolOpen = (): boolean =>
  pageState.imageSearchOpen || pageState.cropOpen || pageState.rotateOpen || pageState.transparentOpen ||
  pageState.convertOpen || pageState.resizeOpen;

function applyZoom(): void {
  if (zoomed()) {
    imageView.style.transform = `translate(${zoom.panX}px, ${zoom.panY}px) scale(${zoom.zoom})`;
  } else {
    imageView.style.removeProperty("transform");
  }
  imageView.classList.toggle("is-zoomed", zoomed());
  showZoomScale();
  zoomOut.disabled = !zoomed();
  zoomReset.disabled = !zoomed();
  zoomIn.disabled = zoom.zoom >= ZOOM_MAX - 0.001;
}

// The untransformed box is the fitted picture: a large picture reads below 100 % until zoomed.
function showZoomScale(): void {
  const { clientWidth: w, clientHeight: h, naturalWidth: nw, naturalHeight: nh } = imageView;
  zoomText.textContent = zoomLabel(zoom.zoom, fittedScale(w, h, nw, nh));
}

export function zoomAt(factor: number, x: number, y: number): void {
  if (!pageState.isImage) return;
  const box = viewport.getBoundingClientRect();
  zoom = zoomAbout(zoom, factor, x - (box.left + box.width / 2), y - (box.top + box.height / 2), box.width, box.height);
  applyZoom();
}

export function zoomBy(factor: number): void {
  const box = viewport.getBoundingClientRect();
  zoomAt(factor, box.left + box.width / 2, box.top + box.height / 2);
}

export function resetZoom(): void {
  zoom = { zoom: 1, panX: 0, panY: 0 };
  pan = null;
  imageView.classList.remove("is-panning");
  applyZoom();
}

function wireImageViewer(): void {
  // The fit changes with the picture and with the window.
  if (typeof ResizeObserver === "function") new ResizeObserver(showZoomScale).observe(imageView);
  imageView.addEventListener("load", showZoomScale);
  viewport.addEventListener(
    "wheel",
    (event) => {
      if (toolOpen() || !pageState.isImage) return;
      event.preventDefault();
      zoomAt(event.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP, event.clientX, event.clientY);
    },
    { passive: false },
  );
  imageView.addEventListener("pointerdown", (event) => {
    if (toolOpen() || !pageState.isImage || event.button !== 0 || !zoomed()) return;
    imageView.setPointerCapture(event.pointerId);
    imageView.classList.add("is-panning");
    pan = { pointer: event.pointerId, x: event.clientX, y: event.clientY, panX: zoom.panX, panY: zoom.panY };
  });
  imageView.addEventListener("pointermove", (event) => {
    if (pan === null || event.pointerId !== pan.pointer) return;
    const box = viewport.getBoundingClientRect();
    zoom = holdPan(
      { zoom: zoom.zoom, panX: pan.panX + event.clientX - pan.x, panY: pan.panY + event.clientY - pan.y },
      box.width,
      box.height,
    );
    applyZoom();
  });
  const endPan = (): void => {
    pan = null;
    imageView.classList.remove("is-panning");
  };
  imageView.addEventListener("pointerup", endPan);
  imageView.addEventListener("pointercancel", endPan);
  // A double-click zooms only when its first click was on the picture, not on one of its buttons:
  // the second click of the double-click that opened the picture from a list lands here too, and
  // quick presses of a zoom button are each a step.
  let clicksBeganHere = false;
  window.addEventListener(
    "click",
    (event) => {
      if (event.detail > 1) return;
      const target = event.target;
      clicksBeganHere = target instanceof Element && viewport.contains(target) && target.closest("button") === null;
    },
    true,
  );
  viewport.addEventListener("dblclick", (event) => {
    if (toolOpen() || !pageState.isImage || !clicksBeganHere) return;
    if (zoomed()) resetZoom();
    else zoomAt(2 / zoom.zoom, event.clientX, event.clientY);
  });
  zoomOut.addEventListener("click", () => zoomBy(1 / ZOOM_STEP));
  zoomIn.addEventListener("click", () => zoomBy(ZOOM_STEP));
  zoomReset.addEventListener("click", resetZoom);
  prevImage.addEventListener("click", () => stepImage(-1));
  nextImage.addEventListener("click", () => stepImage(1));
}

function imageKeys(event: KeyboardEvent): void {
  const act = (run: () => void): void => {
    event.preventDefault();
    run();
  };
  switch (event.key) {
    case "ArrowLeft":
    case "ArrowUp":
      return act(() => stepImage(-1));
    case "ArrowRight":
    case "ArrowDown":
      return act(() => stepImage(1));
    case "+":
    case "=":
    case "Add":
      return act(() => zoomBy(ZOOM_STEP));
    case "-":
    case "_":
    case "Subtract":
      return act(() => zoomBy(1 / ZOOM_STEP));
    case "0":
      return act(resetZoom);
    case "Delete":
      if (hooks.deleteSelection()) event.preventDefault();
      return;
    default:
      return;
  }
}

export function refreshImageButtons(): void {
  prevImage.disabled = !canStepImage();
  nextImage.disabled = !canStepImage();
}

export function audioPlaylistSize(): number {
  return tracks.length;
}

export function installFolderLists(): void {
  hooks.canStepTrack = canStepTrack;
  hooks.audioPlaylistSize = audioPlaylistSize;
  hooks.imageKeys = imageKeys;
  hooks.refreshImageButtons = refreshImageButtons;
  toolbarActions["prev-track"] = () => stepTrack(-1);
  toolbarActions["next-track"] = () => stepTrack(1);
  toolbarActions.shuffle = shuffleTrack;
  wireImageViewer();
}
