// Reads and edits subtitle files off the page's thread. Each request carries an id:
// {id, text} is answered with one or two messages {id, part, last}: the first part of a long
// text as soon as it is read, then the rest; {id, pair: {text, starts}} and {id, edit: {text,
// edit}} with one message {id, result} (an edit's also with the SHA-256 of the text it was made
// in, `heldSha256`).
import { pairJapaneseText, type PairRequest } from "../main/transcript/srt.ts";
import { applySrtEdit, textSha256, type SrtEdit } from "../main/transcript/srt-edit.ts";
import { readTranscriptParts } from "../main/transcript/srt-reading.ts";

// About the first few hundred cues: read in a few milliseconds, enough rows to fill a view.
const HEAD_CHARS = 32 * 1024;

addEventListener("message", (event: MessageEvent) => {
  const request = event.data as { id?: unknown; text?: unknown; pair?: PairRequest; edit?: { text: string; edit: SrtEdit } } | null;
  if (typeof request?.id !== "number") return;
  const { id } = request;
  if (typeof request.text === "string") {
    readTranscriptParts(request.text, HEAD_CHARS, (part, last) => postMessage({ id, part, last }));
  } else if (request.pair !== undefined) {
    postMessage({ id, result: pairJapaneseText(request.pair) });
  } else if (request.edit !== undefined) {
    const result = applySrtEdit(request.edit.text, request.edit.edit);
    void textSha256(request.edit.text).then((heldSha256) => postMessage({ id, result, heldSha256 }));
  }
});
