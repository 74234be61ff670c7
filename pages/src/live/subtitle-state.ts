// The subtitle window's rules without the page: its stored settings and how segment events
// become the current and previous lines.

export const SUBTITLE_SETTINGS_KEY = "videoplayer.liveSubtitle.v1";
export const MIN_FONT = 16;
export const MAX_FONT = 64;
export const FONT_STEP = 2;
export const DEFAULT_FONT = 28;
export const MAX_SEGMENTS = 50;

export interface SubtitleSettings {
  font: number;
  showSource: boolean;
}

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The stored object merged over the defaults. A font that is not a number within the range
// becomes the default and a non-boolean showSource false: a stored text would break both font
// buttons.
export function loadSubtitleSettings(storage: StorageLike | undefined): SubtitleSettings {
  let stored: unknown = null;
  try {
    const text = storage?.getItem(SUBTITLE_SETTINGS_KEY) ?? null;
    stored = text === null ? null : JSON.parse(text);
  } catch {
    stored = null;
  }
  const merged: Record<string, unknown> = { font: DEFAULT_FONT, showSource: false };
  if (typeof stored === "object" && stored !== null && !Array.isArray(stored)) Object.assign(merged, stored);
  const font = merged["font"];
  merged["font"] =
    typeof font === "number" && Number.isFinite(font) && font >= MIN_FONT && font <= MAX_FONT ? font : DEFAULT_FONT;
  if (typeof merged["showSource"] !== "boolean") merged["showSource"] = false;
  return merged as unknown as SubtitleSettings;
}

export function saveSubtitleSettings(storage: StorageLike | undefined, settings: SubtitleSettings): void {
  try {
    storage?.setItem(SUBTITLE_SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Settings then last only as long as the window.
  }
}

export const smallerFont = (font: number) => Math.max(MIN_FONT, font - FONT_STEP);
export const largerFont = (font: number) => Math.min(MAX_FONT, font + FONT_STEP);

export interface SegmentPayload {
  id: number;
  origin: string | null;
  source: string | null;
  translation: string | null;
  isFinal: boolean;
}

export interface SubtitleEntry {
  ja: string;
  en: string;
  done: boolean;
}

// What the lines show. `current` is null until the first segment (the placeholder stays).
export interface SubtitleLines {
  previous: string;
  current: string | null;
  pending: boolean;
  source: string;
}

export function isSegmentPayload(value: unknown): value is SegmentPayload {
  if (typeof value !== "object" || value === null) return false;
  const p = value as Record<string, unknown>;
  const textOrNull = (v: unknown) => v === null || v === undefined || typeof v === "string";
  return typeof p["id"] === "number" && textOrNull(p["source"]) && textOrNull(p["translation"]);
}

export class SubtitleState {
  // Segment id -> entry, in first-seen order.
  readonly entries = new Map<number, SubtitleEntry>();
  currentId: number | null = null;
  currentDone = false;
  readonly lines: SubtitleLines = { previous: "", current: null, pending: false, source: "" };

  apply(p: SegmentPayload): void {
    let entry = this.entries.get(p.id);
    if (entry === undefined) {
      entry = { ja: "", en: "", done: false };
      this.entries.set(p.id, entry);
    }
    if (p.source !== null && p.source !== undefined) entry.en = p.source;
    if (p.translation !== null && p.translation !== undefined && !entry.done) {
      entry.ja = p.translation;
      entry.done = p.isFinal === true;
    }

    if (this.currentId === null || p.id > this.currentId) {
      const old = this.currentId === null ? undefined : this.entries.get(this.currentId);
      if (old !== undefined && this.currentDone && old.ja !== "") this.lines.previous = old.ja;
      this.currentId = p.id;
    }
    if (p.id === this.currentId) {
      this.currentDone = entry.done;
      this.lines.current = entry.ja === "" ? "…" : entry.ja;
      this.lines.pending = !entry.done;
      this.lines.source = entry.en;
    } else if (entry.done && entry.ja !== "") {
      // A late final translation of an earlier segment.
      this.lines.previous = entry.ja;
    }

    while (this.entries.size > MAX_SEGMENTS) {
      const oldest = this.entries.keys().next().value as number;
      this.entries.delete(oldest);
    }
  }
}

// A primary press anywhere on the stage moves the window, except on a button (or inside one).
export interface PressTarget {
  tagName: string;
  parentElement: PressTarget | null;
}

export function pressStartsDrag(target: PressTarget | null, button: number): boolean {
  if (button !== 0 || target === null) return false;
  for (let el: PressTarget | null = target; el !== null; el = el.parentElement) {
    if (el.tagName.toUpperCase() === "BUTTON") return false;
  }
  return true;
}
