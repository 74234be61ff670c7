// Named slots for the calls that go against the import order: the module that answers imports,
// directly or through others, the module that calls, so the caller cannot import it back. Each
// slot does nothing (or answers its neutral value) until the feature named above it fills it at
// installation. Every other call between features is a direct import.
const nothing = (): void => undefined;

export const hooks = {
  // Closing a file: each feature adds its part when it installs (the image tools and the image
  // search close their dialogs; playback, the trim and the transcript reset their views; playback
  // clears the folder lists); each imports home (most through the opener), which calls them.
  closeToolDialogs: nothing,
  resetViews: nothing,
  clearMediaLists: nothing,
  // The side panel shown: the sentence list and the goal panel follow it (the goal panel imports
  // playback, which calls it).
  sidePanelShown: (_panel: string): void => undefined,

  // Filled by the file browser, which opens media through the opener that imports home.
  // Reveals the file when the current listing holds it (`revealEntry`); answers whether it did.
  scrollToEntry: (_path: string): boolean => false,
  reopenFileBrowser: nothing,
  // A click on an image list entry with a selection key held: answers whether the selection took
  // it (filled by the file browser and the rubber band; the latter imports the folder lists, which
  // call it).
  imageItemClick: (_event: MouseEvent, _path: string): boolean => false,
  // Filled by the entry operations (Delete with a selection: answers whether it acted); the folder
  // lists and the transport are imported by them.
  deleteSelection: (): boolean => false,

  // Filled by playback's opener (`openPickedFile`), which imports home: the first dropped file.
  openDroppedFile: (_file: File): void => undefined,
  // Filled by playback's side tabs, which import the opener.
  showSidePanel: (_panel: string): void => undefined,
  // Filled by resume (markers, sessions, history), which imports the opener and, through it, home.
  renderSampleBanner: nothing,
  savePosition: nothing,
  loadMarkers: nothing,
  restoreAudioSession: (_path: string): void => undefined,
  storedVideoPosition: (_path: string): number | null => null,
  addHistoryEntry: (_name: string, _path: string | null): void => undefined,
  // Filled by the folder lists (audio playlist and image viewer), which import the opener and the
  // transport.
  resetImageZoom: nothing,
  loadAudioPlaylist: (_path: string | null): void => undefined,
  clearAudioPlaylist: nothing,
  loadImagePlaylist: (_path: string | null): void => undefined,
  clearImagePlaylist: nothing,
  refreshImageButtons: nothing,
  imageKeys: (_event: KeyboardEvent): void => undefined,
  canStepTrack: (): boolean => false,
  audioPlaylistSize: (): number => 0,
  // Filled by the seek rows (`showModeInMenu` for the menu), which import the opener and, through
  // it, home and the playback-bar menu.
  showPlayModeInMenu: nothing,
  clearWaveform: nothing,
  chooseSeekForm: nothing,
  loadWaveform: (_src: string, _path: string | null, _file: File | null): void => undefined,
  // Filled by the transport, which imports home, the opener, the toolbar (and through it the
  // window and the keys), the video tools and the study counter.
  refreshControls: nothing,
  resetPerFileState: nothing,
  redrawPins: nothing,
  stopReverse: nothing,
  viewKeys: (_event: KeyboardEvent): void => undefined,
  refreshFullscreenButton: nothing,
  // Reverse playback counts as playing.
  reversePlaying: (): boolean => false,

  // Filled by the toolbar, which imports the window, home, the keys and the playback-bar menu.
  setToolbarEditing: (_on: boolean): void => undefined,
  endShortcutCapture: nothing,
  // A running capture takes the key (answers true).
  captureKey: (_event: KeyboardEvent): boolean => false,
  // Filled by the sentence keys, which import the toolbar and the sentence tools: their capture is
  // served before the toolbar's, and a key given to a toolbar button is taken from them.
  captureSentenceKey: (_event: KeyboardEvent): boolean => false,
  endSentenceKeyCapture: nothing,
  dropSentenceKey: (_key: string): void => undefined,
  // Answers whether the key was a sentence key.
  handleSentenceShortcut: (_event: KeyboardEvent): boolean => false,

  // Filled by the image tools, which import the folder lists and, through them, the transport.
  takeScreenshot: nothing,

  // Filled by the text editor, which imports home, the opener and the entry operations.
  confirmDiscardText: (): boolean => true,
  resetTextStage: nothing,
  openTextFile: (_path: string): void => undefined,
  openCursorPreview: (_path: string): void => undefined,
  // The editor's text counts as saved (its file was deleted).
  markTextSaved: nothing,

  // Filled by the transcript (sidecars and memo), which imports the opener and the transport.
  attachMemo: (_key: string, _path: string | null): void => undefined,
  detachMemo: nothing,
  loadAudioSidecars: (_path: string | null): void => undefined,
  loadTranscriptSidecar: (_path: string | null): void => undefined,
  clearTranscript: nothing,
  // Filled by the transcription, which imports the transcript, the opener and the folder lists.
  openTranscriptDialog: nothing,
  showTranscriptProgress: (_text: string): void => undefined,
  batchStateOf: (_path: string): string | null => null,
  // Filled by the line translation (`updateTranslateButton`), which imports the transcript.
  refreshTranslateButton: nothing,
  // Filled by the sentence list, which imports the transport and, through it, the seek rows.
  applyVideoStudyPanel: nothing,
  applyWindowMinWidth: nothing,
  updateCaption: nothing,
  markRepeatingRow: nothing,

  // Sentence practice, which imports the sentence list and the transcript. Per-sentence study
  // state is reset with new sentences (blanks, score card, tools), the study card closes, and a
  // repeat is stopped by the list or the tools.
  resetSentenceStudy: nothing,
  closeStudyCard: nothing,
  stopSentenceRepeat: nothing,
  // Filled by the blanks (`renderListWords`): a line's words; the review panel.
  renderClozeWords: (_span: HTMLElement, _index: number): boolean => false,
  renderReviewPanel: nothing,
  // Filled by the sentence tools (`updateSentenceTools`, `buildRowTools`), which import the list,
  // the blanks and the transport. A line's English: dictation hides it behind masks, otherwise
  // dictation marks paint it; a filler answers whether it filled (else the text shows plain).
  refreshSentenceTools: nothing,
  isSentenceHidden: (_index: number): boolean => false,
  dictationMode: (): boolean => false,
  renderMasks: (_span: HTMLElement, _index: number): boolean => false,
  paintDictationMarks: (_span: HTMLElement, _index: number): void => undefined,
  // A row's tools around its repeat button (dictation before it, edit and shadowing after).
  addRowTools: (_tools: HTMLElement, _repeat: HTMLElement, _index: number): void => undefined,
  // A click in the sentence list: answers whether the practice tools took it.
  onSentenceListClick: (_event: MouseEvent): boolean => false,
  userScrolledRecently: (): boolean => false,
  // A sentence repeat starts (say-it-back, one-pass and single plays end).
  sentenceRepeatStarting: (_index: number): void => undefined,
  syncFrameLoop: nothing,
  cancelSayItBack: nothing,
  // A repeated sentence's loop end: answers whether it took over.
  onSentenceLoopEnd: (): boolean => false,
  // Filled by the score card and the sentence editor, which import the sentence tools.
  openScoreCard: (_index: number, _anchor: HTMLElement): void => undefined,
  openSentenceEditor: (_index: number): void => undefined,

  // Filled by the study record's export (settings' chat fields), which imports the settings.
  fillIntegrationFields: nothing,
  // Filled by the goal panel, which imports the study counter: the display follows the logs.
  refreshStudyGoal: nothing,
};
