// Fills the page's slots with the playback views: opening media, the transport, markers and
// resume, and the side panels of the audio view.
import { installFolderLists } from "./folder-lists.ts";
import { hooks } from "./hooks.ts";
import {
  forgetCurrentMedia,
  installFileDrop,
  listenFfmpegProgress,
  listenPlayableProgress,
  openPickedFile,
  resetImageView,
  startOpenFileIntake,
  wireFileInput,
  wireStageLayout,
} from "./open-media.ts";
import { requireElement } from "./page.ts";
import {
  addHistoryEntry,
  clearMarkers,
  loadMarkers,
  renderSampleBanner,
  restoreAudioSession,
  savePosition,
  setHistoryShown,
  storedVideoPosition,
} from "./resume.ts";
import { installSeekRows } from "./seek-rows.ts";
import { installTransport, redrawPins, resetOnClose, resetPerFileState, stopReverse } from "./transport.ts";

export const playbackSlots = {
  loadMarkers,
  resetPerFileState,
  restoreAudioSession,
  stopReverse: () => stopReverse(false),
  redrawPins,
  storedVideoPosition,
  addHistoryEntry,
};

// The audio view's tabs: the folder list and the history (the goal tab is the study record's).
function showSidePanel(panel: string): void {
  const playlistTab = requireElement("#audio-playlist-button");
  const historyTab = requireElement("#audio-history-button");
  const history = panel === "history";
  requireElement("#audio-playlist-panel").hidden = history;
  requireElement("#audio-history-panel").hidden = !history;
  playlistTab.setAttribute("aria-selected", String(!history));
  historyTab.setAttribute("aria-selected", String(history));
  setHistoryShown(history);
}

export function installPlayback(): void {
  installTransport();
  installSeekRows();
  installFolderLists();
  hooks.savePosition = savePosition;
  hooks.openDroppedFile = openPickedFile;
  hooks.listenPlayableProgress = listenPlayableProgress;
  hooks.installFileDrop = installFileDrop;
  hooks.startOpenFileIntake = () => void startOpenFileIntake();
  hooks.listenFfmpegProgress = listenFfmpegProgress;
  hooks.renderSampleBanner = renderSampleBanner;
  hooks.showSidePanel = showSidePanel;
  const resetViews = hooks.resetViews;
  hooks.resetViews = () => {
    resetViews();
    resetOnClose();
    hooks.clearWaveform();
    resetImageView();
    forgetCurrentMedia();
    clearMarkers();
  };
  const clearLists = hooks.clearMediaLists;
  hooks.clearMediaLists = () => {
    clearLists();
    hooks.clearAudioPlaylist();
    hooks.clearImagePlaylist();
  };
  requireElement("#audio-playlist-button").addEventListener("click", () => hooks.showSidePanel("list"));
  requireElement("#audio-history-button").addEventListener("click", () => hooks.showSidePanel("history"));
  wireFileInput();
  wireStageLayout();
}
