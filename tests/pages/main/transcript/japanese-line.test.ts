import { test } from "node:test";
import assert from "node:assert/strict";
import { japaneseLineRefusal, japaneseLineStatus, planJapaneseLine } from "../../../../pages/src/main/transcript/japanese-line.ts";
import { applySrtEdit, cueRefOf, makeSrtEdit } from "../../../../pages/src/main/transcript/srt-edit.ts";
import { pairJapaneseText, parseSrt } from "../../../../pages/src/main/transcript/srt.ts";
import type { EditOutcome } from "../../../../pages/src/main/transcript/subtitle-files.ts";

const cue = (n: number, ...lines: string[]): string => [String(n), `00:00:0${n},000 --> 00:00:0${n},900`, ...lines].join("\r\n");
const blocks = (...cues: string[]): string => cues.join("\r\n\r\n") + "\r\n";

// English and Japanese in one file, Japanese lines in kanji alone among them, and a cue whose
// text mixes both on one line (no line there could hold a translation).
const talk = blocks(
  cue(1, "Roger.", "了解"),
  cue(2, "Good morning.", "おはよう。"),
  cue(3, "Call me 先生."),
  cue(4, "See you.", "またね。"),
  cue(5, "Thanks.", "ありがとう。"),
);
// Chinese and English, a title quoted in kana among the Chinese; its Japanese file beside it.
const film = blocks(
  cue(1, "你看过《千と千尋の神隠し》吗？", "Have you seen Spirited Away?"),
  cue(2, "我喜欢那辆车。", "I like the car."),
  cue(3, "谢谢。", "Thanks."),
  cue(4, "你好。", "Hello."),
  cue(5, "再见。", "Bye."),
);
const filmJa = blocks(cue(1, "見た？"), cue(2, "その車が好き。"));
// A clip of the same: a quarter of its lines hold kana, but only one.
const clip = blocks(
  cue(1, "你看过《千と千尋の神隠し》吗？", "Have you seen Spirited Away?"),
  cue(2, "我喜欢那辆车。", "I like the car."),
  cue(3, "谢谢。", "Thanks."),
  cue(4, "再见。", "Bye."),
);
// A Japanese film's own subtitles: symbols, digits and full-width letters beside its lines.
const movie = blocks(cue(1, "ここで待ってて"), cue(2, "- ３", "- 出せ"), cue(3, "♬～", "(ﾁｬｲﾑ)"), cue(4, "♬～"), cue(5, "Ｐ.ＩＤＬ", "ラジオ収録"));

interface Files {
  srt: string;
  ja: string | null;
}

// A correction of sentence `index` to `typed`, then its re-translation `line` planned and made
// in the files as the page makes them: answers the files after both, and the status line.
function correctAndRetranslate(base: string, files: Files, index: number, typed: string, line: string): { after: Files; status: string | null } {
  const list = parseSrt(files.srt).segments;
  const srt = applySrtEdit(files.srt, { kind: "text", cue: cueRefOf(list, index) ?? assert.fail(), line: typed });
  assert.ok(srt !== null, typed);
  const corrected = list.map((s, i) => (i === index ? { ...s, text: typed } : s));
  const plan = planJapaneseLine(`/media/${base}.mp3`, corrected, index, line, parseSrt(files.srt).ja, files.ja !== null);
  if (plan.kind === "not") return { after: { srt, ja: files.ja }, status: plan.status };
  const text = plan.into === "srt" ? srt : (files.ja ?? "");
  const made = makeSrtEdit(text, plan.edit);
  const outcome: EditOutcome =
    made.kind === "made" ? { kind: "written" } : made.kind === "missing" ? { kind: "missing" } : { kind: "kept", reason: "rereads" };
  const written = made.kind === "made" ? text.slice(0, made.splice.from) + made.splice.insert + text.slice(made.splice.to) : text;
  const after = plan.into === "srt" ? { srt: written, ja: files.ja } : { srt, ja: written };
  return { after, status: japaneseLineStatus(plan, outcome) };
}

// The sentence's Japanese line as the files read: its own in the transcript, else its pair.
function japaneseLineOf(files: Files, index: number): string {
  const parsed = parseSrt(files.srt);
  const own = parsed.ja?.[index] ?? "";
  if (own !== "" || files.ja === null) return own;
  return pairJapaneseText({ text: files.ja, starts: parsed.segments.map((s) => s.start) }).lines[index] ?? "";
}

test("after a correction, the status names the file that holds the new Japanese line, or says why none does", () => {
  const notSaved = (reason: string): string => `The Japanese for the corrected sentence isn't saved: ${reason}`;
  // [name, files, base name, sentence, typed, re-translation, the file said to hold it (else the status)]
  const cases: Array<[string, Files, string, number, string, string, string]> = [
    ["a kanji-only Japanese line replaced", { srt: talk, ja: null }, "talk", 0, "Roger that.", "了解です", "talk.srt"],
    ["by one in kanji alone", { srt: talk, ja: null }, "talk", 0, "Roger that.", "承知", "talk.srt"],
    ["a kana line replaced", { srt: talk, ja: null }, "talk", 1, "Good evening.", "こんばんは。", "talk.srt"],
    [
      "no Japanese characters",
      { srt: talk, ja: null },
      "talk",
      1,
      "Good evening.",
      "Good evening.",
      "This translation holds no Japanese characters, so the subtitle file would read it as part of the English; it wasn't written",
    ],
    ["no answer", { srt: talk, ja: null }, "talk", 1, "Good evening.", "", notSaved("the translation engine gave no translation")],
    // Written with the correction, the cue has no line of English alone to put one beside.
    [
      "a cue mixing both on one line",
      { srt: talk, ja: null },
      "talk",
      2,
      "Call me 先生, please.",
      "先生と呼んで",
      notSaved("this subtitle in “talk.srt” has no line that could hold its translation"),
    ],
    ["paired in the Japanese file", { srt: film, ja: filmJa }, "film", 1, "我喜欢那辆车。 I like the red car.", "赤い車が好き。", "film.ja.srt"],
    ["added to the Japanese file", { srt: film, ja: filmJa }, "film", 3, "你好。 Hello there.", "こんにちは。", "film.ja.srt"],
    ["no file for Japanese lines", { srt: film, ja: null }, "film", 3, "你好。 Hello there.", "こんにちは。", notSaved("there's no “film.ja.srt”")],
  ];
  for (const [name, files, base, index, typed, line, said] of cases) {
    const { after, status } = correctAndRetranslate(base, files, index, typed, line);
    const corrected = parseSrt(after.srt).segments[index]?.text;
    assert.equal(corrected, typed, `${name}: the correction is in the file`);
    if (said.endsWith(".srt")) {
      assert.equal(status, `Wrote the Japanese for the corrected sentence into “${said}”`, name);
      assert.equal(japaneseLineOf(after, index), line, `${name}: ${said} holds the line`);
    } else {
      assert.equal(status, said, name);
      // Nothing but the correction was written.
      assert.equal(japaneseLineOf(after, index), japaneseLineOf({ srt: files.srt, ja: files.ja }, index), name);
      assert.equal(after.ja, files.ja, name);
    }
  }
});

test("a correction of a cue without an English line, or of a short Chinese file, writes only the correction and asks for no translation", () => {
  const notSaved = (reason: string): string => `The Japanese for the corrected sentence isn't saved: ${reason}`;
  // [name, files, base name, sentence, typed, the transcript after, the status]
  const cases: Array<[string, Files, string, number, string, string, string]> = [
    [
      "a cue written in Japanese alone beside a digit",
      { srt: movie, ja: null },
      "movie",
      1,
      "- 3 - 出せ",
      movie.replace("- ３", "- 3"),
      "This subtitle is written only in Japanese, so there is no line to hold its translation",
    ],
    [
      "beside symbols",
      { srt: movie, ja: null },
      "movie",
      2,
      "♬～ (ﾁｬｲﾑ!)",
      movie.replace("(ﾁｬｲﾑ)", "(ﾁｬｲﾑ!)"),
      "This subtitle is written only in Japanese, so there is no line to hold its translation",
    ],
    ["symbols alone", { srt: movie, ja: null }, "movie", 3, "♬～♬", movie.replace("♬～\r\n\r\n5", "♬～♬\r\n\r\n5"), notSaved("this subtitle in “movie.srt” has no line that could hold its translation")],
    [
      "four cues of Chinese and English",
      { srt: clip, ja: null },
      "clip",
      1,
      "我喜欢那辆车。 I like the red car.",
      clip.replace("I like the car.", "I like the red car."),
      notSaved("there's no “clip.ja.srt”"),
    ],
  ];
  for (const [name, files, base, index, typed, srt, said] of cases) {
    const { after, status } = correctAndRetranslate(base, files, index, typed, "訳");
    assert.equal(after.srt, srt, name);
    assert.equal(status, said, name);
    const corrected = parseSrt(after.srt).segments.map((s, i) => (i === index ? { ...s, text: typed } : s));
    assert.equal(japaneseLineRefusal(`/media/${base}.mp3`, corrected, index, parseSrt(files.srt).ja, false), said, `${name}: known before translating`);
    assert.equal(parseSrt(after.srt).ja, null, name);
  }
  // Beside a Japanese file, the clip's sentence has its line there.
  const withJa = correctAndRetranslate("clip", { srt: clip, ja: filmJa }, 1, "我喜欢那辆车。 I like the red car.", "赤い車が好き。");
  assert.equal(withJa.after.srt, clip.replace("I like the car.", "I like the red car."));
  assert.equal(withJa.status, "Wrote the Japanese for the corrected sentence into “clip.ja.srt”");
  assert.equal(japaneseLineOf(withJa.after, 1), "赤い車が好き。");
});
