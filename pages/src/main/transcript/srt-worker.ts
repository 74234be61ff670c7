// Transcript texts read by the reading worker, off the page's thread: a long transcript would
// hold the window for seconds. Where no worker can be started the page reads them itself.
import { WORKER_FILES } from "../../core/worker-files.ts";
import type { ParsedSrt } from "./srt.ts";
import { joinParts, readTranscriptParts, type TranscriptPart } from "./srt-reading.ts";

interface Request {
  text: string;
  parts: TranscriptPart[];
  first: ((head: ParsedSrt) => void) | undefined;
  done: (parsed: ParsedSrt) => void;
}

const reader = {
  // Undefined until first asked for; null when none could be started.
  worker: undefined as Worker | null | undefined,
  next: 1,
  waiting: new Map<number, Request>(),
};

function readHere(request: Request): void {
  readTranscriptParts(request.text, Number.POSITIVE_INFINITY, (part) => request.done(joinParts([part])));
}

function onAnswer(event: MessageEvent): void {
  const answer = event.data as { id?: unknown; part?: TranscriptPart; last?: unknown } | null;
  const request = typeof answer?.id === "number" ? reader.waiting.get(answer.id) : undefined;
  if (request === undefined || answer?.part === undefined) return;
  request.parts.push(answer.part);
  if (answer.last !== true) {
    request.first?.(joinParts(request.parts));
    return;
  }
  reader.waiting.delete(answer.id as number);
  request.done(joinParts(request.parts));
}

// A worker that failed (its script did not load, say) is not asked again: what it had not
// answered is read here.
function onWorkerFailure(): void {
  reader.worker?.terminate();
  reader.worker = null;
  const left = [...reader.waiting.values()];
  reader.waiting.clear();
  for (const request of left) readHere(request);
}

function worker(): Worker | null {
  if (reader.worker !== undefined) return reader.worker;
  const file = WORKER_FILES["srt-reader"];
  try {
    reader.worker = typeof Worker === "function" && file !== undefined ? new Worker(new URL(file, import.meta.url)) : null;
  } catch {
    reader.worker = null;
  }
  reader.worker?.addEventListener("message", onAnswer);
  reader.worker?.addEventListener("error", onWorkerFailure);
  return reader.worker;
}

// The transcript reader's result for the text (parseSrt's), read off the page's thread. A long
// text's first sentences go to `first` while the rest is still being read.
export function readTranscriptText(text: string, first?: (head: ParsedSrt) => void): Promise<ParsedSrt> {
  return new Promise((done) => {
    const request: Request = { text, parts: [], first, done };
    const w = worker();
    if (w === null) {
      readHere(request);
      return;
    }
    const id = reader.next++;
    reader.waiting.set(id, request);
    w.postMessage({ id, text });
  });
}
