// Correcting the English of one sentence in place: the blanks follow the corrected words, the
// corrected cue of the English sidecar is rewritten in place (nothing else in the file changes)
// and the Japanese line is translated again.
import { uiText } from "../../i18n.ts";
import { dropListRevealKeys, remapCurrentBlanks } from "./cloze.ts";
import { hooks } from "../frame/hooks.ts";
import { isInApp, pageState, showStatus } from "../frame/page.ts";
import { renderSentenceLine, revealActiveSentence, sentenceLine, updateCaption } from "../transcript/sentence-list.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { cueRefOf, type CueRef } from "../transcript/srt-edit.ts";
import { correctionRefusal, reloadChangedTranscript, reportSubtitleEdit, writeCorrection } from "../transcript/transcript.ts";
import { sidecarPath, transcriptState } from "../transcript/transcript-state.ts";
import { retranslateLine } from "../transcript/translate-lines.ts";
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
  // While a long transcript's rest is being read, the rows read first may still be replaced.
  if (transcriptState.reading) {
    showStatus(uiText("文を読み込んでいます。少し待ってから直してください"), true);
    return;
  }
  const s = transcriptState.sentences[index];
  const line = sentenceLine(index);
  if (s === undefined || line === null) return;
  removeEditor();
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

function removeEditor(): void {
  if (editor === null) return;
  editor.box.remove();
  editor.line.hidden = false;
  editor = null;
}

// The list, held still while the editor was open, follows playback again.
export function closeSentenceEditor(): void {
  if (editor === null) return;
  removeEditor();
  revealActiveSentence();
}

export function saveSentenceEdit(text: string): void {
  if (editor === null) return;
  const { index } = editor;
  const next = text.replace(/\s+/g, " ").trim();
  const list = transcriptState.sentences;
  const old = list[index];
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
  // A transcript file that can't be written back as it was read stays as it is, and so does the
  // row: the editor stays open with what was typed.
  const path = pageState.currentPath;
  const refusal = path !== null && isInApp() ? correctionRefusal(path) : null;
  if (refusal !== null) {
    showStatus(refusal);
    return;
  }
  const cue = cueRefOf(list, index);
  const corrected = { ...old, text: next };
  list[index] = corrected;
  dropDictationMarks(index);
  remapCurrentBlanks(old, corrected);
  dropListRevealKeys(index);
  const line = editor.line;
  removeEditor();
  renderSentenceLine(line, index);
  updateCaption();
  revealActiveSentence();
  noteStudyAction();
  void saveTranscriptSrt(index, cue, next);
}

// Writes the correction into the transcript beside the shown file (only a file with a path has a
// place for it); "Sentence corrected" once the file holds it. When another program changed the
// file meanwhile, it is loaded again and the editor opens on the sentence with the text typed.
async function saveTranscriptSrt(index: number, cue: CueRef | null, next: string): Promise<void> {
  const path = pageState.currentPath;
  const list = transcriptState.sentences;
  if (path !== null && !pageState.isAudio) transcriptState.keptTranscripts.set(path, list.map((s) => ({ ...s })));
  const outcome = path === null || !isInApp() || cue === null ? { kind: "written" as const } : await writeCorrection(path, cue, next);
  if (outcome.kind === "changed" && path !== null && cue !== null) {
    await reloadChangedTranscript(path, outcome.read);
    if (pageState.currentPath === path) offerAgain(cue, next);
    return;
  }
  if (outcome.kind !== "written" && outcome.kind !== "unchanged") {
    // Why the file was left as it is stays readable: no translation comes to replace it.
    if (path !== null) reportSubtitleEdit(sidecarPath(path, "srt"), outcome);
    return;
  }
  showStatus(uiText("英文を直しました"), 2200);
  void retranslateLine(index, next);
}

// The editor opened again, with the text typed, on the sentence reloaded in the place of the one
// corrected (the same start; the same text where the other program left it).
function offerAgain(cue: CueRef, typed: string): void {
  const list = transcriptState.sentences;
  const near = list.flatMap((s, i) => (Math.abs(s.start - cue.start) < 0.001 ? [i] : []));
  const index = near.find((i) => list[i]?.text === cue.text) ?? near[0];
  if (index === undefined) return;
  openSentenceEditor(index);
  const input = editor?.box.querySelector<HTMLTextAreaElement>(".sentence-editor-input");
  if (input === null || input === undefined || editor?.index !== index) return;
  input.value = typed;
  input.setSelectionRange(typed.length, typed.length);
}

export function installSentenceEditor(): void {
  hooks.openSentenceEditor = openSentenceEditor;
}
