// Named slots through which the page frame calls the features that fill them. Each slot does
// nothing (or answers its neutral value) until its feature assigns it.
const nothing = (): void => undefined;

export const hooks = {
  // Start-up (in start-up order).
  readPreferences: nothing,
  attachControls: nothing,
  startReminderCheck: nothing,
  listenPlayableProgress: nothing,
  syncVolumeControls: nothing,
  buildToolbar: nothing,
  applyPlayMode: nothing,
  resetImageZoom: nothing,
  installFileDrop: nothing,
  startOpenFileIntake: nothing,
  listenFfmpegProgress: nothing,
  startFileBrowser: nothing,
  renderSampleBanner: nothing,
  laterSetup: nothing,
  // Plain browser: the first file dropped on the stage.
  openDroppedFile: (_file: File): void => undefined,
  // closeMedia and its views.
  confirmDiscardText: (): boolean => true,
  savePosition: nothing,
  closeToolDialogs: nothing,
  resetViews: nothing,
  clearMediaLists: nothing,
  resetTextStage: nothing,
  refreshControls: nothing,
  // Reveals the file when the current listing holds it; answers whether it did.
  scrollToEntry: (_path: string): boolean => false,
  reopenFileBrowser: nothing,
  // Toolbar editing and key capture.
  setToolbarEditing: (_on: boolean): void => undefined,
  endShortcutCapture: nothing,
  // Keys: a running capture takes the key (answers true); view keys act with no dialog open.
  captureKey: (_event: KeyboardEvent): boolean => false,
  // The sentence keys: their capture is served before the toolbar's; a key given to a toolbar
  // button is taken from them.
  captureSentenceKey: (_event: KeyboardEvent): boolean => false,
  endSentenceKeyCapture: nothing,
  dropSentenceKey: (_key: string): void => undefined,
  viewKeys: (_event: KeyboardEvent): void => undefined,
  // Full screen and the stage's layout after window changes.
  refreshFullscreenButton: nothing,
  refreshStageLayout: nothing,
  // The menu's play-mode section and the settings dialog's other sections.
  showPlayModeInMenu: nothing,
  showHiddenFilesChoice: nothing,
  setHiddenFiles: (_show: boolean): void => undefined,
  fillIntegrationFields: nothing,
  // Unload: memo written out, study logs re-read.
  flushOnUnload: nothing,
  // Study time: reverse playback counts as playing; the goal display follows the logs.
  reversePlaying: (): boolean => false,
  refreshStudyGoal: nothing,
};
