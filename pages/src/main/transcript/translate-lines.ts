// Japanese lines for the transcript: all lines of the open file with progress, one file in the
// background, one corrected line, the engine's warm-up, the set-up notes, and the small card that
// translates a selection or one sentence. Every awaited answer is checked against the current
// file, sentence list and card before it is applied.
import {
  buildTranslateOptions,
  cancelEngineInstall,
  checkEngineQuietly,
  engineInstallRunning,
  ensureEngineReady,
  isEngineReady,
  loadLiveTranslateSettings,
  onEngineReady,
  TRANSLATION_CREDIT,
} from "../../engine-setup.ts";
import { invoke, listen, uiText, type UnlistenFn } from "../../i18n.ts";
import { basename } from "../../path.ts";
import { hooks } from "../frame/hooks.ts";
import { hideJobChip, showJobChip } from "../frame/job-chip.ts";
import { addJobSource } from "../frame/running-jobs.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { rerenderSentenceLine, updateCaption } from "./sentence-list.ts";
import { japaneseLineRefusalOf, loadJapaneseSidecar, setJapaneseLines, setShowJapanese, writeJapaneseLine } from "./transcript.ts";
import { mayReplaceJapanese, replaceSubtitleFile, type Replaces, type WholeWrite } from "./subtitle-replace.ts";
import { formatJapaneseSrt } from "./srt.ts";
import { japaneseSidecarPath, transcriptState, type Sentence } from "./transcript-state.ts";
import type { TranslationEnd } from "./transcribe-logic.ts";
import {
  selectedTranscriptLanguage,
  setDialogProgress,
  setTranslateChoice,
  setTranslateFieldsetDisabled,
  showTranscriptEngineNotice,
  transcriptDialogIdle,
} from "./transcribe-dialog.ts";

const ERROR_MS = 6000;
const LINGER_MS = 2200;
const SELECTION_MIN = 2;
const SELECTION_MAX = 2000;
const CARD_SOURCE_MAX = 240;

const setupNotice = requireElement("#engine-setup-notice");

interface TranslationProgress {
  done?: unknown;
  total?: unknown;
}

const settingsNow = () => loadLiveTranslateSettings();

// Files translated in the background (a batch's, or one no longer open) whose lines are on their way.
let backgroundTranslations = 0;

export function ensureEngineWithStatus(folder: string | null): Promise<boolean> {
  return ensureEngineReady(folder, (message) => showStatus(message, ERROR_MS));
}

function translateButton(): HTMLButtonElement | null {
  return document.querySelector<HTMLButtonElement>("#audio-transcript-ja");
}

// All lines translated: the Japanese sidecar written whole over what was there before (the
// learner said yes to a readable one), and held as what a later corrected line is written into.
function writeJapaneseSidecar(
  path: string,
  sentences: readonly Sentence[],
  lines: readonly string[],
  replaces: Replaces,
): Promise<WholeWrite> {
  return replaceSubtitleFile(japaneseSidecarPath(path), formatJapaneseSrt(sentences, lines), replaces);
}

const asStrings = (answer: unknown): string[] =>
  Array.isArray(answer) ? answer.map((v) => (typeof v === "string" ? v : "")) : [];

// The learner said to keep the Japanese file of the media at `path`: nothing was translated.
export function keptJapaneseEnd(path: string): TranslationEnd {
  return { kind: "declined", reason: uiText("「{0}」を残したため、訳していません", basename(japaneseSidecarPath(path))) };
}

// Translated lines that are not in the file: why, for the status line.
const unsavedEnd = (reason: string): Extract<TranslationEnd, { kind: "unsaved" }> => ({
  kind: "unsaved",
  reason: uiText("日本語訳は保存されていません: {0}", reason),
});

// ---- Notes and the button ----

function engineNeeded(): boolean {
  return isInApp() && !isEngineReady();
}

export function updateEngineNotices(): void {
  const need = engineNeeded();
  setupNotice.hidden = !need;
  showTranscriptEngineNotice(need);
  const button = translateButton();
  if (button !== null) {
    button.title = need
      ? uiText(
          "字幕を日本語に訳して、英語の下に表示します（右クリックで1行だけ訳せます）。初めて使うときは、翻訳エンジンの準備（約1.3GB）が必要です。",
        )
      : uiText("字幕を日本語に訳して、英語の下に表示します（右クリックで1行だけ訳せます）");
  }
}

function translateButtonLabel(): string {
  if (transcriptState.translating) return uiText("訳すのを中止");
  if (transcriptState.japaneseLines !== null) {
    return transcriptState.showJapanese ? uiText("日本語訳を隠す") : uiText("日本語訳を表示");
  }
  return uiText("日本語訳");
}

export function updateTranslateButton(): void {
  const button = translateButton();
  if (button !== null) {
    button.textContent = translateButtonLabel();
    // All lines are translated only once all are read.
    const nothingToTranslate = transcriptState.sentences.length === 0 || transcriptState.reading;
    button.disabled = !isInApp() || (nothingToTranslate && !transcriptState.translating);
    button.setAttribute(
      "aria-pressed",
      String(transcriptState.japaneseLines !== null && transcriptState.showJapanese),
    );
  }
  const english = selectedTranscriptLanguage() === "en";
  if (!english) setTranslateChoice(false);
  setTranslateFieldsetDisabled(!isInApp() || !english);
}

function onTranslateButton(): void {
  if (transcriptState.translating) {
    invoke("translate_texts_cancel").catch(() => undefined);
    return;
  }
  if (transcriptState.japaneseLines !== null) {
    setShowJapanese(!transcriptState.showJapanese);
    return;
  }
  void translateAllLines();
}

// The dialog's translation choice changed.
export function onTranslateChoice(on: boolean): void {
  setShowJapanese(on);
  if (!on) return;
  if (
    !pageState.transcribing &&
    transcriptState.sentences.length > 0 &&
    !transcriptState.reading &&
    transcriptState.japaneseLines === null &&
    !transcriptState.translating
  ) {
    void translateAllLines();
  } else {
    warmUpEngine();
  }
}

// The engine may have been set up since the page started (another window chose its folder): the
// back end is asked when the page does not know it yet.
export function warmUpEngine(): void {
  if (!isInApp()) return;
  const { root } = settingsNow();
  void checkEngineQuietly(root).then((ready) => {
    if (ready) invoke("translate_engine_warmup", { root }).catch(() => undefined);
  });
}

function reportTranslationProgress(text: string, percent: number, clear = false): void {
  showStatus(text, clear ? LINGER_MS : undefined);
  if (transcriptDialogIdle()) setDialogProgress(percent, text);
}

// ---- All lines of the open file ----

// `decided`: what the write may replace, where the learner was asked before (a transcription
// asks before its work); otherwise the question comes here. Answers how it ended for the file.
export async function translateAllLines(decided?: Replaces): Promise<TranslationEnd> {
  const path = pageState.currentPath;
  const list = transcriptState.sentences;
  const settings = settingsNow();
  const stillSame = (): boolean => pageState.currentPath === path && transcriptState.sentences === list;
  // Another file or transcript came: nothing is written, and nothing said here.
  const dropped = (): TranslationEnd =>
    unsavedEnd(uiText("訳している間にほかのファイルや文が開かれたため、書き込んでいません"));
  if (!(await ensureEngineWithStatus(settings.root))) return { kind: "failed", reason: "" };
  if (!stillSame()) return dropped();
  const replaces = path === null ? null : (decided ?? (await mayReplaceJapanese(japaneseSidecarPath(path))));
  if (path !== null && replaces === null) return keptJapaneseEnd(path);
  if (!stillSame()) return dropped();
  transcriptState.translating = true;
  updateTranslateButton();
  reportTranslationProgress(uiText("翻訳エンジンを起動しています…"), 0);
  showJobChip(uiText("翻訳エンジンを起動しています…"), null, null);
  let unlisten: UnlistenFn | null = null;
  try {
    unlisten = await listen<TranslationProgress>("translate-texts://progress", (event) => {
      if (!stillSame()) return;
      const done = typeof event.payload?.done === "number" ? event.payload.done : 0;
      const total = typeof event.payload?.total === "number" ? event.payload.total : 0;
      const percent = total > 0 ? (done / total) * 100 : 0;
      reportTranslationProgress(uiText("日本語に訳しています… {0}/{1}", done, total), percent);
      showJobChip(uiText("日本語に訳しています {0}/{1}", done, total), total > 0 ? percent : null, null);
    }).catch(() => null);
    const answer = await invoke<unknown>("translate_texts", {
      texts: list.map((s) => s.text),
      options: buildTranslateOptions(settings),
      root: settings.root,
    });
    if (!stillSame()) return dropped();
    const lines = asStrings(answer);
    const japanese = list.map((_, i) => lines[i] ?? "");
    setJapaneseLines(japanese);
    setShowJapanese(true);
    const write =
      path !== null && replaces !== null ? await writeJapaneseSidecar(path, list, japanese, replaces) : null;
    // Said ready once the file holds the lines; otherwise the write's reason stays readable.
    if (write === null || write.kind === "written") {
      if (stillSame()) reportTranslationProgress(uiText("日本語訳ができました"), 100, true);
      return { kind: "written" };
    }
    const unsaved = unsavedEnd(write.reason);
    if (stillSame()) {
      showStatus(unsaved.reason);
      if (transcriptDialogIdle()) setDialogProgress(0, unsaved.reason);
      // The learner kept another program's file: the lines shown are its lines.
      if (write.kind === "kept" && path !== null) void loadJapaneseSidecar(path, transcriptState.srtJapanese);
    }
    return unsaved;
  } catch (error) {
    const message = errorMessageOf(error, uiText("日本語に訳せませんでした"));
    if (stillSame()) {
      showStatus(message, ERROR_MS);
      if (transcriptDialogIdle()) setDialogProgress(0, message);
    }
    return { kind: "failed", reason: message };
  } finally {
    if (unlisten !== null) void unlisten().catch(() => undefined);
    transcriptState.translating = false;
    updateTranslateButton();
    hideJobChip();
  }
}

// ---- A file that is no longer open ----

// Answers how it ended for the file, its failure or unsaved lines said on the status line, so a
// batch can tell its item's end. `decided` as for translateAllLines.
export async function translateFileInBackground(
  path: string,
  sentences: readonly Sentence[],
  decided?: Replaces,
): Promise<TranslationEnd> {
  if (sentences.length === 0) return { kind: "written" };
  if (!(await ensureEngineWithStatus(settingsNow().root))) return { kind: "failed", reason: "" };
  const replaces = decided ?? (await mayReplaceJapanese(japaneseSidecarPath(path)));
  if (replaces === null) return keptJapaneseEnd(path);
  const settings = settingsNow();
  let lines: string[];
  backgroundTranslations += 1;
  try {
    const answer = await invoke<unknown>("translate_texts", {
      texts: sentences.map((s) => s.text),
      options: buildTranslateOptions(settings),
      root: settings.root,
    });
    lines = asStrings(answer);
  } catch (error) {
    const message = errorMessageOf(error, uiText("日本語に訳せませんでした"));
    showStatus(message, ERROR_MS);
    return { kind: "failed", reason: message };
  } finally {
    backgroundTranslations -= 1;
  }
  const write = await writeJapaneseSidecar(path, sentences, lines, replaces);
  if (write.kind !== "written") {
    const unsaved = unsavedEnd(write.reason);
    showStatus(unsaved.reason);
    return unsaved;
  }
  showStatus(uiText("日本語訳を保存しました: {0}", basename(path)), LINGER_MS);
  return { kind: "written" };
}

// ---- One corrected line ----

// The new line is saved where the sentence's Japanese line came from (writeJapaneseLine), and
// shown once its file holds it; the status line names that file, or says why none holds it (an
// empty answer, the engine failed on it, leaves the files and the row as they are). An engine set
// up since the page started counts; without one the learner is told the Japanese line stays as it
// was.
export async function retranslateLine(index: number, text: string): Promise<void> {
  if (transcriptState.japaneseLines === null || !isInApp()) return;
  const path = pageState.currentPath;
  const list = transcriptState.sentences;
  // A sentence whose files have no line for its Japanese (a cue written in Japanese alone) is
  // not translated: the status says what its file holds.
  const refusal = path === null ? null : await japaneseLineRefusalOf(path, list, index);
  if (refusal !== null) {
    if (pageState.currentPath === path && transcriptState.sentences === list) showStatus(refusal);
    return;
  }
  const settings = settingsNow();
  if (!(await checkEngineQuietly(settings.root))) {
    showStatus(uiText("翻訳エンジンが見つからないため、この文の日本語訳は前のままです"), ERROR_MS);
    return;
  }
  showStatus(uiText("直した文を訳し直しています…"), LINGER_MS);
  try {
    const answer = await invoke<unknown>("translate_texts", {
      texts: [text],
      options: buildTranslateOptions(settings),
      root: settings.root,
    });
    const lines = transcriptState.japaneseLines;
    if (pageState.currentPath !== path || transcriptState.sentences !== list) return;
    if (list[index]?.text !== text || lines === null) return;
    const line = asStrings(answer)[0] ?? "";
    // A file opened without a path has no files beside it: its lines are the page's alone.
    const said = path === null ? uiText("直した文の日本語訳も更新しました") : await writeJapaneseLine(path, list, index, line);
    if (said === null) return;
    if (pageState.currentPath !== path || transcriptState.sentences !== list || transcriptState.japaneseLines === null) return;
    const next = [...transcriptState.japaneseLines];
    next[index] = line;
    transcriptState.japaneseLines = next;
    rerenderSentenceLine(index);
    updateCaption();
    showStatus(said, LINGER_MS);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("日本語に訳せませんでした")), ERROR_MS);
  }
}

// ---- Selection translate ----

let offer: HTMLButtonElement | null = null;
let card: HTMLElement | null = null;

// A selection worth offering: 2 to 2000 characters after trimming, with a Latin letter.
export function offerableSelection(text: string): boolean {
  const t = text.trim();
  return t.length >= SELECTION_MIN && t.length <= SELECTION_MAX && /[A-Za-z]/.test(t);
}

function selectedStudyText(): string {
  const focused = document.activeElement;
  if (focused instanceof HTMLTextAreaElement && focused.id === "audio-memo-input") {
    return focused.value.slice(focused.selectionStart, focused.selectionEnd);
  }
  if (focused instanceof HTMLElement && focused.id === "text-stage-body") {
    if (focused instanceof HTMLTextAreaElement) return focused.value.slice(focused.selectionStart, focused.selectionEnd);
    return window.getSelection()?.toString() ?? "";
  }
  const selection = window.getSelection();
  if (selection === null || selection.isCollapsed || selection.rangeCount === 0) return "";
  const startNode = selection.getRangeAt(0).startContainer;
  const startEl = startNode instanceof Element ? startNode : startNode.parentElement;
  return startEl?.closest("#text-stage") ? selection.toString() : "";
}

function placePopup(el: HTMLElement, x: number, y: number): void {
  const rect = el.getBoundingClientRect();
  el.style.left = `${Math.max(8, Math.min(x, window.innerWidth - rect.width - 8))}px`;
  el.style.top = `${Math.max(8, Math.min(y, window.innerHeight - rect.height - 8))}px`;
}

function removeOffer(): void {
  offer?.remove();
  offer = null;
}

export function closeSelectionTranslate(): void {
  removeOffer();
  card?.remove();
  card = null;
}

function offerSelectionTranslate(x: number, y: number): void {
  removeOffer();
  const text = selectedStudyText().trim();
  if (!isInApp() || !offerableSelection(text)) return;
  const button = document.createElement("button");
  button.type = "button";
  button.className = "selection-translate-button";
  button.textContent = uiText("訳す");
  // Pressing keeps the selection.
  button.addEventListener("mousedown", (event) => event.preventDefault());
  button.addEventListener("click", () => void showTranslateCard(text, x, y, null));
  document.body.append(button);
  offer = button;
  placePopup(button, x + 8, y + 10);
}

function cardButton(label: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  return b;
}

export async function showTranslateCard(text: string, x: number, y: number, known: string | null): Promise<void> {
  closeSelectionTranslate();
  const el = document.createElement("div");
  el.className = "selection-translate-card";
  el.setAttribute("role", "dialog");
  const source = document.createElement("p");
  source.className = "selection-translate-source";
  source.lang = "en";
  source.textContent = text.length > CARD_SOURCE_MAX ? `${text.slice(0, CARD_SOURCE_MAX)}…` : text;
  const result = document.createElement("p");
  result.className = "selection-translate-result";
  result.textContent = uiText("翻訳中…");
  const actions = document.createElement("div");
  actions.className = "selection-translate-actions";
  const credit = document.createElement("span");
  credit.className = "selection-translate-credit";
  credit.textContent = TRANSLATION_CREDIT;
  const copy = cardButton(uiText("コピー"));
  copy.disabled = true;
  const close = cardButton(uiText("閉じる"));
  close.addEventListener("click", closeSelectionTranslate);
  actions.append(credit, copy, close);
  el.append(source, result, actions);
  document.body.append(el);
  card = el;
  placePopup(el, x, y + 12);

  const show = (translation: string): void => {
    result.textContent = translation !== "" ? translation : uiText("訳せませんでした");
    copy.disabled = translation === "";
    copy.onclick = () => {
      void navigator.clipboard?.writeText(`${translation}\n\n${TRANSLATION_CREDIT}`).then(
        () => {
          copy.textContent = uiText("コピーしました");
        },
        () => undefined,
      );
    };
    placePopup(el, x, y + 12);
  };
  if (known !== null && known !== "") {
    show(known);
    return;
  }
  const settings = settingsNow();
  if (!(await ensureEngineWithStatus(settings.root))) {
    if (card === el) closeSelectionTranslate();
    return;
  }
  try {
    const answer = await invoke<unknown>("translate_texts", {
      texts: [text],
      options: buildTranslateOptions(settings),
      root: settings.root,
    });
    if (card !== el) return;
    show((asStrings(answer)[0] ?? "").trim());
  } catch (error) {
    if (card === el) result.textContent = errorMessageOf(error, uiText("日本語に訳せませんでした"));
  }
}

function onSentenceContextMenu(event: MouseEvent): void {
  if (!isInApp()) return;
  const target = event.target instanceof Element ? event.target : null;
  const row = target?.closest(".audio-transcript-row");
  if (row === null || row === undefined || target?.closest("button") === null) return;
  const index = Number(row.querySelector<HTMLElement>(".audio-transcript-line")?.dataset.index);
  const sentence = transcriptState.sentences[index];
  if (sentence === undefined) return;
  event.preventDefault();
  const known = transcriptState.japaneseLines?.[index] ?? "";
  void showTranslateCard(sentence.text, event.clientX, event.clientY, known !== "" ? known : null);
}

function wireSelectionTranslate(): void {
  const inside = (target: EventTarget | null): boolean =>
    target instanceof Node && ((card?.contains(target) ?? false) || (offer?.contains(target) ?? false));
  document.addEventListener("mouseup", (event) => {
    if (inside(event.target)) return;
    const { clientX, clientY } = event;
    setTimeout(() => offerSelectionTranslate(clientX, clientY), 0);
  });
  document.addEventListener("mousedown", (event) => {
    if (!inside(event.target)) closeSelectionTranslate();
  });
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Escape" && (card !== null || offer !== null)) {
        closeSelectionTranslate();
        event.preventDefault();
        event.stopPropagation();
      }
    },
    true,
  );
  document.querySelector("#audio-transcript-list")?.addEventListener("contextmenu", (event) => {
    onSentenceContextMenu(event as MouseEvent);
  });
}

// ---- A reload ----

// The translations of whole files and the engine's set-up that a reload of the page would stop.
// The back end stops a translation between two lines and answers it as cancelled: a reload after
// its cancel writes nothing.
function addReloadStops(): void {
  addJobSource({
    running: () => (transcriptState.translating || backgroundTranslations > 0 ? uiText("・日本語訳") : null),
    stop: () => invoke("translate_texts_cancel").then(() => undefined),
  });
  addJobSource({
    running: () => (engineInstallRunning() ? uiText("・翻訳エンジンの準備") : null),
    stop: cancelEngineInstall,
  });
}

// ---- Wiring ----

export function installTranslateLines(): void {
  addReloadStops();
  setupNotice.textContent = uiText("日本語訳を初めて使うときは、翻訳エンジンの準備（約1.3GB・最初の1回だけ）が必要です。");
  hooks.refreshTranslateButton = updateTranslateButton;
  translateButton()?.addEventListener("click", onTranslateButton);
  onEngineReady(updateEngineNotices);
  updateEngineNotices();
  updateTranslateButton();
  if (isInApp()) void checkEngineQuietly(settingsNow().root).then(updateEngineNotices);
  wireSelectionTranslate();
}
