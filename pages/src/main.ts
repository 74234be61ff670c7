// The main page's script: the interface language first, then the fixed elements, the listeners
// of every control and the start-up of the page, in the app or in a plain browser.
import "./main/frame/language-first.ts";
import "./engine-setup.ts";
import "./study-time.ts";
import { isInApp } from "./i18n.ts";
import { applyAppearance, loadAppearance, wireAppearanceControls } from "./main/settings/appearance.ts";
import { showControlsChromeChoice, wireControlsChrome } from "./main/toolbar/controls-chrome.ts";
import {
  applyStartupSize,
  flushPositionOnLeave,
  openNewWindow,
  trackWindowGeometry,
  wireWindowControls,
} from "./main/frame/geometry.ts";
import { setSettingsCloser, setUpHome, syncMediaClasses, wireHomeActions } from "./main/frame/home.ts";
import { hooks } from "./main/frame/hooks.ts";
import { DIALOG_ORDER, registerDialogKeys, wireKeyboard } from "./main/frame/keyboard.ts";
import { pageState, requireElement } from "./main/frame/page.ts";
import { closeSettings, settingsKey, wireSettings } from "./main/settings/settings.ts";
import { listenStudyStorage, reloadStudyLogs, wireStudyCounter } from "./main/study-record/study-tracking.ts";
import { installPlayback } from "./main/playback/playback.ts";
import { initToolbar, installToolbar } from "./main/toolbar/toolbar.ts";
import { installImageTools } from "./main/image-tools/image-tools.ts";
import { installTrim } from "./main/video-tools/trim.ts";
import { installUpscale } from "./main/video-tools/upscale.ts";
import { installImageSearch } from "./main/video-tools/image-search.ts";
import { browser, installFileBrowser, startFileBrowser } from "./main/file-browser/file-browser.ts";
import { keepForReload, takeReloadKeep } from "./main/frame/reload-keep.ts";
import { studyLayout } from "./main/transcript/sentence-list.ts";
import { installEntryOps } from "./main/file-browser/entry-ops.ts";
import { installEntryDrag } from "./main/file-browser/entry-drag.ts";
import { installTextEditor } from "./main/text-editor/text-editor.ts";
import { installStudyGoal, setUpGoalPanel, startReminderCheck, wireGoalPanel } from "./main/study-record/study-goal.ts";
import { installStudyExport, wireStudyRecordMenu } from "./main/study-record/study-export.ts";
import { flushMemoBeforeUnload, installTranscript, loadShowJapanese } from "./main/transcript/transcript.ts";
import { installTranscribe } from "./main/transcript/transcribe.ts";
import { installCloze } from "./main/sentence-practice/cloze.ts";
import { installSentenceEditor } from "./main/sentence-practice/sentence-editor.ts";
import { installScoreCard } from "./main/sentence-practice/score-card.ts";
import { installSentenceTools } from "./main/sentence-practice/sentence-tools.ts";
import { installSentenceKeys } from "./main/sentence-practice/sentence-keys.ts";
import { installFileDrop, openMediaPath, startOpenFileIntake } from "./main/playback/open-media.ts";
import { listenFfmpegProgress, listenPlayableProgress } from "./main/playback/playable-copy.ts";
import { attachTransportControls, keptVolume, refreshMute, restoreVolume } from "./main/playback/transport.ts";
import { applyPlayMode, readPlayModePreference } from "./main/playback/seek-rows.ts";
import { resetZoom } from "./main/playback/folder-lists.ts";
import { renderSampleBanner } from "./main/playback/resume.ts";

export { hooks };
// Page functions the app's tests call directly.
export { closeScoreCard } from "./main/sentence-practice/score-card.ts";
export { takeWordDragEnd, toggleWordBlank } from "./main/sentence-practice/cloze.ts";
export { forgetFile } from "./main/video-tools/trim.ts";
export * as engineSetup from "./engine-setup.ts";

export const loadWindowModule = () => import("./window.ts");
export const loadWebviewModule = () => import("./webview.ts");
export const loadPathModule = () => import("./path.ts");
export const loadDpiModule = () => import("./dpi.ts");
export const loadDialogModule = () => import("./dist-js.ts");

const video = requireElement<HTMLVideoElement>("#video");
const fileBrowserToolbar = requireElement(".file-browser-toolbar");

// The features that fill the page's slots.
installToolbar();
installPlayback();
installImageTools();
installTrim();
installUpscale();
installImageSearch();
installFileBrowser();
installEntryOps();
installEntryDrag();
installTextEditor();
installStudyGoal();
installStudyExport();
installTranscript();
installTranscribe();
installCloze();
installSentenceEditor();
installScoreCard();
installSentenceTools();
installSentenceKeys();

// Each feature's stored preferences.
readPlayModePreference();
setUpGoalPanel();
loadShowJapanese();

// Listeners of the controls, then the reminder check.
wireHomeActions();
wireControlsChrome();
wireAppearanceControls();
wireSettings();
setSettingsCloser(closeSettings);
registerDialogKeys(DIALOG_ORDER.settings, settingsKey, { escapeOverInputs: true });
wireKeyboard();
wireStudyCounter();
for (const id of ["#open-new-button", "#empty-open-new-button", "#file-browser-open-new"]) {
  requireElement(id).addEventListener("click", () => void openNewWindow());
}
// Unload: the memo is written out and the study logs read again.
window.addEventListener("beforeunload", () => {
  flushMemoBeforeUnload();
  reloadStudyLogs();
  keepForReload({
    folder: browser.currentFolder,
    path: pageState.currentPath,
    studyPanel: studyLayout.videoStudyWanted,
    volume: keptVolume(),
  });
});
attachTransportControls();
wireGoalPanel();
wireStudyRecordMenu();
startReminderCheck();

const inApp = isInApp();
if (inApp) listenPlayableProgress();

// The start block.
video.volume = 1;
refreshMute();
initToolbar();
applyPlayMode();
syncMediaClasses();
resetZoom();
applyAppearance(loadAppearance());

async function startInApp(): Promise<void> {
  wireWindowControls();
  const sized = applyStartupSize();
  installFileDrop();
  const tracked = sized.then(() => trackWindowGeometry());
  flushPositionOnLeave();
  void startOpenFileIntake();
  listenFfmpegProgress();
  const kept = takeReloadKeep();
  if (kept?.volume != null) restoreVolume(kept.volume);
  void startFileBrowser(kept?.folder ?? null);
  if (kept?.path != null) {
    studyLayout.videoStudyWanted = kept.studyPanel;
    void openMediaPath(kept.path);
  }
  renderSampleBanner();
  await tracked;
}

function watchToolbarHeight(): void {
  document.body.classList.add("is-macos");
  new ResizeObserver(() => {
    const height = fileBrowserToolbar.getBoundingClientRect().height;
    if (height > 0) document.body.style.setProperty("--file-browser-toolbar-height", `${height}px`);
  }).observe(fileBrowserToolbar);
}

setUpHome(inApp);
const started = inApp ? startInApp() : Promise.resolve();
if (inApp && /Mac/i.test(navigator.userAgent)) watchToolbarHeight();

// Later set-up in script order.
showControlsChromeChoice();
listenStudyStorage();

// Marks the page's start-up as done (the app's tests wait for it).
void started
  .catch(() => undefined)
  .finally(() => {
    document.documentElement.setAttribute("data-started", "true");
  });
