// Subtitle texts kept where they are edited (the reading worker), each under the version of the
// file the page holds: an edit of a long file then crosses threads as the edit and the span it
// changed, not as the whole text there and back. A version the keeper does not hold is answered
// as stale, and the page sends its text again.
import { applySplice, makeSrtEdit, textSha256, type Splice, type SrtEdit } from "./srt-edit.ts";
import { countCjkLines, type CjkLines } from "./srt.ts";

// A file's text as the page held it at one moment (versions are never reused).
export interface TextKey {
  path: string;
  version: number;
}

export type KeptEdit =
  | { kind: "stale" }
  // What the edit is made for is not in the text.
  | { kind: "missing" }
  // Made, the file would read its other lines otherwise (see SrtEditMade).
  | { kind: "rereads" }
  // The span replaced, in the text's characters and in its UTF-8 bytes, whether it changes
  // anything, and the SHA-256 of the text it was made in (null where no digest can be made).
  | { kind: "edited"; splice: Splice; bytes: { from: number; to: number }; same: boolean; heldSha256: string | null };

interface Kept {
  version: number;
  text: string;
  sha256: () => Promise<string | null>;
  // The text's lines of kana or ideographs counted, once an edit of a transcript needed them.
  lines: CjkLines | undefined;
}

// A text's digest is needed only by the edit after the one that made it: it is made once the
// page holds that text (its write is done), else a while later, or at once when an edit asks
// for it first. Made while the write is out, it would slow the write on a busy machine.
const DIGEST_DELAY_MS = 1500;

function digestLater(text: string): () => Promise<string | null> {
  let made: Promise<string | null> | null = null;
  const make = (): Promise<string | null> => (made ??= textSha256(text));
  setTimeout(make, DIGEST_DELAY_MS);
  return make;
}

// Files kept at a time: a transcript and its Japanese file. Each keeps the version last edited
// and the one its edit made, which the page holds once the edit is written.
const KEPT_FILES = 2;

export class KeptTexts {
  private readonly files = new Map<string, Kept[]>();

  // `lines`: the text's counted lines, where the reader has just counted them.
  keep(key: TextKey, text: string, lines?: CjkLines): void {
    this.hold(key.path, [{ version: key.version, text, sha256: digestLater(text), lines }]);
  }

  // The page holds the text kept as `key` now: the next edit will need its digest.
  held(key: TextKey): void {
    void this.files.get(key.path)?.find((k) => k.version === key.version)?.sha256();
  }

  // The edit made in the text kept as `key` (given with `text` when the page had to send it);
  // the edited text is kept as `next`.
  async edit(key: TextKey, next: number, edit: SrtEdit, text?: string): Promise<KeptEdit> {
    if (text !== undefined) this.keep(key, text);
    const kept = this.files.get(key.path)?.find((k) => k.version === key.version);
    if (kept === undefined) return { kind: "stale" };
    // A transcript's lines are counted once; each edit then counts only the lines it changes.
    if (edit.kind !== "paired") kept.lines ??= countCjkLines(kept.text);
    const made = makeSrtEdit(kept.text, edit, kept.lines);
    if (made.kind !== "made") return made;
    const { splice, lines } = made;
    const same = kept.text.slice(splice.from, splice.to) === splice.insert;
    const after = same ? kept.text : applySplice(kept.text, splice);
    this.hold(key.path, [kept, { version: next, text: after, sha256: same ? kept.sha256 : digestLater(after), lines: lines ?? undefined }]);
    const from = utf8Length(kept.text, 0, splice.from);
    const bytes = { from, to: from + utf8Length(kept.text, splice.from, splice.to) };
    return { kind: "edited", splice, bytes, same, heldSha256: await kept.sha256() };
  }

  private hold(path: string, versions: Kept[]): void {
    this.files.delete(path);
    this.files.set(path, versions);
    for (const old of this.files.keys()) {
      if (this.files.size <= KEPT_FILES) break;
      this.files.delete(old);
    }
  }
}

// The UTF-8 length of text[from, to): a lone surrogate counts as the three bytes of the
// replacement character it is written as.
export function utf8Length(text: string, from: number, to: number): number {
  let n = 0;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < to && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}
