// Word tokens of a sentence. Every sentence tool (blanks, dictation marks, the scorer) counts
// words by these indexes, so they must all come from here.

// Letters and digits, Latin-1 and Latin Extended letters included, with apostrophe groups inside
// (don't, o'clock); a trailing apostrophe (students') stays outside the word.
export const WORD_PATTERN = /[A-Za-z0-9\u00C0-\u024F]+(?:['\u2019][A-Za-z]+)*/g;

export type WordToken = { text: string; word: number };

// The sentence split into word tokens (word >= 0) and the non-empty gaps between them (word -1);
// joining the token texts gives the text back.
export function tokenizeWords(text: string): WordToken[] {
  const tokens: WordToken[] = [];
  const pattern = new RegExp(WORD_PATTERN.source, "g");
  let last = 0;
  let index = 0;
  for (const match of text.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (at > last) tokens.push({ text: text.slice(last, at), word: -1 });
    tokens.push({ text: match[0], word: index++ });
    last = at + match[0].length;
  }
  if (last < text.length) tokens.push({ text: text.slice(last), word: -1 });
  return tokens;
}

export function wordsOf(text: string): string[] {
  return tokenizeWords(text)
    .filter((t) => t.word >= 0)
    .map((t) => t.text);
}
