// The sentence list of the audio view and the video study panel: rows, the line under the
// playhead, repeating one sentence, the caption over a video, the panel beside the picture and
// the window's minimum width in the study listen mode.
import { uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { fitVideo, mediaReady } from "../playback/media-state.ts";
import { ownsKeys } from "../frame/keyboard.ts";
import { isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { strokeIcon } from "../frame/page-util.ts";
import { formatTime } from "../playback/playback-logic.ts";
import { saveAudioSession } from "../playback/resume.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { toolbarActions, toolbarClickActions } from "../toolbar/toolbar.ts";
import { clearLoopAB, renderLoopRange, setLoopAll } from "../playback/transport.ts";
import { transport } from "../playback/transport-state.ts";
import { RowHeights } from "./row-heights.ts";
import { followPointerOverRows } from "./row-pointer.ts";
import { repeatEnd, repeatingIndex, sentenceAt, transcriptState } from "./transcript-state.ts";

const video = requireElement<HTMLVideoElement>("#video");
const stage = requireElement("#stage");
const list = requireElement("#audio-transcript-list");
const emptyNote = requireElement("#audio-transcript-empty");
const captionOverlay = requireElement("#caption-overlay");
const captionText = requireElement("#caption-text");
const captionJa = requireElement("#caption-ja");
const studyPanel = requireElement("#video-study-panel");
const studyHead = requireElement("#video-study-head");

const REPEAT_PATHS = ["m17 2 4 4-4 4", "M3 11v-1a4 4 0 0 1 4-4h14", "m7 22-4-4 4-4", "M21 13v1a4 4 0 0 1-4 4H3"];

export const studyLayout = {
  videoStudyWanted: false,
  inPanel: false,
  appliedMinWidth: 0,
  // The window's width before the study view widened it, given back when the view ends.
  widthBefore: null as number | null,
};

// ---- Rows ----

function makeRepeatButton(i: number): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "audio-transcript-tool audio-transcript-repeat";
  button.dataset.index = String(i);
  button.append(
    strokeIcon("repeat-icon-on", REPEAT_PATHS),
    strokeIcon("repeat-icon-off", [...REPEAT_PATHS, "M2 2l20 20"]),
  );
  setRepeatButton(button, false);
  return button;
}

function setRepeatButton(button: HTMLElement, on: boolean): void {
  const label = uiText(on ? "リピート中（クリックで解除）" : "この文をリピート");
  button.classList.toggle("is-on", on);
  button.setAttribute("aria-pressed", String(on));
  button.title = label;
  button.setAttribute("aria-label", label);
}

export function renderSentenceLine(line: HTMLElement, i: number): void {
  const s = transcriptState.sentences[i];
  line.replaceChildren();
  if (s === undefined) return;
  const hidden = hooks.isSentenceHidden(i);
  const time = document.createElement("span");
  time.className = "audio-transcript-time";
  time.textContent = formatTime(s.start);
  time.title = uiText(
    hooks.dictationMode() ? "クリックでこの文だけ再生" : "クリックでこの文から再生",
  );
  const body = document.createElement("span");
  body.className = "audio-transcript-body";
  const en = document.createElement("span");
  en.className = "audio-transcript-en";
  en.lang = "en";
  line.classList.toggle("is-hidden-en", hidden);
  if (hidden) {
    line.title = uiText("クリックで英文を表示");
    if (!hooks.renderMasks(en, i)) en.textContent = s.text;
  } else {
    line.removeAttribute("title");
    if (!hooks.renderClozeWords(en, i)) en.textContent = s.text;
    hooks.paintDictationMarks(en, i);
  }
  body.append(en);
  const jaText = transcriptState.japaneseLines?.[i] ?? "";
  const showJa = transcriptState.showJapanese && !hidden && jaText !== "";
  if (showJa) {
    const ja = document.createElement("span");
    ja.className = "audio-transcript-ja";
    ja.lang = "ja";
    ja.textContent = jaText;
    body.append(ja);
  }
  line.classList.toggle("has-ja", showJa);
  line.append(time, body);
}

// Lists this long draw only the rows near the view, between two spacers that stand for the rest:
// building and laying out thousands of rows would hold the page for seconds. Shorter lists are
// drawn whole.
const WINDOWED_FROM = 300;

// Drawn beyond the view above and below (a view's height, at least this), so that a wheel or a
// key does not outrun the drawing.
const MIN_MARGIN_PX = 400;

// A row's height before any is measured: one line of English and the gap below it.
const ROW_GUESS_PX = 50;

// The rows in the list by sentence index and their lines; for a long list, the rows' heights and
// the drawn range, and rows that hold an open editor or dictation answer while out of view, so
// that scrolling back finds them as they were. The active line and the repeating sentence go by
// index: a time update touches only the line it leaves and the one it enters.
const drawn = {
  count: 0,
  rows: new Map<number, HTMLElement>(),
  lines: new Map<number, HTMLElement>(),
  heights: null as RowHeights | null,
  first: 0,
  end: 0,
  kept: new Map<number, HTMLElement>(),
  activeIndex: -1,
  active: null as HTMLElement | null,
  repeating: -1,
  // The sentences drawn last.
  sentences: null as readonly unknown[] | null,
};

function spacer(): HTMLElement {
  const el = document.createElement("li");
  el.className = "audio-transcript-spacer";
  el.setAttribute("aria-hidden", "true");
  return el;
}

const topSpacer = spacer();
const bottomSpacer = spacer();

// One sentence's line again, when it is in the list; the other rows stay as they are.
export function rerenderSentenceLine(index: number): void {
  const line = drawn.lines.get(index);
  if (line !== undefined) renderSentenceLine(line, index);
}

function makeRow(i: number): HTMLElement {
  const row = document.createElement("li");
  row.className = "audio-transcript-row";
  row.dataset.row = String(i);
  if (drawn.heights !== null) {
    row.setAttribute("aria-posinset", String(i + 1));
    row.setAttribute("aria-setsize", String(drawn.count));
  }
  const line = document.createElement("button");
  line.type = "button";
  line.className = "audio-transcript-line";
  line.dataset.index = String(i);
  renderSentenceLine(line, i);
  const tools = document.createElement("div");
  tools.className = "audio-transcript-tools";
  const repeat = makeRepeatButton(i);
  tools.append(repeat);
  hooks.addRowTools(tools, repeat, i);
  row.append(line, tools);
  drawn.lines.set(i, line);
  return row;
}

// Sentence i's row for the list: kept from before or made now, its marks as they stand.
function rowFor(i: number): HTMLElement {
  const kept = drawn.kept.get(i);
  drawn.kept.delete(i);
  const row = kept ?? makeRow(i);
  drawn.rows.set(i, row);
  const line = drawn.lines.get(i);
  line?.classList.toggle("is-active", i === drawn.activeIndex);
  if (i === drawn.activeIndex && line !== undefined) drawn.active = line;
  if (kept !== undefined || i === drawn.repeating) setRowRepeating(i, i === drawn.repeating);
  return row;
}

function rowsFor(from: number, to: number): DocumentFragment {
  const fragment = document.createDocumentFragment();
  for (let i = from; i < to; i++) fragment.append(rowFor(i));
  return fragment;
}

// A caret left in a row taken out of the list would have the view scrolled back to where the
// row stood. The focus goes to the list itself, so that its keys go on moving it.
function releaseCaret(row: HTMLElement): void {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && row.contains(focused)) list.focus({ preventScroll: true });
  const selection = getSelection();
  if (selection?.anchorNode && row.contains(selection.anchorNode)) selection.removeAllRanges();
}

function dropRow(i: number, row: HTMLElement): void {
  drawn.rows.delete(i);
  releaseCaret(row);
  row.remove();
  if (row.querySelector(".sentence-editor, .dictation-panel") !== null) {
    drawn.kept.set(i, row);
    return;
  }
  if (drawn.lines.get(i) === drawn.active) drawn.active = null;
  drawn.lines.delete(i);
}

// Puts the rows first..end between the spacers; rows that stay are not moved, so that focus and
// what is typed in them stay too.
function placeRows(first: number, end: number): void {
  for (const [i, row] of drawn.rows) if (i < first || i >= end) dropRow(i, row);
  const stayFrom = Math.max(first, drawn.first);
  const stayEnd = Math.min(end, drawn.end);
  if (stayFrom < stayEnd) {
    topSpacer.after(rowsFor(first, stayFrom));
    bottomSpacer.before(rowsFor(stayEnd, end));
  } else {
    bottomSpacer.before(rowsFor(first, end));
  }
  drawn.first = first;
  drawn.end = end;
}

// Each drawn row's height with the gap below it, from the tops of it and of what follows it.
function measureDrawn(heights: RowHeights): void {
  let top = drawn.rows.get(drawn.first)?.getBoundingClientRect().top ?? Number.NaN;
  for (let i = drawn.first; i < drawn.end; i++) {
    const next = (drawn.rows.get(i + 1) ?? bottomSpacer).getBoundingClientRect().top;
    heights.measure(i, next - top);
    top = next;
  }
}

// A row and how far below the list's top it stands.
interface Anchor {
  index: number;
  offset: number;
}

const offsetOf = (row: HTMLElement): number => row.getBoundingClientRect().top - list.getBoundingClientRect().top;

// The sentence whose row holds the open editor, or null.
function editorIndex(): number | null {
  const line = list.querySelector(".sentence-editor")?.previousElementSibling;
  return line instanceof HTMLElement ? Number(line.dataset.index) : null;
}

// What must not move when the rows around it are drawn, measured or drawn anew, and where it
// stands: the open editor's row while it shows (its caret stays where the learner typed), else
// the first drawn row in view. None when the view left the drawn rows (a jump to the end, a drag
// of the scroll bar): the scroll offset alone then says where the view is.
function visibleAnchor(): Anchor | null {
  const view = list.getBoundingClientRect();
  const shown = (i: number): DOMRect | null => {
    const box = drawn.rows.get(i)?.getBoundingClientRect();
    return box !== undefined && box.bottom > view.top && box.top < view.bottom ? box : null;
  };
  const editing = editorIndex();
  const editorBox = editing === null ? null : shown(editing);
  if (editing !== null && editorBox !== null) return { index: editing, offset: editorBox.top - view.top };
  const [from, to] = drawn.heights === null ? [0, drawn.count] : [drawn.first, drawn.end];
  for (let i = from; i < to; i++) {
    const box = drawn.rows.get(i)?.getBoundingClientRect();
    if (box === undefined || box.bottom <= view.top) continue;
    return box.top < view.bottom ? { index: i, offset: box.top - view.top } : null;
  }
  return null;
}

// Draws the rows of a long list near the scroll offset. Rows measured taller or shorter than
// guessed change the spacers; the rows in view are held where they were, so nothing jumps. Later
// passes take what the measures brought into view; the next frame goes on if they still move.
function drawWindow(): void {
  const heights = drawn.heights;
  const view = list.clientHeight;
  if (heights === null || view <= 0) return;
  for (let pass = 0; pass < 4; pass++) {
    const { first, end } = heights.range(list.scrollTop, view, Math.max(view, MIN_MARGIN_PX));
    if (first === drawn.first && end === drawn.end) return;
    const atFoot = list.scrollTop > 0 && list.scrollTop + view >= list.scrollHeight - 1;
    const anchor = visibleAnchor();
    placeRows(first, end);
    measureDrawn(heights);
    // Whole pixels, so that the rows stand where the scroll offset can follow them exactly.
    topSpacer.style.height = `${Math.round(heights.top(first))}px`;
    bottomSpacer.style.height = `${Math.round(heights.total() - heights.top(end))}px`;
    const row = anchor === null ? undefined : drawn.rows.get(anchor.index);
    // A view at the foot stays there, as one scrolled to the end expects.
    if (atFoot) list.scrollTop = list.scrollHeight;
    else if (anchor !== null && row !== undefined) list.scrollTop += offsetOf(row) - anchor.offset;
  }
  drawWindowSoon();
}

let windowFrame = 0;
function drawWindowSoon(): void {
  if (drawn.heights === null || windowFrame !== 0) return;
  windowFrame = requestAnimationFrame(() => {
    windowFrame = 0;
    drawWindow();
  });
}

// Scrolls the list alone (never a box around it) so that the line is in view.
function revealInList(line: HTMLElement): void {
  const box = list.getBoundingClientRect();
  const at = line.getBoundingClientRect();
  if (at.top < box.top) list.scrollTop -= box.top - at.top;
  else if (at.bottom > box.bottom) list.scrollTop += Math.min(at.bottom - box.bottom, at.top - box.top);
}

const inListView = (line: HTMLElement): boolean => {
  const box = list.getBoundingClientRect();
  const at = line.getBoundingClientRect();
  return at.bottom > box.top && at.top < box.bottom;
};

// Draws and measures the rows around sentence i, wherever the view was: where the list guesses
// it stands (from the measured heights and the average of the others) and the rows really stand
// differ by the rows measured on the way, so a jump to the guess alone lands rows off.
function drawAround(heights: RowHeights, i: number): void {
  const view = list.clientHeight;
  const margin = Math.max(view, MIN_MARGIN_PX);
  const range = heights.range(heights.top(i), view, margin);
  const first = Math.min(range.first, Math.max(0, i - 1));
  const end = Math.max(range.end, Math.min(drawn.count, i + 2));
  placeRows(first, end);
  measureDrawn(heights);
  topSpacer.style.height = `${Math.round(heights.top(first))}px`;
  bottomSpacer.style.height = `${Math.round(heights.total() - heights.top(end))}px`;
}

// Scrolls sentence i's row into view with the least movement (to the top of the view from
// below, to its foot from above), drawing it first where it is not: drawn, measured and
// scrolled to again until it stands in view. Its line, or null.
function revealRow(i: number): HTMLElement | null {
  const heights = drawn.heights;
  if (heights !== null && !drawn.rows.has(i) && list.clientHeight > 0) drawAround(heights, i);
  for (let pass = 0; pass < 4; pass++) {
    const line = drawn.rows.has(i) ? drawn.lines.get(i) : undefined;
    if (line === undefined) return null;
    revealInList(line);
    drawWindow();
    if (heights === null || inListView(line)) return line;
  }
  return drawn.lines.get(i) ?? null;
}

// ---- Keys that move a long list ----

// Home, End, PageUp and PageDown move a long list as they move a plain one: the browser's own
// (smooth) scrolling is cut short as soon as the rows it reaches are drawn and held in place.
const PAGE_KEYS = new Set(["Home", "End", "PageUp", "PageDown"]);

export function isListPageKey(event: KeyboardEvent): boolean {
  return PAGE_KEYS.has(event.key) && !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
}

// A page is the view less a line's worth, as the browser pages.
const pageStep = (): number => Math.max(list.clientHeight * 0.8, list.clientHeight - 40);

function onListKey(event: KeyboardEvent): void {
  if (drawn.heights === null || drawn.count === 0 || !isListPageKey(event) || ownsKeys(event.target)) return;
  event.preventDefault();
  if (event.key === "Home") {
    revealRow(0);
    list.scrollTop = 0;
  } else if (event.key === "End") {
    revealRow(drawn.count - 1);
    list.scrollTop = list.scrollHeight;
  } else {
    list.scrollTop += event.key === "PageDown" ? pageStep() : -pageStep();
  }
  drawWindow();
}

// The line of sentence i, drawn and scrolled to if it was not in the list; null when not listed.
export function sentenceLine(i: number): HTMLElement | null {
  if (i < 0 || i >= drawn.count) return null;
  return (drawn.rows.has(i) ? drawn.lines.get(i) : undefined) ?? revealRow(i);
}

// An open sentence editor, where the list is drawn again for the same sentences (Japanese lines
// came, the switch was turned): it stays after its sentence's new line with what was typed.
interface HeldEditor {
  box: HTMLElement;
  index: number;
  focused: boolean;
  from: number;
  to: number;
}

function holdEditor(): HeldEditor | null {
  if (transcriptState.sentences !== drawn.sentences) return null;
  const boxes = [list, ...drawn.kept.values()].map((el) => el.querySelector<HTMLElement>(".sentence-editor"));
  const box = boxes.find((el) => el !== null) ?? null;
  const line = box?.previousElementSibling;
  if (box === null || !(line instanceof HTMLElement)) return null;
  const input = box.querySelector("textarea");
  return {
    box,
    index: Number(line.dataset.index),
    focused: input !== null && document.activeElement === input,
    from: input?.selectionStart ?? 0,
    to: input?.selectionEnd ?? 0,
  };
}

function placeEditor(held: HeldEditor): void {
  const { box, index } = held;
  if (!(index >= 0 && index < drawn.count)) return;
  let line = drawn.rows.has(index) ? drawn.lines.get(index) : undefined;
  if (line === undefined) {
    // Out of the drawn rows: its row is made and held until the view comes to it.
    drawn.kept.set(index, makeRow(index));
    line = drawn.lines.get(index);
  }
  if (line === undefined) return;
  line.hidden = true;
  line.after(box);
  const input = box.querySelector("textarea");
  if (held.focused && input !== null) {
    input.focus({ preventScroll: true });
    input.setSelectionRange(held.from, held.to);
  }
}

// After the list is drawn anew, its row back where it stood: the lines may have changed height
// (Japanese lines came or went), which moves every row below the top by the scroll offset alone.
function keepInPlace(anchor: Anchor): void {
  if (anchor.index >= drawn.count) return;
  const heights = drawn.heights;
  if (heights !== null && !drawn.rows.has(anchor.index) && list.clientHeight > 0) drawAround(heights, anchor.index);
  const row = drawn.rows.get(anchor.index);
  if (row === undefined) return;
  list.scrollTop += offsetOf(row) - anchor.offset;
  drawWindow();
}

export function renderSentenceList(): void {
  const editor = holdEditor();
  const anchor = transcriptState.sentences === drawn.sentences ? visibleAnchor() : null;
  drawn.rows.clear();
  drawn.lines.clear();
  drawn.kept.clear();
  drawn.active = null;
  drawn.activeIndex = -1;
  drawn.repeating = -1;
  const show = (pageState.isAudio || studyLayout.inPanel) && transcriptState.sentences.length > 0;
  emptyNote.hidden = show;
  hooks.refreshSentenceTools();
  const count = show ? transcriptState.sentences.length : 0;
  const windowed = count >= WINDOWED_FROM;
  // The same list drawn again (another mode, a new blank) keeps its measures and its place.
  const before = drawn.heights;
  drawn.heights = !windowed ? null : before?.count === count ? before : new RowHeights(count, before?.estimate() ?? ROW_GUESS_PX);
  drawn.count = count;
  drawn.first = 0;
  drawn.end = 0;
  if (drawn.heights !== null) {
    topSpacer.style.height = "0px";
    bottomSpacer.style.height = `${drawn.heights.total()}px`;
    list.replaceChildren(topSpacer, bottomSpacer);
    drawWindow();
  } else {
    list.replaceChildren(rowsFor(0, count));
  }
  drawn.sentences = transcriptState.sentences;
  if (anchor !== null) keepInPlace(anchor);
  if (editor !== null) {
    placeEditor(editor);
    // Its place was measured with the editor in the list, and the rows above stand as drawn only
    // with it back (it can bring in the list's scroll bar): held once more against that.
    if (anchor !== null) keepInPlace(anchor);
  }
  transcriptState.activeIndex = -1;
  updateActiveSentence();
  markRepeatingRow();
}

// ---- The line under the playhead and the caption ----

const currentTime = (): number => (Number.isFinite(video.currentTime) ? video.currentTime : 0);

export function updateActiveSentence(): void {
  if (drawn.count === 0) {
    transcriptState.activeIndex = -1;
    return;
  }
  const n = sentenceAt(transcriptState.sentences, currentTime());
  drawn.activeIndex = n;
  const active = drawn.lines.get(n) ?? null;
  if (active !== drawn.active) {
    drawn.active?.classList.remove("is-active");
    active?.classList.add("is-active");
    drawn.active = active;
  }
  if (n >= 0 && n !== transcriptState.activeIndex && !hooks.userScrolledRecently() && !editorOpen()) revealRow(n);
  transcriptState.activeIndex = n;
}

// While a sentence is being corrected the list holds still: following playback would take the
// editor, and the caret in it, out of view.
const editorOpen = (): boolean => editorIndex() !== null;

// The list follows playback again: the line played now is brought into view.
export function revealActiveSentence(): void {
  const n = transcriptState.activeIndex;
  if (n >= 0 && !hooks.userScrolledRecently()) revealRow(n);
}

function hideCaption(): void {
  captionText.textContent = "";
  captionJa.textContent = "";
  captionOverlay.hidden = true;
}

// Only a video shows the caption: never audio, images or the text editor.
const captionKind = (): boolean => pageState.hasMedia && !pageState.isAudio && !pageState.isImage && !pageState.textOpen;

export function updateCaption(): void {
  const { sentences } = transcriptState;
  const n = sentences.length === 0 ? -1 : sentenceAt(sentences, currentTime());
  const s = sentences[n];
  if (s === undefined) {
    hideCaption();
  } else {
    captionText.textContent = s.text;
    captionJa.textContent = transcriptState.showJapanese ? (transcriptState.japaneseLines?.[n] ?? "") : "";
    // Dictation keeps the caption hidden, revealed sentences too.
    captionOverlay.hidden = !captionKind() || hooks.dictationMode();
  }
  updateActiveSentence();
}

export function clearCaption(): void {
  hideCaption();
}

// ---- Repeating one sentence ----

export function repeatingSentenceIndex(): number {
  return repeatingIndex(transcriptState.sentences, transport.loopStart, transport.loopActive());
}

function setRowRepeating(i: number, on: boolean): void {
  const row = drawn.rows.get(i) ?? drawn.kept.get(i);
  if (row === undefined) return;
  row.classList.toggle("is-repeating", on);
  const button = row.querySelector<HTMLElement>(".audio-transcript-repeat");
  if (button !== null) setRepeatButton(button, on);
}

export function markRepeatingRow(): void {
  const n = repeatingSentenceIndex();
  if (n === drawn.repeating) return;
  setRowRepeating(drawn.repeating, false);
  setRowRepeating(n, true);
  drawn.repeating = n;
}

export function repeatSentence(i: number): void {
  const s = transcriptState.sentences[i];
  if (s === undefined || !mediaReady()) return;
  noteStudyAction();
  hooks.cancelSayItBack();
  hooks.sentenceRepeatStarting(i);
  const end = repeatEnd(transcriptState.sentences, i);
  setLoopAll(false, false);
  transport.loopStart = s.start;
  transport.loopEnd = end;
  video.currentTime = s.start;
  renderLoopRange();
  transport.refreshLoopButtons();
  saveAudioSession();
  video.play().catch(() => undefined);
  showStatus(uiText("この文を繰り返します（{0} 〜 {1}）", formatTime(s.start), formatTime(end)), true);
  updateActiveSentence();
}

function pressRepeat(i: number): void {
  if (i === repeatingSentenceIndex()) hooks.stopSentenceRepeat();
  else repeatSentence(i);
}

// Plays from a sentence: what a click on a line does until the practice tools take clicks.
function playFrom(i: number): void {
  const s = transcriptState.sentences[i];
  if (s === undefined || !mediaReady()) return;
  noteStudyAction();
  video.currentTime = s.start;
  transport.showTime();
  video.play().catch(() => undefined);
  updateCaption();
}

function onListClick(event: MouseEvent): void {
  if (hooks.onSentenceListClick(event)) return;
  const target = event.target instanceof Element ? event.target : null;
  const repeat = target?.closest<HTMLElement>(".audio-transcript-repeat");
  if (repeat) {
    pressRepeat(Number(repeat.dataset.index));
    return;
  }
  const line = target?.closest<HTMLElement>(".audio-transcript-line");
  if (line) playFrom(Number(line.dataset.index));
}

// ---- The video study panel ----

interface Home {
  el: HTMLElement;
  parent: Node;
  next: Node | null;
}
let homes: Home[] = [];

function homeOf(selector: string): Home {
  const el = requireElement(selector);
  if (el.parentNode === null) throw new Error(`Detached element: ${selector}`);
  return { el, parent: el.parentNode, next: el.nextSibling };
}

export function applyVideoStudyPanel(): void {
  const wanted =
    pageState.hasMedia &&
    !pageState.isAudio &&
    !pageState.isImage &&
    !pageState.textOpen &&
    pageState.listenMode === "study" &&
    studyLayout.videoStudyWanted;
  document.querySelector("#transcript-button")?.classList.toggle("is-active", wanted);
  if (wanted === studyLayout.inPanel) return;
  studyLayout.inPanel = wanted;
  const [actions, tools, section] = homes;
  if (wanted && actions && tools && section) {
    studyHead.append(tools.el, actions.el);
    studyPanel.append(section.el);
  } else {
    for (const home of homes) home.parent.insertBefore(home.el, home.next);
  }
  studyPanel.hidden = !wanted;
  stage.classList.toggle("has-video-study", wanted);
  fitVideo();
  renderSentenceList();
  updateCaption();
}

// A click on the toolbar's transcript button: the panel's switch for a video in the study mode,
// else the transcription dialog (its key always opens the dialog).
function pressTranscriptButton(): void {
  const isVideo = pageState.hasMedia && !pageState.isAudio && !pageState.isImage && !pageState.textOpen;
  if (isVideo && mediaReady() && pageState.listenMode === "study" && !pageState.toolbarEditing) {
    studyLayout.videoStudyWanted = !studyLayout.videoStudyWanted;
    applyVideoStudyPanel();
    return;
  }
  hooks.openTranscriptDialog();
}

// ---- The window's minimum width ----

const MIN_WIDTH = 760;
const MIN_HEIGHT = 480;
// The study view's three columns (below this width its panels stack, too low to use at the
// minimum height).
const STUDY_MIN_WIDTH = 821;

// A narrower window grows to the study view's width while the view shows and goes back to its own
// width when it ends; the view's top row wraps rather than widen the window further.
export async function applyWindowMinWidth(): Promise<void> {
  if (!isInApp()) return;
  const study = pageState.hasMedia && pageState.isAudio && pageState.listenMode === "study";
  const screenWidth = window.screen.availWidth;
  let wanted = study ? STUDY_MIN_WIDTH : MIN_WIDTH;
  if (Number.isFinite(screenWidth) && screenWidth > 0) wanted = Math.max(MIN_WIDTH, Math.min(wanted, screenWidth));
  if (wanted === studyLayout.appliedMinWidth) return;
  studyLayout.appliedMinWidth = wanted;
  try {
    const { getCurrentWindow } = await import("../../window.ts");
    const { LogicalSize } = await import("../../dpi.ts");
    const win = getCurrentWindow();
    // Read first: a larger minimum may widen the window at once.
    const width = window.innerWidth;
    await win.setMinSize(new LogicalSize(wanted, MIN_HEIGHT));
    const before = studyLayout.widthBefore;
    studyLayout.widthBefore = null;
    if ((await win.isMaximized()) || (await win.isFullscreen())) return;
    const height = Math.max(MIN_HEIGHT, window.innerHeight);
    if (study && width < wanted) {
      studyLayout.widthBefore = width;
      await win.setSize(new LogicalSize(wanted, height));
    } else if (!study && before !== null && Math.round(window.innerWidth) === STUDY_MIN_WIDTH) {
      await win.setSize(new LogicalSize(before, height));
    }
  } catch {
    // The next trigger tries again.
    studyLayout.appliedMinWidth = 0;
  }
}

// ---- Side panels ----

function sidePanelOverlays(panel: string): void {
  const review = document.querySelector<HTMLElement>("#audio-review-panel");
  if (review !== null) review.hidden = panel !== "review";
  const goal = document.querySelector<HTMLElement>("#audio-goal-panel");
  if (goal !== null) goal.hidden = panel !== "goal";
  if (panel === "review") hooks.renderReviewPanel();
}

export function installSentenceList(): void {
  homes = [homeOf("#audio-transcript-actions"), homeOf("#sentence-tools"), homeOf("#audio-transcript")];
  list.addEventListener("click", onListClick);
  // Focusable, so that its keys still reach it when the row that held the focus is dropped.
  list.tabIndex = -1;
  list.addEventListener("keydown", onListKey);
  list.addEventListener("scroll", drawWindowSoon, { passive: true });
  new ResizeObserver(drawWindowSoon).observe(list);
  followPointerOverRows(list);
  hooks.updateCaption = updateCaption;
  hooks.markRepeatingRow = markRepeatingRow;
  hooks.applyVideoStudyPanel = applyVideoStudyPanel;
  hooks.applyWindowMinWidth = () => void applyWindowMinWidth();
  // Until the sentence practice takes it over, stopping a repeat ends the A-B loop quietly.
  hooks.stopSentenceRepeat = () => clearLoopAB(false);
  const shown = hooks.sidePanelShown;
  hooks.sidePanelShown = (panel) => {
    sidePanelOverlays(panel);
    shown(panel);
  };
  toolbarActions.transcript = () => hooks.openTranscriptDialog();
  toolbarClickActions.transcript = pressTranscriptButton;
}
