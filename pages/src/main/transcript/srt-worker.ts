// Subtitle texts read, paired and edited by the reading worker, off the page's thread: a long
// transcript or translation would hold the window for seconds. Where no worker can be started
// the page does the work itself.
import { WORKER_FILES } from "../../core/worker-files.ts";
import { applySrtEdit, textSha256, type SrtEdit } from "./srt-edit.ts";
import { pairJapaneseText, type PairedLines, type PairRequest, type ParsedSrt } from "./srt.ts";
import { joinParts, readTranscriptParts, type TranscriptPart } from "./srt-reading.ts";

// A reading: its parts as they come. Other work: its one result.
type Request =
  | { kind: "read"; text: string; parts: TranscriptPart[]; first: ((head: ParsedSrt) => void) | undefined; done: (parsed: ParsedSrt) => void }
  | { kind: "pair"; pair: PairRequest; done: (paired: PairedLines) => void }
  | { kind: "edit"; edit: { text: string; edit: SrtEdit }; done: (edited: EditedText) => void };

// An edited text (null when its cue is not there) and the SHA-256 of the text it was made in.
export interface EditedText {
  text: string | null;
  heldSha256: string | null;
}

const reader = {
  // Undefined until first asked for; null when none could be started.
  worker: undefined as Worker | null | undefined,
  next: 1,
  waiting: new Map<number, Request>(),
};

function doHere(request: Request): void {
  switch (request.kind) {
    case "read":
      readTranscriptParts(request.text, Number.POSITIVE_INFINITY, (part) => request.done(joinParts([part])));
      return;
    case "pair":
      request.done(pairJapaneseText(request.pair));
      return;
    case "edit": {
      const text = applySrtEdit(request.edit.text, request.edit.edit);
      void textSha256(request.edit.text).then((heldSha256) => request.done({ text, heldSha256 }));
    }
  }
}

function onAnswer(event: MessageEvent): void {
  const answer = event.data as { id?: unknown; part?: TranscriptPart; last?: unknown; result?: unknown; heldSha256?: unknown } | null;
  const id = typeof answer?.id === "number" ? answer.id : -1;
  const request = reader.waiting.get(id);
  if (request === undefined || answer === null) return;
  if (request.kind !== "read") {
    reader.waiting.delete(id);
    if (request.kind === "pair") request.done(pairedOf(answer.result));
    else {
      const heldSha256 = typeof answer.heldSha256 === "string" ? answer.heldSha256 : null;
      request.done({ text: typeof answer.result === "string" ? answer.result : null, heldSha256 });
    }
    return;
  }
  if (answer.part === undefined) return;
  request.parts.push(answer.part);
  if (answer.last !== true) {
    request.first?.(joinParts(request.parts));
    return;
  }
  reader.waiting.delete(id);
  request.done(joinParts(request.parts));
}

function pairedOf(result: unknown): PairedLines {
  const r = result as Partial<PairedLines> | null;
  return Array.isArray(r?.lines) && typeof r?.cues === "number" ? { lines: r.lines, cues: r.cues } : { lines: [], cues: 0 };
}

// A worker that failed (its script did not load, say) is not asked again: what it had not
// answered is done here.
function onWorkerFailure(): void {
  reader.worker?.terminate();
  reader.worker = null;
  const left = [...reader.waiting.values()];
  reader.waiting.clear();
  for (const request of left) doHere(request);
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

function ask(request: Request, message: Record<string, unknown>): void {
  const w = worker();
  if (w === null) {
    doHere(request);
    return;
  }
  const id = reader.next++;
  reader.waiting.set(id, request);
  w.postMessage({ id, ...message });
}

// The transcript reader's result for the text (parseSrt's). A long text's first sentences go to
// `first` while the rest is still being read.
export function readTranscriptText(text: string, first?: (head: ParsedSrt) => void): Promise<ParsedSrt> {
  return new Promise((done) => ask({ kind: "read", text, parts: [], first, done }, { text }));
}

// Each sentence's Japanese line from a Japanese sidecar's text, by the sentences' starts (in
// list order: equal starts pair in it), and how many cues the text holds.
export function pairJapaneseInWorker(text: string, starts: readonly number[]): Promise<PairedLines> {
  const pair = { text, starts };
  return new Promise((done) => ask({ kind: "pair", pair, done }, { pair }));
}

// A subtitle text with one edit made (applySrtEdit's; null when its cue is not in it).
export function editSubtitleText(text: string, edit: SrtEdit): Promise<EditedText> {
  const request = { text, edit };
  return new Promise((done) => ask({ kind: "edit", edit: request, done }, { edit: request }));
}
