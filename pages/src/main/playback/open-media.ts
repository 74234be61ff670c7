// Opening media: the current file's record, the single entry for a path, showing a file in the
// video, audio or image view, the playable copy for files the web view cannot decode, the
// hand-overs from the system and drops on the window.
import { convertFileSrc, invoke, listen, uiText } from "../../i18n.ts";
import { baseName, pickedFileKey } from "../../path.ts";
import { syncMediaClasses } from "../frame/home.ts";
import { hooks } from "../frame/hooks.ts";
import { isAudioName, isCursorName, isImageName, isMediaName, isTextName, isVideoName } from "../frame/media-kinds.ts";
import { clearStatus, errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { noteInteraction, updateStudyCounter } from "../study-record/study-tracking.ts";

export { formatTime } from "./playback-logic.ts";

const video = requireElement<HTMLVideoElement>("#video");
const stage = requireElement("#stage");
const empty = requireElement("#empty");
const audioStage = requireElement("#audio-stage");
const imageStage = requireElement("#image-stage");
const imageView = requireElement<HTMLImageElement>("#image-view");
const filename = requireElement("#filename");
const fileInput = requireElement<HTMLInputElement>("#file-input");

// The current media beyond the page state's shared flags.
export const currentMedia = {
  isCursor: false,
  displayName: "",
  pickedFile: null as File | null,
  blobUrl: null as string | null,
};

// Playable copy: at most one request is current.
let preparingPath: string | null = null;
let prepareGeneration = 0;
let prepareInFlight = false;

// Consumed by the first loadedmetadata of a shown video.
export const pending = { videoResume: null as number | null, audioResume: null as number | null };

export const FORMAT_REFUSED = "この形式は開けません。動画・音声・画像ファイルを指定してください。";
export const PLAY_FAILED = "このファイルは再生できませんでした。";

export function mediaReady(): boolean {
  return video.readyState >= HTMLMediaElement.HAVE_METADATA && video.error === null;
}

// ---- Entry points ----

export function openPath(path: string): void {
  if (isTextName(path)) {
    hooks.openTextFile(path);
    return;
  }
  void openMediaPath(path);
}

export async function openMediaPath(path: string): Promise<void> {
  if (!isMediaName(path)) {
    showStatus(uiText(FORMAT_REFUSED));
    return;
  }
  try {
    await invoke("allow_video", { path });
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("ファイルを開けませんでした。")));
    return;
  }
  showMedia(convertFileSrc(path), baseName(path), path, path);
}

export function openPickedFile(file: File): void {
  if (!isMediaName(file.name)) {
    showStatus(uiText(FORMAT_REFUSED));
    return;
  }
  if (currentMedia.blobUrl !== null) URL.revokeObjectURL(currentMedia.blobUrl);
  currentMedia.blobUrl = null;
  currentMedia.pickedFile = file;
  const url = URL.createObjectURL(file);
  currentMedia.blobUrl = url;
  showMedia(url, file.name, pickedFileKey(file), null);
}

// ---- Showing a file ----

export function showMedia(src: string, displayName: string, fileKey: string, path: string | null): void {
  if (!hooks.confirmDiscardText()) return;
  hooks.savePosition();
  pending.videoResume = null;
  pending.audioResume = null;
  cancelPlayable();
  hooks.closeToolDialogs();
  hooks.resetTextStage();
  if (currentMedia.blobUrl !== null && currentMedia.blobUrl !== src) {
    URL.revokeObjectURL(currentMedia.blobUrl);
    currentMedia.blobUrl = null;
  }
  if (path !== null) currentMedia.pickedFile = null;

  clearStatus();
  filename.textContent = displayName;
  currentMedia.displayName = displayName;
  pageState.hasMedia = true;
  pageState.textOpen = false;
  const named = (test: (name: string) => boolean): boolean => test(displayName) || (path !== null && test(path));
  currentMedia.isCursor = named(isCursorName);
  pageState.isImage = currentMedia.isCursor || named(isImageName);
  pageState.isAudio = !pageState.isImage && named(isAudioName);

  empty.hidden = true;
  audioStage.hidden = !pageState.isAudio;
  document.body.classList.toggle("is-audio-only", pageState.isAudio);
  document.body.classList.toggle("is-image-only", pageState.isImage);
  document.body.classList.remove("is-text-only");
  syncMediaClasses();
  hooks.clearWaveform();
  hooks.chooseSeekForm();

  pageState.fileKey = fileKey;
  pageState.currentPath = path;
  hooks.loadMarkers();
  hooks.resetPerFileState();
  if (pageState.isAudio && path !== null) hooks.restoreAudioSession(path);
  hooks.stopReverse();
  hooks.redrawPins();

  if (pageState.isImage) {
    unloadVideo();
    hooks.clearAudioPlaylist();
    hooks.detachMemo();
    hooks.showSidePanel("list");
    updateStudyCounter();
    imageStage.hidden = false;
    imageStage.classList.toggle("is-cursor", currentMedia.isCursor);
    hooks.resetImageZoom();
    imageView.alt = displayName;
    imageView.onload = () => {
      clearStatus();
      hooks.refreshControls();
    };
    imageView.onerror = () => {
      showStatus(uiText("この画像は表示できません（形式未対応の可能性があります）。"));
      hooks.refreshControls();
    };
    imageView.src = src;
    hooks.loadImagePlaylist(path);
    hooks.refreshControls();
    return;
  }

  resetImageView();
  if (!pageState.isAudio && path !== null) pending.videoResume = hooks.storedVideoPosition(path);
  video.src = src;
  video.load();
  if (pageState.isAudio) {
    hooks.addHistoryEntry(displayName, path);
    noteInteraction();
    updateStudyCounter();
    hooks.loadWaveform(src, path, currentMedia.pickedFile);
    hooks.loadAudioPlaylist(path);
    hooks.attachMemo(path ?? fileKey, path);
    hooks.loadAudioSidecars(path);
  } else {
    hooks.clearAudioPlaylist();
    hooks.detachMemo();
    hooks.showSidePanel("list");
    updateStudyCounter();
    hooks.loadTranscriptSidecar(path);
  }
  video.play().catch(() => undefined);
  hooks.refreshControls();
}

function unloadVideo(): void {
  video.pause();
  video.removeAttribute("src");
  video.load();
}

export function resetImageView(): void {
  hooks.clearImagePlaylist();
  imageView.removeAttribute("src");
  imageStage.hidden = true;
  imageStage.classList.remove("is-cursor");
  hooks.resetImageZoom();
}

// Forgets the picked file's object URL and the current media's own fields (on close).
export function forgetCurrentMedia(): void {
  if (currentMedia.blobUrl !== null) URL.revokeObjectURL(currentMedia.blobUrl);
  currentMedia.blobUrl = null;
  currentMedia.pickedFile = null;
  currentMedia.isCursor = false;
  currentMedia.displayName = "";
  pending.videoResume = null;
  pending.audioResume = null;
}

// ---- Playable copy ----

export function preparePlayable(): boolean {
  const path = pageState.currentPath;
  if (path === null || !isInApp() || pageState.isImage || preparingPath === path) return false;
  preparingPath = path;
  const generation = ++prepareGeneration;
  const audioOnly = pageState.isAudio;
  const keep = !audioOnly ? (video.currentTime > 0 ? video.currentTime : pending.videoResume) : null;
  unloadVideo();
  prepareInFlight = true;
  showStatus(uiText("この形式はそのままでは再生できないため、再生できる形式に変換しています…"));
  const current = (): boolean => generation === prepareGeneration && pageState.currentPath === path;
  invoke<{ path: string }>("prepare_playable_media", { path, audioOnly })
    .then(async (answer) => {
      if (!current()) return;
      prepareInFlight = false;
      await invoke("allow_video", { path: answer.path });
      if (!current()) return;
      pending.videoResume = audioOnly ? null : keep;
      clearStatus();
      video.src = convertFileSrc(answer.path);
      video.load();
      video.play().catch(() => undefined);
    })
    .catch((error: unknown) => {
      if (generation !== prepareGeneration) return;
      prepareInFlight = false;
      showStatus(errorMessageOf(error, uiText(PLAY_FAILED)));
    })
    .finally(() => hooks.refreshControls());
  return true;
}

export function cancelPlayable(): void {
  preparingPath = null;
  prepareGeneration += 1;
  if (prepareInFlight) {
    prepareInFlight = false;
    invoke("prepare_playable_media_cancel").catch(() => undefined);
  }
}

// The media element failed: a playable copy when it applies, else the message.
export function onMediaError(): void {
  if (!video.getAttribute("src")) return;
  if (preparePlayable()) return;
  showStatus(uiText(PLAY_FAILED));
  hooks.refreshControls();
}

// A video container whose picture the web view cannot decode reports width 0.
export function prepareForBlankPicture(): boolean {
  const path = pageState.currentPath;
  if (pageState.isAudio || pageState.isImage || path === null || !isVideoName(path)) return false;
  if (video.videoWidth !== 0) return false;
  return preparePlayable();
}

export function listenPlayableProgress(): void {
  void listen<{ path?: unknown; percent?: unknown; mode?: unknown }>("playable-media://progress", (event) => {
    const p = event.payload ?? {};
    if (!prepareInFlight || p.path !== preparingPath) return;
    const label = uiText(
      p.mode === "encode"
        ? "再生できる形式に変換しています（映像を変換するため時間がかかります）"
        : "再生できる形式に変換しています",
    );
    const percent = typeof p.percent === "number" && p.percent >= 0 ? ` ${Math.floor(p.percent)}%` : "";
    showStatus(`${label}…${percent}`);
  });
}

export function listenFfmpegProgress(): void {
  void listen<{ phase?: unknown; downloadedBytes?: unknown; totalBytes?: unknown }>("ffmpeg-progress", (event) => {
    const p = event.payload ?? {};
    const mib = (v: unknown): number => Math.round((typeof v === "number" ? v : 0) / 1048576);
    const busy = pageState.transcribing;
    if (p.phase === "download") {
      const text =
        typeof p.totalBytes === "number" && p.totalBytes > 0
          ? uiText("FFmpeg をダウンロード中… {0} / {1} MB", mib(p.downloadedBytes), mib(p.totalBytes))
          : uiText("FFmpeg をダウンロード中… {0} MB", mib(p.downloadedBytes));
      if (busy) hooks.showTranscriptProgress(text);
      else showStatus(text);
    } else if (p.phase === "unpack") {
      const text = uiText("FFmpeg を展開中…");
      if (busy) hooks.showTranscriptProgress(text);
      else showStatus(text);
    } else if (!busy) {
      if (p.phase === "done") showStatus(uiText("FFmpeg の準備ができました"), true);
      else showStatus(uiText("FFmpeg のダウンロードに失敗しました"), 5000);
    }
  });
}

// ---- Video size ----

export function fitVideo(): void {
  // The content box: the sentence panel beside a video takes its width as padding.
  const style = getComputedStyle(stage);
  const W = stage.clientWidth - (Number.parseFloat(style.paddingLeft) || 0) - (Number.parseFloat(style.paddingRight) || 0);
  const H = stage.clientHeight - (Number.parseFloat(style.paddingTop) || 0) - (Number.parseFloat(style.paddingBottom) || 0);
  const w = video.videoWidth;
  const h = video.videoHeight;
  if (W === 0 || H === 0 || w === 0 || h === 0) {
    video.style.removeProperty("width");
    video.style.removeProperty("height");
    return;
  }
  const scale = Math.min(W / w, H / h);
  video.style.width = `${Math.max(1, Math.floor(w * scale))}px`;
  video.style.height = `${Math.max(1, Math.floor(h * scale))}px`;
}

function holdScroll(): void {
  if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
  document.documentElement.scrollTop = 0;
  document.documentElement.scrollLeft = 0;
  document.body.scrollTop = 0;
  document.body.scrollLeft = 0;
}

export function wireStageLayout(): void {
  if (typeof ResizeObserver === "function") new ResizeObserver(() => fitVideo()).observe(stage);
  window.addEventListener("scroll", holdScroll);
  // The stage clips its content and never scrolls sideways, whatever is focused or shown in it.
  stage.addEventListener("scroll", () => {
    if (stage.scrollLeft !== 0) stage.scrollLeft = 0;
  });
  window.addEventListener("resize", () => {
    holdScroll();
    fitVideo();
    video.style.transform = video.style.transform === "translateZ(0)" ? "translateZ(0.01px)" : "translateZ(0)";
    requestAnimationFrame(() => {
      video.style.transform = "translateZ(0)";
      hooks.redrawPins();
    });
  });
}

// ---- Hand-overs and drops (app) ----

const firstPath = (list: unknown): string | null => {
  if (!Array.isArray(list)) return null;
  const found = list.find((p): p is string => typeof p === "string" && p.trim() !== "");
  return found ?? null;
};

export async function startOpenFileIntake(): Promise<void> {
  void listen<unknown>("open-files", (event) => {
    const path = firstPath(event.payload);
    if (path !== null) openPath(path);
  });
  try {
    const given = await invoke<string | null>("take_window_open_path");
    if (typeof given === "string" && given.trim() !== "") {
      openPath(given);
      return;
    }
  } catch {
    // A failed hand-over leaves the home screen.
  }
  const { getCurrentWindow } = await import("../../window.ts");
  if (getCurrentWindow().label !== "main") return;
  try {
    const path = firstPath(await invoke<unknown>("take_open_paths"));
    if (path !== null) openPath(path);
  } catch {
    // Nothing handed over.
  }
}

export function installFileDrop(): void {
  void listen<{ type?: unknown; paths?: unknown }>("drag-drop", (event) => {
    const p = event.payload ?? {};
    const inside = p.type === "enter" || p.type === "over";
    stage.classList.toggle("dragover", inside);
    if (p.type !== "drop") return;
    const path = Array.isArray(p.paths) ? p.paths.find((x): x is string => typeof x === "string") : undefined;
    if (path !== undefined) openPath(path);
  });
}

// ---- Plain browser ----

export function wireFileInput(): void {
  fileInput.addEventListener("change", () => {
    const file = fileInput.files?.[0];
    fileInput.value = "";
    if (file !== undefined) openPickedFile(file);
  });
}
