// Whole writes of a subtitle file beside the media (a transcription's result, all lines
// translated): each replaces only the file as it was when the write was decided on. A file
// another program saved meanwhile is replaced only after the learner says yes.
import { invoke, uiText } from "../../i18n.ts";
import { baseName } from "../../path.ts";
import { isInApp, showStatus } from "../frame/page.ts";
import { forgetEarlierJapanese } from "./earlier-japanese.ts";
import { holdSubtitleFile, readSubtitleFile } from "./subtitle-files.ts";
import { showWriteFailure } from "./transcript.ts";
import {
  sidecarKeptReason,
  sidecarReadOf,
  wholeWritePlan,
  type Replaces,
  type SidecarRead,
  type WholeWritePlan,
  type WholeWriteQuestion,
} from "./transcript-state.ts";

export type { Replaces } from "./transcript-state.ts";

// Written; or left with another program's text, which the learner kept (what the file holds
// now); or left for another reason. The status line says why a file was left (`reason`).
export type WholeWrite =
  | { kind: "written" }
  | { kind: "kept"; read: SidecarRead; reason: string }
  | { kind: "left"; reason: string };

export async function replaceSubtitleFile(path: string, contents: string, replaces: Replaces): Promise<WholeWrite> {
  if (!isInApp()) return { kind: "left", reason: "" };
  let base = replaces;
  for (;;) {
    let answer: unknown;
    try {
      if (base === "anything") answer = await invoke<unknown>("write_sidecar_text", { path, contents });
      else {
        const kept = sidecarKeptReason(base, path);
        if (kept !== null) {
          showStatus(kept);
          return { kind: "left", reason: kept };
        }
        const expected = base.state === "exact" ? base.text : "";
        answer = await invoke<unknown>("write_sidecar_text", { path, contents, expected, keepLineBreaks: true });
      }
    } catch (error) {
      return { kind: "left", reason: showWriteFailure(error) };
    }
    if (answer === null || answer === undefined) {
      holdSubtitleFile(path, { state: "exact", text: contents });
      forgetEarlierJapanese(path);
      return { kind: "written" };
    }
    const now = sidecarReadOf(answer);
    holdSubtitleFile(path, now);
    const name = baseName(path);
    if (!window.confirm(uiText("「{0}」はほかのアプリで書き換えられています。置き換えますか？", name))) {
      const reason = uiText("「{0}」はほかのアプリで書き換えられていたため、書き換えずに残しました", name);
      showStatus(reason);
      return { kind: "kept", read: now, reason };
    }
    base = now.state === "exact" || now.state === "absent" ? now : "anything";
  }
}

// Before all lines of a file are translated into its Japanese subtitle file: one there is replaced
// only when the learner says so, a readable one as for a file that can't take the translation
// (not UTF-8) or can't be read. Answers what the write may replace, or null when the learner said
// no.
export async function mayReplaceJapanese(jaPath: string): Promise<Replaces | null> {
  return (await japaneseQuestion(jaPath))?.() ?? null;
}

// The same, read now and asked when called: a batch reads all its files before its questions, so
// they come one after another. Null outside the app.
export async function japaneseQuestion(jaPath: string): Promise<(() => Replaces | null) | null> {
  const read = await readSubtitleFile(jaPath);
  if (read === null) return null;
  const name = baseName(jaPath);
  return () =>
    askBeforeWholeWrite(wholeWritePlan(read, true), {
      notUtf8: uiText("「{0}」は UTF-8 ではないため、訳した内容を書き込めません。訳した内容で置き換えますか？", name),
      unreadable: uiText("「{0}」は字幕として読めません。訳した内容で置き換えますか？", name),
      exists: uiText("「{0}」があります。訳した内容で置き換えますか？", name),
    });
}

// Asks the plan's question, if it has one: what the write may replace, or null when the learner
// said no.
export function askBeforeWholeWrite(
  plan: WholeWritePlan,
  questions: Record<WholeWriteQuestion, string>,
): Replaces | null {
  if (plan.question === null) return plan.replaces;
  return window.confirm(questions[plan.question]) ? plan.replaces : null;
}
