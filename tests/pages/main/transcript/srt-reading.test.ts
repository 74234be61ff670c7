import { test } from "node:test";
import assert from "node:assert/strict";
import {
  blankLineCut,
  inStartOrder,
  joinParts,
  packPart,
  packStrings,
  readTranscriptParts,
  unpackPart,
  unpackStrings,
  type TranscriptPart,
} from "../../../../pages/src/main/transcript/srt-reading.ts";
import { parseSrt } from "../../../../pages/src/main/transcript/srt.ts";

const cue = (n: number, from: number, ...lines: string[]): string => {
  const t = (s: number) => `00:${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")},000`;
  return [String(n), `${t(from)} --> ${t(from + 1)}`, ...lines].join("\n");
};

test("a transcript read in two parts reads as the whole, wherever it is cut", () => {
  const blocks = [
    cue(1, 1, "Where were you?"),
    cue(2, 2, "<i>Out.</i>", "外"),
    "a note without a time",
    cue(3, 3),
    "",
    "The text an empty line split off its time line.",
    cue(4, 4, "- Promise?", "- I promise."),
    cue(5, 5, "00:00:09,000 --> 00:00:10,000", "Two cues, no empty line."),
    cue(6, 6, "Last."),
  ];
  const texts: Array<[string, string]> = [
    ["LF", blocks.join("\n\n") + "\n"],
    ["CRLF, lines of spaces between blocks", blocks.join("\r\n \t\r\n").replace(/\n/g, "\r\n")],
    ["a byte-order mark and no final line end", "\uFEFF" + blocks.join("\n\n")],
    // Read as the file has them: lone CRs, and CR LF beside LF.
    ["lone CRs", blocks.join("\r\r").replace(/\n/g, "\r")],
    ["CR LF and LF mixed", blocks.map((b, i) => (i % 2 === 0 ? b.replace(/\n/g, "\r\n") : b)).join("\r\n\n")],
    // The file's verdict on its lines of kana or ideographs comes from lines the first part may
    // not hold: Japanese lines in kanji alone first, or Chinese lines with kana.
    [
      "kanji-only Japanese lines first",
      [cue(1, 1, "Roger.", "了解"), cue(2, 2, "Sir!", "先生"), cue(3, 3, "Morning.", "おはよう"), cue(4, 4, "Bye.", "またね"), cue(5, 5, "Thanks.", "ありがとう")].join(
        "\n\n",
      ),
    ],
    [
      "Chinese lines with kana first",
      [
        ...["《千と千尋の神隠し》", "《となりのトトロ》", "《もののけ姫》"].map((line, i) => cue(i + 1, i + 1, line, "A title.")),
        ...["谢谢。", "你好。", "再见。", "好。"].map((line, i) => cue(i + 4, i + 4, line, "Yes.")),
      ].join("\n\n"),
    ],
  ];
  const verdicts = new Map([
    ["kanji-only Japanese lines first", ["了解", "先生", "おはよう", "またね", "ありがとう"]],
    ["Chinese lines with kana first", null],
  ]);
  for (const [name, text] of texts) {
    const whole = parseSrt(text);
    if (verdicts.has(name)) assert.deepEqual(whole.ja, verdicts.get(name), name);
    for (let head = 1; head <= text.length + 1; head += 7) {
      const parts: TranscriptPart[] = [];
      const lasts: boolean[] = [];
      readTranscriptParts(text, head, (part, last) => {
        parts.push(part);
        lasts.push(last);
      });
      assert.deepEqual(joinParts(parts), whole, `${name}, cut from ${head}`);
      assert.deepEqual(lasts, parts.length === 1 ? [true] : [false, true], `${name}, cut from ${head}`);
    }
  }
});

test("a text is cut only just past a blank line", () => {
  const cases: Array<[string, number, number]> = [
    ["a\n\nb", 0, 3],
    ["a\n \t\u3000\nb", 0, 6],
    ["a\nb\n\nc", 2, 5],
    ["a\n\nb", 3, 4],
    ["no blank line", 0, 13],
    // A CR LF is one line break: the line after it is not blank.
    ["a\r\nb\r\n\r\nc", 0, 8],
    ["a\r\rb", 0, 3],
    // Never after a time line: its text may follow the blank line.
    ["1\n0:01 --> 0:02\n\n\nText\n\nb", 0, 24],
    ["0:01 --> 0:02 \r\n \r\nText", 0, 23],
  ];
  for (const [text, from, cut] of cases) assert.equal(blankLineCut(text, from), cut, JSON.stringify([text, from]));
});

test("sentences in the order of their starts", () => {
  const s = (start: number) => ({ start, end: start + 1, text: "x" });
  assert.equal(inStartOrder([]), true);
  assert.equal(inStartOrder([s(1), s(1), s(2)]), true);
  assert.equal(inStartOrder([s(2), s(1)]), false);
});

test("parts and lines packed for the page read back as they were", () => {
  const lists: string[][] = [[], [""], ["", "", ""], ["a", "", "bc", "", ""], ["日本語の行", "x\ny", "\u0000", "😀 two units", ""]];
  for (const list of lists) {
    assert.deepEqual(unpackStrings(packStrings(list)), list, JSON.stringify(list));
    // As a message carries it.
    assert.deepEqual(unpackStrings(structuredClone(packStrings(list))), list, JSON.stringify(list));
  }
  const text = [cue(1, 1, "Where were you?", "どこに"), cue(2, 2, "<i>Out.</i>"), cue(3, 3, "- Promise?", "- I promise."), cue(4, 3601, "Later.")].join("\n\n");
  readTranscriptParts(text, 20, (part) => {
    assert.deepEqual(unpackPart(structuredClone(packPart(part))), part);
  });
  const part: TranscriptPart = { segments: [{ start: 0.001, end: 1e6 + 0.5, text: "" }], ja: [""] };
  assert.deepEqual(unpackPart(packPart(part)), part);
});
