// Compares a model sentence with an attempt (heard or typed), word by word of the model.
import { wordsOf } from "./words.ts";
import { uiText } from "../../i18n.ts";

export const numberWords = [
  "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
  "nineteen", "twenty",
];

export const contractionTable: ReadonlyMap<string, string> = new Map([
  ["can't", "can not"],
  ["cannot", "can not"],
  ["won't", "will not"],
  ["shan't", "shall not"],
  ["ain't", "is not"],
  ["i'm", "i am"],
  ["let's", "let us"],
  ["gonna", "going to"],
  ["wanna", "want to"],
  ["gotta", "got to"],
  ["gimme", "give me"],
  ["lemme", "let me"],
  ["kinda", "kind of"],
  ["sorta", "sort of"],
  ["outta", "out of"],
  ["dunno", "do not know"],
  ["cause", "because"],
  ["ok", "okay"],
]);

export const suffixRules: ReadonlyArray<[string, string]> = [
  ["n't", " not"],
  ["'re", " are"],
  ["'ve", " have"],
  ["'ll", " will"],
  ["'d", " would"],
  ["'s", " is"],
];

export type WordScore = {
  score: number;
  words: { text: string; ok: boolean }[];
  extra: string[];
  recognized: string;
};

// The comparable parts of one word: lower case, no apostrophes, small numbers and contractions
// spelled out.
export function normalizeWord(word: string): string[] {
  let w = word.toLowerCase().replace(/\u2019/g, "'");
  const spelled = /^[0-9]+$/.test(w) ? numberWords[Number(w)] : undefined;
  if (spelled !== undefined) return [spelled];
  const parts = contractionTable.get(w);
  if (parts !== undefined) return parts.split(" ");
  for (const [ending, replacement] of suffixRules) {
    if (w.endsWith(ending)) {
      w = w.slice(0, w.length - ending.length) + replacement;
      break;
    }
  }
  return w
    .replace(/'/g, "")
    .split(" ")
    .filter((p) => p !== "");
}

type Part = { text: string; owner: number };

function partsOf(words: string[]): Part[] {
  const parts: Part[] = [];
  words.forEach((w, owner) => {
    for (const text of normalizeWord(w)) parts.push({ text, owner });
  });
  return parts;
}

export function wordScorer(model: string, attempt: string): WordScore {
  const modelWords = wordsOf(model);
  const attemptWords = wordsOf(attempt);
  const mp = partsOf(modelWords);
  const ap = partsOf(attemptWords);
  const mt = mp.map((p) => p.text);
  const at = ap.map((p) => p.text);
  const M = mt.length;
  const A = at.length;
  // Longest common subsequence lengths of the suffixes, one flat table.
  const width = A + 1;
  const L = new Uint32Array((M + 1) * width);
  for (let m = M - 1; m >= 0; m--) {
    for (let a = A - 1; a >= 0; a--) {
      L[m * width + a] =
        mt[m] === at[a]
          ? (L[(m + 1) * width + a + 1] ?? 0) + 1
          : Math.max(L[(m + 1) * width + a] ?? 0, L[m * width + a + 1] ?? 0);
    }
  }
  const modelMatched = new Array<boolean>(M).fill(false);
  const attemptMatched = new Array<boolean>(A).fill(false);
  let m = 0;
  let a = 0;
  while (m < M && a < A) {
    if (mt[m] === at[a]) {
      modelMatched[m++] = true;
      attemptMatched[a++] = true;
    } else if ((L[(m + 1) * width + a] ?? 0) >= (L[m * width + a + 1] ?? 0)) {
      m++;
    } else {
      a++;
    }
  }
  const words = modelWords.map((text, i) => {
    let has = false;
    let all = true;
    mp.forEach((p, k) => {
      if (p.owner !== i) return;
      has = true;
      if (!modelMatched[k]) all = false;
    });
    return { text, ok: has && all };
  });
  const extraOwners = new Set<number>();
  ap.forEach((p, k) => {
    if (!attemptMatched[k]) extraOwners.add(p.owner);
  });
  const extra = attemptWords.filter((_, i) => extraOwners.has(i));
  const okCount = words.filter((w) => w.ok).length;
  const score = words.length === 0 ? 0 : Math.floor((okCount / words.length) * 100 + 0.5);
  return { score, words, extra, recognized: attempt };
}

export function scoreComment(score: number): string {
  if (score >= 90) return uiText("すばらしい！ほぼ完璧です");
  if (score >= 70) return uiText("よくできています");
  if (score >= 40) return uiText("あと少し。赤い単語を意識してみましょう");
  return uiText("まずはゆっくり聞いてから試してみましょう");
}

// Only meaningful for a model longer than zero seconds.
export function paceComment(spokenSeconds: number, modelSeconds: number): string {
  const r = spokenSeconds / modelSeconds;
  if (r > 1.3) return uiText("（お手本より遅め）");
  if (r < 0.75) return uiText("（お手本より速め）");
  return uiText("（ちょうどよい速さ）");
}
