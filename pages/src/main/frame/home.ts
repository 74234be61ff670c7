// The home screen and the actions that return to it; the buttons that open the live translation
// and YouTube study windows; opening outside pages in the browser.
import { invoke, uiText } from "../../i18n.ts";
import { closeMenu, syncControlsChrome } from "../toolbar/controls-chrome.ts";
import { hooks } from "./hooks.ts";
import { clearStatus, errorMessageOf, isInApp, pageState, requireElement, showStatus } from "./page.ts";
import { renderSampleBanner, savePosition } from "../playback/resume.ts";

const empty = requireElement("#empty");
const fileBrowser = requireElement("#file-browser");
const emptyFallback = requireElement("#empty-fallback");
const video = requireElement<HTMLVideoElement>("#video");
const filename = requireElement("#filename");
const fileInput = requireElement<HTMLInputElement>("#file-input");
const stage = requireElement("#stage");
const liveTranslateButton = requireElement("#live-translate-button");
const youtubeStudyButton = requireElement("#youtube-study-button");
const mediaBack = requireElement("#media-back");
const openButton = requireElement("#open-button");
const emptyOpenButton = requireElement("#empty-open-button");

// Dialogs that closeMedia closes and Escape reaches; the settings dialog registers its own.
let closeSettingsDialog: () => void = () => undefined;
export function setSettingsCloser(close: () => void): void {
  closeSettingsDialog = close;
}

export function syncMediaClasses(): void {
  document.body.classList.toggle("has-media", pageState.hasMedia);
  if (!pageState.hasMedia || pageState.isImage || pageState.textOpen) closeMenu();
  syncControlsChrome();
}

// Leaves whatever shows and returns to the home screen, revealing the file in the browser.
export function closeMedia(reveal?: string): void {
  if (!hooks.confirmDiscardText()) return;
  savePosition();
  const remembered = pageState.currentPath;
  // What the status line says belongs to the file left (a refusal over a video, say).
  clearStatus();
  hooks.closeToolDialogs();
  closeSettingsDialog();
  closeMenu();
  video.pause();
  video.removeAttribute("src");
  video.load();
  hooks.resetViews();
  pageState.hasMedia = false;
  pageState.isAudio = false;
  pageState.isImage = false;
  pageState.currentPath = null;
  pageState.fileKey = null;
  hooks.clearMediaLists();
  document.body.classList.remove("is-audio-only", "is-image-only", "is-text-only");
  hooks.resetTextStage();
  syncMediaClasses();
  empty.hidden = false;
  renderSampleBanner();
  filename.textContent = uiText("ファイルが選択されていません");
  hooks.refreshControls();
  const path = reveal ?? remembered;
  if (path !== null && path !== undefined && path !== "" && hooks.scrollToEntry(path)) return;
  pageState.revealPath = path ?? null;
  hooks.reopenFileBrowser();
}

export function chooseFile(): void {
  if (pageState.toolbarEditing) hooks.setToolbarEditing(false);
  clearStatus();
  if (isInApp()) {
    closeMedia();
    return;
  }
  showStatus(uiText("ファイルを選択してください…"));
  fileInput.click();
}

export async function openInBrowser(url: string, confirmation: string): Promise<void> {
  if (!isInApp()) {
    window.open(url, "_blank", "noopener,noreferrer");
    showStatus(confirmation, true);
    return;
  }
  try {
    await invoke("open_external_url", { url });
    showStatus(confirmation, true);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("ブラウザを開けませんでした")));
  }
}

export function wireHomeActions(): void {
  mediaBack.addEventListener("click", () => closeMedia());
  openButton.addEventListener("click", chooseFile);
  emptyOpenButton.addEventListener("click", chooseFile);
  liveTranslateButton.addEventListener("click", () => {
    if (!isInApp()) return;
    invoke("open_live_translate_window").catch((error: unknown) => {
      showStatus(errorMessageOf(error, uiText("ライブ翻訳を開けませんでした")));
    });
  });
  youtubeStudyButton.addEventListener("click", () => {
    if (!isInApp()) return;
    invoke("open_youtube_study_window", { url: null }).catch((error: unknown) => {
      showStatus(errorMessageOf(error, uiText("YouTubeの画面を開けませんでした")), 6000);
    });
  });
}

// Which home screen shows: the file browser in the app, the fallback in a plain browser, where
// the stage also takes dropped files.
export function setUpHome(inApp: boolean): void {
  document.body.classList.toggle("has-file-browser", inApp);
  emptyFallback.hidden = inApp;
  fileBrowser.hidden = !inApp;
  if (inApp) return;
  stage.addEventListener("dragover", (event) => {
    event.preventDefault();
    stage.classList.add("dragover");
  });
  stage.addEventListener("dragleave", () => stage.classList.remove("dragover"));
  stage.addEventListener("drop", (event) => {
    event.preventDefault();
    stage.classList.remove("dragover");
    const file = event.dataTransfer?.files[0];
    if (file !== undefined) hooks.openDroppedFile(file);
  });
}
