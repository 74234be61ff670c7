// The window-drag-region attribute: pressing the primary button on an element that carries it
// (and not on a control inside it) moves the window; a double press toggles maximised.
export const DRAG_REGION_ATTRIBUTE = "data-app-drag-region";

const CONTROLS = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "VIDEO", "AUDIO"]);

export interface ElementLike {
  tagName: string;
  parentElement: ElementLike | null;
  getAttribute(name: string): string | null;
  isContentEditable?: boolean;
}

export type DragAction = "none" | "drag" | "toggle-maximize";

// Walks from the pressed element up to the nearest drag region; a control met first (or a region
// switched off with the value "false") means the press belongs to the page.
export function dragActionFor(target: ElementLike | null, button: number, clicks: number): DragAction {
  if (button !== 0) return "none";
  for (let el = target; el !== null; el = el.parentElement) {
    const mark = el.getAttribute(DRAG_REGION_ATTRIBUTE);
    if (mark !== null) {
      if (mark === "false") return "none";
      return clicks >= 2 ? "toggle-maximize" : "drag";
    }
    if (CONTROLS.has(el.tagName.toUpperCase()) || el.isContentEditable === true) return "none";
  }
  return "none";
}
