// A sentence drawn with its blanks: plain words as chips, blanked words as gaps that keep their
// width. Neighbouring blanks joined only by spaces form one gap.
import { uiText } from "../../i18n.ts";
import { tokenizeWords } from "./words.ts";

export function renderClozeWords(
  element: HTMLElement,
  text: string,
  blanks: ReadonlySet<number>,
  isRevealed: (word: number) => boolean,
  editable: boolean,
): void {
  const doc = element.ownerDocument;
  const tokens = tokenizeWords(text);
  for (let k = 0; k < tokens.length; k++) {
    const token = tokens[k];
    if (token === undefined) continue;
    if (token.word < 0) {
      element.append(doc.createTextNode(token.text));
      continue;
    }
    const span = doc.createElement("span");
    span.dataset.word = String(token.word);
    if (!blanks.has(token.word)) {
      span.className = "cloze-word";
      span.textContent = token.text;
      if (editable) span.title = uiText("クリックで空欄にする");
      element.append(span);
      continue;
    }
    const group = [token.word];
    span.append(token.text);
    for (;;) {
      const gap = tokens[k + 1];
      const next = tokens[k + 2];
      if (gap === undefined || next === undefined || gap.word >= 0 || !/^\s+$/.test(gap.text)) break;
      if (next.word < 0 || !blanks.has(next.word)) break;
      span.append(gap.text, next.text);
      group.push(next.word);
      k += 2;
    }
    if (group.length > 1) span.dataset.words = group.join(",");
    const revealed = isRevealed(token.word);
    span.className = revealed ? "cloze-blank is-revealed" : "cloze-blank";
    span.title = uiText(revealed ? (editable ? "クリックで空欄をやめる" : "クリックで隠す") : "クリックで答えを表示");
    element.append(span);
  }
  glueWordPunctuation(element);
}

const TEXT_NODE = 3;
const LEADING_MARKS = /^\S+/;
const TRAILING_MARKS = /\S+$/;

// A line may break beside a word drawn as a chip (an inline block), which left a sentence's final
// full stop alone on the next line. Marks written against a word without a space ("car.", "(so")
// are held on one line with it.
export function glueWordPunctuation(element: HTMLElement): void {
  const doc = element.ownerDocument;
  const glue = (word: Element): Element => {
    if (word.classList.contains("cloze-glue")) return word;
    const unit = doc.createElement("span");
    unit.className = "cloze-glue";
    word.replaceWith(unit);
    unit.append(word);
    return unit;
  };
  for (const node of Array.from(element.childNodes)) {
    if (node.nodeType !== TEXT_NODE) continue;
    let text = node.textContent ?? "";
    const before = node.previousSibling;
    const lead = before instanceof Element ? (LEADING_MARKS.exec(text)?.[0] ?? "") : "";
    if (lead !== "") {
      glue(before as Element).append(lead);
      text = text.slice(lead.length);
    }
    const after = node.nextSibling;
    const trail = after instanceof Element && text !== "" ? (TRAILING_MARKS.exec(text)?.[0] ?? "") : "";
    if (trail !== "") {
      glue(after as Element).prepend(trail);
      text = text.slice(0, text.length - trail.length);
    }
    if (text === "") node.remove();
    else node.textContent = text;
  }
}

// The word indexes a word or blank element stands for.
export function wordIndexesOf(element: Element): number[] {
  const words = element.getAttribute("data-words");
  const raw = words !== null ? words.split(",") : [element.getAttribute("data-word") ?? ""];
  return raw.filter((s) => /^\d+$/.test(s.trim())).map(Number);
}
