// Fills the page's slots with the playback views: opening media, the transport, markers and
// resume, and the side panels of the audio view.
import { clearAudioPlaylist, clearImagePlaylist, installFolderLists } from "./folder-lists.ts";
import { hooks } from "../frame/hooks.ts";
import {
  forgetCurrentMedia,
  openMediaPath,
  openPickedFile,
  resetImageView,
  wireFileInput,
} from "./open-media.ts";
import { wireStageLayout } from "./media-state.ts";
import { cancelPlayable } from "./playable-copy.ts";
import { requireElement } from "../frame/page.ts";
import { clearMarkers, setHistoryShown } from "./resume.ts";
import { clearWaveform, installSeekRows } from "./seek-rows.ts";
import { installTransport, resetOnClose } from "./transport.ts";

// The audio view's tabs: the folder list, the history, the review and the study goal; the
// review and goal panels belong to their own features.
const SIDE_TABS: ReadonlyArray<[string, string]> = [
  ["list", "#audio-list-button"],
  ["history", "#audio-history-button"],
  ["review", "#audio-review-button"],
  ["goal", "#audio-goal-button"],
];
let sidePanel = "list";

export function showSidePanel(panel: string): void {
  sidePanel = panel;
  requireElement("#audio-history-panel").hidden = panel !== "history";
  const panels = requireElement(".audio-stage-panels");
  for (const name of ["history", "review", "goal"]) panels.classList.toggle(`is-overlay-${name}`, panel === name);
  for (const [name, selector] of SIDE_TABS) {
    const tab = requireElement(selector);
    tab.classList.toggle("is-active", name === panel);
    tab.setAttribute("aria-selected", String(name === panel));
  }
  setHistoryShown(panel === "history");
  hooks.sidePanelShown(panel);
}

export function installPlayback(): void {
  installTransport();
  installSeekRows();
  installFolderLists();
  hooks.openDroppedFile = openPickedFile;
  hooks.openMediaPath = openMediaPath;
  hooks.showSidePanel = showSidePanel;
  const resetViews = hooks.resetViews;
  hooks.resetViews = () => {
    resetViews();
    // Closing a file also stops its playable-copy conversion.
    cancelPlayable();
    resetOnClose();
    clearWaveform();
    resetImageView();
    forgetCurrentMedia();
    clearMarkers();
  };
  const clearLists = hooks.clearMediaLists;
  hooks.clearMediaLists = () => {
    clearLists();
    clearAudioPlaylist();
    clearImagePlaylist();
  };
  requireElement("#audio-list-button").addEventListener("click", () => showSidePanel("list"));
  requireElement("#audio-history-button").addEventListener("click", () => showSidePanel("history"));
  for (const name of ["review", "goal"]) {
    requireElement(`#audio-${name}-button`).addEventListener("click", () =>
      showSidePanel(sidePanel === name ? "list" : name),
    );
  }
  wireFileInput();
  wireStageLayout();
}
