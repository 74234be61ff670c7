// The SRT readers and writer and the rules that order and pair sentences: no page, no
// interface texts, so the page and the worker that reads long transcripts share them.

export interface Sentence {
  start: number;
  end: number;
  text: string;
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

// Every span from `open` up to the next `close` removed, as a global /open[^close]*close/ would
// remove them, in one pass: where no `close` follows, none is looked for again, so a line of
// many unclosed openers costs its length, not its length squared.
function withoutSpans(line: string, open: string, close: string): string {
  let out = "";
  let from = 0;
  let closeAt = -1;
  for (let at = line.indexOf(open); at >= 0; at = line.indexOf(open, from)) {
    if (closeAt < at + open.length) closeAt = line.indexOf(close, at + open.length);
    if (closeAt < 0) break;
    out += line.slice(from, at);
    from = closeAt + close.length;
  }
  return out + line.slice(from);
}

// Tags ("<" up to the next ">") and override blocks ("{\" up to the next "}") go, in that order.
function cleanTextLine(line: string): string {
  return withoutSpans(withoutSpans(line, "<", ">"), "{\\", "}")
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

// A block the transcript reader skipped, kept as written (lines trimmed) so that rewriting the
// file from the sentences does not lose it. It stays where the file had it: after the first
// `after` sentences read, and after the skipped blocks before it. Where it stood by its time
// instead, a cue whose text an empty line split off its time line came back above that line.
export interface SkippedBlock {
  after: number;
  lines: string[];
}

// The sentences in file order, their Japanese lines (only when one is not empty), and the
// blocks skipped between them.
export interface ParsedSrt {
  segments: Sentence[];
  ja: string[] | null;
  skipped: SkippedBlock[];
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
  const skipped: SkippedBlock[] = [];
  for (const kept of srtBlocks(text)) {
    const read = readSentence(kept);
    if (read === null) {
      skipped.push({ after: segments.length, lines: kept });
      continue;
    }
    segments.push(read.sentence);
    ja.push(read.ja);
  }
  return { segments, ja: ja.some((line) => line !== "") ? ja : null, skipped };
}

export function skippedBlocks(text: string): SkippedBlock[] {
  return parseSrt(text).skipped;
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

// Sentences numbered from 1; skipped blocks of the file being rewritten go between them where
// they were, each after as many sentences as stood before it in the file.
export function formatSrt(sentences: readonly Sentence[], skipped: readonly SkippedBlock[] = []): string {
  const out: string[] = [];
  let next = 0;
  const keepUpTo = (count: number): void => {
    for (; next < skipped.length && (skipped[next]?.after ?? 0) <= count; next++) {
      out.push(`${skipped[next]?.lines.join("\n") ?? ""}\n`);
    }
  };
  sentences.forEach((s, i) => {
    keepUpTo(i);
    out.push(`${i + 1}\n${formatSrtTime(s.start)} --> ${formatSrtTime(s.end)}\n${blockSafeText(s.text)}\n`);
  });
  keepUpTo(Infinity);
  return out.join("\n");
}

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
export const msApart = (a: number, b: number): number => Math.round(Math.abs(a - b) * 1000);

// Each sentence takes the first Japanese cue (file order) starting less than 0.05 s from it.
export function pairJapaneseLines(sentences: readonly Sentence[], cues: readonly Sentence[]): string[] {
  return sentences.map((s) => cues.find((cue) => msApart(cue.start, s.start) < 50)?.text ?? "");
}
