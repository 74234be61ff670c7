// A transcript read in parts, so that a long one shows its first rows before the rest is read:
// the text is cut at a blank line (where every reader closes a block, so the parts read as the
// whole does), each part read on its own, and the parts joined again. No page here: the reading
// worker and the page share it.
import { parseSrt, type ParsedSrt, type Sentence } from "./srt.ts";

// One part as read: its sentences in file order with their Japanese lines ("" for none).
export interface TranscriptPart {
  segments: Sentence[];
  ja: string[];
}

// A line break, then a line of nothing but spaces and its line break. A CR LF is one break,
// never a lone CR and then a lone LF.
const BLANK_LINE_AFTER = /(?:\r\n|\r(?!\n)|\n)[ \t\u00A0\u3000]*(?:\r\n|\r(?!\n)|\n)/g;

// Where the text may be cut at or after `from`: just past the first blank line there, or its end.
export function blankLineCut(text: string, from: number): number {
  BLANK_LINE_AFTER.lastIndex = Math.max(0, from);
  const m = BLANK_LINE_AFTER.exec(text);
  return m === null ? text.length : m.index + m[0].length;
}

function readPart(text: string): TranscriptPart {
  const parsed = parseSrt(text);
  return { segments: parsed.segments, ja: parsed.ja ?? parsed.segments.map(() => "") };
}

// Reads the text in two parts, the first about `headChars` long, and hands each over as it is
// read (`last` on the second); a text not longer than that is one part.
export function readTranscriptParts(
  text: string,
  headChars: number,
  take: (part: TranscriptPart, last: boolean) => void,
): void {
  const cut = text.length > headChars ? blankLineCut(text, headChars) : text.length;
  if (cut >= text.length) {
    take(readPart(text), true);
    return;
  }
  take(readPart(text.slice(0, cut)), false);
  take(readPart(text.slice(cut)), true);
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
