// The subtitle files beside the media (the transcript and its Japanese sidecar) as the page last
// read or wrote them, with their line breaks as written, and the edits made to them: one at a
// time, each written only over the text it was made from, in the file's own encoding. A file
// another program changed meanwhile is answered, never written over.
import { invoke } from "../../i18n.ts";
import { errorMessageOf, isInApp } from "../frame/page.ts";
import { sidecarKeptReason, sidecarReadOf, type SidecarRead } from "./transcript-state.ts";

interface SubtitleFile {
  held: SidecarRead;
  // Edits queued or on their way; while there are any, a read does not replace `held`.
  pending: number;
  last: Promise<unknown>;
  // Counts the changes found made by another program: an edit queued before one is not made.
  changes: number;
}

// By the sidecar's path, for the page's life.
const files = new Map<string, SubtitleFile>();

function fileAt(path: string): SubtitleFile {
  let file = files.get(path);
  if (file === undefined) {
    file = { held: { state: "absent" }, pending: 0, last: Promise.resolve(), changes: 0 };
    files.set(path, file);
  }
  return file;
}

// What the file holds now, as a read or a whole write found or left it; not while an edit of it is
// on its way (that edit's answer says).
export function holdSubtitleFile(path: string, read: SidecarRead): void {
  const file = fileAt(path);
  if (file.pending === 0) file.held = read;
}

// The file read with its line breaks as written, and held; null outside the app.
export async function readSubtitleFile(path: string): Promise<SidecarRead | null> {
  if (!isInApp()) return null;
  let read: SidecarRead;
  try {
    read = sidecarReadOf(await invoke<unknown>("read_sidecar_text", { path, keepLineBreaks: true }));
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
  // Not written: the file can't be written back as it was read; why.
  | { kind: "kept"; reason: string }
  // Not written: what the edit was made for is not in the file.
  | { kind: "missing" }
  // Not written: another program changed the file, which now holds this.
  | { kind: "changed"; read: SidecarRead }
  // Not made: it was queued behind an edit that found the file changed.
  | { kind: "dropped" }
  | { kind: "failed"; error: unknown };

// The new text made from the text held (null for no file), or null when what it edits is not
// there; with the SHA-256 of the text held where it was made, so that a long text need not be
// sent back to name what it replaces.
export type SubtitleEdit = (held: string | null) => Promise<{ text: string; heldSha256?: string | null } | null>;

// Makes the new text and writes it over the text it was made from, after the edits before it.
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

async function writeEdit(path: string, file: SubtitleFile, edit: SubtitleEdit): Promise<EditOutcome> {
  const kept = sidecarKeptReason(file.held, path);
  if (kept !== null) return { kind: "kept", reason: kept };
  const held = file.held.state === "exact" ? file.held.text : null;
  const made = await edit(held);
  if (made === null) return { kind: "missing" };
  const contents = made.text;
  if (contents === held) return { kind: "unchanged" };
  const sha256 = held === null ? null : (made.heldSha256 ?? null);
  const expected = sha256 === null ? { expected: held ?? "" } : { expectedSha256: sha256 };
  try {
    const answer = await invoke<unknown>("write_sidecar_text", { path, contents, ...expected, keepLineBreaks: true });
    if (answer !== null) {
      file.held = sidecarReadOf(answer);
      file.changes++;
      return { kind: "changed", read: file.held };
    }
    file.held = { state: "exact", text: contents };
    return { kind: "written" };
  } catch (error) {
    return { kind: "failed", error };
  }
}
