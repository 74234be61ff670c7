// A problem with the open file's sentences that stays in sight above the list until the learner
// acts (starts a transcription, or another file or sentences come): a failed transcription, a
// transcript file that can't be read.
import { requireElement } from "../frame/page.ts";

const note = requireElement("#transcript-panel-note");

export function showPanelNote(text: string): void {
  note.textContent = text;
  note.hidden = false;
}

// A line added under a note already shown.
export function addPanelNote(text: string): void {
  showPanelNote(note.hidden ? text : `${note.textContent ?? ""}\n${text}`);
}

export function clearPanelNote(): void {
  note.textContent = "";
  note.hidden = true;
}
