// The interface-language module and the shell's page-side core: the command call, event listening
// and emitting, the asset URL converter and the in-app flag.
import { assetUrl, PLAIN_BROWSER_ASSET_BASE } from "./core/asset-url.ts";
import type { AppEvent, EventHandler } from "./core/event-registry.ts";
import { requireShell, shellObject } from "./core/shell-api.ts";
import { engineSetupUiTexts } from "./ui-text/engine-setup.ts";
import { frameUiTexts } from "./ui-text/frame.ts";
import { settingsUiTexts } from "./ui-text/settings.ts";
import { liveUiTexts } from "./ui-text/live.ts";
import { liveTranslateUiTexts } from "./ui-text/live-translate.ts";
import { studyTimeUiTexts } from "./ui-text/study-time.ts";
import { studyRecordUiTexts } from "./ui-text/study-record.ts";
import { toolbarUiTexts } from "./ui-text/toolbar.ts";
import { youtubeStudyUiTexts } from "./ui-text/youtube-study.ts";
import { playbackUiTexts } from "./ui-text/playback.ts";
import { imageToolsUiTexts } from "./ui-text/image-tools.ts";
import { fileBrowserUiTexts } from "./ui-text/file-browser.ts";
import { textEditorUiTexts } from "./ui-text/text-editor.ts";
import { videoToolsUiTexts } from "./ui-text/video-tools.ts";
import { transcriptUiTexts } from "./ui-text/transcript.ts";
import { sentencePracticeUiTexts } from "./ui-text/sentence-practice.ts";

export type { AppEvent, EventHandler };
export { DRAG_REGION_ATTRIBUTE } from "./core/drag-region.ts";

export function isInApp(): boolean {
  return shellObject()?.inApp === true;
}

// Calls a back-end command; rejects with the command's message text. A byte array as `args` is
// sent as the raw body (other values then travel as headers).
export function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | ArrayBuffer | Uint8Array,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  try {
    return requireShell().invoke(command, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export type UnlistenFn = () => Promise<void>;

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  try {
    return requireShell().listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
    void unlisten();
    handler(e);
  });
  return unlisten;
}

// Sends an event to every listening page of the application.
export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return requireShell().emit(event, payload);
  } catch (error) {
    return Promise.reject(error);
  }
}

// Sends an event to the pages of one window or web view label.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  try {
    return requireShell().emitTo(target, event, payload);
  } catch (error) {
    return Promise.reject(error);
  }
}

// The URL under which a granted local file loads in the page.
export function convertFileSrc(path: string): string {
  return assetUrl(shellObject()?.assetBase ?? PLAIN_BROWSER_ASSET_BASE, path);
}

// ---- Interface language ----

export type UiLanguage = "ja" | "en";

export const UI_LANGUAGE_KEY = "videoplayer.uiLanguage.v1";

// Japanese source text -> English text. Each area of the pages adds its own part.
export const englishUiTable: ReadonlyMap<string, string> = buildTable([
  frameUiTexts,
  settingsUiTexts,
  toolbarUiTexts,
  playbackUiTexts,
  studyTimeUiTexts,
  studyRecordUiTexts,
  liveUiTexts,
  liveTranslateUiTexts,
  engineSetupUiTexts,
  youtubeStudyUiTexts,
  imageToolsUiTexts,
  fileBrowserUiTexts,
  textEditorUiTexts,
  videoToolsUiTexts,
  transcriptUiTexts,
  sentencePracticeUiTexts,
]);

function buildTable(parts: Array<Record<string, string>>): Map<string, string> {
  const table = new Map<string, string>();
  for (const part of parts) {
    for (const [key, value] of Object.entries(part)) {
      if (table.has(key)) throw new Error(`duplicate interface text: ${key}`);
      table.set(key, value);
    }
  }
  return table;
}

export function isUiLanguage(value: unknown): value is UiLanguage {
  return value === "ja" || value === "en";
}

function storedUiLanguage(): string | null {
  try {
    return globalThis.localStorage?.getItem(UI_LANGUAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

export function browserUiLanguage(): UiLanguage {
  const nav = (globalThis as { navigator?: { language?: unknown } }).navigator;
  const language = typeof nav?.language === "string" ? nav.language : "";
  return language.toLowerCase().startsWith("ja") ? "ja" : "en";
}

// The stored choice, else the browser's language; reads storage on every call.
export function loadUiLanguage(): UiLanguage {
  const stored = storedUiLanguage();
  return isUiLanguage(stored) ? stored : browserUiLanguage();
}

let currentUiLanguage: UiLanguage = loadUiLanguage();

export function getUiLanguage(): UiLanguage {
  return currentUiLanguage;
}

// Makes the language current and stores it; answers false (storing nothing) when already current.
export function setUiLanguage(language: UiLanguage): boolean {
  if (language === currentUiLanguage) return false;
  try {
    globalThis.localStorage?.setItem(UI_LANGUAGE_KEY, language);
  } catch {
    // The choice is lost with the reload that follows.
  }
  currentUiLanguage = language;
  return true;
}

// One Japanese text may name two things that English tells apart ("トリミング" crops a picture
// and trims a video). Such a key of the table names its thing after this mark ("トリミング|画像"),
// which the Japanese text leaves out; any other text shows whole.
const THING_MARK = "|";

const japaneseOf = (source: string): string => {
  const mark = source.indexOf(THING_MARK);
  return mark < 0 || !englishUiTable.has(source) ? source : source.slice(0, mark);
};

// The text to show for a Japanese source text, with {N} filled by number from the values.
export function uiText(source: string, ...values: unknown[]): string {
  const japanese = japaneseOf(source);
  const text = currentUiLanguage === "en" ? (englishUiTable.get(source) ?? japanese) : japanese;
  return text.replace(/\{(\d+)\}/g, (whole, n: string) => {
    const value = values[Number(n)];
    return value === undefined ? whole : String(value);
  });
}

const TRANSLATED_ATTRIBUTES = ["aria-label", "title", "placeholder"] as const;

// Sets the root's lang and, in English, translates the static markup once; then the markup,
// hidden until now, may be drawn.
export function applyUiLanguage(root: Document | Element = document): void {
  const rootElement = "documentElement" in root ? root.documentElement : root;
  rootElement.setAttribute("lang", currentUiLanguage);
  if (currentUiLanguage !== "ja") translateStaticMarkup(root);
  rootElement.removeAttribute("data-texts-pending");
}

function translateStaticMarkup(root: Document | Element): void {
  const scope = "documentElement" in root ? root.documentElement : root;
  for (const el of Array.from(scope.querySelectorAll("*"))) {
    for (const name of TRANSLATED_ATTRIBUTES) {
      const value = el.getAttribute(name);
      if (value === null || value === "") continue;
      const english = englishUiTable.get(value.trim());
      if (english !== undefined) el.setAttribute(name, english);
    }
  }
  const doc = scope.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(scope, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const text = node.nodeValue ?? "";
    const trimmed = text.trim();
    if (trimmed === "") continue;
    const english = englishUiTable.get(trimmed);
    if (english !== undefined) node.nodeValue = text.replace(trimmed, () => english);
  }
}
