// Edits of a subtitle file in place: a corrected line replaces only the lines it corrects, and
// every other byte of the file (mark, line breaks, tags, layout, numbers, order, the blocks the
// reader skips) stays as it was. No page here: the worker that reads long transcripts runs them.
import {
  BLANK_LINE,
  cleanTextLine,
  countCjkLines,
  cueTimes,
  FORMAT_TAG,
  formatSrtTime,
  isTimeLine,
  japaneseBeside,
  lineRoles,
  msApart,
  pairCues,
  readBlock,
  readSentence,
  srtBlocks,
  type CjkLines,
  type Sentence,
  type SrtCue,
  type SrtLine,
} from "./srt.ts";

// A sentence of the list as found in its file: the `occurrence`-th cue (file order, from 0) that
// reads as this sentence.
export interface CueRef {
  start: number;
  end: number;
  text: string;
  occurrence: number;
}

const collapsed = (text: string): string => text.replace(/\s+/g, " ").trim();

// The same sentence, as written to the millisecond and read back: a transcription's own times
// and spaces are rounded and folded in its file.
export function sameSentence(a: Sentence, b: Sentence): boolean {
  return Math.abs(a.start - b.start) < 0.001 && Math.abs(a.end - b.end) < 0.001 && collapsed(a.text) === collapsed(b.text);
}

export function cueRefOf(sentences: readonly Sentence[], index: number): CueRef | null {
  const s = sentences[index];
  if (s === undefined) return null;
  let occurrence = 0;
  // Equal starts keep their file order through the list's stable sort.
  for (let i = 0; i < index; i++) if (sameSentence(sentences[i] ?? s, s)) occurrence++;
  return { start: s.start, end: s.end, text: s.text, occurrence };
}

// What a line is set to: the English text lines of a cue in the transcript (one line then), its
// Japanese lines (added after the text when it has none), or in a Japanese sidecar the text of
// the cue paired with the sentence at `start` (a cue of its own added in time order when none
// is); `before`: the starts of the sentences before it whose pairs bear on its own
// (pairedBefore's).
export type SrtEdit =
  | { kind: "text"; cue: CueRef; line: string }
  | { kind: "japanese"; cue: CueRef; line: string }
  | { kind: "paired"; start: number; end: number; before: readonly number[]; line: string };

// One edit of a text: the characters from `from` up to `to` replaced by `insert`.
export interface Splice {
  from: number;
  to: number;
  insert: string;
}

export function applySplice(text: string, splice: Splice): string {
  return text.slice(0, splice.from) + splice.insert + text.slice(splice.to);
}

// An edit made: the span of the text it replaces and, for the transcript file, its lines of kana
// or ideographs counted after it (null for a Japanese sidecar, which has no verdict on them). Or
// why it was not: what it was made for is not in the text (for a Japanese sidecar: the text holds
// no cue the reader takes, so it is no subtitle file to add to), or the file would then read its
// other lines otherwise (the edit would change the file's verdict on its lines of kana or
// ideographs beside English).
export type SrtEditMade = { kind: "made"; splice: Splice; lines: CjkLines | null } | { kind: "missing" } | { kind: "rereads" };

// The edited text, or null when the edit was not made.
export function applySrtEdit(text: string, edit: SrtEdit): string | null {
  const made = makeSrtEdit(text, edit);
  return made.kind === "made" ? applySplice(text, made.splice) : null;
}

// The edit as the one span of the text it replaces (applySrtEdit's), so that a long text need
// not be copied whole to say what changed. `lines`: the text's counted lines where the caller
// keeps them (else they are counted here).
export function makeSrtEdit(text: string, edit: SrtEdit, lines?: CjkLines): SrtEditMade {
  const line = edit.line.replace(/[\r\n]+/g, " ").trim();
  if (edit.kind === "paired") {
    const splice = setPairedCue(text, edit, line);
    return splice === null ? { kind: "missing" } : { kind: "made", splice, lines: null };
  }
  const counted = lines ?? countCjkLines(text);
  const beside = japaneseBeside(counted);
  const block = findCue(text, edit.cue, beside);
  const splice = block === null ? null : cueSplice(text, block, edit.kind, line, beside);
  if (splice === null) return { kind: "missing" };
  const after = linesAfter(text, counted, splice);
  // A verdict on no line at all reads nothing otherwise.
  const rereads = counted.cjk > 0 && after.cjk > 0 && japaneseBeside(after) !== beside;
  return rereads ? { kind: "rereads" } : { kind: "made", splice, lines: after };
}

// The text or Japanese lines of a cue set to `line`. A cue with no Japanese line gets one after
// its text; a cue written only in Japanese has its Japanese as the text, with no line of its own
// to set, and in a file whose lines of kana or ideographs are no Japanese lines no line is one:
// that line is not in the file.
function cueSplice(text: string, block: SrtCue, kind: "text" | "japanese", line: string, beside: boolean): Splice | null {
  const { roles, english } = lineRoles(block.lines, beside);
  const targets = block.lines.flatMap((_, i) => (roles[i] === kind ? [i] : []));
  if (kind === "text" && targets.length > 1) {
    const placed = placedInItsLine(text, block, targets, line, beside);
    if (placed !== null) return placed;
  }
  if (targets.length > 0) return replaceLines(text, block.lines, targets, line);
  if (kind === "text" || !english || !beside) return null;
  const last = block.lines[block.lines.length - 1] ?? block.cue;
  return { from: last.to, to: last.to, insert: breakAfter(text, block.cue) + line };
}

// A sentence read from several lines of its cue, corrected: where the words of every line but one
// are left as shown (the sentence is its lines' words joined with a space), only that line is
// rewritten and the others stay as written, each on its own line. Null where the change reaches
// over more than one line, lies between two, or empties one, or where the cue would then read
// otherwise than as corrected (an English line given kana, say, would read as its Japanese line).
function placedInItsLine(text: string, block: SrtCue, targets: readonly number[], line: string, beside: boolean): Splice | null {
  const words = collapsed(line);
  const pieces = targets.map((i) => collapsed(cleanTextLine(block.lines[i]?.text ?? "")));
  const before = readSentence(block, beside);
  for (let j = 0; j < pieces.length; j++) {
    const head = pieces.slice(0, j).map((p) => `${p} `).join("");
    const tail = pieces.slice(j + 1).map((p) => ` ${p}`).join("");
    if (head.length + tail.length >= words.length || !words.startsWith(head) || !words.endsWith(tail)) continue;
    const own = words.slice(head.length, words.length - tail.length);
    if (own.startsWith(" ") || own.endsWith(" ")) continue;
    const splice = replaceLines(text, block.lines, [targets[j] ?? 0], own);
    const after = readAfter(text, block, splice, beside);
    if (after !== null && after.sentence.text === words && after.ja === before?.ja) return splice;
  }
  return null;
}

// The cue as the reader takes it once the splice (inside its text lines) is made.
function readAfter(text: string, block: SrtCue, splice: Splice, beside: boolean): { sentence: Sentence; ja: string } | null {
  const end = block.lines[block.lines.length - 1]?.to ?? block.cue.to;
  const region = text.slice(block.cue.from, splice.from) + splice.insert + text.slice(splice.to, end);
  const blocks = srtBlocks(region);
  const read = blocks.length === 1 && blocks[0] !== undefined ? readBlock(blocks[0]) : null;
  return read === null ? null : readSentence(read, beside);
}

// The text's counted lines once the splice is made: only the lines it touches are counted again.
function linesAfter(text: string, lines: CjkLines, splice: Splice): CjkLines {
  const from = lineStart(text, splice.from);
  const to = lineEnd(text, splice.to);
  const was = countCjkLines(text, from, to);
  const region = text.slice(from, splice.from) + splice.insert + text.slice(splice.to, to);
  const now = countCjkLines(region);
  return { cjk: lines.cjk - was.cjk + now.cjk, kana: lines.kana - was.kana + now.kana };
}

const NO_CHANGE: Splice = { from: 0, to: 0, insert: "" };

// The cue lines are found by their arrows, and only a cue line at the sentence's start has its
// block read: reading every block of a long file would cost far more than finding the one.
function findCue(text: string, ref: CueRef, beside: boolean): SrtCue | null {
  let seen = 0;
  for (let arrow = text.indexOf("-->"); arrow >= 0; ) {
    const from = lineStart(text, arrow);
    const quick = plainStartAt(text, from);
    if (quick !== null && Math.abs(quick - ref.start) >= 0.001) {
      arrow = text.indexOf("-->", arrow + 3);
      continue;
    }
    const to = lineEnd(text, arrow);
    const times = cueTimes(text.slice(from, to).trim());
    if (times !== null && Math.abs(times[0] - ref.start) < 0.001) {
      const block = blockAt(text, from);
      const read = block === null ? null : readSentence(block, beside);
      if (read !== null && sameSentence(read.sentence, ref) && seen++ === ref.occurrence) return block;
    }
    arrow = text.indexOf("-->", to);
  }
  return null;
}

// The start of a time line written the common way ("00:01:02,345 -->", after spaces) at `from`,
// as cueTimes reads it; null for any other line. Reading it costs far less than cueTimes, so a
// long file's other cues are passed over quickly.
function plainStartAt(text: string, from: number): number | null {
  let k = from;
  while (text.charCodeAt(k) === 0x20 || text.charCodeAt(k) === 0x09) k++;
  const digits = (at: number, n: number): number => {
    let v = 0;
    for (let i = at; i < at + n; i++) {
      const d = text.charCodeAt(i) - 0x30;
      if (!(d >= 0 && d <= 9)) return -1;
      v = v * 10 + d;
    }
    return v;
  };
  const h = digits(k, 2);
  const m = digits(k + 3, 2);
  const sec = digits(k + 6, 2);
  const ms = digits(k + 9, 3);
  const dot = text.charCodeAt(k + 8);
  if (h < 0 || m < 0 || sec < 0 || ms < 0 || text[k + 2] !== ":" || text[k + 5] !== ":" || (dot !== 0x2c && dot !== 0x2e)) return null;
  k += 12;
  while (text.charCodeAt(k) === 0x20 || text.charCodeAt(k) === 0x09) k++;
  return text.startsWith("-->", k) ? h * 3600 + m * 60 + sec + ms / 1000 : null;
}

// Where the line holding `at` starts and ends (before its line break). Walked a character at a
// time: a search for the kind of break a file doesn't use would cross the whole file each time.
function lineStart(text: string, at: number): number {
  let k = at;
  while (k > 0 && text[k - 1] !== "\n" && text[k - 1] !== "\r") k--;
  return k;
}

function lineEnd(text: string, at: number): number {
  let k = at;
  while (k < text.length && text[k] !== "\n" && text[k] !== "\r") k++;
  return k;
}

// The block whose cue line starts at `from`, read from the lines between the empty lines around
// it (where every reader closes a block, so it reads as in the whole text; a block ending in its
// time line with the next one, which may hold its text), at its offsets in the whole text.
function blockAt(text: string, from: number): SrtCue | null {
  let start = from;
  while (start > 0) {
    // The line before: from its start up to its line break.
    const ends = start - (start >= 2 && text.startsWith("\r\n", start - 2) ? 2 : 1);
    const begins = lineStart(text, ends);
    if (BLANK_LINE.test(text.slice(begins, ends))) break;
    start = begins;
  }
  let end = blockEnd(text, from);
  if (isTimeLine(text.slice(lineStart(text, end), end).trim())) {
    let next = end;
    while (next < text.length && BLANK_LINE.test(text.slice(next, lineEnd(text, next)))) {
      next = lineEnd(text, next);
      next += text.startsWith("\r\n", next) ? 2 : 1;
    }
    if (next < text.length) end = blockEnd(text, next);
  }
  const shift = (line: SrtLine): SrtLine => ({ text: line.text, from: line.from + start, to: line.to + start });
  for (const kept of srtBlocks(text.slice(start, end))) {
    const block = readBlock(kept);
    if (block !== null && block.cue.from + start === from) {
      return { start: block.start, end: block.end, cue: shift(block.cue), lines: block.lines.map(shift) };
    }
  }
  return null;
}

// The end of the last line before the next empty line (or the text's end), from the line at `at`.
function blockEnd(text: string, at: number): number {
  let end = lineEnd(text, at);
  while (end < text.length) {
    const next = end + (text.startsWith("\r\n", end) ? 2 : 1);
    const after = lineEnd(text, next);
    if (BLANK_LINE.test(text.slice(next, after))) break;
    end = after;
  }
  return end;
}

// The line break written after a line (the file's own), LF at the end of a file without one.
function breakAfter(text: string, line: SrtLine): string {
  const at = line.to;
  if (text.startsWith("\r\n", at)) return "\r\n";
  return text[at] === "\r" || text[at] === "\n" ? (text[at] ?? "\n") : firstBreak(text);
}

function firstBreak(text: string): string {
  return /\r\n|\r|\n/.exec(text)?.[0] ?? "\n";
}

const LEADING_TAGS = new RegExp(`^(?:${FORMAT_TAG.source}|\\s)*`, "i");
const TAG = new RegExp(FORMAT_TAG.source, "gi");
const WHOLE_TAG = new RegExp(`^(?:${FORMAT_TAG.source})$`, "i");

// The tags (and spaces) a line ends with, found from its end: a pattern anchored there would be
// tried from every position of a long line.
function trailingTags(line: string): string {
  let at = line.length;
  for (;;) {
    let k = at;
    while (k > 0 && /\s/.test(line[k - 1] ?? "")) k--;
    const open = line[k - 1] === ">" ? line.lastIndexOf("<", k - 1) : -1;
    if (open < 0 || line.indexOf(">", open) !== k - 1 || !WHOLE_TAG.test(line.slice(open, k))) return line.slice(at);
    at = open;
  }
}

// The tags around a cue's text that still fit the new line: position overrides ("{\an8}") at its
// start, and the opening tags there with the closing tags at the end that close exactly them
// ("<i>…</i>", "<font color=…><i>…</i></font>"). Tags inside the text go with the old words.
function wrapping(first: string, last: string): { before: string; after: string } {
  const lead = LEADING_TAGS.exec(first)?.[0] ?? "";
  const trail = trailingTags(last);
  const leadTags = lead.match(TAG) ?? [];
  const trailTags = trail.match(TAG) ?? [];
  const overrides = leadTags.filter((tag) => tag.startsWith("{"));
  const opening = leadTags.filter((tag) => tag.startsWith("<") && !tag.startsWith("</"));
  const closing = trailTags.filter((tag) => tag.startsWith("</"));
  const name = (tag: string): string => /^<\/?\s*([A-Za-z]+)/.exec(tag)?.[1]?.toLowerCase() ?? "";
  const closes =
    closing.length === trailTags.length &&
    opening.length === closing.length &&
    opening.every((tag, i) => name(tag) === name(closing[closing.length - 1 - i] ?? ""));
  return closes ? { before: overrides.join("") + opening.join(""), after: closing.join("") } : { before: overrides.join(""), after: "" };
}

// The target lines (indexes into `lines`, in order) become one line where the first stood; the
// other lines between them stay, each with the line break before it.
function replaceLines(text: string, lines: readonly SrtLine[], targets: readonly number[], line: string): Splice {
  const firstAt = targets[0] ?? 0;
  const lastAt = targets[targets.length - 1] ?? firstAt;
  const first = lines[firstAt];
  const last = lines[lastAt];
  if (first === undefined || last === undefined) return NO_CHANGE;
  const { before, after } = wrapping(text.slice(first.from, first.to), text.slice(last.from, last.to));
  let kept = "";
  for (let i = firstAt + 1; i < lastAt; i++) {
    if (!targets.includes(i)) kept += text.slice(lines[i - 1]?.to ?? 0, lines[i]?.to ?? 0);
  }
  return { from: first.from, to: last.to, insert: before + line + after + kept };
}

// In a Japanese sidecar: the text of the cue paired with the sentence (as the pairing reads the
// file) replaced. Else a cue is added at the sentence's time: after the cues near it when there
// are any, else before the first cue starting later (at the end when none does), numbered after
// the one before it, in the file's own line breaks. Null when the pairing would not read the
// added cue as the sentence's (a sentence before it would take it), or when the file holds text
// but no cue.
function setPairedCue(text: string, at: { start: number; end: number; before: readonly number[] }, line: string): Splice | null {
  const { start, end } = at;
  // The cues the reader takes, in file order; and for the blocks where a cue may go, how many
  // of those stand before them.
  const cues: Array<{ start: number; lines: SrtLine[] }> = [];
  let previous: SrtLine[] | null = null;
  let next: { kept: SrtLine[]; at: number } | null = null;
  let lastNear: { kept: SrtLine[]; at: number } | null = null;
  for (const kept of srtBlocks(text)) {
    const block = readBlock(kept);
    if (block === null) continue;
    const readable = block.lines.length > 0 && block.end > block.start;
    if (readable) cues.push({ start: block.start, lines: block.lines });
    if (readable && msApart(block.start, start) < 50) lastNear = { kept, at: cues.length };
    if (block.start > start) next ??= { kept, at: cues.length - (readable ? 1 : 0) };
    else if (next === null) previous = kept;
  }
  if (cues.length === 0 && text.trim() !== "") return null;
  const starts = [...at.before, start];
  const cue = cues[pairCues(starts, cues.map((c) => c.start)).at(-1) ?? -1];
  if (cue !== undefined) return replaceLines(text, cue.lines, cue.lines.map((_, i) => i), line);
  // The cue as it will read back, at its place among the cues.
  const timeLine = `${formatSrtTime(start)} --> ${formatSrtTime(end)}`;
  const times = cueTimes(timeLine);
  const place = lastNear?.at ?? next?.at ?? cues.length;
  if (times === null || !(times[1] > times[0])) return null;
  const withAdded = cues.map((c) => c.start);
  withAdded.splice(place, 0, times[0]);
  if (pairCues(starts, withAdded).at(-1) !== place) return null;
  const nl = firstBreak(text);
  const added = `${numberAfter(lastNear?.kept ?? previous)}${nl}${timeLine}${nl}${line}${nl}`;
  const lastLine = lastNear?.kept[lastNear.kept.length - 1];
  if (lastLine !== undefined) {
    const gap = breakAfter(text, lastLine);
    return { from: lastLine.to, to: lastLine.to, insert: `${gap}${nl}${added.slice(0, -nl.length)}` };
  }
  const before = next?.kept[0]?.from;
  if (before !== undefined) return { from: before, to: before, insert: `${added}${nl}` };
  const tail = text === "" || /[\r\n]$/.test(text) ? "" : nl;
  const ended = text + tail;
  const gap = ended === "" || /(?:\r\n|\r(?!\n)|\n)[ \t]*(?:\r\n|\r|\n)$/.test(ended) ? "" : nl;
  return { from: text.length, to: text.length, insert: tail + gap + added };
}

// The number after the one written before a block's time line; 1 with none before.
function numberAfter(block: readonly SrtLine[] | null): number {
  const cueAt = block?.findIndex((l) => l.text.includes("-->")) ?? -1;
  const number = cueAt > 0 ? (block?.[cueAt - 1]?.text ?? "") : "";
  return /^\d+$/.test(number) ? Number(number) + 1 : 1;
}

// The SHA-256 of a text's UTF-8 (lower-case hex), by which a write names the text it replaces
// instead of sending it whole; null where the digest can't be made here.
export async function textSha256(text: string): Promise<string | null> {
  try {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
  } catch {
    return null;
  }
}
