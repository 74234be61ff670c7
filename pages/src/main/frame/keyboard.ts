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

// `escapeOverInputs`: the dialog's Escape closes it whatever control in it has the focus.
const dialogs: Array<{ order: number; handle: DialogKeyHandler; escapeOverInputs: boolean }> = [];

export function registerDialogKeys(
  order: number,
  handle: DialogKeyHandler,
  { escapeOverInputs = false } = {},
): void {
  dialogs.push({ order, handle, escapeOverInputs });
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

const POINTER_UNFOCUSED_TYPES = new Set(["range", "radio", "checkbox"]);

// A slider, radio button or check box that a pointer press focused gives the focus up again, as
// such controls never take it on a click elsewhere: the page's keys go on working after the
// mouse (Space after a jump on the seek bar), while one reached with Tab keeps its keys. A slider
// of a tool dialog keeps it: its arrows step the value there, and the dialog's keys are few.
function releasePointerFocus(): void {
  const focused = document.activeElement;
  if (!(focused instanceof HTMLInputElement) || !POINTER_UNFOCUSED_TYPES.has(focused.type)) return;
  if (focused.type === "range" && focused.closest(".image-crop-overlay") !== null) return;
  focused.blur();
}

function wirePointerFocus(): void {
  // After the press's own focus change and the click it makes (a label's click focuses its input).
  const releaseSoon = (): void => void setTimeout(releasePointerFocus, 0);
  window.addEventListener("pointerup", releaseSoon, true);
  window.addEventListener("click", (event) => {
    if (event.detail > 0) releaseSoon();
  }, true);
}

export function wireKeyboard(): void {
  wirePointerFocus();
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
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (ownsKeys(event.target)) {
      if (event.key !== "Escape") return;
      for (const dialog of dialogs) {
        if (dialog.escapeOverInputs && dialog.handle(event)) return took();
      }
      return;
    }
    for (const dialog of dialogs) {
      if (dialog.handle(event)) return took();
    }
    hooks.viewKeys(event);
  });
}
