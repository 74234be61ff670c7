// Page routines without fixed elements: failure texts and the status line's timing.

// The text to show for a failure: an error's non-empty message, a non-blank string unchanged, an
// object's non-blank `message` or else `error` field, else the fallback.
export function errorMessageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message !== "") return error.message;
  if (typeof error === "string") return error.trim() !== "" ? error : fallback;
  if (typeof error === "object" && error !== null) {
    const record = error as { message?: unknown; error?: unknown };
    if (typeof record.message === "string" && record.message.trim() !== "") return record.message;
    if (typeof record.error === "string" && record.error.trim() !== "") return record.error;
  }
  return fallback;
}

export const STATUS_LINGER_MS = 2200;

export interface StatusTarget {
  textContent: string | null;
}

export type Linger = boolean | number | undefined;

// One status line with a single clear timer: a newer message always wins and its own linger
// decides (false or absent: stays; true: 2200 ms; a number: that many ms).
export class StatusLine {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly target: StatusTarget) {}

  show(text: string, linger?: Linger): void {
    this.cancel();
    this.target.textContent = text;
    const ms = linger === true ? STATUS_LINGER_MS : typeof linger === "number" ? linger : null;
    if (ms !== null) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.target.textContent = "";
      }, ms);
    }
  }

  clear(): void {
    this.cancel();
    this.target.textContent = "";
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// An element with its attributes ("text" sets the text, "class" the class name) and children.
export function node<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string> = {}, ...children: Node[]) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (name === "text") el.textContent = value;
    else if (name === "class") el.className = value;
    else el.setAttribute(name, value);
  }
  el.append(...children);
  return el;
}
