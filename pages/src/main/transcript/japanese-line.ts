// A corrected sentence's new Japanese line: which file it goes into and how, and what the status
// line then says, so that it names the file that holds the line or says why none does. No page
// here, so the rules run under node as they do in the page.
import { uiText } from "../../i18n.ts";
import { baseName } from "../../path.ts";
import { errorMessageOf } from "../frame/page-util.ts";
import { holdsCjk, holdsEnglishLetter, pairedBefore, parseJapaneseSrt, type Sentence } from "./srt.ts";
import { cueRefOf, type CueRef, type SrtEdit } from "./srt-edit.ts";
import type { EditOutcome } from "./subtitle-files.ts";
import { japaneseSidecarPath, sidecarPath, sidecarText, type SidecarRead } from "./transcript-state.ts";

// The file a new line is written into (the transcript or its Japanese sidecar) and the edit; or
// the status that says why it is not written (null: nothing to say).
export type JapaneseLinePlan =
  | { kind: "write"; file: string; into: "srt" | "ja"; edit: SrtEdit }
  | { kind: "not"; status: string | null };

const notSaved = (reason: string): string => uiText("直した文の日本語訳は保存されていません: {0}", reason);

// Where the new line of sentence `index` of `list` goes: the sentence's own Japanese line in the
// transcript file (`own`: the lines that file holds, null for none), else its pair in the
// Japanese sidecar (a cue added at its time where it has none) when there is one (`japaneseFile`),
// else a line added to its cue in a transcript that holds Japanese lines. A correction creates no
// Japanese sidecar.
export function planJapaneseLine(
  path: string,
  list: readonly Sentence[],
  index: number,
  line: string,
  own: readonly string[] | null,
  japaneseFile: boolean,
): JapaneseLinePlan {
  const place = japaneseLinePlace(path, list, index, own, japaneseFile);
  if (place.kind === "not") return place;
  if (line.trim() === "") return { kind: "not", status: notSaved(uiText("翻訳エンジンが訳を返しませんでした")) };
  const { sentence, cue } = place;
  if (place.into === "ja") {
    const edit: SrtEdit = { kind: "paired", start: sentence.start, end: sentence.end, before: pairedBefore(list, index), line };
    return { kind: "write", file: japaneseSidecarPath(path), into: "ja", edit };
  }
  // Beside English, only a line of kana or ideographs reads back as the cue's Japanese line.
  if (!holdsCjk(line)) {
    return { kind: "not", status: uiText("この訳には日本語の文字がなく、字幕ファイルでは英文の一部として読まれるため、書き込みませんでした") };
  }
  return { kind: "write", file: sidecarPath(path, "srt"), into: "srt", edit: { kind: "japanese", cue, line } };
}

// The file the new line of sentence `index` would go into whatever it says, or why none would
// hold it: known before a translation is asked for.
function japaneseLinePlace(
  path: string,
  list: readonly Sentence[],
  index: number,
  own: readonly string[] | null,
  japaneseFile: boolean,
): { kind: "place"; into: "srt" | "ja"; sentence: Sentence; cue: CueRef } | { kind: "not"; status: string | null } {
  const sentence = list[index];
  const cue = cueRefOf(list, index);
  if (sentence === undefined || cue === null) return { kind: "not", status: null };
  const ownLine = (own?.[index] ?? "") !== "";
  if (!ownLine && japaneseFile) return { kind: "place", into: "ja", sentence, cue };
  // A cue without an English line has its lines as its text: no line of its own to set, and one
  // added would read as part of the text.
  if (!holdsEnglishLetter(sentence.text)) {
    const status = holdsCjk(sentence.text)
      ? uiText("この字幕は日本語だけで書かれているため、訳を書き込む行がありません")
      : notSaved(uiText("「{0}」のこの字幕には、訳を書き込める行がありません", baseName(sidecarPath(path, "srt"))));
    return { kind: "not", status };
  }
  if (!ownLine && own === null) return { kind: "not", status: notSaved(uiText("「{0}」がありません", baseName(japaneseSidecarPath(path)))) };
  return { kind: "place", into: "srt", sentence, cue };
}

// Why the new line of sentence `index` would be written nowhere, whatever its translation; null
// where a file would hold it. No translation is asked for where none would.
export function japaneseLineRefusal(
  path: string,
  list: readonly Sentence[],
  index: number,
  own: readonly string[] | null,
  japaneseFile: boolean,
): string | null {
  const place = japaneseLinePlace(path, list, index, own, japaneseFile);
  return place.kind === "not" ? place.status : null;
}

// Why an edit of a subtitle file was not made as asked; null when it was, or when another
// program's change (reported when the file is loaded again) stopped it.
export function subtitleEditReason(path: string, outcome: EditOutcome): string | null {
  switch (outcome.kind) {
    case "kept":
      return outcome.reason;
    case "missing":
      return uiText("「{0}」にこの文が見つからないため、書き換えずに残しました", baseName(path));
    case "failed":
      return errorMessageOf(outcome.error, uiText("テキストファイルを保存できません"));
    default:
      return null;
  }
}

// A file with text in it but no cue the Japanese reader takes (another format, a web page).
function holdsNoCue(read: SidecarRead | undefined): boolean {
  const text = read === undefined ? null : sidecarText(read);
  return text !== null && text.trim() !== "" && parseJapaneseSrt(text).length === 0;
}

// The status line once the planned write has its outcome: the file that holds the new line, or
// why it was not written (null where another program's change is reported when the file is
// loaded again, or where no edit was made for a change found earlier). `japaneseRead`: the
// Japanese sidecar as held after the write.
export function japaneseLineStatus(
  plan: { file: string; into: "srt" | "ja" },
  outcome: EditOutcome,
  japaneseRead?: SidecarRead,
): string | null {
  const name = baseName(plan.file);
  if (outcome.kind === "written" || outcome.kind === "unchanged") return uiText("直した文の日本語訳を「{0}」に書き込みました", name);
  if (outcome.kind === "missing" && plan.into === "ja" && holdsNoCue(japaneseRead)) {
    return uiText("「{0}」に読める字幕がないため、書き換えずに残しました", name);
  }
  // The transcript was found and just written with the correction: its cue has no line that
  // would read back as its Japanese line.
  if (outcome.kind === "missing" && plan.into === "srt") return notSaved(uiText("「{0}」のこの字幕には、訳を書き込める行がありません", name));
  const reason = subtitleEditReason(plan.file, outcome);
  return reason === null ? null : notSaved(reason);
}
