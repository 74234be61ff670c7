// Opening media: the single entry for a path, showing a file in the video, audio or image view
// with every view it sets up, the hand-overs from the system and drops on the window.
import { invoke, listen, uiText } from "../../i18n.ts";
import { baseName, pickedFileKey } from "../../path.ts";
import { fileSrc } from "../frame/file-src.ts";
import { syncMediaClasses } from "../frame/home.ts";
import { hooks } from "../frame/hooks.ts";
import { isAudioName, isCursorName, isImageName, isMediaName, isTextName } from "../frame/media-kinds.ts";
import { clearStatus, errorMessageOf, pageState, requireElement, showStatus } from "../frame/page.ts";
import { noteInteraction, updateStudyCounter } from "../study-record/study-tracking.ts";
import { currentMedia, pending, unloadVideo } from "./media-state.ts";
import { cancelPlayable } from "./playable-copy.ts";
import {
  addHistoryEntry,
  loadMarkers,
  restoreAudioSession,
  savePosition,
  storedVideoPosition,
} from "./resume.ts";
import { chooseSeekForm, clearWaveform, loadWaveform } from "./seek-rows.ts";
import {
  clearAudioPlaylist,
  clearImagePlaylist,
  loadAudioPlaylist,
  loadImagePlaylist,
  resetZoom,
} from "./folder-lists.ts";
import { redrawPins, refreshControls, resetPerFileState, stopReverse } from "./transport.ts";

const video = requireElement<HTMLVideoElement>("#video");
const stage = requireElement("#stage");
const empty = requireElement("#empty");
const audioStage = requireElement("#audio-stage");
const imageStage = requireElement("#image-stage");
const imageView = requireElement<HTMLImageElement>("#image-view");
const filename = requireElement("#filename");
const fileInput = requireElement<HTMLInputElement>("#file-input");

const FORMAT_REFUSED = "この形式は開けません。動画・音声・画像ファイルを指定してください。";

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
  showMedia(fileSrc(path), baseName(path), path, path);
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
  savePosition();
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
  clearWaveform();
  chooseSeekForm();

  pageState.fileKey = fileKey;
  pageState.currentPath = path;
  loadMarkers();
  resetPerFileState();
  if (pageState.isAudio && path !== null) restoreAudioSession(path);
  stopReverse(false);
  redrawPins();

  if (pageState.isImage) {
    unloadVideo();
    clearAudioPlaylist();
    hooks.detachMemo();
    hooks.showSidePanel("list");
    updateStudyCounter();
    imageStage.hidden = false;
    imageStage.classList.toggle("is-cursor", currentMedia.isCursor);
    resetZoom();
    imageView.alt = displayName;
    imageView.onload = () => {
      clearStatus();
      refreshControls();
    };
    imageView.onerror = () => {
      showStatus(uiText("この画像は表示できません（形式未対応の可能性があります）。"));
      refreshControls();
    };
    imageView.src = src;
    loadImagePlaylist(path);
    refreshControls();
    return;
  }

  resetImageView();
  if (!pageState.isAudio && path !== null) pending.videoResume = storedVideoPosition(path);
  video.src = src;
  video.load();
  if (pageState.isAudio) {
    addHistoryEntry(displayName, path);
    noteInteraction();
    updateStudyCounter();
    void loadWaveform(src, path, currentMedia.pickedFile);
    void loadAudioPlaylist(path);
    hooks.attachMemo(path ?? fileKey, path);
    hooks.loadAudioSidecars(path);
  } else {
    clearAudioPlaylist();
    hooks.detachMemo();
    hooks.showSidePanel("list");
    updateStudyCounter();
    hooks.loadTranscriptSidecar(path);
  }
  video.play().catch(() => undefined);
  refreshControls();
}


export function resetImageView(): void {
  clearImagePlaylist();
  imageView.removeAttribute("src");
  imageStage.hidden = true;
  imageStage.classList.remove("is-cursor");
  resetZoom();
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
