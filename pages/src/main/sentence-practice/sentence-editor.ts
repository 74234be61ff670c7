// Correcting the English of one sentence in place: the blanks follow the corrected words, the
// English sidecar is rewritten with the old times and the Japanese line is translated again.
import { uiText } from "../../i18n.ts";
import { dropListRevealKeys, remapCurrentBlanks } from "./cloze.ts";
import { hooks } from "../frame/hooks.ts";
import { pageState, showStatus } from "../frame/page.ts";
import { renderSentenceLine, sentenceLine, updateCaption } from "../transcript/sentence-list.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { writeCorrectedTranscript, writeSidecar } from "../transcript/transcript.ts";
import { japaneseSidecarPath, transcriptState } from "../transcript/transcript-state.ts";
import { japaneseSrtOf, retranslateLine } from "../transcript/translate-lines.ts";
import { dropDictationMarks } from "./sentence-tools.ts";

interface OpenEditor {
  box: HTMLElement;
  line: HTMLElement;
  index: number;
}

let editor: OpenEditor | null = null;

function actionButton(label: string, primary: boolean): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = primary ? "sentence-editor-button is-primary" : "sentence-editor-button";
  button.textContent = uiText(label);
  return button;
}

export function openSentenceEditor(index: number): void {
  // A correction is saved with the whole transcript, which is not all read yet.
  if (transcriptState.reading) {
    showStatus(uiText("文を読み込んでいます。少し待ってから直してください"), true);
    return;
  }
  const s = transcriptState.sentences[index];
  const line = sentenceLine(index);
  if (s === undefined || line === null) return;
  closeSentenceEditor();
  const box = document.createElement("div");
  box.className = "sentence-editor";
  const input = document.createElement("textarea");
  input.className = "sentence-editor-input";
  input.lang = "en";
  input.spellcheck = true;
  input.value = s.text;
  input.rows = Math.min(6, Math.max(2, Math.ceil(s.text.length / 48)));
  input.setAttribute("aria-label", uiText("英文を直す"));
  const actions = document.createElement("div");
  actions.className = "sentence-editor-actions";
  const hint = document.createElement("span");
  hint.className = "sentence-editor-hint";
  hint.textContent = uiText("Enter で保存・Esc でやめる");
  const cancel = actionButton("やめる", false);
  const save = actionButton("保存", true);
  actions.append(hint, cancel, save);
  box.append(input, actions);
  cancel.addEventListener("click", closeSentenceEditor);
  save.addEventListener("click", () => saveSentenceEdit(input.value));
  // The editor's keys are its own: no shortcut or dialog sees them.
  input.addEventListener("keydown", (event) => {
    event.stopPropagation();
    if (event.key === "Escape") {
      event.preventDefault();
      closeSentenceEditor();
    } else if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      saveSentenceEdit(input.value);
    }
  });
  line.hidden = true;
  line.after(box);
  editor = { box, line, index };
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

export function closeSentenceEditor(): void {
  if (editor === null) return;
  editor.box.remove();
  editor.line.hidden = false;
  editor = null;
}

export function saveSentenceEdit(text: string): void {
  if (editor === null) return;
  const { index } = editor;
  const next = text.replace(/\s+/g, " ").trim();
  const old = transcriptState.sentences[index];
  if (old === undefined || !editor.line.isConnected) {
    closeSentenceEditor();
    return;
  }
  if (next === "") {
    showStatus(uiText("英文を空にはできません"), true);
    return;
  }
  if (next === old.text) {
    closeSentenceEditor();
    return;
  }
  const corrected = { ...old, text: next };
  transcriptState.sentences[index] = corrected;
  dropDictationMarks(index);
  remapCurrentBlanks(old, corrected);
  dropListRevealKeys(index);
  const line = editor.line;
  closeSentenceEditor();
  renderSentenceLine(line, index);
  updateCaption();
  saveTranscriptSrt();
  noteStudyAction();
  showStatus(uiText("英文を直しました"), 2200);
  void retranslateLine(index, next);
}

// Writes the transcript beside the shown file (only a file with a path has a place for it).
export function saveTranscriptSrt(): void {
  const path = pageState.currentPath;
  const { sentences, japaneseLines } = transcriptState;
  if (path === null || sentences.length === 0) return;
  if (!pageState.isAudio) transcriptState.keptTranscripts.set(path, sentences.map((s) => ({ ...s })));
  // A bilingual file is about to lose its Japanese: they move to their own sidecar first.
  if (japaneseLines !== null && transcriptState.japaneseFromSrt) {
    void writeSidecar(japaneseSidecarPath(path), japaneseSrtOf(sentences, japaneseLines));
  }
  writeCorrectedTranscript(path, sentences);
}

export function installSentenceEditor(): void {
  hooks.openSentenceEditor = openSentenceEditor;
}
