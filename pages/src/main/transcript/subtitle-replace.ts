// Whole writes of a subtitle file beside the media (a transcription's result, all lines
// translated): each replaces only the file as it was when the write was decided on. A file
// another program saved meanwhile is replaced only after the learner says yes.
import { invoke, uiText } from "../../i18n.ts";
import { baseName } from "../../path.ts";
import { isInApp, showStatus } from "../frame/page.ts";
import { holdSubtitleFile, readSubtitleFile } from "./subtitle-files.ts";
import { showWriteFailure } from "./transcript.ts";
import { sidecarKeptReason, sidecarReadOf, type SidecarRead } from "./transcript-state.ts";

// What a whole write may replace: the file as read with its line breaks ("absent" for none), or
// whatever is there (the learner said to replace a file that can't be read).
export type Replaces = SidecarRead | "anything";

// Written; or left with another program's text, which the learner kept (what the file holds
// now); or left for another reason. The status line says why a file was left.
export type WholeWrite = { kind: "written" } | { kind: "kept"; read: SidecarRead } | { kind: "left" };

export async function replaceSubtitleFile(path: string, contents: string, replaces: Replaces): Promise<WholeWrite> {
  const left = { kind: "left" } as const;
  if (!isInApp()) return left;
  let base = replaces;
  for (;;) {
    let answer: unknown;
    try {
      if (base === "anything") answer = await invoke<unknown>("write_sidecar_text", { path, contents });
      else {
        const kept = sidecarKeptReason(base, path);
        if (kept !== null) {
          showStatus(kept);
          return left;
        }
        const expected = base.state === "exact" ? base.text : "";
        answer = await invoke<unknown>("write_sidecar_text", { path, contents, expected, keepLineBreaks: true });
      }
    } catch (error) {
      showWriteFailure(error);
      return left;
    }
    if (answer === null || answer === undefined) {
      holdSubtitleFile(path, { state: "exact", text: contents });
      return { kind: "written" };
    }
    const now = sidecarReadOf(answer);
    holdSubtitleFile(path, now);
    const name = baseName(path);
    if (!window.confirm(uiText("「{0}」はほかのアプリで書き換えられています。置き換えますか？", name))) {
      showStatus(uiText("「{0}」はほかのアプリで書き換えられていたため、書き換えずに残しました", name));
      return { kind: "kept", read: now };
    }
    base = now.state === "exact" || now.state === "absent" ? now : "anything";
  }
}

// Before all lines of a file are translated into its Japanese subtitle file: a readable one
// there is replaced only when the learner says so. Answers what the write may replace, or null
// when the learner said no.
export async function mayReplaceJapanese(jaPath: string): Promise<Replaces | null> {
  const read = await readSubtitleFile(jaPath);
  if (read === null) return null;
  if (read.state !== "exact" || read.text.trim() === "") return read;
  const yes = window.confirm(uiText("「{0}」があります。訳した内容で置き換えますか？", baseName(jaPath)));
  return yes ? read : null;
}
