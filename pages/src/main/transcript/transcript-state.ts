// The transcript of the open file: the per-window state, sidecar names and the small rules the
// sentence list and the memo share, with the SRT readers and writer of srt.ts. No page elements
// here, so the rules run under node as they do in the page.
import { uiText } from "../../i18n.ts";
import { baseName } from "../../path.ts";
import { parseJsonObject } from "../../stored-json.ts";
import { msApart, type Sentence } from "./srt.ts";

export {
  formatSrt,
  formatSrtTime,
  orderSentences,
  pairJapaneseLines,
  parseJapaneseSrt,
  parseSrt,
  type ParsedSrt,
  type Sentence,
} from "./srt.ts";

export interface TranscriptState {
  sentences: Sentence[];
  // One Japanese line per sentence by index ("" for none); null while no translation is loaded.
  japaneseLines: string[] | null;
  // The Japanese lines the transcript file itself holds, by sentence ("" for none; null when it
  // holds none): a new translation of such a line goes into that file, not the Japanese sidecar.
  srtJapanese: string[] | null;
  showJapanese: boolean;
  // The list holds the first sentences of a long transcript whose rest is still being read:
  // nothing may be saved from it or translated as a whole yet.
  reading: boolean;
  activeIndex: number;
  transcribing: boolean;
  translating: boolean;
  // Transcripts of videos held while the page is open; entries are replaced, never removed.
  keptTranscripts: Map<string, Sentence[]>;
}

export const transcriptState: TranscriptState = {
  sentences: [],
  japaneseLines: null,
  srtJapanese: null,
  showJapanese: true,
  reading: false,
  activeIndex: -1,
  transcribing: false,
  translating: false,
  keptTranscripts: new Map(),
};

export const SHOW_JAPANESE_KEY = "videoplayer.captionJa.v1";
export const AUDIO_NOTES_KEY = "videoplayer.audioNotes.v1";
export const MEMO_SAVE_DELAY_MS = 250;

// ---- Sidecar names ----

// The last extension (a final dot and what follows, without dots or slashes) is replaced.
export function sidecarPath(path: string, extension: string): string {
  return `${path.replace(/\.[^./\\]+$/, "")}.${extension}`;
}

export function japaneseSidecarPath(path: string): string {
  return sidecarPath(path, "ja.srt");
}

// The first sentence under the playhead (start <= t < end), or -1.
export function sentenceAt(sentences: readonly Sentence[], t: number): number {
  const time = Number.isFinite(t) ? t : 0;
  return sentences.findIndex((s) => s.start <= time && time < s.end);
}

// Where a repeated sentence's loop ends: the next sentence's start (the last one's own end);
// a next start hardly after this one's keeps at least 0.3 s of this sentence.
export function repeatEnd(sentences: readonly Sentence[], i: number): number {
  const s = sentences[i];
  if (s === undefined) return 0;
  let end = sentences[i + 1]?.start ?? s.end;
  if (end - s.start <= 0.05 || msApart(end, s.start) <= 50) end = Math.max(s.end, s.start + 0.3);
  return end;
}

// The sentence a running A-B loop repeats: the first starting within 0.01 s of the loop start.
export function repeatingIndex(sentences: readonly Sentence[], loopStart: number | null, loopActive: boolean): number {
  if (!loopActive || loopStart === null) return -1;
  return sentences.findIndex((s) => msApart(s.start, loopStart) <= 10);
}

// ---- Stored values ----

export function readShowJapanese(stored: string | null): boolean {
  return stored !== "off";
}

export function readMemoNotes(stored: string | null): Record<string, unknown> {
  return parseJsonObject(stored);
}

export function memoTextOf(notes: Record<string, unknown>, key: string): string {
  const text = notes[key];
  return typeof text === "string" ? text : "";
}

// A memo blank after trimming removes its entry instead of being stored.
export function withMemo(notes: Record<string, unknown>, key: string, text: string): Record<string, unknown> {
  const next = { ...notes };
  if (text.trim() === "") delete next[key];
  else next[key] = text;
  return next;
}

// A memo is written to its sidecar once it holds text, or to blank out a sidecar in use.
export function memoGoesToSidecar(text: string, sidecarInUse: boolean): boolean {
  return text.trim() !== "" || sidecarInUse;
}

// ---- Sidecar reads and rewrites ----

// What reading a sidecar found: no file, its text read exactly, its text with characters that
// could not be decoded replaced (not UTF-8 or UTF-16) or decoded from CP932 (a Japanese subtitle
// file), or a refusal (too large, unreadable) with the back end's message.
export type SidecarRead =
  | { state: "absent" }
  | { state: "exact"; text: string }
  | { state: "inexact"; text: string; encoding?: "cp932" }
  | { state: "unreadable"; message: string };

// The answer of read_sidecar_text as JSON; an answer of another shape counts as unreadable.
export function sidecarReadOf(answer: unknown): SidecarRead {
  const a = answer as { found?: unknown; text?: unknown; exact?: unknown; encoding?: unknown } | null;
  if (a === null || typeof a !== "object" || typeof a.found !== "boolean" || typeof a.text !== "string") {
    return { state: "unreadable", message: "" };
  }
  if (!a.found) return { state: "absent" };
  if (a.exact === true) return { state: "exact", text: a.text };
  return a.encoding === "cp932" ? { state: "inexact", text: a.text, encoding: "cp932" } : { state: "inexact", text: a.text };
}

// The answer of read_sidecar_text as JSON or as bytes: its JSON without the text, a line break,
// the text. A long text comes with its first piece, its "size" and a "token" the further pieces
// are asked for with; they are asked for one after another, so that the page takes other work
// between them, and joined. A piece missing or too long makes the read unreadable.
export async function sidecarReadInPieces(
  answer: unknown,
  askPiece: (piece: { token: number; from: number }) => Promise<unknown>,
): Promise<SidecarRead> {
  if (!(answer instanceof ArrayBuffer)) return sidecarReadOf(answer);
  const unreadable: SidecarRead = { state: "unreadable", message: "" };
  const bytes = new Uint8Array(answer);
  const end = bytes.indexOf(0x0a);
  if (end < 0) return unreadable;
  // A mark the file's text begins with stays in it.
  const decoder = new TextDecoder("utf-8", { ignoreBOM: true });
  const head = parseJsonObject(decoder.decode(bytes.subarray(0, end)));
  let text = bytes.subarray(end + 1);
  const { size, token } = head;
  if (typeof size === "number" && typeof token === "number") {
    if (text.length > size) return unreadable;
    const whole = new Uint8Array(size);
    whole.set(text);
    for (let at = text.length; at < size; ) {
      const piece = await askPiece({ token, from: at });
      if (!(piece instanceof ArrayBuffer) || piece.byteLength === 0 || at + piece.byteLength > size) return unreadable;
      whole.set(new Uint8Array(piece), at);
      at += piece.byteLength;
    }
    text = whole;
  }
  return sidecarReadOf({ ...head, text: decoder.decode(text) });
}

// The panel's note for a subtitle file read from CP932, or not UTF-8 and shown with the characters
// that could not be read replaced; null for a file read exactly.
export function encodingNote(read: SidecarRead, path: string): string | null {
  if (read.state !== "inexact") return null;
  return read.encoding === "cp932"
    ? uiText("「{0}」は Shift_JIS（CP932）の字幕として読みました。書き換えはしません", baseName(path))
    : uiText("「{0}」は UTF-8 ではないため、読めない文字を置き換えて表示しています。確かめずに書き換えることはしません", baseName(path));
}

// The text a reader may show: none for a file that was absent or could not be read.
export function sidecarText(read: SidecarRead): string | null {
  return read.state === "exact" || read.state === "inexact" ? read.text : null;
}

// A sidecar is replaced only when it was absent or read exactly: otherwise the answer is why it
// is left as it is, for the status line; null when it may be replaced.
export function sidecarKeptReason(read: SidecarRead, path: string): string | null {
  const name = baseName(path);
  switch (read.state) {
    case "absent":
    case "exact":
      return null;
    case "inexact":
      return uiText("「{0}」は UTF-8 ではないため、書き換えずに残しました", name);
    case "unreadable":
      return read.message === ""
        ? uiText("「{0}」を読めないため、書き換えずに残しました", name)
        : uiText("「{0}」を読めないため、書き換えずに残しました: {1}", name, read.message);
  }
}

// What a whole write of a subtitle file may replace: the file as read with its line breaks
// ("absent" for none), or whatever is there (the learner said to replace a file that can't be read
// or can't take the write).
export type Replaces = SidecarRead | "anything";

// Why the learner is asked before a whole write: the file has text the reader takes ("exists"),
// can't be read as subtitles, or is read but can't take the write (not UTF-8).
export type WholeWriteQuestion = "exists" | "unreadable" | "notUtf8";

// Decided before the work that makes a whole write (a transcription, all lines translated), so
// that a result no file could hold is never made unasked: the question (none for a file absent or
// blank) and what the write may replace once the learner says yes. `usable`: the reader takes
// sentences from the text read.
export interface WholeWritePlan {
  question: WholeWriteQuestion | null;
  replaces: Replaces;
}

export function wholeWritePlan(read: SidecarRead, usable: boolean): WholeWritePlan {
  switch (read.state) {
    case "absent":
      return { question: null, replaces: read };
    case "unreadable":
      return { question: "unreadable", replaces: "anything" };
    case "inexact":
      return { question: "notUtf8", replaces: "anything" };
    case "exact":
      if (read.text.trim() === "") return { question: null, replaces: read };
      return usable ? { question: "exists", replaces: read } : { question: "unreadable", replaces: "anything" };
  }
}
