// The transcript and memo of the open file: sidecar files read on opening (answers for a file
// no longer current are dropped), the sentences installed into the list, the show-Japanese
// switch and the memo box with its delayed save.
import { invoke, uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { mediaReady } from "../playback/media-state.ts";
import { baseName } from "../../path.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { formatTime, tenth } from "../playback/playback-logic.ts";
import { addMarkerNear } from "../playback/resume.ts";
import { setListenMode } from "../playback/seek-rows.ts";
import { clearCaption, installSentenceList, renderSentenceList, updateCaption } from "./sentence-list.ts";
import { inStartOrder } from "./srt-reading.ts";
import { japaneseLineRefusal, japaneseLineStatus, planJapaneseLine } from "./japanese-line.ts";
import type { CueRef, SrtEdit } from "./srt-edit.ts";
import { editKeptText, pairJapaneseInWorker, readTranscriptText } from "./srt-worker.ts";
import {
  editSubtitleFile,
  heldSubtitleFile,
  heldTextKey,
  readSidecarAnswer,
  readSubtitleFile,
  subtitleEditRefusal,
  type EditOutcome,
  type SubtitleEdit,
} from "./subtitle-files.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { toolbarActions } from "../toolbar/toolbar.ts";
import { stopReverse } from "../playback/transport.ts";
import {
  AUDIO_NOTES_KEY,
  encodingNote,
  japaneseSidecarPath,
  MEMO_SAVE_DELAY_MS,
  memoGoesToSidecar,
  memoTextOf,
  formatSrt,
  orderSentences,
  readMemoNotes,
  readShowJapanese,
  SHOW_JAPANESE_KEY,
  sidecarKeptReason,
  sidecarPath,
  sidecarReadOf,
  sidecarText,
  transcriptState,
  withMemo,
  type ParsedSrt,
  type Sentence,
  type SidecarRead,
} from "./transcript-state.ts";
import { resumeReviewJump } from "../sentence-practice/cloze.ts";
import { isEarlierJapanese } from "./earlier-japanese.ts";
import { addPanelNote, clearPanelNote, showPanelNote } from "./panel-note.ts";

const video = requireElement<HTMLVideoElement>("#video");
const memoInput = requireElement<HTMLTextAreaElement>("#audio-memo-input");
const memoStamp = requireElement<HTMLButtonElement>("#audio-memo-stamp");

// ---- Sidecar files ----

// What the file holds now; null outside the app. Readers show no message for a file they could
// not read: they treat it as missing.
export async function readSidecar(path: string): Promise<SidecarRead | null> {
  if (!isInApp()) return null;
  try {
    return await readSidecarAnswer(path, false);
  } catch (error) {
    return { state: "unreadable", message: errorMessageOf(error, "") };
  }
}

// Answers the text shown.
export function showWriteFailure(error: unknown): string {
  const text = errorMessageOf(error, uiText("テキストファイルを保存できません"));
  showStatus(text);
  return text;
}

// Every open (and close) starts a new generation; a read answered for an earlier one is dropped
// even when the same path was opened again meanwhile.
let openGeneration = 0;
const stillCurrent = (path: string, generation: number): boolean =>
  generation === openGeneration && pageState.currentPath === path;

// ---- Sentences ----

function installSentences(sentences: Sentence[], reading = false): void {
  clearPanelNote();
  transcriptState.sentences = sentences;
  transcriptState.reading = reading;
  transcriptState.japaneseLines = null;
  transcriptState.srtJapanese = null;
  transcriptState.activeIndex = -1;
  hooks.resetSentenceStudy();
  renderSentenceList();
  updateCaption();
  hooks.refreshTranslateButton();
  if (!reading) resumeReviewJump();
}

export function setSentences(list: readonly unknown[]): void {
  installSentences(orderSentences(list).sentences);
}

// `srtJapanese`: the lines the transcript file itself holds, as the reader took them.
export function setJapaneseLines(lines: string[], srtJapanese: string[] | null = null): void {
  transcriptState.japaneseLines = lines;
  transcriptState.srtJapanese = srtJapanese === null ? null : [...srtJapanese];
  renderSentenceList();
  updateCaption();
  hooks.refreshTranslateButton();
}

export function clearTranscript(): void {
  openGeneration++;
  clearPanelNote();
  hooks.closeStudyCard();
  transcriptState.sentences = [];
  transcriptState.reading = false;
  transcriptState.japaneseLines = null;
  transcriptState.srtJapanese = null;
  transcriptState.activeIndex = -1;
  clearCaption();
  renderSentenceList();
  hooks.refreshTranslateButton();
}

export function loadShowJapanese(): void {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(SHOW_JAPANESE_KEY);
  } catch {
    // Unreadable storage counts as shown.
  }
  transcriptState.showJapanese = readShowJapanese(stored);
}

export function setShowJapanese(on: boolean): void {
  transcriptState.showJapanese = on;
  try {
    localStorage.setItem(SHOW_JAPANESE_KEY, on ? "on" : "off");
  } catch {
    // The choice still holds for this page.
  }
  renderSentenceList();
  updateCaption();
  hooks.refreshTranslateButton();
}

// ---- Reading on open ----

// The sentences of a transcript text (parseSrt's, read off the page's thread) put into the list
// while `path` stays open and nothing else has replaced the list meanwhile: a long one's first
// sentences at once, the rest when it is read. Answers what was read, or null when it was
// dropped.
async function showTranscriptText(path: string, text: string): Promise<ParsedSrt | null> {
  const generation = openGeneration;
  let listed = transcriptState.sentences;
  const stillShown = (): boolean => stillCurrent(path, generation) && transcriptState.sentences === listed;
  const srt = sidecarPath(path, "srt");
  const keep = heldTextKey(srt, text) ?? undefined;
  const parsed = await readTranscriptText(
    text,
    (head) => {
      if (!stillShown() || head.segments.length === 0 || !inStartOrder(head.segments)) return;
      installSentences(head.segments, true);
      listed = transcriptState.sentences;
    },
    keep,
  );
  if (!stillShown()) return null;
  if (parsed.segments.length === 0) return parsed;
  const head = transcriptState.reading ? transcriptState.sentences : null;
  if (head !== null && inStartOrder(parsed.segments)) {
    // The rest follows the first sentences: the rows and what was done with them stay.
    transcriptState.sentences = head.concat(parsed.segments.slice(head.length));
    transcriptState.reading = false;
    renderSentenceList();
    updateCaption();
    hooks.refreshTranslateButton();
    resumeReviewJump();
  } else {
    const ordered = orderSentences(parsed.segments, parsed.ja);
    installSentences(ordered.sentences);
    if (ordered.ja !== null) parsed.ja = ordered.ja;
  }
  // The file's own Japanese lines show at once; the sentences without one take their pair in the
  // Japanese sidecar.
  const own = parsed.ja !== null && parsed.ja.length === transcriptState.sentences.length ? parsed.ja : null;
  if (own !== null) setJapaneseLines(own, own);
  if (own === null || own.includes("")) await loadJapaneseSidecar(path, own);
  return parsed;
}

// The Japanese sidecar's lines paired with the sentences by their starts (off the page's thread),
// each sentence's own line from the transcript file (`own`) kept where it has one.
export async function loadJapaneseSidecar(path: string, own: string[] | null = null): Promise<void> {
  const generation = openGeneration;
  const listed = transcriptState.sentences;
  const unchanged = (): boolean => stillCurrent(path, generation) && transcriptState.sentences === listed;
  const ja = japaneseSidecarPath(path);
  const read = await readSubtitleFile(ja);
  const text = read === null ? null : sidecarText(read);
  if (text === null || !unchanged() || listed.length === 0) return;
  const { lines: paired, cues } = await pairJapaneseInWorker(text, listed.map((s) => s.start));
  if (!unchanged()) return;
  setJapaneseLines(own === null ? paired : own.map((line, i) => (line !== "" ? line : (paired[i] ?? ""))), own);
  // A Japanese file that shows nothing says why, where the lines would have been.
  const name = baseName(ja);
  if (cues === 0 && text.trim() !== "") showPanelNote(uiText("「{0}」を読めません: {1}", name, uiText("字幕として読める行がありません")));
  else if (cues > 0 && paired.every((line) => line === "")) showPanelNote(uiText("「{0}」の字幕は、どの文とも時刻が合いません", name));
  else if (read !== null) noteEncoding(read, ja);
  // One made for an earlier transcript's sentences says so until it is replaced.
  if ((await isEarlierJapanese(ja, text)) && unchanged()) {
    addPanelNote(uiText("「{0}」は前の文字起こしの文に合わせて作られた訳です。今の文とは合わないことがあります", name));
  }
}

// A subtitle file read from CP932, or not UTF-8, says so under any other note.
function noteEncoding(read: SidecarRead, path: string): void {
  const note = encodingNote(read, path);
  if (note !== null) addPanelNote(note);
}

// A transcript file beside the media that is there but can't be read (too large, say), or holds
// no sentence the reader can take, is named in the panel, where the list would have been. A
// blank file is no transcript, as a missing one.
function showUnusable(path: string, read: SidecarRead): void {
  const name = baseName(sidecarPath(path, "srt"));
  if (read.state === "unreadable") {
    showPanelNote(
      read.message === ""
        ? uiText("「{0}」を読めません", name)
        : uiText("「{0}」を読めません: {1}", name, read.message),
    );
  } else if (read.state !== "absent" && read.text.trim() !== "") {
    showPanelNote(uiText("「{0}」を読めません: {1}", name, uiText("字幕として読める行がありません")));
  }
}

// The transcript sidecar as read on opening (and held as what corrections are made in): its text
// shown, or why it can't be.
async function takeTranscriptRead(path: string, read: SidecarRead): Promise<void> {
  const parsed = await (read.state === "unreadable" ? null : showTranscriptText(path, sidecarText(read) ?? ""));
  if (read.state === "unreadable" || (parsed !== null && parsed.segments.length === 0)) showUnusable(path, read);
  else if (parsed !== null) noteEncoding(read, sidecarPath(path, "srt"));
}

export async function loadAudioSidecars(path: string | null): Promise<void> {
  if (path === null || !isInApp()) return;
  const generation = openGeneration;
  const [memoRead, transcriptRead] = await Promise.all([
    readSidecar(sidecarPath(path, "txt")),
    readSubtitleFile(sidecarPath(path, "srt")),
  ]);
  if (!stillCurrent(path, generation)) return;
  if (memoRead !== null && memo.key !== null) settleMemoSidecar(memoRead);
  if (transcriptRead !== null) await takeTranscriptRead(path, transcriptRead);
}

// A video opened again shows what its files hold, its Japanese lines included; the transcript
// kept from this session only where its file holds none (it could not be written, say).
export async function loadTranscriptSidecar(path: string | null): Promise<void> {
  const kept = path === null ? undefined : transcriptState.keptTranscripts.get(path);
  if (path === null || !isInApp()) {
    if (kept !== undefined) setSentences(kept);
    return;
  }
  const generation = openGeneration;
  const read = await readSubtitleFile(sidecarPath(path, "srt"));
  if (read === null || !stillCurrent(path, generation)) return;
  if (transcriptState.sentences.length > 0) return;
  if (kept !== undefined && kept.length > 0) {
    const text = sidecarText(read);
    const parsed = text === null ? null : await readTranscriptText(text);
    if (!stillCurrent(path, generation) || transcriptState.sentences.length > 0) return;
    if (parsed === null || parsed.segments.length === 0) {
      setSentences(kept);
      await loadJapaneseSidecar(path);
      return;
    }
  }
  await takeTranscriptRead(path, read);
}

// A sidecar another program changed has been read again: the status line says so, or why it is
// now left alone.
function reportReloaded(path: string, read: SidecarRead): void {
  showStatus(sidecarKeptReason(read, path) ?? uiText("「{0}」がほかのアプリで書き換えられていたため、読み込み直しました", baseName(path)));
}

// Another program wrote the transcript file since the page read or wrote it: the file is loaded
// again (for a video no longer open, into its kept transcript), and the status line says so.
export async function reloadChangedTranscript(path: string, read: SidecarRead): Promise<void> {
  const srt = sidecarPath(path, "srt");
  reportReloaded(srt, read);
  const text = sidecarText(read);
  const open = pageState.currentPath === path;
  let parsed: ParsedSrt | null = null;
  if (text !== null) {
    if (open) parsed = await showTranscriptText(path, text);
    parsed ??= await readTranscriptText(text);
    if (open && parsed.segments.length === 0 && pageState.currentPath === path) {
      installSentences([]);
      showUnusable(path, read);
    }
  }
  if (transcriptState.keptTranscripts.has(path)) {
    transcriptState.keptTranscripts.set(path, orderSentences(parsed?.segments ?? []).sentences);
  }
}

// An edit of a subtitle file made in its text as held (off the page's thread).
const inFile =
  (edit: SrtEdit): SubtitleEdit =>
  (held, next) =>
    held === null ? Promise.resolve({ kind: "missing" }) : editKeptText(held.key, held.text, next, edit);

// A corrected sentence written into the transcript file beside the media: only the English lines
// of its cue (`cue`, the sentence as it was) change. Where no file is, the list (with the
// correction) is written whole.
export function writeCorrection(path: string, cue: CueRef, line: string, whole: () => readonly Sentence[]): Promise<EditOutcome> {
  const edit = inFile({ kind: "text", cue, line });
  return editSubtitleFile(sidecarPath(path, "srt"), (held, next) =>
    held === null ? Promise.resolve({ kind: "whole", text: formatSrt(whole()) }) : edit(held, next),
  );
}

// Why a correction of the open file's transcript would not be saved (the file is not UTF-8, or
// could not be read), or null.
export function correctionRefusal(path: string): string | null {
  return subtitleEditRefusal(sidecarPath(path, "srt"));
}

// The Japanese lines the transcript holds, and whether a Japanese sidecar is there where sentence
// `index` has none of its own (only then does its new line go there).
async function japaneseFilesOf(path: string, index: number): Promise<{ own: string[] | null; japaneseFile: boolean }> {
  const own = transcriptState.srtJapanese;
  const ja = japaneseSidecarPath(path);
  const held = (own?.[index] ?? "") === "" ? (heldSubtitleFile(ja) ?? (await readSubtitleFile(ja))) : null;
  return { own, japaneseFile: held !== null && held.state !== "absent" };
}

// Why a new Japanese line of sentence `index` of `list` would be written nowhere, whatever its
// translation (japaneseLineRefusal), or null.
export async function japaneseLineRefusalOf(path: string, list: readonly Sentence[], index: number): Promise<string | null> {
  const { own, japaneseFile } = await japaneseFilesOf(path, index);
  return japaneseLineRefusal(path, list, index, own, japaneseFile);
}

// A new Japanese line of sentence `index` of `list` written where planJapaneseLine places it.
// Answers what the status line says once the row shows it (the file that holds it), or null when
// no file does: the status line then says why (a file another program changed is loaded again).
export async function writeJapaneseLine(path: string, list: readonly Sentence[], index: number, line: string): Promise<string | null> {
  const { own, japaneseFile } = await japaneseFilesOf(path, index);
  const ja = japaneseSidecarPath(path);
  const plan = planJapaneseLine(path, list, index, line, own, japaneseFile);
  if (plan.kind === "not") {
    if (plan.status !== null) showStatus(plan.status);
    return null;
  }
  const outcome = await editSubtitleFile(plan.file, inFile(plan.edit));
  if (outcome.kind === "written" && plan.into === "srt" && own !== null && transcriptState.srtJapanese === own) own[index] = line;
  if (outcome.kind === "changed") {
    if (plan.into === "srt") await reloadChangedTranscript(path, outcome.read);
    else {
      reportReloaded(ja, outcome.read);
      if (pageState.currentPath === path && transcriptState.sentences === list) await loadJapaneseSidecar(path, transcriptState.srtJapanese);
    }
    return null;
  }
  const status = japaneseLineStatus(plan, outcome, heldSubtitleFile(ja));
  if (outcome.kind === "written" || outcome.kind === "unchanged") return status;
  if (status !== null) showStatus(status);
  return null;
}

// ---- Memo ----

// The writes of one memo sidecar, one at a time: each names what the file held after the last
// read or write, so a file another program changed meanwhile is loaded instead of overwritten.
type MemoWriter = {
  path: string;
  // The file's text as last read or written; "" for no file.
  held: string;
  sending: string | null;
  queued: string | null;
};

const memo = {
  key: null as string | null,
  sidecarInUse: false,
  // The bound memo sidecar as read on opening: null until its answer is in. Only one that was
  // absent or read exactly is ever written.
  sidecarRead: null as SidecarRead | null,
  // A save came before that answer; it is made once the answer allows it.
  saveWaiting: false,
  writer: null as MemoWriter | null,
};
let memoTimer: ReturnType<typeof setTimeout> | null = null;
// Whether the box has held the caret since its file was bound (else a stamp goes at the end).
let caretPlaced = false;

function readNotes(): Record<string, unknown> {
  try {
    return readMemoNotes(localStorage.getItem(AUDIO_NOTES_KEY));
  } catch {
    return {};
  }
}

function storeMemo(key: string, text: string): void {
  try {
    localStorage.setItem(AUDIO_NOTES_KEY, JSON.stringify(withMemo(readNotes(), key, text)));
  } catch {
    // Storage full or refused: the sidecar may still hold it.
  }
}

// The answer for the bound memo sidecar: its exact text wins over the stored memo; a file that
// could not be read exactly is neither shown nor stored, and never written.
function settleMemoSidecar(read: SidecarRead): void {
  memo.sidecarRead = read;
  if (read.state === "exact" && memo.key !== null) {
    memo.sidecarInUse = true;
    memoInput.value = read.text;
    storeMemo(memo.key, read.text);
    if (memo.writer !== null) memo.writer.held = read.text;
  }
  if (memo.saveWaiting) {
    memo.saveWaiting = false;
    // An exact file has just replaced what was typed, as opening always lets it.
    if (read.state !== "exact") saveMemo();
  }
}

// Another program wrote the memo file since the box last read or wrote it: the file is taken as
// on opening, and the status line says so (or why it is now left alone).
function memoChangedElsewhere(writer: MemoWriter, read: SidecarRead): void {
  reportReloaded(writer.path, read);
  if (memo.writer === writer) settleMemoSidecar(read);
}

async function sendMemo(writer: MemoWriter, text: string): Promise<void> {
  writer.sending = text;
  try {
    const answer = await invoke<unknown>("write_sidecar_text", { path: writer.path, contents: text, expected: writer.held });
    if (answer === null) writer.held = text;
    else {
      writer.queued = null;
      memoChangedElsewhere(writer, sidecarReadOf(answer));
    }
  } catch (error) {
    showWriteFailure(error);
  }
  writer.sending = null;
  const next = writer.queued;
  writer.queued = null;
  if (next !== null) writeMemo(writer, next);
}

// While a write is on its way the next one waits for its answer; a page that is going away can't
// wait, and sends it after the first as if that one succeeded.
function writeMemo(writer: MemoWriter, text: string, leaving = false): void {
  if (writer.sending !== null && !leaving) {
    writer.queued = text;
    return;
  }
  if (writer.sending !== null) writer.held = writer.sending;
  void sendMemo(writer, text);
}

function saveMemoNow(leaving: boolean): void {
  if (memo.key === null) return;
  const text = memoInput.value;
  storeMemo(memo.key, text);
  const writer = memo.writer;
  if (writer === null || !isInApp() || !memoGoesToSidecar(text, memo.sidecarInUse)) return;
  if (memo.sidecarRead === null) {
    memo.saveWaiting = true;
    return;
  }
  const kept = sidecarKeptReason(memo.sidecarRead, writer.path);
  if (kept !== null) {
    showStatus(kept);
    return;
  }
  memo.sidecarInUse = true;
  writeMemo(writer, text, leaving);
}

export function saveMemo(): void {
  saveMemoNow(false);
}

export function scheduleMemoSave(): void {
  if (memoTimer !== null) clearTimeout(memoTimer);
  memoTimer = setTimeout(() => {
    memoTimer = null;
    saveMemo();
  }, MEMO_SAVE_DELAY_MS);
}

function flushMemo(leaving: boolean): void {
  if (memoTimer !== null) clearTimeout(memoTimer);
  memoTimer = null;
  saveMemoNow(leaving);
}

export function flushMemoSave(): void {
  flushMemo(false);
}

export function flushMemoBeforeUnload(): void {
  flushMemo(true);
}

// Switching files saves a pending memo under its own file first.
function flushPendingMemo(): void {
  if (memoTimer !== null) flushMemoSave();
}

export function attachMemo(key: string, path: string | null): void {
  flushPendingMemo();
  memo.key = key;
  memo.sidecarInUse = false;
  memo.sidecarRead = null;
  memo.saveWaiting = false;
  memo.writer = path === null ? null : { path: sidecarPath(path, "txt"), held: "", sending: null, queued: null };
  caretPlaced = false;
  memoInput.disabled = false;
  memoStamp.disabled = false;
  memoInput.value = memoTextOf(readNotes(), key);
}

export function detachMemo(): void {
  flushPendingMemo();
  memo.key = null;
  memo.sidecarInUse = false;
  memo.sidecarRead = null;
  memo.saveWaiting = false;
  memo.writer = null;
  memoInput.value = "";
  memoInput.disabled = true;
  memoStamp.disabled = true;
}

const stampOf = (t: number): string => `[${formatTime(t)}] `;

export function insertMemoStamp(): void {
  if (memoInput.disabled || !mediaReady()) return;
  noteStudyAction();
  stopReverse(false);
  video.pause();
  const stamp = stampOf(video.currentTime);
  const text = memoInput.value;
  const start = caretPlaced ? memoInput.selectionStart : text.length;
  const end = caretPlaced ? memoInput.selectionEnd : text.length;
  const lead = start > 0 && text[start - 1] !== "\n" ? "\n" : "";
  const inserted = lead + stamp;
  memoInput.value = text.slice(0, start) + inserted + text.slice(end);
  const caret = start + inserted.length;
  memoInput.focus();
  memoInput.setSelectionRange(caret, caret);
  scheduleMemoSave();
}

export function addMemoTimeLine(): void {
  if (!pageState.isAudio) {
    showStatus(uiText("メモは音声の再生中に使えます"), true);
    return;
  }
  if (!mediaReady() || memoInput.disabled || pageState.fileKey === null) return;
  const t = tenth(video.currentTime);
  addMarkerNear(t);
  if (pageState.listenMode === "normal") setListenMode("study");
  const text = memoInput.value;
  const lead = text !== "" && !text.endsWith("\n") ? "\n" : "";
  memoInput.value = text + lead + stampOf(t);
  const focusEnd = (): void => {
    const end = memoInput.value.length;
    memoInput.focus();
    memoInput.setSelectionRange(end, end);
  };
  focusEnd();
  requestAnimationFrame(focusEnd);
  scheduleMemoSave();
}

// ---- Wiring ----

export function installTranscript(): void {
  installSentenceList();
  // The page's own flag is the one the transcription job sets.
  Object.defineProperty(transcriptState, "transcribing", {
    get: () => pageState.transcribing,
    set: (on: boolean) => {
      pageState.transcribing = on;
    },
  });
  hooks.clearTranscript = clearTranscript;
  hooks.loadAudioSidecars = (path) => void loadAudioSidecars(path);
  hooks.loadTranscriptSidecar = (path) => void loadTranscriptSidecar(path);
  hooks.attachMemo = attachMemo;
  hooks.detachMemo = detachMemo;
  // Closing the file or opening a text file leaves no transcript and no memo behind.
  const resetViews = hooks.resetViews;
  hooks.resetViews = () => {
    resetViews();
    detachMemo();
    clearTranscript();
  };
  toolbarActions.memo = addMemoTimeLine;
  memoInput.addEventListener("input", () => {
    noteStudyAction();
    scheduleMemoSave();
  });
  memoInput.addEventListener("blur", flushMemoSave);
  memoInput.addEventListener("focus", () => {
    caretPlaced = true;
  });
  memoStamp.addEventListener("click", insertMemoStamp);
  detachMemo();
}
