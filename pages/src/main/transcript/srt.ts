// The SRT readers and writer and the rules that order and pair sentences: no page, no
// interface texts, so the page and the worker that reads long transcripts share them.

export interface Sentence {
  start: number;
  end: number;
  text: string;
}

// ---- Readers ----

// Digit counts are bounded and a time never starts inside a run of digits, so a line of any
// digits is matched in time linear in its length. Seconds of one digit and a time without a
// fraction are read as other players read them.
const CUE_TIME = String.raw`(?<!\d)(?:(\d{1,4}):)?(\d{1,2}):(\d{1,2})(?:[,.](\d{1,3}))?`;
// A cue line starts with its times: "Open 9:00 --> 17:00 daily." is a line of text.
const CUE_LINE = new RegExp(`^\\s*${CUE_TIME}\\s*-->\\s*${CUE_TIME}`);
// Real cue lines are short even with position settings after the times.
const CUE_LINE_LIMIT = 256;
export const BLANK_LINE = /^[ \t\u00A0\u3000]*$/;
const LONE_NUMBER = /^\d+$/;

// Kana, full or half width: ideographs alone are as often Chinese as Japanese, so only kana tell
// a file's Japanese lines from Chinese ones. The middle dot goes with neither: Chinese writes
// foreign names with it too.
const isKana = (c: number): boolean => (c >= 0x3041 && c <= 0x30fa) || (c >= 0x30fc && c <= 0x30ff) || (c >= 0xff66 && c <= 0xff9f);
// Kana, or ideographs of any use.
const isCjk = (c: number): boolean => (c >= 0x3041 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x9fff) || (c >= 0xff66 && c <= 0xff9f);

export function holdsCjk(line: string): boolean {
  for (let i = 0; i < line.length; i++) if (isCjk(line.charCodeAt(i))) return true;
  return false;
}

// A letter of the script an English line is written in: Latin, or a letter of any other script
// but kana, ideographs and full-width forms, which Japanese text writes among its own (Ｐ.ＩＤＬ).
const ENGLISH_LETTER = /(?![\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\uFF00-\uFFEF])\p{L}/u;

export function holdsEnglishLetter(text: string): boolean {
  return ENGLISH_LETTER.test(text);
}

// A cue's English line holds such a letter and no kana or ideograph. A line of symbols, digits or
// full-width letters (♬～, - ３) is none: beside Japanese it is part of a cue written in Japanese.
export function isEnglishLine(line: string): boolean {
  return !holdsCjk(line) && holdsEnglishLetter(line);
}

// Of a text's lines: how many hold kana or ideographs, and how many of those hold kana.
export interface CjkLines {
  cjk: number;
  kana: number;
}

// The lines between `from` and `to` (both at a line's start or end) counted in one pass over
// their characters.
export function countCjkLines(text: string, from = 0, to = text.length): CjkLines {
  const counted: CjkLines = { cjk: 0, kana: 0 };
  let cjk = false;
  let kana = false;
  const endLine = (): void => {
    if (cjk) counted.cjk++;
    if (kana) counted.kana++;
    cjk = kana = false;
  };
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x0a || c === 0x0d) endLine();
    else if (c >= 0x3041 && isCjk(c)) {
      cjk = true;
      kana ||= isKana(c);
    }
  }
  endLine();
  return counted;
}

// Japanese subtitles hold kana in nearly every such line (0.95 of them or more; short ones may be
// written in kanji alone), Chinese ones in next to none (0.06 or fewer: a Japanese title quoted).
// A short Chinese file may still quote one or two in kana: it takes this many lines with kana.
const LEAST_KANA_LINES = 3;

// The file's verdict on a line of kana or ideographs beside English: its Japanese line where at
// least LEAST_KANA_LINES of the file's such lines hold kana and those are half of them or more,
// else part of the text: no line of such a file is a Japanese line.
export function japaneseBeside(lines: CjkLines): boolean {
  return lines.kana >= LEAST_KANA_LINES && lines.kana * 2 >= lines.cjk;
}

export function fileJapaneseBeside(text: string): boolean {
  return japaneseBeside(countCjkLines(text));
}

// A fraction of 1 to 3 digits counts in thousandths after padding: "5" is 500 ms.
// No fraction at all is .000.
function cueSeconds(hours: string | undefined, minutes: string, seconds: string, fraction: string): number {
  const ms = Number(fraction.padEnd(3, "0"));
  return Number(hours ?? "0") * 3600 + Number(minutes) * 60 + Number(seconds) + ms / 1000;
}

// The start and end of a cue line, for both readers; null when the line is no cue line.
export function cueTimes(line: string): [number, number] | null {
  if (line.length > CUE_LINE_LIMIT) return null;
  const m = CUE_LINE.exec(line);
  if (m === null) return null;
  const g = (n: number): string => m[n] ?? "";
  return [cueSeconds(m[1], g(2), g(3), g(4)), cueSeconds(m[5], g(6), g(7), g(8))];
}

// The times a line starts with where a subtitle file would read it as a cue line; else null.
export function cueLineStart(line: string): string | null {
  return cueTimes(line) === null ? null : (CUE_LINE.exec(line)?.[0].trim() ?? null);
}

// The formatting tags subtitle files carry (italic, bold, underline, strike-through, font and
// their closing forms, any case) and override blocks ("{\\" up to the next "}"). Nothing else
// between "<" and ">" is a tag: "3 < 5 and 7 > 6" is text. Each match starts at a "<" or "{" and
// stops at the next "<", ">", "{" or "}", so a line of any length is read in time linear in it.
export const FORMAT_TAG = /<\/?(?:[ibus]|font)(?=[\s>\/])[^<>]*>|\{\\[^{}]*\}/gi;

// Formatting tags and override blocks go.
export function cleanTextLine(line: string): string {
  return line.replace(FORMAT_TAG, "").replace(/&nbsp;/g, " ").trim();
}

// Whether a text line reads back as written: nothing in it is taken for a tag or a space.
export function readsAsWritten(line: string): boolean {
  const collapsed = line.replace(/\s+/g, " ").trim();
  return cleanTextLine(collapsed).replace(/\s+/g, " ") === collapsed;
}

// One line of a block: its text trimmed, and where the line as written (without its line break)
// stands in the text read, so that an edit can replace it and leave every other byte.
export interface SrtLine {
  text: string;
  from: number;
  to: number;
}

// A block split where a cue follows another without an empty line: each later cue line starts
// a cue of its own, together with a lone number just before it (its index).
function splitMissedBlocks(kept: SrtLine[]): SrtLine[][] {
  const firstArrow = kept.findIndex((line) => line.text.includes("-->"));
  if (firstArrow < 0) return [kept];
  const parts: SrtLine[][] = [];
  let from = 0;
  let lastCue = firstArrow;
  for (let i = firstArrow + 1; i < kept.length; i++) {
    const line = kept[i]?.text ?? "";
    if (!isTimeLine(line)) continue;
    const at = i - 1 > lastCue && LONE_NUMBER.test(kept[i - 1]?.text ?? "") ? i - 1 : i;
    parts.push(kept.slice(from, at));
    from = at;
    lastCue = i;
  }
  parts.push(kept.slice(from));
  return parts;
}

// A line that reads as a cue's times (with its arrow).
export function isTimeLine(line: string): boolean {
  return line.includes("-->") && cueTimes(line) !== null;
}

// A block of a time line alone or with its index before it: an empty line written after the
// time line leaves its text to the next block.
function timeOnly(block: readonly SrtLine[]): boolean {
  const last = block[block.length - 1];
  if (last === undefined || !isTimeLine(last.text)) return false;
  return block.length === 1 || (block.length === 2 && LONE_NUMBER.test(block[0]?.text ?? ""));
}

// A line break as written: CR LF, a lone CR or LF.
const LINE_BREAK = /\r\n|\r|\n/g;

// The blocks of a subtitle file (one leading byte-order mark skipped): split at lines that are
// empty or hold only spaces, tabs, no-break or ideographic spaces, and at cues that follow one
// another without such a line. A block without a time line after one of a time line alone (and
// its index) is that cue's text. Lines are trimmed and empty ones dropped.
export function srtBlocks(text: string): SrtLine[][] {
  const blocks: SrtLine[][] = [];
  let block: SrtLine[] = [];
  const close = (): void => {
    const previous = blocks[blocks.length - 1];
    if (block.length === 0) return;
    if (previous !== undefined && timeOnly(previous) && !block.some((line) => isTimeLine(line.text))) {
      blocks[blocks.length - 1] = previous.concat(block);
    } else for (const part of splitMissedBlocks(block)) blocks.push(part);
    block = [];
  };
  let from = text.startsWith("\uFEFF") ? 1 : 0;
  for (;;) {
    LINE_BREAK.lastIndex = from;
    const m = LINE_BREAK.exec(text);
    const to = m === null ? text.length : m.index;
    const line = text.slice(from, to);
    if (BLANK_LINE.test(line)) close();
    else {
      const trimmed = line.trim();
      if (trimmed !== "") block.push({ text: trimmed, from, to });
    }
    if (m === null) break;
    from = to + m[0].length;
  }
  close();
  return blocks;
}

// A block's times, its cue line (the first line with an arrow) and the lines after it; null
// when that line is no cue line.
export interface SrtCue {
  start: number;
  end: number;
  cue: SrtLine;
  lines: SrtLine[];
}

export function readBlock(kept: readonly SrtLine[]): SrtCue | null {
  const cueAt = kept.findIndex((line) => line.text.includes("-->"));
  const cue = kept[cueAt];
  if (cue === undefined) return null;
  const times = cueTimes(cue.text);
  if (times === null) return null;
  return { start: times[0], end: times[1], cue, lines: kept.slice(cueAt + 1) };
}

// The sentences in file order and their Japanese lines (only when one is not empty).
export interface ParsedSrt {
  segments: Sentence[];
  ja: string[] | null;
}

// How the transcript reader takes a cue's text lines: its English lines (isEnglishLine) and the
// lines without kana or ideographs make the text, and the other lines of the same cue its
// Japanese line where the file's verdict says so (japaneseBeside), else text too; a cue without
// an English line is written in Japanese (or Chinese) alone and keeps all of it as its text.
// Lines that clean to nothing (a lone tag) are neither.
export type LineRole = "text" | "japanese" | "none";

// Of a cue's text lines cleaned of tags: their roles, and whether its text is English (a cue
// written only in Japanese has its Japanese as the text, and no Japanese line of its own).
function rolesOf(cleaned: readonly string[], beside: boolean): { roles: LineRole[]; english: boolean } {
  const english = cleaned.some(isEnglishLine);
  const roles = cleaned.map((line): LineRole => {
    if (line === "") return "none";
    return beside && english && holdsCjk(line) ? "japanese" : "text";
  });
  return { roles, english };
}

export function lineRoles(lines: readonly SrtLine[], beside: boolean): { roles: LineRole[]; english: boolean } {
  return rolesOf(lines.map((line) => cleanTextLine(line.text)), beside);
}

// One block as the transcript reader takes it, under its file's verdict; null for a block it
// skips.
export function readSentence(block: SrtCue, beside: boolean): { sentence: Sentence; ja: string } | null {
  const cleaned = block.lines.map((line) => cleanTextLine(line.text));
  const { roles } = rolesOf(cleaned, beside);
  const of = (role: LineRole): string => cleaned.filter((_, i) => roles[i] === role).join(" ");
  const main = of("text");
  if (main === "" || !(block.end > block.start)) return null;
  return { sentence: { start: block.start, end: block.end, text: main.replace(/\s+/g, " ") }, ja: of("japanese") };
}

// A part of a file is read under the whole file's verdict (`beside`).
export function parseSrt(text: string, beside = fileJapaneseBeside(text)): ParsedSrt {
  const segments: Sentence[] = [];
  const ja: string[] = [];
  for (const kept of srtBlocks(text)) {
    const block = readBlock(kept);
    const read = block === null ? null : readSentence(block, beside);
    if (read === null) continue;
    segments.push(read.sentence);
    ja.push(read.ja);
  }
  return { segments, ja: ja.some((line) => line !== "") ? ja : null };
}

// The reader of the Japanese sidecar: the same blocks and times as the transcript reader, each
// line cleaned of tags as the transcript's are, the line breaks kept. A cue whose lines clean to
// nothing (a lone tag) is still a cue, with no text: the writer counts it among the cues at its
// time. With each cue, its block as read.
export function readJapaneseCues(text: string): Array<{ sentence: Sentence; block: SrtCue }> {
  const cues: Array<{ sentence: Sentence; block: SrtCue }> = [];
  for (const kept of srtBlocks(text)) {
    const block = readBlock(kept);
    if (block === null || block.lines.length === 0 || !(block.end > block.start)) continue;
    const body = block.lines
      .map((line) => cleanTextLine(line.text))
      .filter((line) => line !== "")
      .join("\n");
    cues.push({ sentence: { start: block.start, end: block.end, text: body }, block });
  }
  return cues;
}

export function parseJapaneseSrt(text: string): Sentence[] {
  return readJapaneseCues(text).map((cue) => cue.sentence);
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

// Sentences numbered from 1, one empty line between blocks.
export function formatSrt(sentences: readonly Sentence[]): string {
  return sentences
    .map((s, i) => `${i + 1}\n${formatSrtTime(s.start)} --> ${formatSrtTime(s.end)}\n${blockSafeText(s.text)}\n`)
    .join("\n");
}

// A cue that the Japanese reader counts but that holds no line: a lone pair of tags, which every
// player shows as nothing.
export const NO_LINE = "<i></i>";

// The Japanese sidecar of sentences (in start order or not) and their Japanese lines, a cue each.
// A sentence with a blank line keeps a cue of no line where another sentence starts less than
// 0.05 s from it, so that the pairing gives that one its own cue and not this one's; elsewhere
// it is left out, as no other sentence's pairing can reach a cue at its time.
export function formatJapaneseSrt(sentences: readonly Sentence[], lines: readonly (string | undefined)[]): string {
  const written = sentences.map((s) => Math.round(s.start * 1000) / 1000);
  const order = byStart(written);
  const crowded = new Set<number>();
  order.forEach((i, k) => {
    const next = order[k + 1];
    if (next !== undefined && msApart(written[i] ?? 0, written[next] ?? 0) < 50) crowded.add(i).add(next);
  });
  const kept: Sentence[] = [];
  sentences.forEach((s, i) => {
    const ja = lines[i] ?? "";
    if (ja.trim() !== "") kept.push({ start: s.start, end: s.end, text: ja });
    else if (crowded.has(i)) kept.push({ start: s.start, end: s.end, text: NO_LINE });
  });
  return formatSrt(kept);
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

// Indexes of the times in their order (stable); the list's own order when it is in it.
function byStart(times: readonly number[]): number[] {
  const order = times.map((_, i) => i);
  for (let i = 1; i < times.length; i++) {
    if ((times[i] ?? 0) < (times[i - 1] ?? 0)) return order.sort((a, b) => (times[a] ?? 0) - (times[b] ?? 0));
  }
  return order;
}

// Sentences and Japanese cues paired one to one in time order: each sentence (by start, list
// order among equal starts) takes the first cue not yet taken (by start, file order among equal
// starts) of those starting less than 0.05 s from it, so sentences at equal or near-equal starts
// (two speakers, a caption and a sign, words a few milliseconds apart) each keep their own line.
// A cue that the sentences pass untaken stays untaken. One pass over both: every cue between the
// window's lower edge and `next` is taken. Answers each sentence's cue (its index in
// `cueStarts`), or -1.
export function pairCues(sentenceStarts: readonly number[], cueStarts: readonly number[]): number[] {
  const pairs = sentenceStarts.map(() => -1);
  const cueOrder = byStart(cueStarts);
  const startOf = (k: number): number => cueStarts[cueOrder[k] ?? 0] ?? 0;
  let next = 0;
  for (const i of byStart(sentenceStarts)) {
    const t = sentenceStarts[i] ?? 0;
    while (next < cueOrder.length && startOf(next) < t && msApart(startOf(next), t) >= 50) next++;
    if (next < cueOrder.length && msApart(startOf(next), t) < 50) pairs[i] = cueOrder[next++] ?? -1;
  }
  return pairs;
}

export function pairJapaneseLines(sentences: readonly Sentence[], cues: readonly Sentence[]): string[] {
  const pairs = pairCues(
    sentences.map((s) => s.start),
    cues.map((c) => c.start),
  );
  return pairs.map((k) => (k < 0 ? "" : (cues[k]?.text ?? "")));
}

// The starts of the sentences before sentence `index` (of a list in start order) whose pairs
// bear on its own: those linked to it by starts less than 0.1 s apart, one after another. Two
// sentences further apart have no cue within 0.05 s of both, so no pairing before them reaches it.
export function pairedBefore(sentences: readonly Sentence[], index: number): number[] {
  let from = index;
  while (from > 0 && msApart(sentences[from - 1]?.start ?? 0, sentences[from]?.start ?? 0) < 100) from--;
  return sentences.slice(from, Math.max(from, index)).map((s) => s.start);
}

// A Japanese sidecar's text paired with sentences starting at `starts` (sorted or not).
export interface PairRequest {
  text: string;
  starts: readonly number[];
}

// Each sentence's line, and how many cues the sidecar holds that the reader takes.
export interface PairedLines {
  lines: string[];
  cues: number;
}

export function pairJapaneseText(request: PairRequest): PairedLines {
  const sentences = request.starts.map((start) => ({ start, end: start, text: "" }));
  const cues = parseJapaneseSrt(request.text);
  return { lines: pairJapaneseLines(sentences, cues), cues: cues.length };
}
