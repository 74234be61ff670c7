// The playback toolbar on the page: the dock and the pool, the drag editor, fitting the dock to
// its width, and the shortcut keys with their rows in the playback-bar menu.
import { uiText } from "../../i18n.ts";
import { syncControlsChrome } from "./controls-chrome.ts";
import { openNewWindow } from "../frame/geometry.ts";
import { chooseFile } from "../frame/home.ts";
import { hooks } from "../frame/hooks.ts";
import { isTextField } from "../frame/keyboard.ts";
import { pageState, requireElement, showStatus } from "../frame/page.ts";
import {
  AUDIO_SHORTCUTS_KEY,
  SHORTCUT_IDS,
  TOOLBAR_IDS,
  defaultToolbarLayout,
  ensureOpenButtons,
  fitLayout,
  isToolbarId,
  loadToolbarLayout,
  migrateListeningDock,
  migrateReverseToPool,
  migrateStudyDock,
  moveInLayout,
  readAudioShortcuts,
  saveToolbarLayout as storeLayout,
  shortcutIdForKey,
  shortcutKeyLabel,
  shortcutKeyOf,
  shownShortcut,
  toolbarCapacityFor,
  withShortcut,
  type AudioShortcuts,
  type DropTarget,
  type ShortcutId,
  type ToolbarId,
  type ToolbarLayout,
} from "./toolbar-layout.ts";

const dock = requireElement("#toolbar-dock");
const pool = requireElement("#toolbar-pool");
const poolList = requireElement("#toolbar-pool-list");
const editButton = requireElement("#toolbar-edit-button");
const shortcutList = requireElement("#audio-shortcut-list");

const DRAG_THRESHOLD_PX = 6;

const buttons = new Map<ToolbarId, HTMLElement>();
let layout: ToolbarLayout = defaultToolbarLayout();
let shortcuts: AudioShortcuts = {};
let capturingId: ShortcutId | null = null;

interface Drag {
  id: ToolbarId;
  button: HTMLElement;
  startX: number;
  startY: number;
  offsetX: number;
  offsetY: number;
  ghost: HTMLElement | null;
}
let drag: Drag | null = null;
// Stays set until the click that follows a drag's release has been stopped.
let dragStarted = false;

// Each button's action, filled by the feature that owns it; a key runs exactly this.
export const toolbarActions: Partial<Record<ToolbarId, () => void>> = {
  open: chooseFile,
  "open-new": () => void openNewWindow(),
};

// A button whose click differs from its key (the transcript button in the study mode).
export const toolbarClickActions: Partial<Record<ToolbarId, () => void>> = {};

export function runToolbarAction(id: ToolbarId): void {
  toolbarActions[id]?.();
}

export function currentToolbarLayout(): Readonly<ToolbarLayout> {
  return layout;
}

function buttonOf(id: ToolbarId): HTMLElement {
  const button = buttons.get(id);
  if (button === undefined) throw new Error(`Missing toolbar button: ${id}`);
  return button;
}

const labelOf = (id: ToolbarId): string => buttons.get(id)?.getAttribute("aria-label") ?? id;

export function saveToolbarLayout(): void {
  storeLayout(layout);
}

export function toolbarCapacity(): number {
  const style = getComputedStyle(dock);
  const inner = dock.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  return toolbarCapacityFor(inner, layout.docked.length);
}

export function fitToolbar(report: boolean): number {
  const moved = fitLayout(layout, toolbarCapacity());
  if (report && moved > 0) showStatus(uiText("幅が狭いため {0} 個のボタンをしまいました", moved), true);
  return moved;
}

export function renderToolbar(): void {
  const editing = pageState.toolbarEditing;
  dock.classList.toggle("is-editing", editing);
  if (editing) {
    // A window narrowed while editing never drops a docked button from view.
    const count = Math.max(toolbarCapacity(), layout.docked.length);
    const slots: HTMLElement[] = [];
    for (let i = 0; i < count; i++) {
      const slot = document.createElement("div");
      slot.className = "toolbar-slot";
      slot.dataset.slotIndex = String(i);
      const id = layout.docked[i];
      slot.classList.add(id === undefined ? "is-empty" : "is-filled");
      if (id !== undefined) slot.append(buttonOf(id));
      slots.push(slot);
    }
    dock.replaceChildren(...slots);
  } else {
    dock.replaceChildren(...layout.docked.map(buttonOf));
  }
  poolList.replaceChildren(...layout.pooled.map(buttonOf));
}

export function setToolbarEditing(on: boolean): void {
  pageState.toolbarEditing = on;
  document.body.classList.toggle("is-toolbar-editing", on);
  editButton.classList.toggle("is-active", on);
  editButton.setAttribute("aria-pressed", on ? "true" : "false");
  pool.hidden = !on;
  if (on) {
    fitToolbar(true);
    showStatus(uiText("ドラッグで追加・削除・並べ替えができます"), true);
  } else {
    const moved = fitToolbar(true);
    saveToolbarLayout();
    if (moved === 0) showStatus(uiText("ボタン配置を保存しました"), true);
  }
  renderToolbar();
  hooks.refreshControls();
  syncControlsChrome();
}

// ---- The drag editor ----

function elementAt(x: number, y: number): Element | null {
  const ghost = drag?.ghost ?? null;
  return document.elementsFromPoint(x, y).find((el) => ghost === null || !ghost.contains(el)) ?? null;
}

export function toolbarDropTarget(x: number, y: number): DropTarget | null {
  const el = elementAt(x, y);
  if (el === null) return null;
  if (el.closest("#toolbar-pool")) return { kind: "pool" };
  if (!dock.contains(el)) return null;
  const slot = el.closest<HTMLElement>(".toolbar-slot");
  if (slot !== null) {
    const index = Number.parseInt(slot.dataset.slotIndex ?? "", 10);
    return { kind: "dock", index: Number.isNaN(index) ? layout.docked.length : index };
  }
  let best: { index: number; distance: number } | null = null;
  for (const other of Array.from(dock.querySelectorAll<HTMLElement>(".toolbar-slot"))) {
    const rect = other.getBoundingClientRect();
    const distance = Math.abs(rect.left + rect.width / 2 - x);
    const index = Number.parseInt(other.dataset.slotIndex ?? "", 10);
    if (!Number.isNaN(index) && (best === null || distance < best.distance)) best = { index, distance };
  }
  return { kind: "dock", index: best?.index ?? layout.docked.length };
}

export function moveToolbarButton(id: ToolbarId, target: "pool" | "dock", index = layout.docked.length): void {
  const to: DropTarget = target === "pool" ? { kind: "pool" } : { kind: "dock", index };
  if (!moveInLayout(layout, id, to, toolbarCapacity())) {
    showStatus(uiText("これ以上ボタンを置けません。ウィンドウを広げるか、別のボタンを外してください"), true);
  }
  saveToolbarLayout();
  renderToolbar();
  hooks.refreshControls();
}

function clearDropMarks(): void {
  for (const el of Array.from(document.querySelectorAll(".is-drop-target"))) el.classList.remove("is-drop-target");
}

function markDropTarget(x: number, y: number): void {
  clearDropMarks();
  const target = toolbarDropTarget(x, y);
  if (target === null) return;
  const el = target.kind === "pool" ? poolList : dock.querySelector(`.toolbar-slot[data-slot-index="${target.index}"]`);
  el?.classList.add("is-drop-target");
}

function onDragMove(event: PointerEvent): void {
  if (drag === null) return;
  if (drag.ghost === null) {
    if (Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY) < DRAG_THRESHOLD_PX) return;
    dragStarted = true;
    const rect = drag.button.getBoundingClientRect();
    const ghost = drag.button.cloneNode(true) as HTMLElement;
    ghost.removeAttribute("id");
    ghost.removeAttribute("data-toolbar-id");
    ghost.classList.add("toolbar-ghost");
    ghost.style.width = `${rect.width}px`;
    ghost.style.height = `${rect.height}px`;
    document.body.append(ghost);
    drag.ghost = ghost;
    drag.button.classList.add("is-dragging-source");
  }
  drag.ghost.style.left = `${event.clientX - drag.offsetX}px`;
  drag.ghost.style.top = `${event.clientY - drag.offsetY}px`;
  markDropTarget(event.clientX, event.clientY);
}

function onDragEnd(event: PointerEvent): void {
  window.removeEventListener("pointermove", onDragMove);
  window.removeEventListener("pointerup", onDragEnd);
  window.removeEventListener("pointercancel", onDragEnd);
  const current = drag;
  if (current === null) return;
  const target = current.ghost !== null ? toolbarDropTarget(event.clientX, event.clientY) : null;
  current.ghost?.remove();
  current.button.classList.remove("is-dragging-source");
  clearDropMarks();
  drag = null;
  if (!dragStarted) return;
  if (target !== null) moveToolbarButton(current.id, target.kind, target.kind === "dock" ? target.index : undefined);
  setTimeout(() => {
    dragStarted = false;
  }, 0);
}

function startDrag(event: PointerEvent, id: ToolbarId, button: HTMLElement): void {
  if (!pageState.toolbarEditing || event.button !== 0) return;
  event.preventDefault();
  event.stopPropagation();
  const rect = button.getBoundingClientRect();
  drag = {
    id,
    button,
    startX: event.clientX,
    startY: event.clientY,
    offsetX: event.clientX - rect.left,
    offsetY: event.clientY - rect.top,
    ghost: null,
  };
  dragStarted = false;
  window.addEventListener("pointermove", onDragMove);
  window.addEventListener("pointerup", onDragEnd);
  window.addEventListener("pointercancel", onDragEnd);
}

// While editing, a click on a toolbar button does nothing, except open and open-new when the
// click does not end a drag (their actions end editing). It listens on the window in the capture
// phase so that it runs before any listener on the button itself, whichever was attached first.
function guardClick(event: MouseEvent): void {
  if (!pageState.toolbarEditing || !(event.target instanceof Element)) return;
  const button = event.target.closest<HTMLElement>("[data-toolbar-id]");
  const id = button?.dataset.toolbarId;
  if (button === null || !isToolbarId(id) || buttons.get(id) !== button) return;
  if ((id === "open" || id === "open-new") && !dragStarted) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

// ---- Shortcut keys ----

export function updateToolbarTitles(): void {
  for (const id of SHORTCUT_IDS) {
    const button = buttons.get(id);
    if (button === undefined) continue;
    const key = shortcuts[id];
    const label = labelOf(id);
    button.title = key === undefined ? label : `${label} (${shortcutKeyLabel(key)})`;
  }
}

export function renderAudioShortcutRows(): void {
  let capturing: HTMLButtonElement | null = null;
  const rows = SHORTCUT_IDS.map((id) => {
    const row = document.createElement("div");
    row.className = "audio-shortcut-row";
    const label = document.createElement("span");
    label.className = "audio-shortcut-label";
    label.textContent = labelOf(id);
    const keyButton = document.createElement("button");
    keyButton.type = "button";
    keyButton.className = "audio-shortcut-key";
    keyButton.dataset.shortcutId = id;
    const shown = shownShortcut(shortcuts, id);
    if (capturingId === id) {
      keyButton.classList.add("is-capturing");
      keyButton.textContent = uiText("キーを押してください");
      capturing = keyButton;
    } else {
      keyButton.textContent = shown === null ? uiText("未設定") : shortcutKeyLabel(shown.key);
      if (shown?.builtIn === true) {
        keyButton.classList.add("is-builtin");
        keyButton.title = uiText("標準のキー");
      }
    }
    keyButton.addEventListener("click", () => {
      capturingId = id;
      renderAudioShortcutRows();
    });
    row.append(label, keyButton);
    return row;
  });
  shortcutList.replaceChildren(...rows);
  (capturing as HTMLButtonElement | null)?.focus();
}

function writeAudioShortcuts(next: AudioShortcuts): void {
  shortcuts = next;
  try {
    localStorage.setItem(AUDIO_SHORTCUTS_KEY, JSON.stringify(next));
  } catch {
    // The keys hold for this page load.
  }
}

export function setAudioShortcut(id: ShortcutId, key: string | null): void {
  const next = withShortcut(readAudioShortcuts(), id, key);
  if (key !== null) hooks.dropSentenceKey(key);
  writeAudioShortcuts(next);
  capturingId = null;
  renderAudioShortcutRows();
  updateToolbarTitles();
}

// For the sentence keys: a key they take leaves the toolbar button that held it.
export function dropToolbarShortcutKey(key: string): boolean {
  const stored = readAudioShortcuts();
  const holder = shortcutIdForKey(stored, key);
  if (holder === null) return false;
  writeAudioShortcuts(withShortcut(stored, holder, null));
  renderAudioShortcutRows();
  updateToolbarTitles();
  return true;
}

function endToolbarCapture(): void {
  if (capturingId === null) return;
  capturingId = null;
  renderAudioShortcutRows();
}

// Runs while a toolbar key is being captured; answers whether the key was taken.
export function captureToolbarKey(event: KeyboardEvent): boolean {
  const id = capturingId;
  if (id === null) return false;
  if (isTextField(event.target)) {
    endToolbarCapture();
    return false;
  }
  event.preventDefault();
  if (event.key === "Escape") {
    endToolbarCapture();
  } else if (event.altKey || event.ctrlKey || event.metaKey) {
    showStatus(uiText("Ctrl や Alt を含まないキーを押してください"), true);
  } else if (event.key === "Backspace" || event.key === "Delete") {
    setAudioShortcut(id, null);
  } else {
    const key = shortcutKeyOf(event);
    if (key !== null) setAudioShortcut(id, key);
  }
  return true;
}

// The page's key handler asks this at its shortcut step; an assigned key beats a built-in one.
export function runToolbarShortcut(event: KeyboardEvent): boolean {
  const key = shortcutKeyOf(event);
  if (key === null) return false;
  const id = shortcutIdForKey(shortcuts, key);
  if (id === null) return false;
  event.preventDefault();
  runToolbarAction(id);
  return true;
}

// ---- Start ----

export function initToolbar(): void {
  for (const id of TOOLBAR_IDS) {
    const button = document.querySelector<HTMLElement>(`[data-toolbar-id="${id}"]`);
    if (button === null) throw new Error(`Missing toolbar button: ${id}`);
    buttons.set(id, button);
    button.addEventListener("pointerdown", (event) => startDrag(event, id, button));
  }
  window.addEventListener("click", guardClick, true);
  layout = loadToolbarLayout();
  migrateReverseToPool(layout);
  migrateListeningDock(layout);
  migrateStudyDock(layout);
  ensureOpenButtons(layout);
  fitToolbar(false);
  ensureOpenButtons(layout);
  renderToolbar();
  hooks.refreshControls();
  if (typeof ResizeObserver === "function") {
    let frame = 0;
    new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        if (fitToolbar(false) > 0) saveToolbarLayout();
        renderToolbar();
      });
    }).observe(dock);
  }
  window.addEventListener("resize", () => {
    if (!pageState.toolbarEditing) fitToolbar(false);
    renderToolbar();
  });
  shortcuts = readAudioShortcuts();
  renderAudioShortcutRows();
  updateToolbarTitles();
}

// Fills the page's toolbar slots and wires the edit button.
export function endShortcutCapture(): void {
  hooks.endSentenceKeyCapture();
  endToolbarCapture();
}

export function captureKey(event: KeyboardEvent): boolean {
  return hooks.captureSentenceKey(event) || captureToolbarKey(event);
}

export function installToolbar(): void {
  hooks.setToolbarEditing = setToolbarEditing;
  hooks.endShortcutCapture = endShortcutCapture;
  hooks.captureKey = captureKey;
  editButton.addEventListener("click", () => setToolbarEditing(!pageState.toolbarEditing));
}
