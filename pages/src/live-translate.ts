// The live-translate window: starts and stops a live session, shows every segment as a bubble
// (translation above, English below), keeps the history across restarts, copies and exports it,
// edits the live settings and shows how the browser extension connects.
import { applyUiLanguage, invoke, isInApp, listen, uiText } from "./i18n.ts";
import { getCurrentWindow } from "./window.ts";
import { followAppearance } from "./window-appearance.ts";
import { open as openDialog, save as saveDialog } from "./dist-js.ts";
import {
  buildTranslateOptions,
  ensureEngineReady,
  errorTextOf,
  loadLiveTranslateSettings,
  saveLiveTranslateSettings,
  type LiveTranslateMode,
  type LiveTranslateSettings,
} from "./engine-setup.ts";
import { requireIds } from "./live/elements.ts";
import {
  buildSrt,
  buildTxt,
  clockTime,
  copyAllText,
  exportFileName,
  hasText,
  historyFrom,
  HISTORY_KEY,
  HISTORY_WRITE_DELAY_MS,
  isLivePhase,
  isPhase,
  isNearBottom,
  isSegmentPayload,
  largerFont,
  mergeSegment,
  placeInside,
  readHistory,
  smallerFont,
  withCredit,
  type ExportKind,
  type History,
  type LiveTranslateHistoryEntry,
  type LivePhase,
} from "./live/translate-log.ts";

const IDS = [
  "lt-title",
  "lt-pin",
  "lt-minimize",
  "lt-maximize",
  "lt-close",
  "lt-toggle",
  "lt-status-dot",
  "lt-status-text",
  "lt-source",
  "lt-font-down",
  "lt-font-up",
  "lt-subtitle",
  "lt-export",
  "lt-copy",
  "lt-clear",
  "lt-settings-button",
  "lt-settings",
  "lt-form",
  "lt-easy",
  "lt-glossary",
  "lt-copy-key",
  "lt-open-extension",
  "lt-bridge-status",
  "lt-settings-note",
  "lt-log",
  "lt-empty",
  "lt-new-messages",
  "lt-engine",
  "lt-pick-folder",
  "lt-menu",
] as const;
type Id = (typeof IDS)[number];
const els = requireIds<HTMLElement>(IDS, (id) => document.getElementById(id));
const el = <T extends HTMLElement = HTMLElement>(id: Id) => els.get(id) as T;
const modeRadios = [...document.querySelectorAll<HTMLInputElement>('input[type="radio"][name="lt-mode"]')];
if (modeRadios.length === 0) throw new Error("#lt-mode is missing");

const toggle = el<HTMLButtonElement>("lt-toggle");
const log = el("lt-log");
const menu = el("lt-menu");

interface BridgeInfo {
  token: string;
  port: number;
  extensionDir: string | null;
}
interface EngineInfo {
  root: string | null;
  running: boolean;
  message: string;
}
interface Bubble {
  article: HTMLElement;
  ja: HTMLElement;
  en: HTMLElement;
}

let settings: LiveTranslateSettings = loadLiveTranslateSettings();
let phase: LivePhase = "stopped";
let pinned = false;
let unseen = 0;
let history: History = new Map();
const bubbles = new Map<number, Bubble>();
let bridgeInfo: BridgeInfo | null = null;
let historyTimer: ReturnType<typeof setTimeout> | undefined;

const appWindow = getCurrentWindow();

// ---- Window frame ----

async function updateMaximized(): Promise<void> {
  let maximized = false;
  try {
    maximized = await appWindow.isMaximized();
  } catch {
    return;
  }
  document.body.classList.toggle("is-window-maximized", maximized);
  const label = maximized ? uiText("元のサイズに戻す") : uiText("最大化");
  const button = el("lt-maximize");
  button.setAttribute("aria-label", label);
  button.title = label;
}

// ---- Status ----

function setStatusText(text: string): void {
  const status = el("lt-status-text");
  status.textContent = text;
  status.title = text;
  fitStatusText();
}

// Measured on one line: a message that does not fit there moves to a row of its own.
function fitStatusText(): void {
  const status = el("lt-status-text");
  status.classList.remove("is-long");
  status.classList.toggle("is-long", status.scrollWidth > status.clientWidth);
}

function setPhase(next: LivePhase, message: string): void {
  phase = next;
  el("lt-status-dot").className = `lt-status-dot is-${next}`;
  setStatusText(message);
  const live = isLivePhase(next);
  toggle.classList.toggle("is-live", live);
  toggle.textContent = live ? uiText("■ 止める") : uiText("● 聞く");
  toggle.disabled = false;
  el("lt-settings-note").hidden = !live;
  if (next === "error") showEngineError(message);
}

function showEngineError(text: string): void {
  const engine = el("lt-engine");
  engine.textContent = text;
  engine.title = text;
  engine.classList.add("is-error");
}

async function refreshEngineInfo(): Promise<void> {
  let info: EngineInfo;
  try {
    info = await invoke<EngineInfo>("live_translate_info", { root: settings.root });
  } catch (error) {
    showEngineError(errorTextOf(error, ""));
    return;
  }
  const engine = el("lt-engine");
  if (info.root !== null) {
    engine.textContent = uiText("エンジン: {0}", info.root);
    engine.title = info.root;
    engine.classList.remove("is-error");
    el("lt-pick-folder").hidden = true;
  } else {
    engine.textContent = info.message;
    engine.title = info.message;
    engine.classList.add("is-error");
    el("lt-pick-folder").hidden = false;
  }
  showReadiness(info.root !== null);
  if (info.running && phase === "stopped") setPhase("listening", uiText("聞いています"));
}

// While nothing else was said since the start, the top line tells whether listening can begin:
// not while no engine is set up (the foot says why).
function showReadiness(engineSetUp: boolean): void {
  const ready = uiText("準備できています");
  const needed = uiText("準備が必要です");
  const shown = el("lt-status-text").textContent;
  if (phase !== "stopped" || (shown !== ready && shown !== needed)) return;
  setStatusText(engineSetUp ? ready : needed);
}

// ---- Settings ----

function applySettings(): void {
  document.body.style.setProperty("--lt-font", `${settings.font}px`);
  document.body.classList.toggle("hide-source", !settings.showSource);
  el("lt-source").setAttribute("aria-pressed", String(settings.showSource));
  for (const radio of modeRadios) radio.checked = radio.value === settings.mode;
  el<HTMLSelectElement>("lt-form").value = settings.form;
  el<HTMLInputElement>("lt-easy").checked = settings.easy;
  const glossary = el<HTMLTextAreaElement>("lt-glossary");
  if (glossary.value !== settings.glossary) glossary.value = settings.glossary;
}

function changeSettings(change: Partial<LiveTranslateSettings>): void {
  settings = { ...settings, ...change };
  saveLiveTranslateSettings(settings);
  applySettings();
}

// ---- History and bubbles ----

function scheduleHistoryWrite(): void {
  clearTimeout(historyTimer);
  historyTimer = setTimeout(() => {
    try {
      globalThis.localStorage?.setItem(HISTORY_KEY, JSON.stringify([...history.values()]));
    } catch {
      // The history only misses the next restart.
    }
  }, HISTORY_WRITE_DELAY_MS);
}

function paragraph(className: string): HTMLElement {
  const p = document.createElement("p");
  p.className = className;
  return p;
}

function drawBubble(entry: LiveTranslateHistoryEntry): void {
  let bubble = bubbles.get(entry.id);
  if (bubble === undefined) {
    const article = document.createElement("article");
    article.className = "lt-bubble";
    article.dataset.id = String(entry.id);
    const ja = paragraph("lt-ja");
    const en = paragraph("lt-en");
    en.lang = "en";
    const meta = paragraph("lt-meta");
    const origin = document.createElement("span");
    const youtube = entry.origin === "youtube";
    origin.className = `lt-origin ${youtube ? "is-youtube" : "is-audio"}`;
    origin.textContent = youtube ? uiText("YouTube字幕") : uiText("PC音声");
    const time = document.createElement("span");
    time.className = "lt-time";
    time.textContent = clockTime(entry.at);
    meta.append(origin, time);
    article.append(ja, en, meta);
    log.append(article);
    bubble = { article, ja, en };
    bubbles.set(entry.id, bubble);
    el("lt-empty").hidden = true;
  }
  bubble.ja.textContent = entry.ja === "" ? "…" : entry.ja;
  bubble.en.textContent = entry.en;
  bubble.en.hidden = entry.en === "";
  bubble.article.classList.toggle("is-pending", !entry.done);
}

function removeBubbles(ids: number[]): void {
  for (const id of ids) {
    bubbles.get(id)?.article.remove();
    bubbles.delete(id);
  }
}

function nearBottom(): boolean {
  return isNearBottom(log.scrollHeight, log.scrollTop, log.clientHeight);
}

function showUnseen(): void {
  const button = el("lt-new-messages");
  button.hidden = unseen === 0;
  if (unseen > 0) button.textContent = uiText("↓ 新しいメッセージ {0}件", unseen);
}

function scrollToBottom(): void {
  log.scrollTop = log.scrollHeight;
  unseen = 0;
  showUnseen();
}

function restoreHistory(): void {
  let text: string | null = null;
  try {
    text = globalThis.localStorage?.getItem(HISTORY_KEY) ?? null;
  } catch {
    text = null;
  }
  history = historyFrom(readHistory(text));
  for (const entry of history.values()) drawBubble(entry);
  scrollToBottom();
}

function onSegment(payload: unknown): void {
  if (!isSegmentPayload(payload)) return;
  const follow = settings.autoScroll && nearBottom();
  const { entry, isNew, dropped } = mergeSegment(history, payload, Date.now());
  removeBubbles(dropped);
  drawBubble(entry);
  scheduleHistoryWrite();
  if (follow) {
    scrollToBottom();
  } else if (isNew) {
    unseen += 1;
    showUnseen();
  }
}

function clearHistory(): void {
  history.clear();
  removeBubbles([...bubbles.keys()]);
  el("lt-empty").hidden = false;
  unseen = 0;
  showUnseen();
  scheduleHistoryWrite();
}

// ---- Start and stop ----

async function start(): Promise<void> {
  const ready = await ensureEngineReady(settings.root, (text) => setPhase("error", text));
  if (!ready) return;
  toggle.disabled = true;
  setPhase("starting", uiText("翻訳エンジンを準備しています…"));
  try {
    await invoke("live_translate_start", {
      root: settings.root,
      options: { mode: settings.mode, translate: buildTranslateOptions(settings) },
    });
  } catch (error) {
    setPhase("error", errorTextOf(error, ""));
    el("lt-pick-folder").hidden = false;
  }
}

async function stop(): Promise<void> {
  toggle.disabled = true;
  try {
    await invoke("live_translate_stop");
  } catch (error) {
    setPhase("error", errorTextOf(error, ""));
  }
}

function pressToggle(): void {
  if (toggle.disabled) return;
  void (isLivePhase(phase) ? stop() : start());
}

// ---- Copy ----

async function copyText(text: string): Promise<void> {
  if (text.trim() === "") return;
  try {
    await navigator.clipboard.writeText(withCredit(text));
    setStatusText(uiText("コピーしました"));
  } catch {
    setStatusText(uiText("コピーできませんでした"));
  }
}

// ---- Menus (context menu and export menu share one element) ----

interface MenuItem {
  label: string;
  run: () => void;
}

function closeMenu(): void {
  menu.hidden = true;
  menu.replaceChildren();
}

function openMenu(items: MenuItem[], x: number, y: number): void {
  menu.replaceChildren();
  for (const item of items) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "lt-menu-item";
    button.setAttribute("role", "menuitem");
    button.textContent = item.label;
    button.addEventListener("click", () => {
      closeMenu();
      item.run();
    });
    menu.append(button);
  }
  menu.hidden = false;
  const place = placeInside(x, y, menu.offsetWidth, menu.offsetHeight, window.innerWidth, window.innerHeight);
  menu.style.left = `${place.left}px`;
  menu.style.top = `${place.top}px`;
  (menu.firstElementChild as HTMLElement | null)?.focus();
}

function selectedText(): string {
  return (window.getSelection()?.toString() ?? "").trim();
}

function bubbleEntry(target: EventTarget | null): LiveTranslateHistoryEntry | undefined {
  const article = (target as Element | null)?.closest?.(".lt-bubble");
  if (!(article instanceof HTMLElement)) return undefined;
  return history.get(Number(article.dataset.id));
}

function openContextMenu(event: MouseEvent): void {
  const entry = bubbleEntry(event.target);
  if (entry === undefined) return;
  event.preventDefault();
  const items: MenuItem[] = [];
  const selection = selectedText();
  if (selection !== "") items.push({ label: uiText("選択範囲をコピー"), run: () => void copyText(selection) });
  items.push({ label: uiText("コピー"), run: () => void copyText(entry.ja) });
  if (entry.en !== "") {
    items.push({ label: uiText("原文と一緒にコピー"), run: () => void copyText(`${entry.ja}\n${entry.en}`) });
  }
  openMenu(items, event.clientX, event.clientY);
}

// ---- Export ----

function exportEntries(): LiveTranslateHistoryEntry[] {
  return [...history.values()].filter(hasText);
}

async function exportAs(kind: ExportKind): Promise<void> {
  const entries = exportEntries();
  if (entries.length === 0) {
    setStatusText(uiText("書き出す訳がありません"));
    return;
  }
  let path: string | null;
  try {
    path = await saveDialog({
      defaultPath: exportFileName(new Date(), kind),
      filters: [{ name: kind.toUpperCase(), extensions: [kind] }],
    });
  } catch (error) {
    setStatusText(errorTextOf(error, ""));
    return;
  }
  if (path === null) return;
  const contents =
    kind === "txt"
      ? buildTxt(entries, settings.showSource, (at) => new Date(at).toLocaleTimeString())
      : buildSrt(entries, settings.showSource);
  try {
    await invoke("write_sidecar_text", { path, contents });
    setStatusText(uiText("書き出しました"));
  } catch (error) {
    setStatusText(errorTextOf(error, ""));
  }
}

function openExportMenu(): void {
  const rect = el("lt-export").getBoundingClientRect();
  openMenu(
    [
      { label: uiText("テキスト（TXT）で書き出す"), run: () => void exportAs("txt") },
      { label: uiText("字幕（SRT）で書き出す"), run: () => void exportAs("srt") },
    ],
    rect.left,
    rect.bottom + 4,
  );
}

// ---- Extension connection ----

function setBridgeStatus(text: string, className: string): void {
  const status = el("lt-bridge-status");
  status.textContent = text;
  status.className = className;
}

async function fetchBridgeInfo(): Promise<BridgeInfo | null> {
  try {
    bridgeInfo = await invoke<BridgeInfo>("live_translate_bridge_info");
  } catch (error) {
    setBridgeStatus(errorTextOf(error, ""), "lt-hint is-error");
    return null;
  }
  el<HTMLButtonElement>("lt-open-extension").disabled = bridgeInfo.extensionDir === null;
  return bridgeInfo;
}

async function copyKey(): Promise<void> {
  const info = bridgeInfo ?? (await fetchBridgeInfo());
  if (info === null) return;
  try {
    await navigator.clipboard.writeText(info.token);
    setBridgeStatus(uiText("接続キーをコピーしました。拡張機能の設定に貼り付けてください。"), "lt-hint");
  } catch {
    setBridgeStatus(uiText("コピーできませんでした"), "lt-hint is-error");
  }
}

function onBridge(payload: unknown): void {
  if (payload === null || typeof payload !== "object") return;
  const { kind, message } = payload as { kind?: unknown; message?: unknown };
  if (typeof kind !== "string" || typeof message !== "string") return;
  const time = new Date().toLocaleTimeString();
  setBridgeStatus(`${message}（${time}）`, kind === "error" ? "lt-hint is-error" : "lt-hint is-ok");
  if (kind === "caption" && phase === "listening") setStatusText(message);
}

// ---- Wiring ----

function wire(): void {
  window.addEventListener("resize", fitStatusText);
  el("lt-pin").addEventListener("click", () => {
    pinned = !pinned;
    el("lt-pin").setAttribute("aria-pressed", String(pinned));
    appWindow.setAlwaysOnTop(pinned).catch(() => {
      pinned = !pinned;
      el("lt-pin").setAttribute("aria-pressed", String(pinned));
    });
  });
  el("lt-minimize").addEventListener("click", () => void appWindow.minimize().catch(() => undefined));
  el("lt-maximize").addEventListener("click", () => {
    appWindow
      .toggleMaximize()
      .then(updateMaximized)
      .catch(() => undefined);
  });
  el("lt-close").addEventListener("click", () => void appWindow.close().catch(() => undefined));

  toggle.addEventListener("click", pressToggle);
  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey && event.altKey && event.key.toLowerCase() === "l") {
      event.preventDefault();
      pressToggle();
    } else if (event.key === "Escape" && !menu.hidden) {
      closeMenu();
    }
  });

  el("lt-source").addEventListener("click", () => {
    for (const bubble of bubbles.values()) bubble.article.classList.remove("show-source");
    changeSettings({ showSource: !settings.showSource });
  });
  el("lt-font-down").addEventListener("click", () => changeSettings({ font: smallerFont(settings.font) }));
  el("lt-font-up").addEventListener("click", () => changeSettings({ font: largerFont(settings.font) }));
  for (const radio of modeRadios) {
    radio.addEventListener("change", () => {
      if (radio.checked) changeSettings({ mode: radio.value as LiveTranslateMode });
    });
  }
  el<HTMLSelectElement>("lt-form").addEventListener("change", (event) => {
    changeSettings({ form: (event.target as HTMLSelectElement).value as LiveTranslateSettings["form"] });
  });
  el<HTMLInputElement>("lt-easy").addEventListener("change", (event) => {
    changeSettings({ easy: (event.target as HTMLInputElement).checked });
  });
  el<HTMLTextAreaElement>("lt-glossary").addEventListener("input", (event) => {
    changeSettings({ glossary: (event.target as HTMLTextAreaElement).value });
  });

  log.addEventListener("click", (event) => {
    if (settings.showSource || selectedText() !== "") return;
    const article = (event.target as Element | null)?.closest?.(".lt-bubble");
    if (article instanceof HTMLElement) article.classList.toggle("show-source");
  });
  log.addEventListener("contextmenu", openContextMenu);
  log.addEventListener("scroll", () => {
    if (unseen > 0 && nearBottom()) {
      unseen = 0;
      showUnseen();
    }
  });
  el("lt-new-messages").addEventListener("click", scrollToBottom);
  document.addEventListener("mousedown", (event) => {
    if (!menu.hidden && !menu.contains(event.target as Node)) closeMenu();
  });

  el("lt-copy").addEventListener("click", () => void copyText(copyAllText(history.values(), settings.showSource)));
  el("lt-clear").addEventListener("click", clearHistory);
  el("lt-export").addEventListener("click", openExportMenu);
  el("lt-subtitle").addEventListener("click", () => {
    invoke("open_live_subtitle_window").catch((error: unknown) => setStatusText(errorTextOf(error, "")));
  });

  el("lt-settings-button").addEventListener("click", () => {
    const panel = el("lt-settings");
    panel.hidden = !panel.hidden;
    el("lt-settings-button").setAttribute("aria-pressed", String(!panel.hidden));
    if (!panel.hidden) void fetchBridgeInfo();
  });
  el("lt-copy-key").addEventListener("click", () => void copyKey());
  el("lt-open-extension").addEventListener("click", () => {
    invoke("live_translate_open_extension_dir").catch((error: unknown) =>
      setBridgeStatus(errorTextOf(error, ""), "lt-hint is-error"),
    );
  });
  el("lt-pick-folder").addEventListener("click", () => void pickFolder());
}

async function pickFolder(): Promise<void> {
  let chosen: string | string[] | null;
  try {
    chosen = await openDialog({ directory: true, title: uiText("「Orrindel」のフォルダを選んでください") });
  } catch (error) {
    showEngineError(errorTextOf(error, ""));
    return;
  }
  const folder = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
  if (folder === null) return;
  changeSettings({ root: folder });
  await refreshEngineInfo();
}

// ---- Start-up ----

void updateMaximized();
followAppearance();
applyUiLanguage();
document.title = uiText("ライブ配信同時翻訳");
el("lt-title").textContent = uiText("ライブ配信同時翻訳");
applySettings();
setPhase("stopped", uiText("準備できています"));
restoreHistory();
wire();
if (isInApp()) {
  void appWindow.onResized(() => void updateMaximized()).catch(() => undefined);
  Promise.all([
    listen("live-translate://status", (event) => {
      const p = event.payload as { phase?: unknown; message?: unknown } | null;
      if (p === null || typeof p !== "object" || !isPhase(p.phase)) return;
      const next = p.phase;
      setPhase(next, typeof p.message === "string" ? p.message : "");
      if (next === "listening") void refreshEngineInfo();
    }),
    listen("live-translate://segment", (event) => onSegment(event.payload)),
    listen("live-translate://bridge", (event) => onBridge(event.payload)),
  ])
    .catch(() => undefined)
    .finally(() => void refreshEngineInfo());
}
