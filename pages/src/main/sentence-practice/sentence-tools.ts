// Sentence-by-sentence study: the sentence tool bar, the tool buttons of each row, what a click
// in the sentence list does, playing one sentence, the say-it-back pause of repeating, the slow
// repeat, previous and next, dictation with hidden sentences and a typed answer, and the guides
// shown the first time a mode is switched on.
import { uiText } from "../../i18n.ts";
import { glueWordPunctuation, wordIndexesOf } from "./cloze-render.ts";
import { hooks } from "../frame/hooks.ts";
import { mediaReady } from "../playback/media-state.ts";
import { requireElement, showStatus } from "../frame/page.ts";
import {
  clipSeconds,
  GapTimer,
  moveTarget,
  repeatingPause,
  sayItBackSeconds,
  sentenceAtPlayhead as sentenceAtTime,
  sentencePausePoint,
  wholeSeconds,
} from "./sentence-practice-logic.ts";
import {
  isListPageKey,
  renderSentenceLine,
  renderSentenceList,
  repeatingSentenceIndex,
  repeatSentence,
  rerenderSentenceLine,
  sentenceLine,
  updateActiveSentence,
  updateCaption,
} from "../transcript/sentence-list.ts";
import { strokeIcon } from "../frame/page-util.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { transcriptState } from "../transcript/transcript-state.ts";
import { clearLoopAB } from "../playback/transport.ts";
import { transport } from "../playback/transport-state.ts";
import { wordScorer } from "./word-scorer.ts";
import { tokenizeWords } from "./words.ts";
import { takeWordDragEnd, toggleWordBlank, updateReviewCount } from "./cloze.ts";

const video = requireElement<HTMLVideoElement>("#video");
const list = requireElement("#audio-transcript-list");
const transcriptSection = requireElement("#audio-transcript");
const prevButton = requireElement<HTMLButtonElement>("#sentence-prev");
const nextButton = requireElement<HTMLButtonElement>("#sentence-next");
const pauseButton = requireElement<HTMLButtonElement>("#sentence-pause");
const hideButton = requireElement<HTMLButtonElement>("#sentence-hide-en");

export const REPEATING_MODE_KEY = "videoplayer.sentencePause.v1";
export const DICTATION_MODE_KEY = "videoplayer.hideEnglish.v1";
const REPEATING_GUIDE_KEY = "videoplayer.repeatingGuideSeen.v1";
const DICTATION_GUIDE_KEY = "videoplayer.dictationGuideSeen.v1";
const STATUS_MS = 2200;
const SCROLL_HOLD_MS = 6000;

const KEYBOARD_PATHS = [
  "M4 5h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2Z",
  "M6 9h.01",
  "M10 9h.01",
  "M14 9h.01",
  "M18 9h.01",
  "M8 15h8",
];
const PEN_PATHS = ["M12 20h9", "M16.5 3.5a2.12 2.12 0 0 1 3 3L7 19l-4 1 1-4Z"];
const MIC_PATHS = ["M12 2a3 3 0 0 0-3 3v7a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3Z", "M19 10v2a7 7 0 0 1-14 0v-2", "M12 19v3"];

interface DictationPanel {
  el: HTMLElement;
  index: number;
}

// The page's practice state; it starts empty with each transcript where noted.
const practice = {
  repeatingMode: false,
  dictationMode: false,
  lastRepeated: -1,
  pausedSentence: -1,
  playOnce: -1,
  singlePlay: null as { start: number; end: number } | null,
  savedSpeed: null as number | null,
  revealed: new Set<number>(),
  marks: new Map<number, boolean[]>(),
  panel: null as DictationPanel | null,
  lastManualScroll: Number.NEGATIVE_INFINITY,
  frame: null as number | null,
  // The playhead at the frame loop's last frame; null after a seek or while the loop is stopped.
  lastFrame: null as number | null,
};
const gap = new GapTimer();

const status = (text: string): void => showStatus(text, STATUS_MS);
const playhead = (): number => (Number.isFinite(video.currentTime) ? video.currentTime : 0);
const sentences = (): typeof transcriptState.sentences => transcriptState.sentences;
const play = (): void => void video.play().catch(() => undefined);

function readSwitch(key: string): boolean {
  try {
    return localStorage.getItem(key) === "on";
  } catch {
    return false;
  }
}

function writeSwitch(key: string, on: boolean): void {
  try {
    localStorage.setItem(key, on ? "on" : "off");
  } catch {
    // The mode holds for this page only.
  }
}

// ---- Tool bar ----

export function updateSentenceTools(): void {
  const has = sentences().length > 0;
  prevButton.disabled = !has;
  nextButton.disabled = !has;
  pauseButton.disabled = !has && !practice.repeatingMode;
  hideButton.disabled = !has && !practice.dictationMode;
  pauseButton.setAttribute("aria-pressed", String(practice.repeatingMode));
  pauseButton.classList.toggle("is-active", practice.repeatingMode);
  updateReviewCount();
}

function showDictationMode(): void {
  hideButton.setAttribute("aria-pressed", String(practice.dictationMode));
  hideButton.classList.toggle("is-active", practice.dictationMode);
  transcriptSection.classList.toggle("is-hiding-english", practice.dictationMode);
}

// ---- Guides ----

export interface FirstTimeGuide {
  open(): void;
  close(): void;
  openFirstTime(): void;
  dismiss(): void;
  isOpen(): boolean;
}

export function firstTimeGuide(
  modeButton: HTMLElement,
  helpButton: HTMLElement,
  guide: HTMLElement,
  okButton: HTMLElement,
  key: string,
): FirstTimeGuide {
  // Under its mode button, held inside the tool row so that nothing outside it has to scroll.
  const place = (): void => {
    const room = (guide.offsetParent?.clientWidth ?? 0) - guide.offsetWidth;
    guide.style.left = `${Math.max(0, Math.min(modeButton.offsetLeft, room))}px`;
  };
  // The row may still be settling when the guide opens (the panel opening, the window resized).
  if (guide.parentElement) new ResizeObserver(() => guide.hidden || place()).observe(guide.parentElement);
  const open = (): void => {
    guide.hidden = false;
    place();
    helpButton.setAttribute("aria-expanded", "true");
    okButton.focus({ preventScroll: true });
  };
  const close = (): void => {
    guide.hidden = true;
    helpButton.setAttribute("aria-expanded", "false");
  };
  const dismiss = (): void => {
    writeSwitch(key, true);
    close();
  };
  okButton.addEventListener("click", dismiss);
  helpButton.addEventListener("click", () => (guide.hidden ? open() : close()));
  // A press anywhere but the guide and its two buttons dismisses it; the buttons do their own.
  window.addEventListener(
    "pointerdown",
    (event) => {
      if (guide.hidden || !(event.target instanceof Node)) return;
      if (guide.contains(event.target) || helpButton.contains(event.target) || modeButton.contains(event.target)) return;
      dismiss();
    },
    true,
  );
  return {
    open,
    close,
    dismiss,
    openFirstTime: () => {
      if (!readSwitch(key)) open();
    },
    isOpen: () => !guide.hidden,
  };
}

let repeatingGuide: FirstTimeGuide | null = null;
let dictationGuide: FirstTimeGuide | null = null;

// Escape dismisses an open guide; answers whether one was open.
export function dismissOpenGuide(): boolean {
  for (const guide of [repeatingGuide, dictationGuide]) {
    if (guide?.isOpen()) {
      guide.dismiss();
      return true;
    }
  }
  return false;
}

// ---- Row tools ----

function rowTool(i: number, kind: string, title: string, paths: readonly string[]): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "audio-transcript-tool";
  button.dataset.index = String(i);
  button.dataset.rowTool = kind;
  const label = uiText(title);
  button.title = label;
  button.setAttribute("aria-label", label);
  button.append(strokeIcon("audio-transcript-tool-icon", paths));
  return button;
}

export function buildRowTools(tools: HTMLElement, repeat: HTMLElement, i: number): void {
  const dictation = rowTool(i, "dictation", "書き取り（聞き取れた英文を書いて答え合わせ）", KEYBOARD_PATHS);
  dictation.classList.add("audio-transcript-dictation");
  dictation.setAttribute("aria-expanded", "false");
  tools.insertBefore(dictation, repeat);
  tools.append(
    rowTool(i, "edit", "英文を編集（AIの聞き間違いを直す）", PEN_PATHS),
    rowTool(i, "shadow", "シャドーイング採点（AIで発話を採点）", MIC_PATHS),
  );
}

// ---- Clicks in the list ----

export function onSentenceListClick(event: MouseEvent): boolean {
  if (takeWordDragEnd()) return true;
  const target = event.target instanceof Element ? event.target : null;
  if (target === null) return false;
  const repeat = target.closest<HTMLElement>(".audio-transcript-repeat");
  if (repeat !== null) {
    const i = Number(repeat.dataset.index);
    if (i === repeatingSentenceIndex()) stopSentenceRepeat();
    else repeatSentence(i);
    return true;
  }
  const tool = target.closest<HTMLElement>("[data-row-tool]");
  if (tool !== null) {
    const i = Number(tool.dataset.index);
    if (tool.dataset.rowTool === "shadow") hooks.openScoreCard(i, tool);
    else if (tool.dataset.rowTool === "edit") hooks.openSentenceEditor(i);
    else if (tool.dataset.rowTool === "dictation") toggleDictationPanel(i);
    return true;
  }
  const line = target.closest<HTMLElement>(".audio-transcript-line[data-index]");
  if (line === null) return false;
  const i = Number(line.dataset.index);
  const onTime = target.closest(".audio-transcript-time") !== null;
  if (!onTime && isSentenceHidden(i)) {
    practice.revealed.add(i);
    renderSentenceLine(line, i);
    noteStudyAction();
  } else if (!onTime) {
    const word = target.closest<HTMLElement>("[data-word]");
    if (word !== null && line.contains(word) && toggleWordBlank(i, wordIndexesOf(word))) return true;
  }
  playFromSentence(i);
  return true;
}

// ---- Playing ----

function restoreSavedSpeed(): void {
  if (practice.savedSpeed === null) return;
  if (transport.rate === 0.75) transport.setSpeed(practice.savedSpeed);
  practice.savedSpeed = null;
}

export function playFromSentence(i: number): void {
  const s = sentences()[i];
  if (s === undefined || !mediaReady()) return;
  noteStudyAction();
  gap.cancel();
  practice.playOnce = -1;
  if (repeatingSentenceIndex() >= 0) {
    clearLoopAB(false);
    restoreSavedSpeed();
  }
  practice.singlePlay = practice.dictationMode ? { start: s.start, end: sentencePausePoint(sentences(), i) } : null;
  practice.pausedSentence = -1;
  video.currentTime = s.start;
  play();
  syncFrameLoop();
  updateActiveSentence();
  status(practice.dictationMode ? uiText("この文を1回再生します") : uiText("{0}番目の文から再生します", i + 1));
}

export function playSentenceOnce(i: number): void {
  repeatSentence(i);
  practice.playOnce = i;
  syncFrameLoop();
}

export function clipDuration(i: number): number {
  return clipSeconds(sentences(), i, video.playbackRate);
}

// ---- Say-it-back pause ----

const HOLD_INSIDE = 0.05;

function holdSayItBack(length: number, then: () => void): void {
  gap.cancel();
  const seconds = sayItBackSeconds(length, video.playbackRate);
  video.pause();
  status(uiText("まねして言ってみましょう（{0}秒）", wholeSeconds(seconds)));
  gap.start(seconds, then);
}

// ---- Frame loop ----

export function syncFrameLoop(): void {
  const wanted =
    !video.paused &&
    sentences().length > 0 &&
    (practice.repeatingMode || practice.playOnce >= 0 || practice.singlePlay !== null);
  if (wanted && practice.frame === null) {
    practice.frame = requestAnimationFrame(onFrame);
  } else if (!wanted && practice.frame !== null) {
    cancelAnimationFrame(practice.frame);
    practice.frame = null;
    practice.lastFrame = null;
  }
}

// Playback ran on from the last frame's playhead unless a seek came between (a seek clears it).
// How far it moved says nothing: a page held up reads a stale time first, then a jump.
function onFrame(): void {
  practice.frame = null;
  if (video.paused || transport.seekDragging || transport.reversing) {
    practice.lastFrame = null;
    return;
  }
  const p = playhead();
  const from = practice.lastFrame !== null && practice.lastFrame <= p ? practice.lastFrame : null;
  frameStep(p, from);
  practice.lastFrame = video.seeking ? null : p;
  syncFrameLoop();
  if (practice.frame === null) practice.lastFrame = null;
}

function forgetLastFrame(): void {
  practice.lastFrame = null;
}

// A seek away from the sentence ends its single play; playing past its end stops it, however late
// the frame that sees it comes on a busy machine.
const leftSinglePlay = (single: { start: number; end: number }, p: number): boolean =>
  p < single.start - 0.3 || p > single.end + 0.5;

function endSinglePlayOnSeekAway(): void {
  if (practice.singlePlay !== null && leftSinglePlay(practice.singlePlay, playhead())) practice.singlePlay = null;
}

// The file ran out before a frame saw the single play's end (a sentence timed past the end of
// the file, or frames seconds apart on a busy machine): it still goes back to the start.
function endSinglePlayAtTheEnd(): void {
  const single = practice.singlePlay;
  if (single === null) return;
  practice.singlePlay = null;
  video.currentTime = single.start;
}

function frameStep(p: number, from: number | null): void {
  const single = practice.singlePlay;
  if (single !== null) {
    if (video.seeking && leftSinglePlay(single, p)) {
      practice.singlePlay = null;
    } else if (p >= single.end - 0.03) {
      practice.singlePlay = null;
      video.pause();
      video.currentTime = single.start;
      return;
    } else {
      return;
    }
  }
  if (transport.loopActive()) {
    const end = transport.loopEnd as number;
    if (repeatingSentenceIndex() === practice.lastRepeated && p >= end - 0.03) onSentenceLoopEnd();
    return;
  }
  if (!practice.repeatingMode) return;
  const { paused, hold } = repeatingPause(sentences(), p, practice.pausedSentence, from);
  practice.pausedSentence = paused;
  if (hold === null) return;
  // Parked just inside the sentence: at its pause point (the next one's start) the caption and
  // the active row would already show the next sentence while the learner says this one back.
  video.currentTime = Math.max(hold.at - HOLD_INSIDE, hold.at - hold.length);
  holdSayItBack(hold.length, () => {
    if (!transport.loopActive()) play();
  });
}

export function onSentenceLoopEnd(): boolean {
  const r = repeatingSentenceIndex();
  if (r < 0 || r !== practice.lastRepeated) return false;
  const start = transport.loopStart as number;
  if (practice.playOnce === r) {
    practice.playOnce = -1;
    video.pause();
    video.currentTime = start;
    return true;
  }
  if (!practice.repeatingMode) return false;
  video.currentTime = start;
  holdSayItBack((transport.loopEnd as number) - start, () => {
    if (repeatingSentenceIndex() === r) play();
  });
  return true;
}

// ---- Repeating, slow repeat, previous and next ----

function toggleRepeatingMode(): void {
  practice.repeatingMode = !practice.repeatingMode;
  writeSwitch(REPEATING_MODE_KEY, practice.repeatingMode);
  practice.pausedSentence = -1;
  if (!practice.repeatingMode) gap.cancel();
  syncFrameLoop();
  updateSentenceTools();
  if (practice.repeatingMode) repeatingGuide?.openFirstTime();
  else repeatingGuide?.close();
  status(
    practice.repeatingMode
      ? uiText("リピーティング：文が終わるたびに、まねして言う間を入れます")
      : uiText("リピーティングを終えました"),
  );
}

export function sentenceAtPlayhead(): number {
  return sentenceAtTime(sentences(), playhead());
}

export function toggleSentenceRepeat(): void {
  if (repeatingSentenceIndex() >= 0) stopSentenceRepeat();
  else repeatSentence(sentenceAtPlayhead());
}

export function slowRepeat(): void {
  const r = repeatingSentenceIndex();
  if (r >= 0 && practice.savedSpeed !== null) {
    stopSentenceRepeat();
    return;
  }
  if (practice.savedSpeed === null) practice.savedSpeed = transport.rate;
  transport.setSpeed(0.75);
  repeatSentence(r >= 0 ? r : sentenceAtPlayhead());
  status(uiText("この文を0.75倍でリピートします（もう一度押すと解除）"));
}

export function stopSentenceRepeat(): void {
  clearLoopAB(false);
  restoreSavedSpeed();
  status(uiText("リピートを解除しました"));
}

export function moveSentence(step: -1 | 1): void {
  if (!mediaReady() || sentences().length === 0) return;
  const r = repeatingSentenceIndex();
  const target = moveTarget(sentences(), playhead(), r, step);
  const s = sentences()[target];
  if (s === undefined) return;
  if (r >= 0 || practice.repeatingMode) {
    repeatSentence(target);
    return;
  }
  noteStudyAction();
  video.currentTime = s.start;
  play();
  status(uiText("{0}番目の文へ移動しました", target + 1));
  updateActiveSentence();
}

// ---- Dictation ----

export function isSentenceHidden(i: number): boolean {
  return practice.dictationMode && !practice.revealed.has(i);
}

// Every word a chip of its own length, its text drawn invisible.
export function renderMasks(span: HTMLElement, i: number): boolean {
  const s = sentences()[i];
  if (s === undefined) return false;
  for (const token of tokenizeWords(s.text)) {
    if (token.word < 0) {
      span.append(token.text);
      continue;
    }
    const mask = document.createElement("span");
    mask.className = "cloze-mask";
    mask.setAttribute("aria-hidden", "true");
    mask.textContent = token.text;
    span.append(mask);
  }
  glueWordPunctuation(span);
  return true;
}

export function paintDictationMarks(span: HTMLElement, i: number): void {
  const marks = practice.marks.get(i);
  if (marks === undefined) return;
  for (const el of span.querySelectorAll<HTMLElement>("[data-word]")) {
    const indexes = wordIndexesOf(el);
    const ok = indexes.length > 0 && indexes.every((n) => marks[n] === true);
    el.classList.toggle("is-dict-ok", ok);
    el.classList.toggle("is-dict-miss", !ok);
  }
}

function toggleDictationMode(): void {
  practice.dictationMode = !practice.dictationMode;
  writeSwitch(DICTATION_MODE_KEY, practice.dictationMode);
  practice.revealed.clear();
  practice.marks.clear();
  showDictationMode();
  closeDictationPanel();
  renderSentenceList();
  updateCaption();
  if (practice.dictationMode) dictationGuide?.openFirstTime();
  else dictationGuide?.close();
  status(
    practice.dictationMode
      ? uiText("ディクテーション：英文をかくしました。文の右のキーボードのボタンで書き取れます")
      : uiText("ディクテーションを終えました。英文をすべて表示しています"),
  );
}

function dictationButtonOf(row: Element | null): HTMLElement | null {
  return row?.querySelector<HTMLElement>(".audio-transcript-dictation") ?? null;
}

export function closeDictationPanel(): void {
  const open = practice.panel;
  if (open === null) return;
  practice.panel = null;
  const button = dictationButtonOf(open.el.parentElement);
  button?.classList.remove("is-on");
  button?.setAttribute("aria-expanded", "false");
  open.el.remove();
}

function toggleDictationPanel(i: number): void {
  const open = practice.panel;
  if (open !== null && open.index === i && open.el.isConnected) {
    closeDictationPanel();
    return;
  }
  openDictationPanel(i);
}

function panelButton(text: string, primary: boolean): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = primary ? "sentence-editor-button is-primary" : "sentence-editor-button";
  button.textContent = uiText(text);
  return button;
}

function openDictationPanel(i: number): void {
  const line = sentenceLine(i);
  const row = line?.closest("li") ?? null;
  if (sentences()[i] === undefined || line === null || row === null) return;
  closeDictationPanel();
  const panel = document.createElement("div");
  panel.className = "dictation-panel";
  const time = line.querySelector(".audio-transcript-time");
  const indent = (time?.getBoundingClientRect().width ?? 0) + 4;
  panel.style.setProperty("--dictation-indent", `${indent}px`);
  const input = document.createElement("textarea");
  input.className = "dictation-input";
  input.lang = "en";
  input.rows = 2;
  input.spellcheck = false;
  input.placeholder = uiText("聞き取れた英文を書いてください");
  input.setAttribute("aria-label", uiText("聞き取れた英文"));
  const actions = document.createElement("div");
  actions.className = "dictation-actions";
  const hint = document.createElement("span");
  hint.className = "dictation-hint";
  hint.textContent = uiText("Enter で答え合わせ・Esc で閉じる");
  const close = panelButton("閉じる", false);
  const check = panelButton("正解を見る", true);
  actions.append(hint, close, check);
  const result = document.createElement("div");
  result.className = "dictation-result";
  result.setAttribute("aria-live", "polite");
  panel.append(input, actions, result);
  row.append(panel);
  practice.panel = { el: panel, index: i };
  const button = dictationButtonOf(row);
  button?.classList.add("is-on");
  button?.setAttribute("aria-expanded", "true");
  input.addEventListener("keydown", (event) => {
    event.stopPropagation();
    if (event.key === "Escape") {
      event.preventDefault();
      closeDictationPanel();
    } else if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      checkDictation(i, input.value, result);
    }
  });
  close.addEventListener("click", closeDictationPanel);
  check.addEventListener("click", () => checkDictation(i, input.value, result));
  panel.addEventListener("click", (event) => event.stopPropagation());
  input.focus();
}

function checkDictation(i: number, typed: string, result: HTMLElement): void {
  const s = sentences()[i];
  if (s === undefined) return;
  if (typed.trim() === "") {
    status(uiText("聞き取れた英文を書いてから押してください"));
    return;
  }
  const score = wordScorer(s.text, typed);
  practice.marks.set(
    i,
    score.words.map((w) => w.ok),
  );
  practice.revealed.add(i);
  rerenderSentenceLine(i);
  noteStudyAction();
  result.replaceChildren();
  if (score.extra.length > 0) {
    const note = document.createElement("p");
    note.className = "dictation-note";
    note.textContent = uiText("ちがう・余分な語: {0}", score.extra.join(", "));
    result.append(note);
  }
}

// ---- Manual scrolling of the list ----

function noteManualScroll(): void {
  practice.lastManualScroll = performance.now();
}

export function userScrolledRecently(): boolean {
  return performance.now() - practice.lastManualScroll < SCROLL_HOLD_MS;
}

// ---- Wiring ----

function resetSentenceStudy(): void {
  practice.revealed.clear();
  practice.marks.clear();
  practice.pausedSentence = -1;
  practice.panel = null;
}

export function dictationMode(): boolean {
  return practice.dictationMode;
}

export function sentenceRepeatStarting(i: number): void {
  practice.lastRepeated = i;
  practice.singlePlay = null;
  practice.playOnce = -1;
}

export function cancelPlayOnce(i: number): void {
  if (practice.playOnce === i) practice.playOnce = -1;
}

export function dropDictationMarks(i: number): void {
  practice.marks.delete(i);
}

export function cancelSayItBack(): void {
  gap.cancel();
}

export function installSentenceTools(): void {
  practice.repeatingMode = readSwitch(REPEATING_MODE_KEY);
  practice.dictationMode = readSwitch(DICTATION_MODE_KEY);
  hooks.isSentenceHidden = isSentenceHidden;
  hooks.dictationMode = dictationMode;
  hooks.renderMasks = renderMasks;
  hooks.paintDictationMarks = paintDictationMarks;
  hooks.addRowTools = buildRowTools;
  hooks.onSentenceListClick = onSentenceListClick;
  hooks.userScrolledRecently = userScrolledRecently;
  hooks.sentenceRepeatStarting = sentenceRepeatStarting;
  hooks.stopSentenceRepeat = stopSentenceRepeat;
  hooks.refreshSentenceTools = updateSentenceTools;
  const reset = hooks.resetSentenceStudy;
  hooks.resetSentenceStudy = () => {
    reset();
    resetSentenceStudy();
  };
  hooks.syncFrameLoop = syncFrameLoop;
  hooks.cancelSayItBack = cancelSayItBack;
  hooks.onSentenceLoopEnd = onSentenceLoopEnd;

  prevButton.addEventListener("click", () => moveSentence(-1));
  nextButton.addEventListener("click", () => moveSentence(1));
  pauseButton.addEventListener("click", toggleRepeatingMode);
  hideButton.addEventListener("click", toggleDictationMode);
  repeatingGuide = firstTimeGuide(
    pauseButton,
    requireElement("#repeating-help-button"),
    requireElement("#repeating-guide"),
    requireElement("#repeating-guide-ok"),
    REPEATING_GUIDE_KEY,
  );
  dictationGuide = firstTimeGuide(
    hideButton,
    requireElement("#dictation-help-button"),
    requireElement("#dictation-guide"),
    requireElement("#dictation-guide-ok"),
    DICTATION_GUIDE_KEY,
  );
  video.addEventListener("seeking", endSinglePlayOnSeekAway);
  video.addEventListener("seeking", forgetLastFrame);
  video.addEventListener("ended", endSinglePlayAtTheEnd);
  list.addEventListener("wheel", noteManualScroll, { passive: true });
  list.addEventListener("touchmove", noteManualScroll, { passive: true });
  list.addEventListener("keydown", (event) => {
    if (isListPageKey(event)) noteManualScroll();
  });
  list.addEventListener("pointerdown", (event) => {
    if (event.target === list) noteManualScroll();
  });

  showDictationMode();
  if (sentences().length > 0) renderSentenceList();
  updateSentenceTools();
}
