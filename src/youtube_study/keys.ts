// Keyboard rules of the player script: the normalised key, when a key-down is a shortcut, and
// the throttle of "input" reports.

const NO_KEY = new Set(["Unidentified", "Dead", "Process", "Shift", "Control", "Alt", "Meta"]);

export function normaliseKey(key: unknown): string | null {
  if (typeof key !== "string" || key === "" || NO_KEY.has(key)) return null;
  return Array.from(key).length === 1 ? key.toLowerCase() : key;
}

interface NodeLike {
  tagName?: string;
  getAttribute?(name: string): string | null;
  parentElement?: NodeLike | null;
}

const TYPING_TAGS = new Set(["INPUT", "TEXTAREA", "SELECT"]);

// True when the target is inside a form field or an editable element.
export function isTypingTarget(target: unknown): boolean {
  for (let node = target as NodeLike | null | undefined; node; node = node.parentElement) {
    if (typeof node.tagName === "string" && TYPING_TAGS.has(node.tagName.toUpperCase())) return true;
    const editable = typeof node.getAttribute === "function" ? node.getAttribute("contenteditable") : null;
    if (editable !== null && editable !== undefined) {
      const value = editable.toLowerCase();
      if (value === "" || value === "true") return true;
    }
  }
  return false;
}

export interface KeyDownLike {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  target: unknown;
}

// The assigned key a key-down stands for, or null when the page keeps the event.
export function shortcutKey(event: KeyDownLike, keys: ReadonlySet<string>): string | null {
  if (keys.size === 0 || event.altKey || event.ctrlKey || event.metaKey) return null;
  if (isTypingTarget(event.target)) return null;
  const key = normaliseKey(event.key);
  return key !== null && keys.has(key) ? key : null;
}

export const INPUT_REPORT_GAP_MS = 5000;

export function inputReportDue(now: number, last: number | null): boolean {
  return last === null || now - last >= INPUT_REPORT_GAP_MS;
}
