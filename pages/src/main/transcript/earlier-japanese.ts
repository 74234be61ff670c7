// Japanese subtitle files made for the sentences of an earlier transcript: a transcription wrote a
// new transcript beside one and did not replace it (the learner kept it, or its translation was
// not written). Such a file is known by its path and the digest of its text as read then, kept in
// page storage across runs, until it is replaced: a whole write forgets it, an edit of one line
// follows it, and a file whose text is no longer what was known (another program wrote it) is
// forgotten as it is read. No DOM here, so it runs under node as in the page.
import { textSha256 } from "./srt-edit.ts";

export const EARLIER_JAPANESE_KEY = "videoplayer.earlierJapanese.v1";
// The newest files known; older ones are forgotten.
export const EARLIER_JAPANESE_LIMIT = 64;

type Known = Array<[path: string, digest: string]>;

function readKnown(): Known {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(EARLIER_JAPANESE_KEY);
  } catch {
    return [];
  }
  if (stored === null || stored === "") return [];
  try {
    const value: unknown = JSON.parse(stored);
    if (!Array.isArray(value)) return [];
    return value.filter(
      (entry): entry is [string, string] =>
        Array.isArray(entry) && entry.length === 2 && typeof entry[0] === "string" && typeof entry[1] === "string",
    );
  } catch {
    return [];
  }
}

function storeKnown(known: Known): void {
  try {
    if (known.length === 0) localStorage.removeItem(EARLIER_JAPANESE_KEY);
    else localStorage.setItem(EARLIER_JAPANESE_KEY, JSON.stringify(known.slice(-EARLIER_JAPANESE_LIMIT)));
  } catch {
    // Unstored, the file is not said to be earlier than its transcript: nothing is lost.
  }
}

const without = (known: Known, path: string): Known => known.filter(([p]) => p !== path);

// The Japanese file at `path`, whose text is `text`, is now earlier than its transcript.
export async function markEarlierJapanese(path: string, text: string): Promise<void> {
  const digest = await textSha256(text);
  const known = without(readKnown(), path);
  if (digest !== null) known.push([path, digest]);
  storeKnown(known);
}

// Replaced whole (or gone): no longer earlier than its transcript.
export function forgetEarlierJapanese(path: string): void {
  const known = readKnown();
  if (known.some(([p]) => p === path)) storeKnown(without(known, path));
}

// Whether the file at `path` reading `text` is one known to be earlier than its transcript; a
// known file whose text changed since is forgotten.
export async function isEarlierJapanese(path: string, text: string): Promise<boolean> {
  const entry = readKnown().find(([p]) => p === path);
  if (entry === undefined) return false;
  if ((await textSha256(text)) === entry[1]) return true;
  forgetEarlierJapanese(path);
  return false;
}

// An edit of the file changed its text from `before` to `after`: a known file stays known.
export async function followEarlierJapanese(path: string, before: string, after: string): Promise<void> {
  if (!readKnown().some(([p]) => p === path)) return;
  if (await isEarlierJapanese(path, before)) await markEarlierJapanese(path, after);
}
