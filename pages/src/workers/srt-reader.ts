// Reads and edits subtitle files off the page's thread. Each request but one carries an id:
// {id, text} is answered with one or two messages {id, part, last}: the first part of a long
// text as soon as it is read, then the rest (with `keep`, the text is also kept for edits), each
// part packed (packPart); {id, pair: {text, starts}} with one message {id, result}, its lines
// packed (packStrings); {id, edit: {key, next, edit, text?}} with {id, result} (a KeptEdit: an
// edit of a kept text, see kept-texts.ts); {held: key}, unanswered, says the page holds that kept
// text now.
import { countCjkLines, japaneseBeside, pairJapaneseText, type PairRequest } from "../main/transcript/srt.ts";
import { KeptTexts, type TextKey } from "../main/transcript/kept-texts.ts";
import type { SrtEdit } from "../main/transcript/srt-edit.ts";
import { packPart, packStrings, readTranscriptParts } from "../main/transcript/srt-reading.ts";

// About the first few hundred cues: read in a few milliseconds, enough rows to fill a view.
const HEAD_CHARS = 32 * 1024;

const kept = new KeptTexts();

interface Request {
  id?: unknown;
  text?: unknown;
  keep?: TextKey;
  pair?: PairRequest;
  edit?: { key: TextKey; next: number; edit: SrtEdit; text?: string };
  held?: TextKey;
}

addEventListener("message", (event: MessageEvent) => {
  const request = event.data as Request | null;
  if (request?.held !== undefined) kept.held(request.held);
  if (typeof request?.id !== "number") return;
  const { id } = request;
  if (typeof request.text === "string") {
    // The file's lines are counted once, for its reading and for its edits.
    const lines = countCjkLines(request.text);
    if (request.keep !== undefined) kept.keep(request.keep, request.text, lines);
    readTranscriptParts(request.text, HEAD_CHARS, (part, last) => postMessage({ id, part: packPart(part), last }), japaneseBeside(lines));
  } else if (request.pair !== undefined) {
    const { lines, cues } = pairJapaneseText(request.pair);
    postMessage({ id, result: { lines: packStrings(lines), cues } });
  } else if (request.edit !== undefined) {
    const { key, next, edit, text } = request.edit;
    void kept.edit(key, next, edit, text).then((result) => postMessage({ id, result }));
  }
});
