// The transcript of the open file: sentence records, the per-window state, the two SRT readers,
// the SRT writer, sidecar names and the small rules the sentence list and the memo share. No
// page elements here, so the rules run under node as they do in the page.
import { uiText } from "../../i18n.ts";
import { baseName } from "../../path.ts";
import { parseJsonObject } from "../../stored-json.ts";

export interface Sentence {
  start: number;
  end: number;
  text: string;
}

export interface TranscriptState {
  sentences: Sentence[];
  // One Japanese line per sentence by index ("" for none); null while no translation is loaded.
  japaneseLines: string[] | null;
  // The Japanese lines came from the English sidecar itself (a bilingual file): rewriting that
  // file in English alone must save them elsewhere.
  japaneseFromSrt: boolean;
  showJapanese: boolean;
  activeIndex: number;
  transcribing: boolean;
  translating: boolean;
  // Transcripts of videos held while the page is open; entries are replaced, never removed.
  keptTranscripts: Map<string, Sentence[]>;
}

export const transcriptState: TranscriptState = {
  sentences: [],
  japaneseLines: null,
  japaneseFromSrt: false,
  showJapanese: true,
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

// ---- Readers ----

const JAPANESE_CHAR = /[\u3040-\u30FF\u3400-\u9FFF\uFF66-\uFF9F]/;
// Digit counts are bounded and a time never starts inside a run of digits, so a line of any
// digits is matched in time linear in its length. Seconds of one digit and a time without a
// fraction are read as other players read them.
const CUE_TIME = String.raw`(?<!\d)(?:(\d{1,4}):)?(\d{1,2}):(\d{1,2})(?:[,.](\d{1,3}))?`;
const CUE_LINE = new RegExp(`${CUE_TIME}\\s*-->\\s*${CUE_TIME}`);
// Real cue lines are short even with position settings after the times.
const CUE_LINE_LIMIT = 256;
const BLANK_LINE = /^[ \t\u00A0\u3000]*$/;
const LONE_NUMBER = /^\d+$/;

export function isJapaneseLine(line: string): boolean {
  return JAPANESE_CHAR.test(line);
}

// A fraction of 1 to 3 digits counts in thousandths after padding: "5" is 500 ms.
// No fraction at all is .000.
function cueSeconds(hours: string | undefined, minutes: string, seconds: string, fraction: string): number {
  const ms = Number(fraction.padEnd(3, "0"));
  return Number(hours ?? "0") * 3600 + Number(minutes) * 60 + Number(seconds) + ms / 1000;
}

// The start and end of a cue line, for both readers; null when the line is no cue line.
function cueTimes(line: string): [number, number] | null {
  if (line.length > CUE_LINE_LIMIT) return null;
  const m = CUE_LINE.exec(line);
  if (m === null) return null;
  const g = (n: number): string => m[n] ?? "";
  return [cueSeconds(m[1], g(2), g(3), g(4)), cueSeconds(m[5], g(6), g(7), g(8))];
}

function cleanTextLine(line: string): string {
  return line
    .replace(/<[^>]*>/g, "")
    .replace(/\{\\[^}]*\}/g, "")
    .replace(/&nbsp;/g, " ")
    .trim();
}

function withoutBom(text: string): string {
  return text.startsWith("\uFEFF") ? text.slice(1) : text;
}

// A block split where a cue follows another without an empty line: each later cue line starts
// a cue of its own, together with a lone number just before it (its index).
function splitMissedBlocks(kept: string[]): string[][] {
  const firstArrow = kept.findIndex((line) => line.includes("-->"));
  if (firstArrow < 0) return [kept];
  const parts: string[][] = [];
  let from = 0;
  let lastCue = firstArrow;
  for (let i = firstArrow + 1; i < kept.length; i++) {
    const line = kept[i] ?? "";
    if (!line.includes("-->") || cueTimes(line) === null) continue;
    const at = i - 1 > lastCue && LONE_NUMBER.test(kept[i - 1] ?? "") ? i - 1 : i;
    parts.push(kept.slice(from, at));
    from = at;
    lastCue = i;
  }
  parts.push(kept.slice(from));
  return parts;
}

// The blocks of a subtitle file: split at lines that are empty or hold only spaces, tabs,
// no-break or ideographic spaces, and at cues that follow one another without such a line.
// Lines are trimmed and empty ones dropped.
function srtBlocks(text: string): string[][] {
  const lines = withoutBom(text).replace(/\r\n?/g, "\n").split("\n");
  const blocks: string[][] = [];
  let block: string[] = [];
  const close = (): void => {
    const kept = block.map((line) => line.trim()).filter((line) => line !== "");
    if (kept.length > 0) for (const part of splitMissedBlocks(kept)) blocks.push(part);
    block = [];
  };
  for (const line of lines) {
    if (BLANK_LINE.test(line)) close();
    else block.push(line);
  }
  close();
  return blocks;
}

// A block's times and the lines after its cue line (the first line with an arrow); null when
// that line is no cue line.
function readBlock(kept: string[]): { start: number; end: number; lines: string[] } | null {
  const cueAt = kept.findIndex((line) => line.includes("-->"));
  if (cueAt < 0) return null;
  const times = cueTimes(kept[cueAt] ?? "");
  if (times === null) return null;
  return { start: times[0], end: times[1], lines: kept.slice(cueAt + 1) };
}

export interface ParsedSrt {
  segments: Sentence[];
  ja: string[] | null;
}

// One block as the transcript reader takes it: English lines become the text, Japanese lines of
// the same cue its Japanese line; a cue written only in Japanese keeps the Japanese as its text.
// Null for a block it skips.
function readSentence(kept: string[]): { sentence: Sentence; ja: string } | null {
  const block = readBlock(kept);
  if (block === null) return null;
  const textLines = block.lines.map(cleanTextLine).filter((line) => line !== "");
  const japanese = textLines.filter(isJapaneseLine);
  const other = textLines.filter((line) => !isJapaneseLine(line));
  const main = other.length > 0 ? other.join(" ") : japanese.join(" ");
  const jaLine = other.length > 0 ? japanese.join(" ") : "";
  if (main === "" || !(block.end > block.start)) return null;
  return { sentence: { start: block.start, end: block.end, text: main.replace(/\s+/g, " ") }, ja: jaLine };
}

export function parseSrt(text: string): ParsedSrt {
  const segments: Sentence[] = [];
  const ja: string[] = [];
  for (const kept of srtBlocks(text)) {
    const read = readSentence(kept);
    if (read === null) continue;
    segments.push(read.sentence);
    ja.push(read.ja);
  }
  return { segments, ja: ja.some((line) => line !== "") ? ja : null };
}

// A block the transcript reader skipped, kept as written (lines trimmed) so that rewriting the
// file from the sentences does not lose it. It goes after every sentence starting at or before
// `at`: its own start when its cue line reads, else the start of the sentence read before it.
export interface SkippedBlock {
  at: number;
  lines: string[];
}

export function skippedBlocks(text: string): SkippedBlock[] {
  const skipped: SkippedBlock[] = [];
  let previous = -Infinity;
  for (const kept of srtBlocks(text)) {
    const read = readSentence(kept);
    if (read !== null) {
      previous = read.sentence.start;
      continue;
    }
    const cueLine = kept.find((line) => line.includes("-->"));
    const times = cueLine === undefined ? null : cueTimes(cueLine);
    skipped.push({ at: times?.[0] ?? previous, lines: kept });
  }
  return skipped;
}

// The reader of the Japanese sidecar: the same blocks and times as the transcript reader, the
// text kept with its line breaks and tags.
export function parseJapaneseSrt(text: string): Sentence[] {
  const cues: Sentence[] = [];
  for (const kept of srtBlocks(text)) {
    const block = readBlock(kept);
    if (block === null) continue;
    const body = block.lines.join("\n").trim();
    if (body !== "" && block.end > block.start) cues.push({ start: block.start, end: block.end, text: body });
  }
  return cues;
}

// ---- Writer ----

export function formatSrtTime(seconds: number): string {
  const ms = Number.isFinite(seconds) ? Math.max(0, Math.round(seconds * 1000)) : 0;
  const hours = Math.floor(ms / 3_600_000);
  const minutes = Math.floor(ms / 60_000) % 60;
  const secs = Math.floor(ms / 1000) % 60;
  const pad = (v: number, n: number): string => String(v).padStart(n, "0");
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(secs, 2)},${pad(ms % 1000, 3)}`;
}

// A text must not split its block when read back: CR becomes LF and blank inner lines go.
// Single-line texts are written as they are.
function blockSafeText(text: string): string {
  if (!/[\r\n]/.test(text)) return text;
  return text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .filter((line) => !BLANK_LINE.test(line))
    .join("\n");
}

// Sentences numbered from 1; skipped blocks of the file being rewritten go between them as they
// were, in time order.
export function formatSrt(sentences: readonly Sentence[], skipped: readonly SkippedBlock[] = []): string {
  const blocks = sentences.map(
    (s, i) => `${i + 1}\n${formatSrtTime(s.start)} --> ${formatSrtTime(s.end)}\n${blockSafeText(s.text)}\n`,
  );
  const byTime = [...skipped].sort((a, b) => a.at - b.at);
  const out: string[] = [];
  let next = 0;
  sentences.forEach((s, i) => {
    for (; next < byTime.length && (byTime[next]?.at ?? 0) < s.start; next++) out.push(keptBlock(byTime[next]));
    out.push(blocks[i] ?? "");
  });
  for (; next < byTime.length; next++) out.push(keptBlock(byTime[next]));
  return out.join("\n");
}

const keptBlock = (block: SkippedBlock | undefined): string => `${block?.lines.join("\n") ?? ""}\n`;

// ---- Sentence lists ----

const numberOr0 = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// Blank texts dropped, times made numbers, texts trimmed, sorted by start (stable). Each kept
// entry's Japanese line (by its given index) travels with it through the sort.
export function orderSentences(
  list: readonly unknown[],
  ja: readonly string[] | null = null,
): { sentences: Sentence[]; ja: string[] | null } {
  const kept: Array<{ sentence: Sentence; ja: string }> = [];
  list.forEach((entry, i) => {
    const record = (typeof entry === "object" && entry !== null ? entry : {}) as Record<string, unknown>;
    const text = typeof record.text === "string" ? record.text.trim() : "";
    if (text === "") return;
    kept.push({
      sentence: { start: numberOr0(record.start), end: numberOr0(record.end), text },
      ja: ja?.[i] ?? "",
    });
  });
  kept.sort((a, b) => a.sentence.start - b.sentence.start);
  return { sentences: kept.map((k) => k.sentence), ja: ja === null ? null : kept.map((k) => k.ja) };
}

// Distances in whole milliseconds: SRT times are written to the millisecond, and 3.05 - 3 must
// count as 0.05 s, not a hair less.
const msApart = (a: number, b: number): number => Math.round(Math.abs(a - b) * 1000);

// Each sentence takes the first Japanese cue (file order) starting less than 0.05 s from it.
export function pairJapaneseLines(sentences: readonly Sentence[], cues: readonly Sentence[]): string[] {
  return sentences.map((s) => cues.find((cue) => msApart(cue.start, s.start) < 50)?.text ?? "");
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
// could not be decoded replaced (not UTF-8 or UTF-16), or a refusal (too large, unreadable)
// with the back end's message.
export type SidecarRead =
  | { state: "absent" }
  | { state: "exact"; text: string }
  | { state: "inexact"; text: string }
  | { state: "unreadable"; message: string };

// The answer of read_sidecar_text; an answer of another shape counts as unreadable.
export function sidecarReadOf(answer: unknown): SidecarRead {
  const a = answer as { found?: unknown; text?: unknown; exact?: unknown } | null;
  if (a === null || typeof a !== "object" || typeof a.found !== "boolean" || typeof a.text !== "string") {
    return { state: "unreadable", message: "" };
  }
  if (!a.found) return { state: "absent" };
  return { state: a.exact === true ? "exact" : "inexact", text: a.text };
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
