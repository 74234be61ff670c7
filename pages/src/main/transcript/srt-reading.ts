// A transcript read in parts, so that a long one shows its first rows before the rest is read:
// the text is cut at a blank line (where every reader closes a block, so the parts read as the
// whole does; never one after a time line), each part read on its own, and the parts joined
// again. No page here: the reading worker and the page share it.
import { fileJapaneseBeside, isTimeLine, parseSrt, type ParsedSrt, type Sentence } from "./srt.ts";

// One part as read: its sentences in file order with their Japanese lines ("" for none).
export interface TranscriptPart {
  segments: Sentence[];
  ja: string[];
}

// A line break, then a line of nothing but spaces and its line break. A CR LF is one break,
// never a lone CR and then a lone LF.
const BLANK_LINE_AFTER = /(?:\r\n|\r(?!\n)|\n)[ \t\u00A0\u3000]*(?:\r\n|\r(?!\n)|\n)/g;

// Where the text may be cut at or after `from`: just past the first blank line there that does
// not follow a time line (whose text may come after the blank line), or its end.
export function blankLineCut(text: string, from: number): number {
  let at = Math.max(0, from);
  for (;;) {
    BLANK_LINE_AFTER.lastIndex = at;
    const m = BLANK_LINE_AFTER.exec(text);
    if (m === null) return text.length;
    at = m.index + m[0].length;
    if (!isTimeLine(lastLineBefore(text, m.index))) return at;
    // Past the blank lines that follow, so that none of them is walked over again.
    while (at < text.length && SPACE.test(text[at] ?? "")) at++;
  }
}

const SPACE = /[\s\u00A0\u3000]/;

// The last line that is not blank before `at` (trimmed), or the empty text.
function lastLineBefore(text: string, at: number): string {
  let end = at;
  while (end > 0 && SPACE.test(text[end - 1] ?? "")) end--;
  let start = end;
  while (start > 0 && text[start - 1] !== "\n" && text[start - 1] !== "\r") start--;
  return text.slice(start, end).trim();
}

function readPart(text: string, beside: boolean): TranscriptPart {
  const parsed = parseSrt(text, beside);
  return { segments: parsed.segments, ja: parsed.ja ?? parsed.segments.map(() => "") };
}

// Reads the text in two parts, the first about `headChars` long, and hands each over as it is
// read (`last` on the second); a text not longer than that is one part. Both parts are read
// under the whole file's verdict on its lines of kana or ideographs (`beside`, found first when
// not given), so that the first reads as it does in the whole.
export function readTranscriptParts(
  text: string,
  headChars: number,
  take: (part: TranscriptPart, last: boolean) => void,
  beside = fileJapaneseBeside(text),
): void {
  const cut = text.length > headChars ? blankLineCut(text, headChars) : text.length;
  if (cut >= text.length) {
    take(readPart(text, beside), true);
    return;
  }
  take(readPart(text.slice(0, cut), beside), false);
  take(readPart(text.slice(cut), beside), true);
}

// The parts joined as parseSrt reads the whole text.
export function joinParts(parts: readonly TranscriptPart[]): ParsedSrt {
  const segments: Sentence[] = [];
  const ja: string[] = [];
  for (const part of parts) {
    for (const s of part.segments) segments.push(s);
    for (const line of part.ja) ja.push(line);
  }
  return { segments, ja: ja.some((line) => line !== "") ? ja : null };
}

// Whether the sentences already stand in the order of their starts (the list's own order).
export function inStartOrder(sentences: readonly Sentence[]): boolean {
  for (let i = 1; i < sentences.length; i++) if ((sentences[i]?.start ?? 0) < (sentences[i - 1]?.start ?? 0)) return false;
  return true;
}

// ---- Crossing to the page ----

// Strings packed for a message between threads: one text and where each ends in it. A message
// with a hundred thousand strings (or sentence objects) takes the page's thread a tenth of a
// second or more to take in; one string and a few typed arrays take next to nothing.
export interface PackedStrings {
  text: string;
  ends: Uint32Array;
}

export function packStrings(list: readonly string[]): PackedStrings {
  const ends = new Uint32Array(list.length);
  let at = 0;
  list.forEach((s, i) => {
    at += s.length;
    ends[i] = at;
  });
  return { text: list.join(""), ends };
}

export function unpackStrings(packed: PackedStrings): string[] {
  const { text, ends } = packed;
  const list = new Array<string>(ends.length);
  let from = 0;
  for (let i = 0; i < ends.length; i++) {
    const to = ends[i] ?? from;
    list[i] = text.slice(from, to);
    from = to;
  }
  return list;
}

// A part as it crosses: the sentences' times in one array (start, end, start, end…), their
// texts and Japanese lines packed.
export interface PackedPart {
  times: Float64Array;
  texts: PackedStrings;
  ja: PackedStrings;
}

export function packPart(part: TranscriptPart): PackedPart {
  const times = new Float64Array(part.segments.length * 2);
  part.segments.forEach((s, i) => {
    times[2 * i] = s.start;
    times[2 * i + 1] = s.end;
  });
  return { times, texts: packStrings(part.segments.map((s) => s.text)), ja: packStrings(part.ja) };
}

export function unpackPart(packed: PackedPart): TranscriptPart {
  const texts = unpackStrings(packed.texts);
  const { times } = packed;
  const segments = texts.map((text, i): Sentence => ({ start: times[2 * i] ?? 0, end: times[2 * i + 1] ?? 0, text }));
  return { segments, ja: unpackStrings(packed.ja) };
}

// Whether a message's value has the packed shape (anything else is read as no strings).
export function isPackedStrings(value: unknown): value is PackedStrings {
  const v = value as Partial<PackedStrings> | null;
  return typeof v?.text === "string" && v.ends instanceof Uint32Array;
}
