// The study panel's rules that need no page: the messages from the player, the caption rows,
// batches and the translation cache, shortcut keys, saved words, popup placement and study time.
import { buildTranslateOptions, type LiveTranslateSettings, type TranslateOptions } from "../engine-setup.ts";
import { uiText } from "../i18n.ts";
import { isStudying } from "../study-time.ts";
import { normaliseKey } from "../../../src/youtube_study/keys.ts";

export { normaliseKey };

export const TRANSLATIONS_KEY = "videoplayer.youtubeStudy.translations.v1";
export const SHORTCUTS_KEY = "videoplayer.youtubeStudy.shortcuts.v1";
export const SAVED_WORDS_KEY = "videoplayer.savedWords.v1";

export const BATCH_SIZE = 6;
export const CACHE_SIZE = 20;
export const TIME_EVENT_FRESH_MS = 3000;
const ACTIVE_SLACK = 0.05;
const INTERACTION_WINDOW_MS = 20 * 60 * 1000;
const MAX_TICK_SECONDS = 30;

export interface CaptionCue {
  start: number;
  end: number;
  text: string;
}

// ---- Messages from the player page ----

export type StudyEvent =
  | { type: "video"; videoId: string; title: string }
  | { type: "cues"; videoId: string; lang: string; cues: CaptionCue[] }
  | { type: "nocaptions"; videoId: string }
  | { type: "time"; videoId: string; time: number; paused: boolean; ad: boolean }
  | { type: "input" }
  | { type: "shortcut"; key: string };

const textOr = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function cueOf(item: unknown): CaptionCue | null {
  if (typeof item !== "object" || item === null) return null;
  const { start, end, text } = item as { start?: unknown; end?: unknown; text?: unknown };
  if (!finite(start) || !finite(end) || typeof text !== "string" || text === "") return null;
  return { start, end, text };
}

// Members of the wrong type count as absent; an unknown or shapeless payload is none.
export function readStudyEvent(payload: unknown): StudyEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  switch (p.type) {
    case "video":
      return { type: "video", videoId: textOr(p.videoId, ""), title: textOr(p.title, "") };
    case "cues": {
      const list = Array.isArray(p.cues) ? (p.cues as unknown[]) : [];
      const cues = list.map(cueOf).filter((cue): cue is CaptionCue => cue !== null);
      return { type: "cues", videoId: textOr(p.videoId, ""), lang: textOr(p.lang, ""), cues };
    }
    case "nocaptions":
      return { type: "nocaptions", videoId: textOr(p.videoId, "") };
    case "time":
      return {
        type: "time",
        videoId: textOr(p.videoId, ""),
        time: finite(p.time) ? p.time : 0,
        paused: p.paused === true,
        ad: p.ad === true,
      };
    case "input":
      return { type: "input" };
    case "shortcut":
      return typeof p.key === "string" ? { type: "shortcut", key: p.key } : null;
    default:
      return null;
  }
}

export interface PlayState {
  playing: boolean;
  lastInteractionAt: number;
  pausedAt: number;
}

// A pause right after playing, with no advertisement and a recent interaction, opens the pause
// allowance of the study rule.
export function afterTimeEvent(state: PlayState, paused: boolean, ad: boolean, now: number): PlayState {
  const playing = !paused && !ad;
  let pausedAt = state.pausedAt;
  if (state.playing && paused && !ad && now - state.lastInteractionAt < INTERACTION_WINDOW_MS) pausedAt = now;
  return { playing, lastInteractionAt: state.lastInteractionAt, pausedAt };
}

// ---- Rows ----

// The last cue that has started; none before the first start and after the last cue's end.
export function activeRowAt(cues: readonly CaptionCue[], time: number): number | null {
  let found: number | null = null;
  for (let i = 0; i < cues.length; i++) {
    if ((cues[i] as CaptionCue).start <= time + ACTIVE_SLACK) found = i;
  }
  if (found !== null && found === cues.length - 1 && time >= (cues[found] as CaptionCue).end) return null;
  return found;
}

// The span a repeated row loops over: up to the next cue's start, never shorter than the cue.
export function repeatSpan(cues: readonly CaptionCue[], row: number): { start: number; end: number } {
  const cue = cues[row] as CaptionCue;
  const next = cues[row + 1];
  let end = next !== undefined ? next.start : cue.end;
  if (end <= cue.start + ACTIVE_SLACK) end = Math.max(cue.end, cue.start + 0.3);
  return { start: cue.start, end };
}

// The row the shortcut actions start from; -1 stands for "before the first cue".
export function currentRow(
  cues: readonly CaptionCue[],
  repeated: number | null,
  active: number | null,
  time: number,
): number {
  if (repeated !== null) return repeated;
  if (active !== null) return active;
  if (cues.length > 0 && time < (cues[0] as CaptionCue).start) return -1;
  return cues.length - 1;
}

export type MoveAction = "prev" | "next" | "replay";

// The row a move goes to, or none when it falls outside the list.
export function moveTarget(action: MoveAction, current: number, count: number): number | null {
  const target = action === "prev" ? Math.max(0, current - 1) : action === "next" ? current + 1 : Math.max(0, current);
  return target >= 0 && target < count ? target : null;
}

const pad2 = (n: number): string => String(n).padStart(2, "0");

// m:ss, or h:mm:ss from one hour on; seconds floored.
export function formatCueTime(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

// ---- Words ----

// The cue language's base code, letters a to z only; "en" when nothing is left.
export function tokenLanguage(lang: string): string {
  const base = lang.toLowerCase().split(/[-_]/, 1)[0] ?? "";
  const letters = base.replace(/[^a-z]/g, "");
  return letters === "" ? "en" : letters;
}

export interface TextPiece {
  text: string;
  word: boolean;
}

const FALLBACK_WORD = /[\p{L}\p{M}\p{N}][\p{L}\p{M}\p{N}'’-]*/gu;

// Words and the text between them, for a platform without a word segmenter.
export function splitWordsFallback(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let at = 0;
  for (const match of text.matchAll(FALLBACK_WORD)) {
    const index = match.index ?? 0;
    if (index > at) pieces.push({ text: text.slice(at, index), word: false });
    pieces.push({ text: match[0], word: true });
    at = index + match[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), word: false });
  return pieces;
}

interface SegmenterLike {
  segment(text: string): Iterable<{ segment: string; isWordLike?: boolean }>;
}

const segmenters = new Map<string, SegmenterLike | null>();

function segmenterFor(lang: string): SegmenterLike | null {
  if (!segmenters.has(lang)) {
    const Segmenter = (Intl as { Segmenter?: new (l: string, o: object) => SegmenterLike }).Segmenter;
    let made: SegmenterLike | null = null;
    try {
      if (Segmenter !== undefined) made = new Segmenter(lang, { granularity: "word" });
    } catch {
      made = null;
    }
    segmenters.set(lang, made);
  }
  return segmenters.get(lang) ?? null;
}

export function splitWords(text: string, lang: string): TextPiece[] {
  const segmenter = segmenterFor(lang);
  if (segmenter === null) return splitWordsFallback(text);
  const pieces: TextPiece[] = [];
  for (const s of segmenter.segment(text)) pieces.push({ text: s.segment, word: s.isWordLike === true });
  return pieces;
}

// The word to look up: trimmed, and in English without a trailing possessive.
export function lookupWord(text: string, lang: string): string {
  const word = text.trim();
  return lang === "en" ? word.replace(/['’]s$/i, "") : word;
}

// ---- Translation ----

export type TranslationList = Array<string | null>;

export function cacheKey(videoId: string, lang: string, cues: readonly CaptionCue[]): string {
  return `${videoId}|${lang}|${cues.length}|${cues[0]?.start ?? 0}`;
}

export interface CacheEntry {
  key: string;
  ja: string[];
}

export function readTranslationCache(text: string | null): CacheEntry[] {
  let parsed: unknown;
  try {
    parsed = text === null ? [] : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const entries: CacheEntry[] = [];
  for (const item of parsed as unknown[]) {
    if (typeof item !== "object" || item === null) continue;
    const { key, ja } = item as { key?: unknown; ja?: unknown };
    if (typeof key !== "string" || !Array.isArray(ja) || !ja.every((t) => typeof t === "string")) continue;
    entries.push({ key, ja: ja as string[] });
  }
  return entries;
}

export function cachedTranslations(cache: readonly CacheEntry[], key: string, count: number): TranslationList | null {
  const entry = cache.find((e) => e.key === key && e.ja.length === count);
  return entry === undefined ? null : [...entry.ja];
}

// The new list first, other lists of the same key dropped, at most 20 kept.
export function withCachedList(cache: readonly CacheEntry[], key: string, ja: readonly string[]): CacheEntry[] {
  return [{ key, ja: [...ja] }, ...cache.filter((e) => e.key !== key)].slice(0, CACHE_SIZE);
}

// The next batch: from the first untranslated cue at or after `from` (else from the start), over
// the untranslated cues that follow it, at most six.
export function nextBatch(list: TranslationList, from: number): number[] {
  const n = list.length;
  const start = Math.min(Math.max(0, from), n);
  let first = -1;
  for (let i = start; i < n && first < 0; i++) if (list[i] === null) first = i;
  for (let i = 0; i < start && first < 0; i++) if (list[i] === null) first = i;
  if (first < 0) return [];
  const batch: number[] = [];
  for (let i = first; i < n && batch.length < BATCH_SIZE && list[i] === null; i++) batch.push(i);
  return batch;
}

// A run that translated nothing drops its list; a partial run keeps what it got.
export function keepListAfterRejection(doneThisRun: number): boolean {
  return doneThisRun > 0;
}

export function translateButtonText(busy: boolean, list: TranslationList | null, cueCount: number, showJa: boolean): string {
  if (busy) return uiText("訳しています…");
  const done = list === null ? 0 : list.filter((t) => t !== null).length;
  if (cueCount > 0 && list !== null && list.length === cueCount && done === cueCount) {
    return showJa ? uiText("日本語訳を隠す") : uiText("日本語訳を表示");
  }
  return done > 0 ? uiText("続きを訳す") : uiText("日本語に訳す");
}

export function captionOptions(settings: LiveTranslateSettings, lang: string): TranslateOptions {
  return { ...buildTranslateOptions(settings), sourceLang: lang === "" ? "en" : lang };
}

export function wordOptions(settings: LiveTranslateSettings, lang: string): TranslateOptions {
  return {
    form: null,
    glossary: buildTranslateOptions(settings).glossary,
    easy: false,
    sourceLang: lang === "" ? "en" : lang,
  };
}

// ---- Shortcut keys ----

export const ACTIONS = ["prev", "next", "repeat", "replay", "toggle", "translate"] as const;
export type Action = (typeof ACTIONS)[number];
export type ShortcutMap = Partial<Record<Action, string>>;

export const DEFAULT_SHORTCUTS: Readonly<ShortcutMap> = { prev: "a", next: "d", replay: "s", repeat: "r" };

export function actionLabel(action: Action): string {
  switch (action) {
    case "prev":
      return uiText("前の文へ");
    case "next":
      return uiText("次の文へ");
    case "repeat":
      return uiText("今の文をリピート（もう一度で解除）");
    case "replay":
      return uiText("今の文を最初から");
    case "toggle":
      return uiText("再生 / 一時停止");
    case "translate":
      return uiText("日本語訳の表示 / 非表示");
  }
}

// Missing or unparsable: the defaults. Otherwise the known actions with a non-empty text only.
export function readShortcuts(text: string | null): ShortcutMap {
  let parsed: unknown;
  try {
    if (text === null) return { ...DEFAULT_SHORTCUTS };
    parsed = JSON.parse(text);
  } catch {
    return { ...DEFAULT_SHORTCUTS };
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return { ...DEFAULT_SHORTCUTS };
  const map: ShortcutMap = {};
  for (const action of ACTIONS) {
    if (!Object.prototype.hasOwnProperty.call(parsed, action)) continue;
    const key = (parsed as Record<string, unknown>)[action];
    if (typeof key === "string" && key !== "") map[action] = key;
  }
  return map;
}

// The assigned keys in action order.
export function assignedKeys(map: ShortcutMap): string[] {
  return ACTIONS.map((a) => map[a]).filter((k): k is string => k !== undefined);
}

// The action a normalised key runs; the key is only compared, never used as a name.
export function actionForKey(map: ShortcutMap, key: string): Action | null {
  return ACTIONS.find((a) => map[a] === key) ?? null;
}

const ARROWS: Record<string, string> = { ArrowLeft: "←", ArrowRight: "→", ArrowUp: "↑", ArrowDown: "↓" };

// How a key box shows a key; none for an unassigned action.
export function keyLabel(key: string | undefined): string | null {
  if (key === undefined || key === "") return null;
  if (key === " ") return "Space";
  if (Object.prototype.hasOwnProperty.call(ARROWS, key)) return ARROWS[key] as string;
  if (Array.from(key).length === 1) return key.toUpperCase();
  return key;
}

export interface CaptureKey {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

export type CaptureResult = { kind: "end" } | { kind: "ignore" } | { kind: "set"; map: ShortcutMap };

// One key press while an action's key is being captured.
export function captureKey(map: ShortcutMap, action: Action, event: CaptureKey): CaptureResult {
  if (event.key === "Escape") return { kind: "end" };
  if (event.altKey || event.ctrlKey || event.metaKey) return { kind: "ignore" };
  const next: ShortcutMap = { ...map };
  if (event.key === "Backspace" || event.key === "Delete") {
    delete next[action];
    return { kind: "set", map: next };
  }
  const key = normaliseKey(event.key);
  if (key === null) return { kind: "ignore" };
  for (const a of ACTIONS) if (next[a] === key) delete next[a];
  next[action] = key;
  return { kind: "set", map: next };
}

// ---- Saved words ----

export interface SavedWord {
  word: string;
  meaning: string;
  definition: string;
  lang: string;
  sentence: string;
  videoId: string;
  videoTitle: string;
  time: number;
  savedAt: string;
}

export function readSavedWords(text: string | null): unknown[] {
  try {
    const parsed: unknown = text === null ? [] : JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as unknown[]) : [];
  } catch {
    return [];
  }
}

function sameWord(item: unknown, lang: string, word: string): boolean {
  if (typeof item !== "object" || item === null) return false;
  const w = item as { word?: unknown; lang?: unknown };
  return w.lang === lang && typeof w.word === "string" && w.word.toLocaleLowerCase() === word.toLocaleLowerCase();
}

export function isWordSaved(list: readonly unknown[], lang: string, word: string): boolean {
  return list.some((item) => sameWord(item, lang, word));
}

// The word first; any entry of the same language and word (in any letter case) dropped.
export function withSavedWord(list: readonly unknown[], word: SavedWord): unknown[] {
  return [word, ...list.filter((item) => !sameWord(item, word.lang, word.word))];
}

// ---- The word popup's place ----

const EDGE = 8;
const GAP = 6;

export interface Box {
  left: number;
  top: number;
  bottom: number;
}

// Left at the word, kept 8 px inside both window edges; below the word, or above it when the
// popup would come closer than 8 px to the bottom, never closer than 8 px to the top.
export function popupPlace(
  word: Box,
  popup: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(EDGE, Math.min(word.left, view.width - popup.width - EDGE));
  let top = word.bottom + GAP;
  if (top + popup.height > view.height - EDGE) top = Math.max(EDGE, word.top - GAP - popup.height);
  return { left, top };
}

// ---- Study time and goal ----

export interface TickState {
  playing: boolean;
  lastTimeEventAt: number;
  visible: boolean;
  lastInteractionAt: number;
  lastStudyActionAt: number;
  pausedAt: number;
  videoId: string;
}

// The seconds one tick adds: none when not studying, without a video, or after a gap over 30 s.
export function tickSeconds(state: TickState, elapsed: number, now: number): number {
  const playing = state.playing && now - state.lastTimeEventAt < TIME_EVENT_FRESH_MS;
  const studying = isStudying({
    playing,
    visible: state.visible,
    lastInteractionAt: state.lastInteractionAt,
    lastStudyActionAt: state.lastStudyActionAt,
    pausedAt: state.pausedAt,
    now,
  });
  if (!studying || state.videoId === "" || !(elapsed > 0) || elapsed > MAX_TICK_SECONDS) return 0;
  return elapsed;
}

export function studyFileOf(videoId: string, title: string): { path: string; name: string; folder: string } {
  const url = new URL("https://www.youtube.com/watch");
  url.searchParams.set("v", videoId);
  return { path: url.toString(), name: title === "" ? videoId : title, folder: "YouTube" };
}

function goalLabel(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const m = minutes - h * 60;
  if (h > 0 && m > 0) return uiText("{0}時間{1}分", h, m);
  if (h > 0) return uiText("{0}時間", h);
  return uiText("{0}分", m);
}

// The goal's text and whether it is reached; none without a goal.
export function goalView(todaySeconds: number, goalMinutes: number): { text: string; achieved: boolean } | null {
  if (!(goalMinutes > 0)) return null;
  const text = uiText("{0}分 / {1}", Math.floor(todaySeconds / 60), goalLabel(goalMinutes));
  const achieved = todaySeconds >= goalMinutes * 60;
  return { text: achieved ? uiText("{0} 達成", text) : text, achieved };
}
