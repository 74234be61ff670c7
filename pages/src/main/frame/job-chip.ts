// The job chip at the top left: one line about a background job, an optional bar and an optional
// stop button. The most recent call wins; there is one chip per window.
import { uiText } from "../../i18n.ts";
import { requireElement } from "./page.ts";

const chip = requireElement("#job-chip");
let text: HTMLElement | null = null;
let fill: HTMLElement | null = null;
let stop: HTMLButtonElement | null = null;
let stopAction: (() => void) | null = null;

function build(): void {
  if (text !== null) return;
  chip.setAttribute("role", "status");
  const spinner = document.createElement("span");
  spinner.className = "job-chip-spinner";
  spinner.setAttribute("aria-hidden", "true");
  text = document.createElement("span");
  text.id = "job-chip-text";
  text.className = "job-chip-text";
  const track = document.createElement("span");
  track.className = "job-chip-track";
  fill = document.createElement("span");
  fill.id = "job-chip-fill";
  fill.className = "job-chip-fill";
  track.append(fill);
  stop = document.createElement("button");
  stop.id = "job-chip-stop";
  stop.type = "button";
  stop.className = "job-chip-stop";
  stop.textContent = uiText("中止");
  stop.addEventListener("click", () => {
    if (stop === null || stop.disabled) return;
    stop.disabled = true;
    stop.textContent = uiText("中止しています…");
    stopAction?.();
  });
  chip.append(spinner, text, track, stop);
}

export function showJobChip(line: string, percent: number | null, action: (() => void) | null): void {
  build();
  chip.hidden = false;
  if (text !== null) text.textContent = line;
  chip.classList.toggle("has-bar", percent !== null);
  if (fill !== null) fill.style.width = `${percent === null ? 0 : Math.min(100, Math.max(0, percent))}%`;
  const replaced = stopAction !== action;
  stopAction = action;
  if (stop !== null) {
    stop.hidden = action === null;
    // A new stop action gets a fresh button; the same one keeps a press in progress.
    if (replaced || action === null) {
      stop.disabled = false;
      stop.textContent = uiText("中止");
    }
  }
}

export function hideJobChip(): void {
  chip.hidden = true;
  stopAction = null;
  if (stop !== null) {
    stop.disabled = false;
    stop.textContent = uiText("中止");
  }
}
