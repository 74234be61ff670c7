// Named slots for the calls that go against the import order: the module that answers imports,
// directly or through others, the module that calls, so the caller cannot import it back. Each
// slot does nothing (or answers its neutral value) until the feature named above it fills it at
// installation. Every other call between features is a direct import.
const nothing = (): void => undefined;

export const hooks = {
  // Closing or replacing a file: each feature adds its part when it installs (the image tools and
  // the image search close their dialogs; playback, the trim and the transcript reset their views;
  // playback clears the folder lists). They all import home (through the opener or the toolbar),
  // which calls them with the opener and the text editor.
  closeToolDialogs: nothing,
  resetViews: nothing,
  clearMediaLists: nothing,
  // The side panel shown: the sentence list and the goal panel follow it (the goal panel imports
  // playback, which calls it).
  sidePanelShown: (_panel: string): void => undefined,

  // Filled by the file browser, which opens media through the opener; the opener imports home and
  // the folder lists, the folder lists the transport.
  // Reveals the file when the current listing holds it (`revealEntry`); answers whether it did.
  scrollToEntry: (_path: string): boolean => false,
  reopenFileBrowser: nothing,
  // Escape with a selection clears it: answers whether it acted.
  clearSelection: (): boolean => false,
  // After the image list is drawn: the selection keeps only the images it still shows.
  pruneImageSelection: nothing,
  // A click on an image list entry with a selection key held: answers whether the selection took
  // it (the file browser's and the rubber band's; the rubber band imports the folder lists).
  imageItemClick: (_event: MouseEvent, _path: string): boolean => false,
  // Filled by the entry operations, which import the folder lists: Delete with a selection
  // (answers whether it acted).
  deleteSelection: (): boolean => false,

  // Filled by playback with the opener's entries (the opener imports home, resume and the folder
  // lists): the first dropped file (`openPickedFile`); an entry of the history or a folder list.
  openDroppedFile: (_file: File): void => undefined,
  openMediaPath: (_path: string): Promise<void> => Promise.resolve(),
  // Filled by playback's side tabs, which import the opener.
  showSidePanel: (_panel: string): void => undefined,
  // Filled by the folder lists (audio playlist and image viewer), which import the transport.
  refreshImageButtons: nothing,
  imageKeys: (_event: KeyboardEvent): void => undefined,
  canStepTrack: (): boolean => false,
  audioPlaylistSize: (): number => 0,
  // Filled by the transport, which imports home, the shown media's state, the playable copy, the
  // toolbar (and through it the window and the keys), the trim, the image search and the study
  // counter.
  refreshControls: nothing,
  // The pins after the stage's size changed (the shown media's state calls it).
  redrawPins: nothing,
  viewKeys: (_event: KeyboardEvent): void => undefined,
  refreshFullscreenButton: nothing,
  // Reverse playback counts as playing.
  reversePlaying: (): boolean => false,

  // Filled by the toolbar, which imports the window, home, the keys and the playback-bar menu.
  setToolbarEditing: (_on: boolean): void => undefined,
  endShortcutCapture: nothing,
  // A running capture takes the key (answers true).
  captureKey: (_event: KeyboardEvent): boolean => false,
  // Filled by the sentence keys, which import the toolbar and (through the sentence tools) the
  // transport: their capture is served before the toolbar's, and a key given to a toolbar button
  // is taken from them.
  captureSentenceKey: (_event: KeyboardEvent): boolean => false,
  endSentenceKeyCapture: nothing,
  dropSentenceKey: (_key: string): void => undefined,
  // Answers whether the key was a sentence key.
  handleSentenceShortcut: (_event: KeyboardEvent): boolean => false,

  // Filled by the image tools, which import the folder lists and, through them, the transport.
  takeScreenshot: nothing,

  // Filled by the text editor, which imports home, the opener and the entry operations (and
  // through them the file browser).
  confirmDiscardText: (): boolean => true,
  resetTextStage: nothing,
  openTextFile: (_path: string): void => undefined,
  openCursorPreview: (_path: string): void => undefined,
  // The editor's text counts as saved (its file was deleted).
  markTextSaved: nothing,

  // Filled by the transcript (sidecars and memo), which imports the transport and, through the
  // blanks' review, the opener.
  attachMemo: (_key: string, _path: string | null): void => undefined,
  detachMemo: nothing,
  loadAudioSidecars: (_path: string | null): void => undefined,
  loadTranscriptSidecar: (_path: string | null): void => undefined,
  clearTranscript: nothing,
  // Filled by the transcription, which imports the transcript, the folder lists and the transport
  // (and through it the playable copy, whose ffmpeg download it shows while it runs).
  openTranscriptDialog: nothing,
  showTranscriptProgress: (_text: string): void => undefined,
  batchStateOf: (_path: string): { state: string; reason: string | null } | null => null,
  // Filled by the line translation (`updateTranslateButton`), which imports the transcript.
  refreshTranslateButton: nothing,
  // Filled by the sentence list, which imports the transport and, through it, the seek rows.
  applyVideoStudyPanel: nothing,
  applyWindowMinWidth: nothing,
  updateCaption: nothing,
  markRepeatingRow: nothing,

  // Sentence practice: per-sentence study state is reset with new sentences (blanks, score card,
  // tools; the score card imports the transcript through the transcription), the study card
  // closes, and a repeat is stopped by the list or the tools.
  resetSentenceStudy: nothing,
  closeStudyCard: nothing,
  stopSentenceRepeat: nothing,
  // Filled by the blanks (`renderListWords`), which import the sentence list: a line's words; the
  // review panel.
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
