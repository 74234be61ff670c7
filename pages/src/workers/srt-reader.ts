// Reads transcript files off the page's thread. A request {id, text} is answered with one or two
// messages {id, part, last}: the first part of a long text as soon as it is read, then the rest.
import { readTranscriptParts } from "../main/transcript/srt-reading.ts";

// About the first few hundred cues: read in a few milliseconds, enough rows to fill a view.
const HEAD_CHARS = 32 * 1024;

addEventListener("message", (event: MessageEvent) => {
  const request = event.data as { id?: unknown; text?: unknown } | null;
  if (typeof request?.id !== "number" || typeof request.text !== "string") return;
  const { id, text } = request;
  readTranscriptParts(text, HEAD_CHARS, (part, last) => postMessage({ id, part, last }));
});
