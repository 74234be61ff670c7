// The four sentence keys (previous, next, repeat, slow repeat), their panel in the sentence tool
// bar and their capture. A key belongs to one action in the window: taking it here takes it from
// the toolbar buttons, and the toolbar taking it takes it from here.
import { uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { DIALOG_ORDER, ownsKeys, registerDialogKeys } from "../frame/keyboard.ts";
import { pageState, requireElement, showStatus } from "../frame/page.ts";
import {
  DEFAULT_SENTENCE_KEYS,
  parseSentenceShortcuts,
  SENTENCE_ACTIONS,
  SENTENCE_SHORTCUTS_KEY,
  sentenceActionForKey,
  withoutSentenceKey,
  withSentenceKey,
  type SentenceAction,
  type SentenceShortcuts,
} from "./sentence-practice-logic.ts";
import { dismissOpenGuide, moveSentence, slowRepeat, toggleSentenceRepeat } from "./sentence-tools.ts";
import { dropToolbarShortcutKey } from "../toolbar/toolbar.ts";
import { shortcutKeyLabel, shortcutKeyOf } from "../toolbar/toolbar-layout.ts";
import { transcriptState } from "../transcript/transcript-state.ts";
import { closeScoreCard } from "./score-card.ts";

const panelButton = requireElement<HTMLButtonElement>("#sentence-shortcut-button");
const panel = requireElement("#sentence-shortcut-panel");
const keyList = requireElement("#sentence-shortcut-list");
const resetButton = requireElement<HTMLButtonElement>("#sentence-shortcut-reset");
const prevButton = requireElement("#sentence-prev");
const nextButton = requireElement("#sentence-next");

const LABELS: Record<SentenceAction, string> = {
  prev: "前の文に戻る",
  next: "次の文に進む",
  repeat: "英文をリピートする（もう一度押すと解除）",
  slow: "ゆっくりリピートする（0.75倍・もう一度押すと解除）",
};

const RUN: Record<SentenceAction, () => void> = {
  prev: () => moveSentence(-1),
  next: () => moveSentence(1),
  repeat: toggleSentenceRepeat,
  slow: slowRepeat,
};

let capturing: SentenceAction | null = null;

export function loadSentenceShortcuts(): SentenceShortcuts {
  try {
    return parseSentenceShortcuts(localStorage.getItem(SENTENCE_SHORTCUTS_KEY));
  } catch {
    return { ...DEFAULT_SENTENCE_KEYS };
  }
}

export function saveSentenceShortcuts(map: SentenceShortcuts): void {
  const stored: Record<string, string> = {};
  for (const action of SENTENCE_ACTIONS) stored[action] = map[action];
  try {
    localStorage.setItem(SENTENCE_SHORTCUTS_KEY, JSON.stringify(stored));
  } catch {
    // The change is lost; the keys read back as before.
  }
}

export function assignSentenceKey(action: SentenceAction, key: string | null): void {
  const map = loadSentenceShortcuts();
  if (key !== null) dropToolbarShortcutKey(key);
  saveSentenceShortcuts(withSentenceKey(map, action, key));
  capturing = null;
  renderSentenceShortcuts();
}

export function dropSentenceKey(key: string): void {
  const next = withoutSentenceKey(loadSentenceShortcuts(), key);
  if (next === null) return;
  saveSentenceShortcuts(next);
  renderSentenceShortcuts();
}

// Asked by the window's key handling before the toolbar keys and the built-in keys.
export function handleSentenceShortcut(event: KeyboardEvent): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey || ownsKeys(event.target)) return false;
  if (!pageState.hasMedia || pageState.isImage || pageState.textOpen) return false;
  if (transcriptState.sentences.length === 0) return false;
  const key = shortcutKeyOf(event);
  if (key === null) return false;
  const action = sentenceActionForKey(loadSentenceShortcuts(), key);
  if (action === null) return false;
  event.preventDefault();
  RUN[action]();
  return true;
}

// Every key press goes here first while an action's key is being captured.
export function captureSentenceKey(event: KeyboardEvent): boolean {
  const action = capturing;
  if (action === null) return false;
  event.preventDefault();
  if (event.key === "Escape") {
    closeSentenceShortcutPanel();
  } else if (event.altKey || event.ctrlKey || event.metaKey) {
    showStatus(uiText("Ctrl や Alt を含まないキーを押してください"), true);
  } else if (event.key === "Backspace" || event.key === "Delete") {
    assignSentenceKey(action, null);
  } else {
    const key = shortcutKeyOf(event);
    if (key === null) return true;
    assignSentenceKey(action, key);
    showStatus(uiText("「{0}」に {1} キーを割り当てました", uiText(LABELS[action]), shortcutKeyLabel(key)), true);
  }
  return true;
}

export function endSentenceKeyCapture(): void {
  if (capturing === null) return;
  capturing = null;
  renderSentenceShortcuts();
}

export function renderSentenceShortcuts(): void {
  const map = loadSentenceShortcuts();
  let capturingButton: HTMLButtonElement | null = null;
  const rows = SENTENCE_ACTIONS.map((action) => {
    const row = document.createElement("div");
    row.className = "audio-shortcut-row";
    const label = document.createElement("span");
    label.className = "audio-shortcut-label";
    label.textContent = uiText(LABELS[action]);
    const keyButton = document.createElement("button");
    keyButton.type = "button";
    keyButton.className = "audio-shortcut-key";
    keyButton.dataset.sentenceShortcut = action;
    if (capturing === action) {
      keyButton.classList.add("is-capturing");
      keyButton.textContent = uiText("キーを押してください");
      capturingButton = keyButton;
    } else {
      keyButton.textContent = map[action] === "" ? uiText("未設定") : shortcutKeyLabel(map[action]);
    }
    keyButton.addEventListener("click", () => {
      capturing = action;
      renderSentenceShortcuts();
    });
    row.append(label, keyButton);
    return row;
  });
  keyList.replaceChildren(...rows);
  (capturingButton as HTMLButtonElement | null)?.focus();
  updateSentenceKeyTitles();
}

export function updateSentenceKeyTitles(): void {
  const map = loadSentenceShortcuts();
  // The full-width parentheses stay in both languages.
  const titled = (base: string, key: string): string =>
    key === "" ? uiText(base) : `${uiText(base)}（${shortcutKeyLabel(key)}）`;
  prevButton.title = titled("前の文へ", map.prev);
  nextButton.title = titled("次の文へ", map.next);
}

export function openSentenceShortcutPanel(): void {
  capturing = null;
  renderSentenceShortcuts();
  panel.hidden = false;
  panelButton.setAttribute("aria-expanded", "true");
  panelButton.classList.add("is-active");
}

export function closeSentenceShortcutPanel(): void {
  capturing = null;
  panel.hidden = true;
  panelButton.setAttribute("aria-expanded", "false");
  panelButton.classList.remove("is-active");
  renderSentenceShortcuts();
}

function resetSentenceShortcuts(): void {
  try {
    localStorage.removeItem(SENTENCE_SHORTCUTS_KEY);
  } catch {
    // Assigning the defaults below writes them anyway.
  }
  for (const action of SENTENCE_ACTIONS) assignSentenceKey(action, DEFAULT_SENTENCE_KEYS[action]);
  showStatus(uiText("キー設定をはじめに戻しました"), true);
}

// Escape with no capture running: the key panel, else an open score card, else an open guide.
export function sentenceToolsEscape(event: KeyboardEvent): boolean {
  if (event.key !== "Escape") return false;
  if (!panel.hidden) {
    closeSentenceShortcutPanel();
    return true;
  }
  if (closeScoreCard()) return true;
  return dismissOpenGuide();
}

export function installSentenceKeys(): void {
  hooks.handleSentenceShortcut = handleSentenceShortcut;
  hooks.captureSentenceKey = captureSentenceKey;
  hooks.endSentenceKeyCapture = endSentenceKeyCapture;
  hooks.dropSentenceKey = dropSentenceKey;
  registerDialogKeys(DIALOG_ORDER.sentenceTools, sentenceToolsEscape);
  panelButton.addEventListener("click", () => (panel.hidden ? openSentenceShortcutPanel() : closeSentenceShortcutPanel()));
  resetButton.addEventListener("click", resetSentenceShortcuts);
  window.addEventListener(
    "pointerdown",
    (event) => {
      if (panel.hidden || !(event.target instanceof Node)) return;
      if (panel.contains(event.target) || panelButton.contains(event.target)) return;
      closeSentenceShortcutPanel();
    },
    true,
  );
  window.addEventListener("storage", (event) => {
    if (event.key !== SENTENCE_SHORTCUTS_KEY) return;
    if (panel.hidden) updateSentenceKeyTitles();
    else renderSentenceShortcuts();
  });
  updateSentenceKeyTitles();
}
