// The subtitle files beside the media (the transcript and its Japanese sidecar) as the page last
// read or wrote them, with their line breaks as written, and the edits made to them: one at a
// time, each written only over the text it was made from, in the file's own encoding. A file
// another program changed meanwhile is answered, never written over.
import { invoke, uiText } from "../../i18n.ts";
import { baseName } from "../../path.ts";
import { errorMessageOf, isInApp } from "../frame/page.ts";
import { followEarlierJapanese } from "./earlier-japanese.ts";
import type { KeptEdit, TextKey } from "./kept-texts.ts";
import { applySplice } from "./srt-edit.ts";
import { keptTextHeld } from "./srt-worker.ts";
import { sidecarKeptReason, sidecarReadInPieces, sidecarReadOf, type SidecarRead } from "./transcript-state.ts";

interface SubtitleFile {
  held: SidecarRead;
  // Names `held`: a new one for every text held, so that a copy kept elsewhere (by the reading
  // worker, for edits) is known to be that text.
  version: number;
  // Edits queued or on their way; while there are any, a read does not replace `held`.
  pending: number;
  last: Promise<unknown>;
  // Counts the changes found made by another program: an edit queued before one is not made.
  changes: number;
}

// By the sidecar's path, for the page's life.
const files = new Map<string, SubtitleFile>();
let lastVersion = 0;

function fileAt(path: string): SubtitleFile {
  let file = files.get(path);
  if (file === undefined) {
    file = { held: { state: "absent" }, version: ++lastVersion, pending: 0, last: Promise.resolve(), changes: 0 };
    files.set(path, file);
  }
  return file;
}

function setHeld(file: SubtitleFile, read: SidecarRead, version = ++lastVersion): void {
  file.held = read;
  file.version = version;
}

// What the file holds now, as a read or a whole write found or left it; not while an edit of it is
// on its way (that edit's answer says).
export function holdSubtitleFile(path: string, read: SidecarRead): void {
  const file = fileAt(path);
  if (file.pending === 0) setHeld(file, read);
}

// The version of the file's text held, when `text` is that text (read exactly): under it the
// reading worker may keep a copy of the text for edits.
export function heldTextKey(path: string, text: string): TextKey | null {
  const file = files.get(path);
  return file?.held.state === "exact" && file.held.text === text ? { path, version: file.version } : null;
}

// read_sidecar_text's answer, a long text's pieces joined; throws what the command refuses with.
export async function readSidecarAnswer(path: string, keepLineBreaks: boolean): Promise<SidecarRead> {
  const answer = await invoke<unknown>("read_sidecar_text", { path, keepLineBreaks, asBytes: true });
  return sidecarReadInPieces(answer, (piece) => invoke<unknown>("read_sidecar_text", { path, piece }));
}

// The file read with its line breaks as written, and held; null outside the app.
export async function readSubtitleFile(path: string): Promise<SidecarRead | null> {
  if (!isInApp()) return null;
  let read: SidecarRead;
  try {
    read = await readSidecarAnswer(path, true);
  } catch (error) {
    read = { state: "unreadable", message: errorMessageOf(error, "") };
  }
  holdSubtitleFile(path, read);
  return read;
}

// The file as held; undefined when the page has not read or written it.
export function heldSubtitleFile(path: string): SidecarRead | undefined {
  return files.get(path)?.held;
}

// Why an edit of the file would be refused as it stands (not UTF-8, unreadable), or null.
export function subtitleEditRefusal(path: string): string | null {
  const held = files.get(path)?.held;
  return held === undefined ? null : sidecarKeptReason(held, path);
}

export type EditOutcome =
  | { kind: "written" }
  // The edit changed nothing in the file.
  | { kind: "unchanged" }
  // Not written, and why: the file can't be written back as it was read, or the edit would
  // change how its other lines read.
  | { kind: "kept"; reason: string }
  // Not written: what the edit was made for is not in the file.
  | { kind: "missing" }
  // Not written: another program changed the file, which now holds this.
  | { kind: "changed"; read: SidecarRead }
  // Not made: it was queued behind an edit that found the file changed.
  | { kind: "dropped" }
  | { kind: "failed"; error: unknown };

// What an edit made: the whole new text (where no file is), or the span it changed in the text
// held (editKeptText's answer).
export type MadeEdit = { kind: "whole"; text: string } | KeptEdit;

// Makes an edit in the text held (null for no file), named by its version; an edit made in a copy
// kept elsewhere keeps the new text there as `next`, which the file holds once it is written.
export type SubtitleEdit = (held: { key: TextKey; text: string } | null, next: number) => Promise<MadeEdit>;

// Makes the edit and writes it over the text it was made from, after the edits before it.
export function editSubtitleFile(path: string, edit: SubtitleEdit): Promise<EditOutcome> {
  const file = fileAt(path);
  file.pending++;
  const changes = file.changes;
  const run = file.last.then(() => (file.changes === changes ? writeEdit(path, file, edit) : { kind: "dropped" as const }));
  file.last = run;
  return run.finally(() => {
    file.pending--;
  });
}

// The write's arguments: an edit of a long text sends only the span it changed, with the SHA-256
// of the text it replaces; the back end makes it in the file, which must still hold that text.
function writeOf(held: string | null, made: MadeEdit): { contents: string; args: Record<string, unknown> } | null {
  if (made.kind === "whole") return made.text === held ? null : { contents: made.text, args: { contents: made.text, expected: held ?? "" } };
  if (made.kind !== "edited" || made.same || held === null) return null;
  const contents = applySplice(held, made.splice);
  if (made.heldSha256 === null) return { contents, args: { contents, expected: held } };
  return { contents, args: { contents: made.splice.insert, expectedSha256: made.heldSha256, replaces: made.bytes } };
}

async function writeEdit(path: string, file: SubtitleFile, edit: SubtitleEdit): Promise<EditOutcome> {
  const kept = sidecarKeptReason(file.held, path);
  if (kept !== null) return { kind: "kept", reason: kept };
  const held = file.held.state === "exact" ? file.held.text : null;
  const next = ++lastVersion;
  let made: MadeEdit;
  try {
    made = await edit(held === null ? null : { key: { path, version: file.version }, text: held }, next);
  } catch (error) {
    return { kind: "failed", error };
  }
  if (made.kind === "missing") return { kind: "missing" };
  if (made.kind === "rereads") {
    return { kind: "kept", reason: uiText("書き込むと「{0}」のどの行が日本語の行として読まれるかが変わるため、書き込みませんでした", baseName(path)) };
  }
  if (made.kind === "stale") return { kind: "failed", error: null };
  const write = writeOf(held, made);
  if (write === null) return { kind: "unchanged" };
  try {
    const answer = await invoke<unknown>("write_sidecar_text", { path, ...write.args, keepLineBreaks: true });
    if (answer !== null) {
      setHeld(file, sidecarReadOf(answer));
      file.changes++;
      return { kind: "changed", read: file.held };
    }
    const version = made.kind === "edited" ? next : undefined;
    setHeld(file, { state: "exact", text: write.contents }, version);
    if (held !== null) void followEarlierJapanese(path, held, write.contents);
    if (version !== undefined) keptTextHeld({ path, version });
    return { kind: "written" };
  } catch (error) {
    return { kind: "failed", error };
  }
}
