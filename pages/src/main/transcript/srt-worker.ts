// Subtitle texts read, paired and edited by the reading worker, off the page's thread: a long
// transcript or translation would hold the window for seconds. Where no worker can be started
// the page does the work itself.
import { WORKER_FILES } from "../../core/worker-files.ts";
import { KeptTexts, type KeptEdit, type TextKey } from "./kept-texts.ts";
import type { SrtEdit } from "./srt-edit.ts";
import { pairJapaneseText, type PairedLines, type PairRequest, type ParsedSrt } from "./srt.ts";
import { isPackedStrings, joinParts, readTranscriptParts, unpackPart, unpackStrings, type PackedPart, type TranscriptPart } from "./srt-reading.ts";

// A reading: its parts as they come. Other work: its one result.
type Request =
  | { kind: "read"; text: string; parts: TranscriptPart[]; first: ((head: ParsedSrt) => void) | undefined; done: (parsed: ParsedSrt) => void }
  | { kind: "pair"; pair: PairRequest; done: (paired: PairedLines) => void }
  | { kind: "edit"; edit: KeptEditRequest; done: (edited: KeptEdit) => void };

interface KeptEditRequest {
  key: TextKey;
  next: number;
  edit: SrtEdit;
  text?: string;
}

const reader = {
  // Undefined until first asked for; null when none could be started.
  worker: undefined as Worker | null | undefined,
  next: 1,
  waiting: new Map<number, Request>(),
  // The texts edited here where no worker could be started.
  kept: new KeptTexts(),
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
      const { key, next, edit, text } = request.edit;
      void reader.kept.edit(key, next, edit, text).then(request.done);
    }
  }
}

function onAnswer(event: MessageEvent): void {
  const answer = event.data as { id?: unknown; part?: PackedPart; last?: unknown; result?: unknown } | null;
  const id = typeof answer?.id === "number" ? answer.id : -1;
  const request = reader.waiting.get(id);
  if (request === undefined || answer === null) return;
  if (request.kind !== "read") {
    reader.waiting.delete(id);
    if (request.kind === "pair") request.done(pairedOf(answer.result));
    else request.done(keptEditOf(answer.result));
    return;
  }
  const part = partOf(answer.part);
  if (part === null) return;
  request.parts.push(part);
  if (answer.last !== true) {
    request.first?.(joinParts(request.parts));
    return;
  }
  reader.waiting.delete(id);
  request.done(joinParts(request.parts));
}

function partOf(packed: PackedPart | undefined): TranscriptPart | null {
  return packed !== undefined && packed.times instanceof Float64Array && isPackedStrings(packed.texts) && isPackedStrings(packed.ja)
    ? unpackPart(packed)
    : null;
}

function pairedOf(result: unknown): PairedLines {
  const r = result as { lines?: unknown; cues?: unknown } | null;
  return isPackedStrings(r?.lines) && typeof r?.cues === "number" ? { lines: unpackStrings(r.lines), cues: r.cues } : { lines: [], cues: 0 };
}

// An answer of another shape counts as stale: the text is then sent again.
function keptEditOf(result: unknown): KeptEdit {
  const r = result as { kind?: unknown } | null;
  return r?.kind === "edited" || r?.kind === "missing" || r?.kind === "rereads" ? (result as KeptEdit) : { kind: "stale" };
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
// `first` while the rest is still being read. With `keep`, the text is kept for edits as that
// version of its file.
export function readTranscriptText(text: string, first?: (head: ParsedSrt) => void, keep?: TextKey): Promise<ParsedSrt> {
  return new Promise((done) => ask({ kind: "read", text, parts: [], first, done }, keep === undefined ? { text } : { text, keep }));
}

// Each sentence's Japanese line from a Japanese sidecar's text, by the sentences' starts (in
// list order: equal starts pair in it), and how many cues the text holds.
export function pairJapaneseInWorker(text: string, starts: readonly number[]): Promise<PairedLines> {
  const pair = { text, starts };
  return new Promise((done) => ask({ kind: "pair", pair, done }, { pair }));
}

// One edit made in the text of a file's version `key` (`text`), kept as `next` where it is made:
// the text itself crosses only where that version is not kept there yet.
export async function editKeptText(key: TextKey, text: string, next: number, edit: SrtEdit): Promise<KeptEdit> {
  const once = (request: KeptEditRequest): Promise<KeptEdit> =>
    new Promise((done) => ask({ kind: "edit", edit: request, done }, { edit: request }));
  const edited = await once({ key, next, edit });
  return edited.kind === "stale" ? once({ key, next, edit, text }) : edited;
}

// The page now holds the kept text `key` (its write is done): its digest is made for the next edit.
export function keptTextHeld(key: TextKey): void {
  const w = worker();
  if (w === null) reader.kept.held(key);
  else w.postMessage({ held: key });
}
