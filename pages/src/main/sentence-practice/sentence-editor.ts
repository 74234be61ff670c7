// Correcting the English of one sentence in place: the blanks follow the corrected words, the
// corrected cue of the English sidecar is rewritten in place (nothing else in the file changes)
// and the Japanese line is translated again.
import { uiText } from "../../i18n.ts";
import { dropListRevealKeys, remapCurrentBlanks } from "./cloze.ts";
import { hooks } from "../frame/hooks.ts";
import { isInApp, pageState, showStatus } from "../frame/page.ts";
import {
  renderSentenceLine,
  rerenderSentenceLine,
  revealActiveSentence,
  sentenceLine,
  updateCaption,
} from "../transcript/sentence-list.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { cueRefOf, type CueRef } from "../transcript/srt-edit.ts";
import { cueLineStart, FORMAT_TAG, holdsCjk, holdsEnglishLetter, readsAsWritten, type Sentence } from "../transcript/srt.ts";
import { subtitleEditReason } from "../transcript/japanese-line.ts";
import { correctionRefusal, reloadChangedTranscript, writeCorrection } from "../transcript/transcript.ts";
import { sidecarPath, transcriptState } from "../transcript/transcript-state.ts";
import { retranslateLine } from "../transcript/translate-lines.ts";
import { dropDictationMarks } from "./sentence-tools.ts";

interface OpenEditor {
  box: HTMLElement;
  input: HTMLTextAreaElement;
  note: HTMLElement;
  index: number;
  // The list the editor was opened on: a new list (another file, a reload) closes it.
  list: readonly Sentence[];
  saving: boolean;
}

let editor: OpenEditor | null = null;

function actionButton(label: string, primary: boolean): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = primary ? "sentence-editor-button is-primary" : "sentence-editor-button";
  button.textContent = uiText(label);
  return button;
}

// The sentence's line, hidden while the editor stands after it (the list may draw it anew).
const lineOf = (open: OpenEditor): HTMLElement | null =>
  open.box.previousElementSibling instanceof HTMLElement ? open.box.previousElementSibling : null;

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
  const note = document.createElement("p");
  note.className = "sentence-editor-note";
  note.setAttribute("role", "alert");
  note.hidden = true;
  const actions = document.createElement("div");
  actions.className = "sentence-editor-actions";
  const hint = document.createElement("span");
  hint.className = "sentence-editor-hint";
  hint.textContent = uiText("Enter で保存・Esc でやめる");
  const cancel = actionButton("やめる", false);
  const save = actionButton("保存", true);
  actions.append(hint, cancel, save);
  box.append(input, note, actions);
  cancel.addEventListener("click", closeSentenceEditor);
  save.addEventListener("click", () => saveSentenceEdit(input.value));
  // The reason a save was refused stays until the learner changes the text.
  input.addEventListener("input", () => {
    note.hidden = true;
    note.textContent = "";
  });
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
  editor = { box, input, note, index, list: transcriptState.sentences, saving: false };
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

function removeEditor(): void {
  if (editor === null) return;
  const line = lineOf(editor);
  editor.box.remove();
  if (line !== null) line.hidden = false;
  editor = null;
}

// The list, held still while the editor was open, follows playback again.
export function closeSentenceEditor(): void {
  if (editor === null) return;
  removeEditor();
  revealActiveSentence();
}

// Why the sentence was not saved: in the editor, beside what was typed, and in the status line.
function refuse(open: OpenEditor, reason: string): void {
  open.note.textContent = reason;
  open.note.hidden = false;
  showStatus(reason);
  // The list alone scrolls, so that the reason under a row at the list's foot is in sight, but
  // never so far that what was typed leaves the top of a short list.
  const list = open.box.closest<HTMLElement>(".audio-transcript-list");
  if (list === null) return;
  const room = list.getBoundingClientRect();
  const below = open.box.getBoundingClientRect().bottom - room.bottom;
  const above = open.input.getBoundingClientRect().top - room.top;
  const by = Math.min(below, above);
  if (by > 0) list.scrollTop += by;
}

function setSaving(open: OpenEditor, on: boolean): void {
  open.saving = on;
  open.input.readOnly = on;
  open.box.classList.toggle("is-saving", on);
}

// Why a text can't be written as typed: a subtitle file would read part of it as formatting, the
// line as a cue's times, or (Japanese typed into a sentence that has a Japanese line in its
// file) as that line, or (ideographs) the cue as one written in Japanese alone, as it would a
// sentence with a Japanese line but no English letter left.
function typedRefusal(text: string, index: number): string | null {
  if (!readsAsWritten(text)) {
    const taken = text.match(FORMAT_TAG)?.[0] ?? "&nbsp;";
    return uiText("「{0}」は字幕ファイルでは書式として読まれるため、打ったとおりには保存できません", taken);
  }
  const times = cueLineStart(text);
  if (times !== null) return uiText("「{0}」は字幕ファイルでは時刻の行として読まれるため、打ったとおりには保存できません", times);
  if ((transcriptState.srtJapanese?.[index] ?? "") === "") return null;
  if (holdsCjk(text)) return uiText("この文には日本語の行があり、日本語を入れるとその行として読まれるため、打ったとおりには保存できません");
  if (!holdsEnglishLetter(text)) {
    return uiText("この文には日本語の行があり、英字のない文はその行と合わせて日本語だけの字幕として読まれるため、打ったとおりには保存できません");
  }
  return null;
}

export function saveSentenceEdit(text: string): void {
  const open = editor;
  if (open === null || open.saving) return;
  const { index } = open;
  const next = text.replace(/\s+/g, " ").trim();
  const list = transcriptState.sentences;
  const old = list[index];
  if (old === undefined || !open.box.isConnected || list !== open.list) {
    closeSentenceEditor();
    return;
  }
  if (next === "") {
    refuse(open, uiText("英文を空にはできません"));
    return;
  }
  if (next === old.text) {
    closeSentenceEditor();
    return;
  }
  // Nothing changes, in the list or the file, for a text that would not read back as typed or a
  // file that can't be written back as it was read: the editor stays open with what was typed.
  const path = pageState.currentPath;
  const refusal = typedRefusal(next, index) ?? (path !== null && isInApp() ? correctionRefusal(path) : null);
  if (refusal !== null) {
    refuse(open, refusal);
    return;
  }
  noteStudyAction();
  void saveCorrection(open, list, old, next);
}

// The corrected sentence into the list, once the file holds it.
function applyCorrection(list: Sentence[], index: number, old: Sentence, next: string): void {
  const corrected = { ...old, text: next };
  list[index] = corrected;
  dropDictationMarks(index);
  remapCurrentBlanks(old, corrected);
  dropListRevealKeys(index);
  const open = editor?.list === list && editor.index === index ? editor : null;
  const line = open === null ? null : lineOf(open);
  if (open !== null) removeEditor();
  if (line !== null) renderSentenceLine(line, index);
  else rerenderSentenceLine(index);
  updateCaption();
  revealActiveSentence();
}

// Writes the correction into the transcript beside the shown file (only a file with a path has a
// place for it); the row changes and "Sentence corrected" shows once the file holds it. A
// correction that was not written leaves the row as it was and the editor open with what was
// typed and why. When another program changed the file meanwhile, it is loaded again and the
// editor opens on the sentence with the text typed.
async function saveCorrection(open: OpenEditor, list: Sentence[], old: Sentence, next: string): Promise<void> {
  const { index } = open;
  const path = pageState.currentPath;
  const cue = cueRefOf(list, index);
  setSaving(open, true);
  const whole = (): Sentence[] => list.map((s, i) => (i === index ? { ...s, text: next } : s));
  const outcome = path === null || !isInApp() || cue === null ? { kind: "written" as const } : await writeCorrection(path, cue, next, whole);
  setSaving(open, false);
  if (outcome.kind === "changed" && path !== null && cue !== null) {
    await reloadChangedTranscript(path, outcome.read);
    if (pageState.currentPath === path) offerAgain(cue, next);
    return;
  }
  if (outcome.kind !== "written" && outcome.kind !== "unchanged") {
    // Why the file was left as it is stays readable: no translation comes to replace it.
    const reason = path === null ? null : subtitleEditReason(sidecarPath(path, "srt"), outcome);
    if (reason !== null && editor === open) refuse(open, reason);
    else if (reason !== null) showStatus(reason);
    return;
  }
  // The file holds it; the list shows it where the same list is still shown.
  showStatus(uiText("英文を直しました"), 2200);
  if (transcriptState.sentences !== list || list[index] !== old) return;
  applyCorrection(list, index, old, next);
  // The list is changed only as its file is, so the kept transcript can be the list itself.
  if (path !== null && !pageState.isAudio) transcriptState.keptTranscripts.set(path, list);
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
