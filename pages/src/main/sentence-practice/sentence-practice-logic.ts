// The rules of the sentence practice tools that need no page: where a sentence pauses, how long
// the say-it-back pause lasts, where previous and next go, and the stored sentence keys.
import { parseJsonObject } from "../../stored-json.ts";
import { repeatEnd, type Sentence } from "../transcript/transcript-state.ts";

// ---- Sentence times ----

// Where a sentence's pause (and its repeat) ends: the next start, or its own end when last.
export const sentencePausePoint = repeatEnd;

// Seconds one sentence lasts at playback rate r (a stopped rate counts as 1).
export function clipSeconds(sentences: readonly Sentence[], i: number, r: number): number {
  const s = sentences[i];
  if (s === undefined) return 0;
  const rate = r === 0 || !Number.isFinite(r) ? 1 : r;
  return (sentencePausePoint(sentences, i) - s.start) / Math.max(0.25, rate);
}

// The last sentence whose start is at or before t, scanning while starts are at or before t.
export function lastStartedAt(sentences: readonly Sentence[], t: number): number {
  let found = -1;
  for (let i = 0; i < sentences.length; i++) {
    if ((sentences[i] as Sentence).start > t) break;
    found = i;
  }
  return found;
}

// The sentence the keys act on when none is repeated; the first when the playhead is before it.
export function sentenceAtPlayhead(sentences: readonly Sentence[], p: number): number {
  return Math.max(0, lastStartedAt(sentences, p + 0.01));
}

// The sentence previous (step -1) or next (+1) goes to from playhead p, with `repeating` the
// sentence a repeat loops over (-1 for none). -1 when there are no sentences.
export function moveTarget(sentences: readonly Sentence[], p: number, repeating: number, step: -1 | 1): number {
  const count = sentences.length;
  if (count === 0) return -1;
  const current = sentences.findIndex((s) => s.start <= p && p < s.end);
  let from = repeating >= 0 ? repeating : current;
  if (from < 0) {
    const k = lastStartedAt(sentences, p);
    from = step === 1 ? k : k + 1;
  }
  let target = Math.min(count - 1, Math.max(0, from + step));
  // Back from well inside a sentence: to its own start first.
  const inside = sentences[current];
  if (step === -1 && repeating < 0 && inside !== undefined && p - inside.start > 1.5) target = current;
  return target;
}

// ---- Say-it-back pause ----

// Seconds of the pause after a sentence of `length` seconds played at playback rate `rate`.
export function sayItBackSeconds(length: number, rate: number): number {
  return Math.min(15, Math.max(1.5, (length / Math.max(0.25, rate)) * 1.2 + 0.5));
}

// Whole seconds for the status, halves upward.
export const wholeSeconds = (seconds: number): number => Math.floor(seconds + 0.5);

export interface RepeatingPause {
  // The sentence after which playback last paused, after this frame.
  paused: number;
  // A pause to hold now: the sentence, the point to hold at and the sentence's length.
  hold: { sentence: number; at: number; length: number } | null;
}

// One frame of repeating mode at playhead p: a pause is due within 30 ms before to 0.4 s after a
// sentence's pause point, once per sentence until the playhead goes back before it. `from` is the
// playhead of the frame before when playback ran on from there (null after a seek): a pause point
// passed since then is due however late this frame comes, as frames do on a busy machine.
export function repeatingPause(
  sentences: readonly Sentence[],
  p: number,
  paused: number,
  from: number | null = null,
): RepeatingPause {
  const pausedSentence = sentences[paused];
  let kept = paused;
  if (pausedSentence === undefined || p < pausedSentence.start - 0.05) kept = -1;
  const passed = from === null ? -1 : lastStartedAt(sentences, from);
  if (from !== null && passed >= 0 && passed !== kept) {
    const at = sentencePausePoint(sentences, passed);
    if (from < at - 0.03 && p >= at - 0.03) {
      return { paused: passed, hold: { sentence: passed, at, length: at - (sentences[passed] as Sentence).start } };
    }
  }
  const t = lastStartedAt(sentences, p);
  if (t < 0 || t === kept) return { paused: kept, hold: null };
  const at = sentencePausePoint(sentences, t);
  if (p < at - 0.03 || p > at + 0.4) return { paused: kept, hold: null };
  return { paused: t, hold: { sentence: t, at, length: at - (sentences[t] as Sentence).start } };
}

// One pending action after a delay; a newer start or a cancel makes an older one do nothing.
export class GapTimer {
  private pendingId = 0;
  private handle: ReturnType<typeof setTimeout> | null = null;

  start(seconds: number, action: () => void): void {
    this.cancel();
    const id = ++this.pendingId;
    this.handle = setTimeout(() => {
      if (id !== this.pendingId || this.handle === null) return;
      this.handle = null;
      action();
    }, seconds * 1000);
  }

  cancel(): void {
    if (this.handle !== null) clearTimeout(this.handle);
    this.handle = null;
    this.pendingId++;
  }

  get pending(): boolean {
    return this.handle !== null;
  }
}

// ---- Sentence keys ----

export const SENTENCE_SHORTCUTS_KEY = "videoplayer.sentenceShortcuts.v1";
export const SENTENCE_ACTIONS = ["prev", "next", "repeat", "slow"] as const;
export type SentenceAction = (typeof SENTENCE_ACTIONS)[number];
// "" is an action with no key.
export type SentenceShortcuts = Record<SentenceAction, string>;

export const DEFAULT_SENTENCE_KEYS: Readonly<SentenceShortcuts> = {
  prev: "ArrowUp",
  next: "ArrowDown",
  repeat: "r",
  slow: "e",
};

// A text entry gives its key ("" none); anything else, or no entry, gives the default.
export function parseSentenceShortcuts(text: string | null): SentenceShortcuts {
  const stored = parseJsonObject(text);
  const map = { ...DEFAULT_SENTENCE_KEYS };
  for (const action of SENTENCE_ACTIONS) {
    const value = Object.prototype.hasOwnProperty.call(stored, action) ? stored[action] : undefined;
    if (typeof value === "string") map[action] = value;
  }
  return map;
}

// The action takes the key (null: none); any other action holding it loses it.
export function withSentenceKey(map: SentenceShortcuts, action: SentenceAction, key: string | null): SentenceShortcuts {
  const next = { ...map };
  if (key !== null) {
    for (const other of SENTENCE_ACTIONS) if (next[other] === key) next[other] = "";
  }
  next[action] = key ?? "";
  return next;
}

// Answers the map without the key, or null when no action held it.
export function withoutSentenceKey(map: SentenceShortcuts, key: string): SentenceShortcuts | null {
  if (!SENTENCE_ACTIONS.some((action) => map[action] === key)) return null;
  const next = { ...map };
  for (const action of SENTENCE_ACTIONS) if (next[action] === key) next[action] = "";
  return next;
}

// The first action (in the fixed order) whose key is `key`.
export function sentenceActionForKey(map: SentenceShortcuts, key: string): SentenceAction | null {
  if (key === "") return null;
  return SENTENCE_ACTIONS.find((action) => map[action] === key) ?? null;
}
