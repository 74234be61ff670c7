// Cloze blanks in the sentence list and the review panel: a click blanks a word, uncovers its
// blank, then gives the word back; a drag over several words blanks them all; the review tab
// collects every blanked sentence of every file.
import { uiText } from "../../i18n.ts";
import {
  blankedWords,
  blankFileName,
  countBlankSentences,
  loadBlanks,
  BLANKS_KEY,
  remapBlanks,
  removeBlankSentence,
  reviewOrder,
  sameSentence,
  saveBlanks,
  setBlanks,
  type SentenceRef,
  type TranscriptBlanks,
} from "./cloze-store.ts";
import { renderClozeWords, wordIndexesOf } from "./cloze-render.ts";
import { hooks } from "../frame/hooks.ts";
import { openMediaPath } from "../playback/open-media.ts";
import { mediaReady } from "../playback/media-state.ts";
import { isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { formatTime } from "../playback/playback-logic.ts";
import { renderSentenceList, repeatSentence, rerenderSentenceLine, sentenceLine } from "../transcript/sentence-list.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { transcriptState } from "../transcript/transcript-state.ts";

const NEED_FILE = "空欄はファイルを開いているときに作れます";
const NOT_IN_TRANSCRIPT = "この文が今の文字起こしに見つかりません";
const JUMP_LIFETIME_MS = 60_000;

const video = requireElement<HTMLVideoElement>("#video");
const list = requireElement("#audio-transcript-list");

interface DragSelection {
  line: HTMLElement;
  index: number;
  from: number;
  to: number;
  startKey: string;
  moved: boolean;
}

interface ReviewJump {
  path: string;
  start: number;
  text: string;
  at: number;
}

const cloze = {
  store: loadBlanks(),
  // "sentence:word" of blanks uncovered in the sentence list.
  listReveal: new Set<string>(),
  // "path|start|word" of blanks uncovered in the review panel.
  reviewReveal: new Set<string>(),
  revealAll: false,
  pendingJump: null as ReviewJump | null,
  drag: null as DragSelection | null,
  swallowClick: false,
};

const listRevealKey = (index: number, word: number): string => `${index}:${word}`;
const reviewRevealKey = (path: string, start: number, word: number): string => `${path}|${start.toFixed(2)}|${word}`;

function reviewPanel(): HTMLElement | null {
  return document.querySelector<HTMLElement>("#audio-review-panel");
}

const reviewShowing = (): boolean => reviewPanel()?.hidden === false;

function writeStore(store: TranscriptBlanks): void {
  cloze.store = store;
  saveBlanks(store);
}

function afterStoreChange(): void {
  updateReviewCount();
  if (reviewShowing()) renderReviewPanel();
}

// ---- The sentence list ----

function renderListWords(span: HTMLElement, index: number): boolean {
  const s = transcriptState.sentences[index];
  if (s === undefined) return false;
  const key = pageState.fileKey;
  const blanks = key === null ? new Set<number>() : blankedWords(cloze.store, key, s);
  renderClozeWords(span, s.text, blanks, (w) => cloze.listReveal.has(listRevealKey(index, w)), true);
  return true;
}

function wordElementOf(line: HTMLElement, first: number): HTMLElement | null {
  for (const el of line.querySelectorAll<HTMLElement>(".cloze-word, .cloze-blank")) {
    if (wordIndexesOf(el)[0] === first) return el;
  }
  return null;
}

function changeBlanks(index: number, s: SentenceRef, key: string, words: readonly number[], add: boolean): void {
  writeStore(setBlanks(cloze.store, key, blankFileName(key), s, words, add));
  for (const w of words) cloze.listReveal.delete(listRevealKey(index, w));
  rerenderSentenceLine(index);
  afterStoreChange();
  noteStudyAction();
}

// A click on word elements of a sentence line: answers whether it was handled.
export function toggleWordBlank(index: number, words: readonly number[]): boolean {
  const s = transcriptState.sentences[index];
  const first = words[0];
  if (s === undefined || first === undefined || !Number.isInteger(first)) return false;
  const key = pageState.fileKey;
  if (key === null) {
    showStatus(uiText(NEED_FILE), true);
    return true;
  }
  const blanked = blankedWords(cloze.store, key, s);
  const revealKey = listRevealKey(index, first);
  if (blanked.has(first) && !cloze.listReveal.has(revealKey)) {
    cloze.listReveal.add(revealKey);
    rerenderSentenceLine(index);
    noteStudyAction();
    return true;
  }
  const line = sentenceLine(index);
  const text = (line !== null ? wordElementOf(line, first)?.textContent : null) ?? "";
  const add = !blanked.has(first);
  changeBlanks(index, s, key, words, add);
  showStatus(add ? blankedStatus(text) : uiText("空欄を戻しました「{0}」", text), true);
  return true;
}

// ---- Drag selection ----

function wordElementAt(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>(".cloze-word, .cloze-blank") : null;
}

function clearSelecting(line: HTMLElement): void {
  for (const el of line.querySelectorAll(".is-selecting")) el.classList.remove("is-selecting");
}

function onPointerDown(event: PointerEvent): void {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  const line = event.target.closest<HTMLElement>(".audio-transcript-line");
  if (line === null || event.target.closest(".audio-transcript-time") !== null) return;
  const index = Number(line.dataset.index);
  if (!Number.isInteger(index) || hooks.isSentenceHidden(index)) return;
  const el = wordElementAt(event.target);
  if (el === null || !line.contains(el)) return;
  const words = wordIndexesOf(el);
  const from = words[0];
  const to = words[words.length - 1];
  if (from === undefined || to === undefined) return;
  cloze.drag = { line, index, from, to, startKey: words.join(","), moved: false };
}

function onPointerMove(event: PointerEvent): void {
  const drag = cloze.drag;
  if (drag === null) return;
  const el = wordElementAt(document.elementFromPoint(event.clientX, event.clientY));
  if (el === null || !drag.line.contains(el)) return;
  const words = wordIndexesOf(el);
  const first = words[0];
  const last = words[words.length - 1];
  if (first === undefined || last === undefined) return;
  if (words.join(",") !== drag.startKey) drag.moved = true;
  drag.to = first < drag.from ? first : last;
  const lo = Math.min(drag.from, drag.to);
  const hi = Math.max(drag.from, drag.to);
  clearSelecting(drag.line);
  if (hi <= lo) return;
  for (const item of drag.line.querySelectorAll<HTMLElement>(".cloze-word, .cloze-blank")) {
    const idx = wordIndexesOf(item);
    if (idx.some((w) => w >= lo && w <= hi)) item.classList.add("is-selecting");
  }
}

function endDrag(): DragSelection | null {
  const drag = cloze.drag;
  cloze.drag = null;
  if (drag !== null) clearSelecting(drag.line);
  return drag;
}

function onPointerUp(): void {
  const drag = endDrag();
  if (drag === null || !drag.moved) return;
  const lo = Math.min(drag.from, drag.to);
  const hi = Math.max(drag.from, drag.to);
  if (lo === hi) return;
  cloze.swallowClick = true;
  setTimeout(() => {
    cloze.swallowClick = false;
  }, 0);
  const key = pageState.fileKey;
  if (key === null) {
    showStatus(uiText(NEED_FILE), true);
    return;
  }
  const s = transcriptState.sentences[drag.index];
  if (s === undefined) return;
  const words: number[] = [];
  for (let w = lo; w <= hi; w++) words.push(w);
  changeBlanks(drag.index, s, key, words, true);
  const line = sentenceLine(drag.index);
  const text = (line !== null ? blankHolding(line, lo)?.textContent : null) ?? "";
  showStatus(blankedStatus(text), true);
}

// Only the audio view has the review tab; the video view's sentence panel has none to point to.
function blankedStatus(text: string): string {
  return pageState.isAudio ? uiText("空欄にしました「{0}」（復習タブで復習できます）", text) : uiText("空欄にしました「{0}」", text);
}

function blankHolding(line: HTMLElement, word: number): HTMLElement | null {
  for (const el of line.querySelectorAll<HTMLElement>(".cloze-blank")) {
    if (wordIndexesOf(el).includes(word)) return el;
  }
  return null;
}

export function takeWordDragEnd(): boolean {
  const swallow = cloze.swallowClick;
  cloze.swallowClick = false;
  return swallow;
}

// ---- Corrections (the sentence editor) ----

export function remapCurrentBlanks(oldSentence: SentenceRef, newSentence: SentenceRef): void {
  const key = pageState.fileKey;
  if (key === null) return;
  writeStore(remapBlanks(cloze.store, key, oldSentence, newSentence));
  afterStoreChange();
}

export function dropListRevealKeys(index: number): void {
  const prefix = `${index}:`;
  for (const key of [...cloze.listReveal]) if (key.startsWith(prefix)) cloze.listReveal.delete(key);
}

// ---- The review count and panel ----

export function updateReviewCount(): void {
  const badge = document.querySelector<HTMLElement>("#audio-review-count");
  if (badge === null) return;
  const n = countBlankSentences(cloze.store);
  badge.textContent = String(n);
  badge.hidden = n === 0;
}

function reviewButton(className: string, label: string, action: string, path: string, start: number, text: string, title: string): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.textContent = label;
  button.dataset.reviewAction = action;
  button.dataset.path = path;
  button.dataset.start = String(start);
  button.dataset.text = text;
  button.title = title;
  button.setAttribute("aria-label", title);
  return button;
}

export function renderReviewPanel(): void {
  const listEl = document.querySelector<HTMLElement>("#review-list");
  const empty = document.querySelector<HTMLElement>("#review-empty");
  const revealAll = document.querySelector<HTMLElement>("#review-reveal-all");
  if (listEl === null) return;
  const scroll = listEl.scrollTop;
  listEl.replaceChildren();
  const files = reviewOrder(cloze.store);
  if (empty !== null) empty.hidden = files.length > 0;
  if (revealAll !== null) {
    revealAll.hidden = files.length === 0;
    revealAll.textContent = uiText(cloze.revealAll ? "答えを隠す" : "答えをすべて表示");
  }
  for (const file of files) {
    const section = document.createElement("section");
    section.className = "review-file";
    const name = document.createElement("p");
    name.className = "review-file-name";
    name.textContent = file.name;
    name.title = file.path;
    if (file.path === pageState.fileKey) {
      const current = document.createElement("span");
      current.className = "review-file-current";
      current.textContent = uiText("再生中");
      name.append(current);
    }
    const items = document.createElement("ul");
    items.className = "review-items";
    for (const s of file.sentences) {
      const item = document.createElement("li");
      item.className = "review-item";
      const play = reviewButton("review-play", "▶", "play", file.path, s.start, s.text, uiText("この文を再生して繰り返します"));
      const text = document.createElement("p");
      text.className = "review-text";
      text.lang = "en";
      text.dataset.path = file.path;
      text.dataset.start = String(s.start);
      const time = document.createElement("span");
      time.className = "review-time";
      time.textContent = formatTime(s.start);
      text.append(time);
      const revealed = (w: number): boolean => cloze.revealAll || cloze.reviewReveal.has(reviewRevealKey(file.path, s.start, w));
      renderClozeWords(text, s.text, new Set(s.words), revealed, false);
      const remove = reviewButton("review-remove", "×", "remove", file.path, s.start, s.text, uiText("覚えたので復習から外す"));
      item.append(play, text, remove);
      items.append(item);
    }
    section.append(name, items);
    listEl.append(section);
  }
  listEl.scrollTop = scroll;
}

function findSentence(start: number, text: string): number {
  return transcriptState.sentences.findIndex((s) => sameSentence(s, { start, text }));
}

export function playReviewSentence(path: string, start: number, text: string): void {
  if (path === pageState.fileKey) {
    const i = findSentence(start, text);
    if (i < 0) showStatus(uiText(NOT_IN_TRANSCRIPT), true);
    else repeatSentence(i);
    return;
  }
  if (!isInApp()) return;
  cloze.pendingJump = { path, start, text, at: Date.now() };
  void openMediaPath(path);
}

// Right after a transcript is set: a review jump waiting for this file starts its repeat.
export function resumeReviewJump(): void {
  const jump = cloze.pendingJump;
  if (jump === null || jump.path !== pageState.fileKey) return;
  cloze.pendingJump = null;
  if (Date.now() - jump.at > JUMP_LIFETIME_MS) return;
  const i = findSentence(jump.start, jump.text);
  if (i < 0) {
    showStatus(uiText(NOT_IN_TRANSCRIPT), true);
    return;
  }
  if (mediaReady()) {
    repeatSentence(i);
    return;
  }
  video.addEventListener("loadedmetadata", () => setTimeout(() => repeatSentence(i), 0), { once: true });
}

function onReviewClick(event: MouseEvent): void {
  const target = event.target instanceof Element ? event.target : null;
  const action = target?.closest<HTMLElement>("[data-review-action]");
  if (action) {
    const path = action.dataset.path ?? "";
    const start = Number(action.dataset.start);
    const text = action.dataset.text ?? "";
    if (action.dataset.reviewAction === "play") {
      playReviewSentence(path, start, text);
    } else if (action.dataset.reviewAction === "remove") {
      writeStore(removeBlankSentence(cloze.store, path, start, text));
      renderReviewPanel();
      updateReviewCount();
      if (path === pageState.fileKey) renderSentenceList();
    }
    return;
  }
  const blank = target?.closest<HTMLElement>(".cloze-blank");
  const holder = blank?.closest<HTMLElement>(".review-text");
  if (!blank || !holder) return;
  const word = Number(blank.dataset.word);
  const key = reviewRevealKey(holder.dataset.path ?? "", Number(holder.dataset.start), word);
  if (cloze.reviewReveal.has(key)) cloze.reviewReveal.delete(key);
  else cloze.reviewReveal.add(key);
  noteStudyAction();
  renderReviewPanel();
}

function onRevealAll(): void {
  cloze.revealAll = !cloze.revealAll;
  if (!cloze.revealAll) cloze.reviewReveal.clear();
  renderReviewPanel();
}

// Another window of the application changed the store.
function onStorage(event: StorageEvent): void {
  if (event.key !== BLANKS_KEY) return;
  cloze.store = loadBlanks();
  updateReviewCount();
  renderSentenceList();
  if (reviewShowing()) renderReviewPanel();
}

export function installCloze(): void {
  hooks.renderClozeWords = renderListWords;
  hooks.renderReviewPanel = renderReviewPanel;
  const reset = hooks.resetSentenceStudy;
  hooks.resetSentenceStudy = () => {
    reset();
    cloze.listReveal.clear();
  };
  list.addEventListener("pointerdown", onPointerDown);
  list.addEventListener("pointermove", onPointerMove);
  window.addEventListener("pointerup", onPointerUp);
  window.addEventListener("pointercancel", endDrag);
  document.querySelector("#review-list")?.addEventListener("click", (e) => onReviewClick(e as MouseEvent));
  document.querySelector("#review-reveal-all")?.addEventListener("click", onRevealAll);
  window.addEventListener("storage", onStorage);
  updateReviewCount();
}
