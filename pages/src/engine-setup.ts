// The translation engine's set-up module shared by the pages: the translation settings, the
// options built from them, and the dialog that installs the engine when it is missing.
import { invoke, isInApp, listen, uiText, type UnlistenFn } from "./i18n.ts";
import { open as openDialog } from "./dist-js.ts";

export const LIVE_TRANSLATE_SETTINGS_KEY = "videoplayer.liveTranslate.v1";
export const TRANSLATION_CREDIT = "translated by VUrUz";

export type LiveTranslateMode = "audio" | "captions" | "auto";
export type LiveTranslateForm = "" | "polite" | "plain";

export interface LiveTranslateSettings {
  root: string | null;
  font: number;
  showSource: boolean;
  autoScroll: boolean;
  mode: LiveTranslateMode;
  form: LiveTranslateForm;
  easy: boolean;
  glossary: string;
  [extra: string]: unknown;
}

export interface GlossaryTerm {
  source: string;
  target: string;
}

export interface TranslateOptions {
  form: "polite" | "plain" | null;
  glossary: GlossaryTerm[];
  easy: boolean;
  sourceLang?: string;
}

export interface LiveEngineStatus {
  installed: boolean;
  orrindelFolder: string | null;
  downloadBytes: number;
  // False in a build without download records: only an import can set the engine up.
  canDownload?: boolean;
  running: boolean;
  // Only when a folder was given: why its engine record doesn't serve (null when it serves or
  // holds no record).
  rootReason?: string | null;
}

export interface LiveEngineProgress {
  step: number;
  steps: number;
  label: string;
  done: number;
  total: number;
}

function defaultSettings(): LiveTranslateSettings {
  return {
    root: null,
    font: 20,
    showSource: true,
    autoScroll: true,
    mode: "audio",
    form: "",
    easy: false,
    glossary: "",
  };
}

export function loadLiveTranslateSettings(): LiveTranslateSettings {
  try {
    const text = globalThis.localStorage?.getItem(LIVE_TRANSLATE_SETTINGS_KEY);
    if (text === null || text === undefined || text === "") return defaultSettings();
    const stored: unknown = JSON.parse(text);
    if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return defaultSettings();
    const settings: LiveTranslateSettings = { ...defaultSettings(), ...(stored as Record<string, unknown>) };
    if (settings.mode !== "audio" && settings.mode !== "captions" && settings.mode !== "auto") {
      settings.mode = "audio";
    }
    if (settings.form !== "" && settings.form !== "polite" && settings.form !== "plain") settings.form = "";
    return settings;
  } catch {
    return defaultSettings();
  }
}

export function saveLiveTranslateSettings(settings: LiveTranslateSettings): void {
  try {
    globalThis.localStorage?.setItem(LIVE_TRANSLATE_SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Unsaved settings only cost the next page its choices.
  }
}

// The shortest source before the first separator; both sides trimmed.
const GLOSSARY_LINE = /^(.+?)\s*(=>|→|=|\t)\s*(.+)$/s;

export function parseGlossary(text: string): GlossaryTerm[] {
  const terms: GlossaryTerm[] = [];
  for (const raw of String(text ?? "").split("\n")) {
    const match = GLOSSARY_LINE.exec(raw.trim());
    if (match === null) continue;
    const source = (match[1] ?? "").trim();
    const target = (match[3] ?? "").trim();
    if (source !== "" && target !== "") terms.push({ source, target });
  }
  return terms;
}

export function buildTranslateOptions(settings: LiveTranslateSettings): TranslateOptions {
  return {
    form: settings.form === "" ? null : settings.form,
    glossary: parseGlossary(typeof settings.glossary === "string" ? settings.glossary : ""),
    easy: settings.easy === true,
  };
}

export function errorTextOf(error: unknown, fallback: string): string {
  if (error !== null && typeof error === "object") {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  if (typeof error === "string" && error.trim() !== "") return error;
  return fallback;
}

export function formatGigabytes(bytes: number): string {
  return `${(bytes / 1024 / 1024 / 1024).toFixed(1)} GB`;
}

// The bar's width in per cent (one decimal) and the status line for one progress event.
export function engineProgressView(progress: LiveEngineProgress): { width: string; status: string } {
  const fraction = progress.total > 0 ? Math.min(1, progress.done / progress.total) : 0;
  const share = progress.steps > 0 ? ((progress.step - 1 + fraction) / progress.steps) * 100 : 0;
  return {
    width: `${share.toFixed(1)}%`,
    status: uiText("{0}/{1} {2}… {3}%", progress.step, progress.steps, progress.label, Math.floor(fraction * 100)),
  };
}

// ---- Engine-ready flag ----

let engineReady = false;
const readyListeners: Array<() => void> = [];

export function isEngineReady(): boolean {
  return engineReady;
}

export function onEngineReady(listener: () => void): void {
  readyListeners.push(listener);
}

function markEngineReady(): void {
  if (engineReady) return;
  engineReady = true;
  for (const listener of readyListeners) listener();
}

export async function checkEngineQuietly(root: string | null): Promise<boolean> {
  if (engineReady || !isInApp()) return true;
  try {
    const status = await invoke<LiveEngineStatus>("live_engine_status", { root });
    if (status.installed) markEngineReady();
  } catch {
    // A quiet check says nothing.
  }
  return engineReady;
}

// ---- The set-up dialog ----

interface EngineSetupDialog {
  overlay: HTMLDivElement;
  source: HTMLParagraphElement;
  status: HTMLParagraphElement;
  track: HTMLDivElement;
  fill: HTMLDivElement;
  importButton: HTMLButtonElement;
  downloadButton: HTMLButtonElement;
  cancelButton: HTMLButtonElement;
}

let engineSetupDialog: EngineSetupDialog | null = null;
let installBusy = false;
// An install this page asked for is on its way (installBusy also covers one another page runs).
let ownInstall = false;
let waitingResult: ((ready: boolean) => void) | null = null;
let installRoot: string | null = null;
// The folder the import copies from; none until one is found or chosen.
let importFolder: string | null = null;
// Bumped whenever the dialog opens, so a poll of an earlier opening stops.
let dialogOpening = 0;

const STATUS_POLL_MS = 1000;

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className: string, text: string): HTMLButtonElement {
  const node = element("button", className, text);
  node.type = "button";
  return node;
}

function buildEngineSetupDialog(): EngineSetupDialog {
  const overlay = element("div", "es-overlay");
  overlay.hidden = true;
  const dialog = element("div", "es-dialog");
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  dialog.setAttribute("aria-labelledby", "es-title");
  const title = element("h2", "es-title", uiText("翻訳エンジンの準備"));
  title.id = "es-title";
  const text = element(
    "p",
    "es-text",
    uiText(
      "日本語に訳すには、翻訳エンジン（VUrUz 翻訳モデルと英語の音声認識）をこのアプリに取り込む必要があります。最初の1回だけです。取り込んだあとは、インターネットなしで、このPCの中で訳します。",
    ),
  );
  const source = element("p", "es-text es-source");
  const status = element("p", "es-status");
  const track = element("div", "es-track");
  track.hidden = true;
  track.setAttribute("aria-hidden", "true");
  const fill = element("div", "es-fill");
  track.append(fill);
  const license = element(
    "p",
    "es-license",
    uiText("翻訳モデルは VUrUz Community License、音声認識モデルは NVIDIA Open Model License のもとで使います。"),
  );
  const actions = element("div", "es-actions");
  const importButton = button("es-button is-primary", uiText("取り込む"));
  const downloadButton = button("es-button", uiText("ダウンロードする"));
  const cancelButton = button("es-button", uiText("キャンセル"));
  actions.append(importButton, downloadButton, cancelButton);
  dialog.append(title, text, source, status, track, license, actions);
  overlay.append(dialog);
  document.body.append(overlay);

  const built: EngineSetupDialog = {
    overlay,
    source,
    status,
    track,
    fill,
    importButton,
    downloadButton,
    cancelButton,
  };
  importButton.addEventListener("click", () => {
    if (importFolder === null) void chooseImportFolder();
    else void runEngineInstall("import");
  });
  downloadButton.addEventListener("click", () => void runEngineInstall("download"));
  cancelButton.addEventListener("click", () => {
    if (installBusy) {
      cancelEngineInstall().catch(() => undefined);
      built.status.textContent = uiText("中止しています…");
    } else {
      closeEngineSetupDialog(false);
    }
  });
  return built;
}

function setInstallBusy(busy: boolean): void {
  installBusy = busy;
  const dialog = engineSetupDialog;
  if (dialog === null) return;
  dialog.importButton.disabled = busy;
  dialog.downloadButton.disabled = busy;
  dialog.cancelButton.textContent = busy ? uiText("中止") : uiText("キャンセル");
}

function closeEngineSetupDialog(result: boolean): void {
  if (engineSetupDialog !== null) engineSetupDialog.overlay.hidden = true;
  dialogOpening += 1;
  const resolve = waitingResult;
  waitingResult = null;
  resolve?.(result);
}

function showProgress(dialog: EngineSetupDialog, progress: LiveEngineProgress): void {
  const view = engineProgressView(progress);
  dialog.fill.style.width = view.width;
  dialog.status.textContent = view.status;
}

export function engineInstallRunning(): boolean {
  return ownInstall;
}

export async function cancelEngineInstall(): Promise<void> {
  if (isInApp()) await invoke("live_engine_install_cancel");
}

async function runEngineInstall(source: "import" | "download"): Promise<void> {
  const dialog = engineSetupDialog;
  if (installBusy || dialog === null) return;
  setInstallBusy(true);
  ownInstall = true;
  dialog.track.hidden = false;
  dialog.fill.style.width = "0%";
  dialog.status.textContent = uiText("準備しています…");
  let unlisten: UnlistenFn | null = null;
  try {
    unlisten = await listen<LiveEngineProgress>("live-engine://progress", (event) => {
      showProgress(dialog, event.payload);
    });
    await invoke("live_engine_install", { source, root: installRoot });
    dialog.fill.style.width = "100%";
    markEngineReady();
    setInstallBusy(false);
    closeEngineSetupDialog(true);
  } catch (error) {
    setInstallBusy(false);
    dialog.status.textContent = errorTextOf(error, uiText("翻訳エンジンを準備できませんでした"));
  } finally {
    ownInstall = false;
    if (unlisten !== null) void unlisten().catch(() => undefined);
  }
}

// What the dialog says of a chosen folder that can't be imported from: its engine's reason where
// it holds one that doesn't serve.
function chosenFolderRefusal(folder: string, reason: string | null | undefined): string {
  return typeof reason === "string" && reason !== ""
    ? uiText("このフォルダの翻訳エンジンは使えません:\n{0}\n{1}", folder, reason)
    : uiText("このフォルダには翻訳エンジンがありません:\n{0}", folder);
}

// The same folder choice as the live translation window's; a folder without an engine is said,
// one whose engine doesn't serve with the reason.
async function chooseImportFolder(): Promise<void> {
  const dialog = engineSetupDialog;
  if (installBusy || dialog === null) return;
  let folder: string | null;
  try {
    const chosen = await openDialog({ directory: true, title: uiText("「Orrindel」のフォルダを選んでください") });
    folder = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
    if (folder === null) return;
    const status = await invoke<LiveEngineStatus>("live_engine_status", { root: folder });
    if (status.orrindelFolder === null) {
      dialog.status.textContent = chosenFolderRefusal(folder, status.rootReason);
      return;
    }
    showImportFolder(dialog, status.orrindelFolder, status.downloadBytes);
  } catch (error) {
    dialog.status.textContent = errorTextOf(error, uiText("翻訳エンジンの状態を確認できませんでした"));
    return;
  }
  installRoot = folder;
  await runEngineInstall("import");
}

function showImportFolder(dialog: EngineSetupDialog, folder: string, bytes: number): void {
  importFolder = folder;
  dialog.importButton.textContent = uiText("取り込む");
  dialog.source.textContent = uiText(
    "「Orrindel」のフォルダが見つかりました。ここからコピーして取り込みます（ダウンロードなし）:\n{0}",
    folder,
  );
  dialog.status.textContent = uiText("「取り込む」を押してください。ディスクを約{0}使います。", formatGigabytes(bytes));
}

// An install that ran before the dialog opened: wait for it, then offer the dialog again or
// take its success.
async function waitForRunningInstall(root: string | null, opening: number): Promise<void> {
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, STATUS_POLL_MS));
    if (opening !== dialogOpening || !installBusy) return;
    let status: LiveEngineStatus;
    try {
      status = await invoke<LiveEngineStatus>("live_engine_status", { root });
    } catch {
      continue;
    }
    if (opening !== dialogOpening) return;
    if (status.running) continue;
    setInstallBusy(false);
    if (status.installed) {
      markEngineReady();
      closeEngineSetupDialog(true);
    }
    return;
  }
}

function openEngineSetupDialog(status: LiveEngineStatus, root: string | null): Promise<boolean> {
  if (waitingResult !== null) closeEngineSetupDialog(false);
  installRoot = root;
  if (engineSetupDialog === null) engineSetupDialog = buildEngineSetupDialog();
  const dialog = engineSetupDialog;
  const size = formatGigabytes(status.downloadBytes);
  const folder = status.orrindelFolder;
  const canDownload = status.canDownload !== false;
  importFolder = null;
  dialog.importButton.hidden = !folder && canDownload;
  dialog.downloadButton.hidden = !canDownload;
  dialog.downloadButton.textContent = uiText("ダウンロードする（約{0}）", size);
  dialog.downloadButton.classList.toggle("is-primary", !folder);
  if (folder) {
    showImportFolder(dialog, folder, status.downloadBytes);
  } else if (canDownload) {
    dialog.source.textContent = "";
    dialog.status.textContent = uiText("インターネットから約{0}をダウンロードします。", size);
  } else {
    dialog.importButton.textContent = uiText("フォルダを選ぶ");
    dialog.source.textContent = uiText(
      "このビルドでは翻訳エンジンをダウンロードできません。「Orrindel」のフォルダを選ぶと、そこから取り込みます。",
    );
    dialog.status.textContent = "";
  }
  dialog.track.hidden = true;
  setInstallBusy(status.running);
  dialog.overlay.hidden = false;
  dialogOpening += 1;
  const opening = dialogOpening;
  const result = new Promise<boolean>((resolve) => {
    waitingResult = resolve;
  });
  if (status.running) void waitForRunningInstall(root, opening);
  return result;
}

export async function ensureEngineReady(
  root: string | null,
  onError: (text: string) => void = () => undefined,
): Promise<boolean> {
  if (engineReady || !isInApp()) return true;
  let status: LiveEngineStatus;
  try {
    status = await invoke<LiveEngineStatus>("live_engine_status", { root });
  } catch (error) {
    onError(errorTextOf(error, uiText("翻訳エンジンの状態を確認できませんでした")));
    return false;
  }
  if (status.installed) {
    markEngineReady();
    return true;
  }
  return openEngineSetupDialog(status, root);
}
