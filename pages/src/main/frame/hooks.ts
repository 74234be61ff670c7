// Named slots through which the page frame calls the features that fill them. Each slot does
// nothing (or answers its neutral value) until its feature assigns it.
const nothing = (): void => undefined;

export const hooks = {
  // Start-up (in start-up order).
  resetImageZoom: nothing,
  renderSampleBanner: nothing,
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
  // Opening a file: its markers, per-file transport state, audio session, stored video position
  // and history entry.
  loadMarkers: nothing,
  resetPerFileState: nothing,
  restoreAudioSession: (_path: string): void => undefined,
  stopReverse: nothing,
  redrawPins: nothing,
  storedVideoPosition: (_path: string): number | null => null,
  addHistoryEntry: (_name: string, _path: string | null): void => undefined,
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
  // The full-screen button after window changes.
  refreshFullscreenButton: nothing,
  // The menu's play-mode section and the settings dialog's other sections.
  showPlayModeInMenu: nothing,
  fillIntegrationFields: nothing,
  // Study time: reverse playback counts as playing; the goal display follows the logs.
  reversePlaying: (): boolean => false,
  refreshStudyGoal: nothing,
  // Opening media: a text file goes to the text editor; the views a shown file resets.
  openTextFile: (_path: string): void => undefined,
  openCursorPreview: (_path: string): void => undefined,
  // The text editor's text counts as saved (its file was deleted).
  markTextSaved: nothing,
  clearWaveform: nothing,
  chooseSeekForm: nothing,
  loadWaveform: (_src: string, _path: string | null, _file: File | null): void => undefined,
  loadAudioPlaylist: (_path: string | null): void => undefined,
  clearAudioPlaylist: nothing,
  loadImagePlaylist: (_path: string | null): void => undefined,
  clearImagePlaylist: nothing,
  refreshImageButtons: nothing,
  imageKeys: (_event: KeyboardEvent): void => undefined,
  canStepTrack: (): boolean => false,
  audioPlaylistSize: (): number => 0,
  showSidePanel: (_panel: string): void => undefined,
  // The review and goal panels render (or the goal picker closes) when the side panel changes.
  sidePanelShown: (_panel: string): void => undefined,
  attachMemo: (_key: string, _path: string | null): void => undefined,
  detachMemo: nothing,
  loadAudioSidecars: (_path: string | null): void => undefined,
  loadTranscriptSidecar: (_path: string | null): void => undefined,
  clearTranscript: nothing,
  // The transcription dialog and the translation of all lines (their own features).
  openTranscriptDialog: nothing,
  refreshTranslateButton: nothing,
  // Sentence practice: per-sentence study state reset with new sentences, the study card, a
  // review jump waiting for sentences, and the tools row's states.
  resetSentenceStudy: nothing,
  closeStudyCard: nothing,
  refreshSentenceTools: nothing,
  // A sentence line's English: dictation hides it behind masks; otherwise cloze words fill it and
  // dictation marks paint it. A filler answers whether it filled (else the text shows plain).
  isSentenceHidden: (_index: number): boolean => false,
  dictationMode: (): boolean => false,
  renderMasks: (_span: HTMLElement, _index: number): boolean => false,
  renderClozeWords: (_span: HTMLElement, _index: number): boolean => false,
  paintDictationMarks: (_span: HTMLElement, _index: number): void => undefined,
  // A row's tools around its repeat button (dictation before it, edit and shadowing after).
  addRowTools: (_tools: HTMLElement, _repeat: HTMLElement, _index: number): void => undefined,
  // A click in the sentence list: answers whether the practice tools took it.
  onSentenceListClick: (_event: MouseEvent): boolean => false,
  userScrolledRecently: (): boolean => false,
  // A sentence repeat starts (say-it-back, one-pass and single plays end) or is stopped.
  sentenceRepeatStarting: (_index: number): void => undefined,
  stopSentenceRepeat: nothing,
  renderReviewPanel: nothing,
  // Words of the sentence list: a click on word elements blanks or unblanks them (answers whether
  // it acted); a drag over words that just ended swallows the next click (answers true once).
  // The sentence tools one another's features open or consult.
  openSentenceEditor: (_index: number): void => undefined,
  openScoreCard: (_index: number, _anchor: HTMLElement): void => undefined,
  // Escape with the key panel closed: answers whether a score card was open (and closes it).
  playSentenceOnce: (_index: number): void => undefined,
  // Seconds one sentence lasts at the current speed.
  clipDuration: (_index: number): number => 0,
  // A pending one-pass play of that sentence stops waiting (playback goes on).
  // An edited sentence loses its dictation marks.
  showTranscriptProgress: (_text: string): void => undefined,
  batchStateOf: (_path: string): string | null => null,
  // A click on an image list entry with a selection key held: answers whether the selection took it.
  imageItemClick: (_event: MouseEvent, _path: string): boolean => false,
  // After the image list is drawn: the selection keeps only the images it still shows.
  // The row bar of study mode: pins and loop segments (answer whether they drew).
  // Later tools the transport consults.
  applyVideoStudyPanel: nothing,
  applyWindowMinWidth: nothing,
  takeScreenshot: nothing,
  updateCaption: nothing,
  markRepeatingRow: nothing,
  syncFrameLoop: nothing,
  cancelSayItBack: nothing,
  // A repeated sentence's loop end: answers whether it took over.
  onSentenceLoopEnd: (): boolean => false,
  // Sentence keys: answers whether the key was one.
  handleSentenceShortcut: (_event: KeyboardEvent): boolean => false,
  // Escape with a selection clears it, Delete deletes it: each answers whether it acted.
  deleteSelection: (): boolean => false,
};
