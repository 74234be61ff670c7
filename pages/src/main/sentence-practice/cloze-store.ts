// The blank store: blanked words per media file and sentence, kept in local storage as one
// JSON object. Every operation answers a new store; nothing here touches the page.
import { wordsOf } from "./words.ts";

export const BLANKS_KEY = "videoplayer.transcriptBlanks.v1";

export interface BlankSentence {
  start: number;
  end: number;
  text: string;
  words: number[];
  addedAt: number;
}

export interface BlankFile {
  path: string;
  name: string;
  sentences: BlankSentence[];
}

// File key to its record. Built without a prototype so any path is a plain key.
export type TranscriptBlanks = Record<string, BlankFile>;

export interface SentenceRef {
  start: number;
  end: number;
  text: string;
}

export const emptyBlanks = (): TranscriptBlanks => Object.create(null) as TranscriptBlanks;

function copyStore(store: TranscriptBlanks): TranscriptBlanks {
  const copy = emptyBlanks();
  for (const [key, file] of Object.entries(store)) copy[key] = file;
  return copy;
}

export function sameSentence(a: { start: number; text: string }, b: { start: number; text: string }): boolean {
  return Math.abs(a.start - b.start) < 0.05 && a.text === b.text;
}

export function blankFileName(fileKey: string): string {
  const cut = Math.max(fileKey.lastIndexOf("/"), fileKey.lastIndexOf("\\"));
  return cut < 0 ? fileKey : fileKey.slice(cut + 1);
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// Word indexes as stored: non-negative integers, each once, ascending.
function readWordIndexes(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  const set = new Set<number>();
  for (const w of value) if (typeof w === "number" && Number.isInteger(w) && w >= 0) set.add(w);
  return [...set].sort((a, b) => a - b);
}

function readSentence(value: unknown): BlankSentence | null {
  if (!isRecord(value)) return null;
  const { start, end, text, addedAt } = value;
  if (typeof start !== "number" || typeof end !== "number" || typeof text !== "string") return null;
  if (!Number.isFinite(start) || !Number.isFinite(end)) return null;
  const words = readWordIndexes(value.words);
  if (words.length === 0) return null;
  return { start, end, text, words, addedAt: typeof addedAt === "number" && Number.isFinite(addedAt) ? addedAt : 0 };
}

// The stored text read leniently: anything unusable is left out, never fatal.
export function parseBlanks(raw: string | null): TranscriptBlanks {
  const store = emptyBlanks();
  if (raw === null) return store;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return store;
  }
  if (!isRecord(value)) return store;
  for (const [key, entry] of Object.entries(value)) {
    if (!isRecord(entry) || typeof entry.path !== "string" || !Array.isArray(entry.sentences)) continue;
    const sentences = entry.sentences.map(readSentence).filter((s): s is BlankSentence => s !== null);
    if (sentences.length === 0) continue;
    const name = typeof entry.name === "string" ? entry.name : entry.path;
    store[key] = { path: entry.path, name, sentences };
  }
  return store;
}

export function loadBlanks(): TranscriptBlanks {
  try {
    return parseBlanks(globalThis.localStorage?.getItem(BLANKS_KEY) ?? null);
  } catch {
    return emptyBlanks();
  }
}

export function saveBlanks(store: TranscriptBlanks): void {
  try {
    globalThis.localStorage?.setItem(BLANKS_KEY, JSON.stringify(store));
  } catch {
    // The in-memory store stays changed.
  }
}

export function blankedWords(store: TranscriptBlanks, fileKey: string, sentence: SentenceRef): Set<number> {
  const found = store[fileKey]?.sentences.find((s) => sameSentence(s, sentence));
  return new Set(found?.words ?? []);
}

const byStart = (a: BlankSentence, b: BlankSentence): number => a.start - b.start;

function withSentences(store: TranscriptBlanks, fileKey: string, name: string, sentences: BlankSentence[]): TranscriptBlanks {
  const next = copyStore(store);
  if (sentences.length === 0) delete next[fileKey];
  else next[fileKey] = { path: fileKey, name, sentences: [...sentences].sort(byStart) };
  return next;
}

export function setBlanks(
  store: TranscriptBlanks,
  fileKey: string,
  name: string,
  sentence: SentenceRef,
  indexes: readonly number[],
  add: boolean,
  now: number = Date.now(),
): TranscriptBlanks {
  const sentences = [...(store[fileKey]?.sentences ?? [])];
  const at = sentences.findIndex((s) => sameSentence(s, sentence));
  const old = sentences[at];
  const words = new Set(old?.words ?? []);
  for (const i of indexes) {
    if (add) words.add(i);
    else words.delete(i);
  }
  const entry: BlankSentence = {
    start: sentence.start,
    end: sentence.end,
    text: sentence.text,
    words: [...words].sort((a, b) => a - b),
    addedAt: old?.addedAt ?? now,
  };
  if (old !== undefined) {
    if (entry.words.length === 0) sentences.splice(at, 1);
    else sentences[at] = entry;
  } else if (entry.words.length > 0) {
    sentences.push(entry);
  }
  return withSentences(store, fileKey, name, sentences);
}

// Carries the blanks of a corrected sentence over to the same words in the new text, each to the
// nearest free position holding that word.
export function remapBlanks(store: TranscriptBlanks, fileKey: string, oldSentence: SentenceRef, newSentence: SentenceRef): TranscriptBlanks {
  const file = store[fileKey];
  const at = file?.sentences.findIndex((s) => sameSentence(s, oldSentence)) ?? -1;
  const entry = file?.sentences[at];
  if (file === undefined || entry === undefined) return store;
  const oldWords = wordsOf(oldSentence.text).map((w) => w.toLowerCase());
  const newWords = wordsOf(newSentence.text).map((w) => w.toLowerCase());
  const taken = new Set<number>();
  for (const index of entry.words) {
    const word = oldWords[index];
    let best = -1;
    newWords.forEach((w, pos) => {
      if (w !== word || taken.has(pos)) return;
      if (best < 0 || Math.abs(pos - index) < Math.abs(best - index)) best = pos;
    });
    if (best >= 0) taken.add(best);
  }
  const sentences = [...file.sentences];
  if (taken.size === 0) sentences.splice(at, 1);
  else sentences[at] = { ...entry, text: newSentence.text, words: [...taken].sort((a, b) => a - b) };
  return withSentences(store, fileKey, file.name, sentences);
}

export function removeBlankSentence(store: TranscriptBlanks, fileKey: string, start: number, text: string): TranscriptBlanks {
  const file = store[fileKey];
  if (file === undefined) return store;
  return withSentences(
    store,
    fileKey,
    file.name,
    file.sentences.filter((s) => !sameSentence(s, { start, text })),
  );
}

export function countBlankSentences(store: TranscriptBlanks): number {
  return Object.values(store).reduce((n, file) => n + file.sentences.length, 0);
}

// File records ordered by their newest blank, newest first.
export function reviewOrder(store: TranscriptBlanks): BlankFile[] {
  const newest = (f: BlankFile): number => Math.max(...f.sentences.map((s) => s.addedAt));
  return Object.values(store).sort((a, b) => newest(b) - newest(a));
}
