// A transcript read in parts, so that a long one shows its first rows before the rest is read:
// the text is cut at a blank line (where every reader closes a block, so the parts read as the
// whole does), each part read on its own, and the parts joined again. No page here: the reading
// worker and the page share it.
import { parseSrt, type ParsedSrt, type Sentence, type SkippedBlock } from "./srt.ts";

// One part as read: its sentences in file order with their Japanese lines ("" for none), and
// the blocks skipped among them, counted from the part's own first sentence.
export interface TranscriptPart {
  segments: Sentence[];
  ja: string[];
  skipped: SkippedBlock[];
}

const BLANK_LINE_AFTER = /\n[ \t\u00A0\u3000]*\n/g;

// Where the text may be cut at or after `from`: just past the first blank line there, or its end.
export function blankLineCut(text: string, from: number): number {
  BLANK_LINE_AFTER.lastIndex = Math.max(0, from);
  const m = BLANK_LINE_AFTER.exec(text);
  return m === null ? text.length : m.index + m[0].length;
}

function readPart(text: string): TranscriptPart {
  const parsed = parseSrt(text);
  return { segments: parsed.segments, ja: parsed.ja ?? parsed.segments.map(() => ""), skipped: parsed.skipped };
}

// Reads the text in two parts, the first about `headChars` long, and hands each over as it is
// read (`last` on the second); a text not longer than that is one part.
export function readTranscriptParts(
  text: string,
  headChars: number,
  take: (part: TranscriptPart, last: boolean) => void,
): void {
  // Line ends made LF first, so that a cut never falls between a CR and its LF.
  const lf = text.replace(/\r\n?/g, "\n");
  const cut = lf.length > headChars ? blankLineCut(lf, headChars) : lf.length;
  if (cut >= lf.length) {
    take(readPart(lf), true);
    return;
  }
  take(readPart(lf.slice(0, cut)), false);
  take(readPart(lf.slice(cut)), true);
}

// The parts joined as parseSrt reads the whole text.
export function joinParts(parts: readonly TranscriptPart[]): ParsedSrt {
  const segments: Sentence[] = [];
  const ja: string[] = [];
  const skipped: SkippedBlock[] = [];
  for (const part of parts) {
    for (const block of part.skipped) skipped.push({ after: block.after + segments.length, lines: block.lines });
    for (const s of part.segments) segments.push(s);
    for (const line of part.ja) ja.push(line);
  }
  return { segments, ja: ja.some((line) => line !== "") ? ja : null, skipped };
}

// Whether the sentences already stand in the order of their starts (the list's own order).
export function inStartOrder(sentences: readonly Sentence[]): boolean {
  for (let i = 1; i < sentences.length; i++) if ((sentences[i]?.start ?? 0) < (sentences[i - 1]?.start ?? 0)) return false;
  return true;
}
