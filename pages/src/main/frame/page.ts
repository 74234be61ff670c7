// The page's shared state and routines: fixed elements, the status line, failure texts.
import { isInApp } from "../../i18n.ts";
import { StatusLine, type Linger } from "./page-util.ts";

export { errorMessageOf } from "./page-util.ts";
export { isInApp };

// A fixed element of the page; a missing one stops the script loudly.
export function requireElement<T extends Element = HTMLElement>(selector: string): T {
  const el = document.querySelector<T>(selector);
  if (el === null) throw new Error(`Missing element: ${selector}`);
  return el;
}

export interface PageState {
  hasMedia: boolean;
  isAudio: boolean;
  isImage: boolean;
  textOpen: boolean;
  currentPath: string | null;
  fileKey: string | null;
  revealPath: string | null;
  listenMode: "normal" | "study";
  toolbarEditing: boolean;
  settingsOpen: boolean;
  menuOpen: boolean;
  fullscreenOn: boolean;
  imageSearchOpen: boolean;
  cropOpen: boolean;
  rotateOpen: boolean;
  transparentOpen: boolean;
  convertOpen: boolean;
  resizeOpen: boolean;
  upscaleOpen: boolean;
  transcriptOpen: boolean;
  transcribing: boolean;
  upscaling: boolean;
}

export const pageState: PageState = {
  hasMedia: false,
  isAudio: false,
  isImage: false,
  textOpen: false,
  currentPath: null,
  fileKey: null,
  revealPath: null,
  listenMode: "normal",
  toolbarEditing: false,
  settingsOpen: false,
  menuOpen: false,
  fullscreenOn: false,
  imageSearchOpen: false,
  cropOpen: false,
  rotateOpen: false,
  transparentOpen: false,
  convertOpen: false,
  resizeOpen: false,
  upscaleOpen: false,
  transcriptOpen: false,
  transcribing: false,
  upscaling: false,
};

const statusLine = new StatusLine(requireElement("#status"));

export function showStatus(text: string, linger?: Linger): void {
  statusLine.show(text, linger);
}

export function clearStatus(): void {
  statusLine.clear();
}

// The status line lies under an open dialog or overlay: while `open` holds, the dialog's own
// `line` shows the text too.
export function showStatusAlsoIn(line: HTMLElement, open: boolean, text: string, linger?: Linger): void {
  showStatus(text, linger);
  if (!open) return;
  line.textContent = text;
  line.hidden = false;
}

export function hideLine(line: HTMLElement): void {
  line.textContent = "";
  line.hidden = true;
}
