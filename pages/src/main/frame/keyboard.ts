// The page's single keydown handler: a key capture first, then the open menu, then keys that
// never trigger shortcuts, then the first open dialog, and only then the view keys.
import { closeMenu } from "../toolbar/controls-chrome.ts";
import { hooks } from "./hooks.ts";
import { pageState } from "./page.ts";

// The order in which open dialogs take a key.
export const DIALOG_ORDER = {
  imageSearch: 10,
  crop: 20,
  rotate: 30,
  transparent: 40,
  convert: 50,
  resize: 60,
  settings: 70,
  upscaleDone: 80,
  upscale: 90,
  transcript: 100,
  deleteConfirm: 110,
  rename: 120,
  sentenceTools: 130,
} as const;

// Answers true when its dialog is open and so took the key.
export type DialogKeyHandler = (event: KeyboardEvent) => boolean;

const dialogs: Array<{ order: number; handle: DialogKeyHandler }> = [];

export function registerDialogKeys(order: number, handle: DialogKeyHandler): void {
  dialogs.push({ order, handle });
  dialogs.sort((a, b) => a.order - b.order);
}

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "email", "password", "number", "tel", ""]);

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target.isContentEditable) return true;
  return target instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(target.type);
}

const BUTTON_INPUT_TYPES = new Set(["button", "submit", "reset", "image"]);

// A control that takes keys of its own: a text field, or an input such as a slider, a radio
// button or a check box, where the page's keys do nothing.
export function ownsKeys(target: EventTarget | null): boolean {
  if (isTextField(target)) return true;
  return target instanceof HTMLInputElement && !BUTTON_INPUT_TYPES.has(target.type);
}

export function wireKeyboard(): void {
  window.addEventListener("keydown", (event) => {
    // An Escape that a step takes is marked used: the window leaves full screen only with an
    // Escape that nothing here wanted.
    const took = (): void => {
      if (event.key === "Escape") event.preventDefault();
    };
    if (hooks.captureKey(event)) return took();
    if (pageState.menuOpen) {
      if (event.key === "Escape") {
        took();
        closeMenu();
      }
      return;
    }
    if (event.altKey || event.ctrlKey || event.metaKey || ownsKeys(event.target)) return;
    for (const dialog of dialogs) {
      if (dialog.handle(event)) return took();
    }
    hooks.viewKeys(event);
  });
}
