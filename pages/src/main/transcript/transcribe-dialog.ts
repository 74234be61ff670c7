// The transcription dialog's fields: its elements, the radio choices and the progress bar, read
// and set by the transcription job and by the translation of lines.
import { requireElement, pageState } from "../frame/page.ts";
import { knownLanguage } from "./transcribe-logic.ts";

const overlay = requireElement("#transcript-overlay");

export const ui = {
  languageSet: null as unknown as HTMLFieldSetElement,
  translateSet: null as unknown as HTMLFieldSetElement,
  engineNotice: null as unknown as HTMLElement,
  scopeSet: null as unknown as HTMLFieldSetElement,
  scopeNote: null as unknown as HTMLElement,
  deviceSet: null as unknown as HTMLFieldSetElement,
  estimate: null as unknown as HTMLElement,
  ready: null as unknown as HTMLElement,
  existing: null as unknown as HTMLElement,
  status: null as unknown as HTMLElement,
  fill: null as unknown as HTMLElement,
  start: null as unknown as HTMLButtonElement,
  cancel: null as unknown as HTMLButtonElement,
  batchBar: null as unknown as HTMLElement,
  batchText: null as unknown as HTMLElement,
  batchStop: null as unknown as HTMLButtonElement,
  batchFill: null as unknown as HTMLElement,
};

export const radios = (name: string): HTMLInputElement[] => [
  ...overlay.querySelectorAll<HTMLInputElement>(`input[type=radio][name="${name}"]`),
];
export const checkedValue = (name: string): string | null => radios(name).find((r) => r.checked)?.value ?? null;
export function check(name: string, value: string): void {
  for (const r of radios(name)) r.checked = r.value === value;
}

export function setDialogProgress(percent: number, status: string): void {
  ui.fill.style.width = `${Math.min(100, Math.max(0, Number(percent) || 0))}%`;
  ui.status.textContent = status;
}

export function selectedTranscriptLanguage(): string {
  return knownLanguage(checkedValue("transcript-language"));
}

export function translateChoiceOn(): boolean {
  return checkedValue("transcript-translate") === "on";
}

export function setTranslateChoice(on: boolean): void {
  check("transcript-translate", on ? "on" : "off");
}

export function transcriptDialogIdle(): boolean {
  return pageState.transcriptOpen && !pageState.transcribing;
}

export function showTranscriptEngineNotice(show: boolean): void {
  ui.engineNotice.hidden = !show;
}

export function setTranslateFieldsetDisabled(disabled: boolean): void {
  ui.translateSet.disabled = disabled;
}
