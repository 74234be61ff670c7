// The floating subtitle window: the newest segment's translation in large type, the previous
// finished one above it and optionally the English below. It only listens to segment events.
import { applyUiLanguage, isInApp, listen, uiText } from "./i18n.ts";
import { getCurrentWindow } from "./window.ts";
import {
  isSegmentPayload,
  largerFont,
  loadSubtitleSettings,
  pressStartsDrag,
  saveSubtitleSettings,
  smallerFont,
  SubtitleState,
  type PressTarget,
  type SubtitleSettings,
} from "./live/subtitle-state.ts";
import { requireIds } from "./live/elements.ts";

const IDS = [
  "ls-stage",
  "ls-box",
  "ls-previous",
  "ls-current",
  "ls-source",
  "ls-source-toggle",
  "ls-font-down",
  "ls-font-up",
  "ls-close",
] as const;
const els = requireIds<HTMLElement>(IDS, (id) => document.getElementById(id));
const el = (id: (typeof IDS)[number]) => els.get(id) as HTMLElement;

const storage = (): Storage | undefined => {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
};

applyUiLanguage();
document.title = uiText("字幕ウィンドウ");
el("ls-current").textContent = uiText("ここに訳が出ます");

let settings: SubtitleSettings = loadSubtitleSettings(storage());

function applySettings(): void {
  document.body.style.setProperty("--ls-font", `${settings.font}px`);
  document.body.classList.toggle("show-source", settings.showSource);
  el("ls-source-toggle").setAttribute("aria-pressed", String(settings.showSource));
  saveSubtitleSettings(storage(), settings);
}

function change(next: Partial<SubtitleSettings>): void {
  settings = { ...settings, ...next };
  applySettings();
}

applySettings();

const state = new SubtitleState();

function render(): void {
  const lines = state.lines;
  el("ls-previous").textContent = lines.previous;
  if (lines.current !== null) el("ls-current").textContent = lines.current;
  el("ls-current").classList.toggle("is-pending", lines.current !== null && lines.pending);
  el("ls-source").textContent = lines.source;
}

el("ls-source-toggle").addEventListener("click", () => change({ showSource: !settings.showSource }));
el("ls-font-down").addEventListener("click", () => change({ font: smallerFont(settings.font) }));
el("ls-font-up").addEventListener("click", () => change({ font: largerFont(settings.font) }));
el("ls-close").addEventListener("click", () => {
  getCurrentWindow()
    .close()
    .catch(() => undefined);
});

// Drag from anywhere but the buttons; a drag region would maximise on a double press.
el("ls-stage").addEventListener("mousedown", (event) => {
  if (!pressStartsDrag(event.target as unknown as PressTarget | null, event.button)) return;
  event.preventDefault();
  getCurrentWindow()
    .startDragging()
    .catch(() => undefined);
});

if (isInApp()) {
  listen<unknown>("live-translate://segment", (event) => {
    if (!isSegmentPayload(event.payload)) return;
    state.apply(event.payload);
    render();
  }).catch(() => undefined);
}
