// Page routines without fixed elements: failure texts, the status line's timing, slider fills and
// element building.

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

// A slider's filled part, which the style sheet paints up to --range-progress.
export function setRangeProgress(input: HTMLInputElement): void {
  const min = Number(input.min || 0);
  const max = Number(input.max || 100);
  const value = Number(input.value);
  const pct = max === min ? 0 : Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100));
  input.style.setProperty("--range-progress", `${pct}%`);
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

const SVG_NS = "http://www.w3.org/2000/svg";

// An icon drawn with strokes in the text colour on a 24 x 24 grid, hidden from assistive technology.
export function strokeIcon(className: string, paths: readonly string[]): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", className);
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "2");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  for (const d of paths) {
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}
