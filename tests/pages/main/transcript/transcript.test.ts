import { test } from "node:test";
import assert from "node:assert/strict";
import {
  formatSrt,
  formatSrtTime,
  encodingNote,
  japaneseSidecarPath,
  memoGoesToSidecar,
  orderSentences,
  pairJapaneseLines,
  parseJapaneseSrt,
  parseSrt,
  readMemoNotes,
  readShowJapanese,
  repeatEnd,
  repeatingIndex,
  sentenceAt,
  sidecarKeptReason,
  sidecarPath,
  sidecarReadInPieces,
  sidecarReadOf,
  sidecarText,
  withMemo,
  type Sentence,
} from "../../../../pages/src/main/transcript/transcript-state.ts";
import { cueLineStart, pairedBefore, pairJapaneseText, readsAsWritten } from "../../../../pages/src/main/transcript/srt.ts";
import { applySrtEdit, cueRefOf } from "../../../../pages/src/main/transcript/srt-edit.ts";

const cue = (n: number, time: string, ...lines: string[]): string => [String(n), time, ...lines].join("\n");
const times = (list: Sentence[]): Array<[number, number]> => list.map((s) => [s.start, s.end]);

test("both readers read cue times alike", () => {
  // [cue line, times of both readers (null: skipped)]
  const cases: Array<[string, [number, number] | null]> = [
    ["00:00:01,5 --> 00:00:02.25", [1.5, 2.25]],
    ["00:00:01,500 --> 00:00:02,250", [1.5, 2.25]],
    ["00:00:01.05-->00:00:02.5", [1.05, 2.5]],
    ["00:00:01,05 --> 00:00:01,5", [1.05, 1.5]],
    ["01:02.5 --> 01:03,75", [62.5, 63.75]],
    ["100:00:00,000 --> 100:00:01,000", [360000, 360001]],
    ["00:00:01,000 --> 00:00:02,000 X1:100 X2:200 Y1:10 Y2:20", [1, 2]],
    // Four fraction digits: the start cannot be followed by the arrow; the end's fourth digit
    // is left over.
    ["00:00:01,5000 --> 00:00:02,000", null],
    ["00:00:01,500 --> 00:00:02,2500", [1.5, 2.25]],
    // A time is never read from the middle of a longer run of digits.
    ["12345:00:01,000 --> 12345:00:02,000", null],
    ["garbage --> 00:00:02,000", null],
    // One-digit seconds and a missing fraction (.000), as other players read them.
    ["00:00:1,000 --> 00:00:2,5", [1, 2.5]],
    ["00:00:01 --> 00:00:02", [1, 2]],
    ["0:0:3 --> 1:5.25", [3, 65.25]],
  ];
  for (const [line, expected] of cases) {
    const text = cue(1, line, "Hello there.");
    assert.deepEqual(times(parseSrt(text).segments), expected === null ? [] : [expected], `main reader: ${line}`);
    assert.deepEqual(times(parseJapaneseSrt(text)), expected === null ? [] : [expected], `ja reader: ${line}`);
  }
});

test("a cue line holding a huge run of digits is skipped and the next block read", () => {
  const digits = "1".repeat(100_000);
  const lines = [`${digits} --> 00:00:02,000`, `00:00:01,000 --> ${digits}:00:02,000`, `00:00:01,000 --> 00:00:02,000 ${digits}`];
  for (const line of lines) {
    const text = cue(1, line, "Broken.") + "\n\n" + cue(2, "00:00:03,000 --> 00:00:04,000", "Read.");
    assert.deepEqual(parseSrt(text).segments.map((s) => s.text), ["Read."], line.slice(0, 40));
    assert.deepEqual(parseJapaneseSrt(text).map((s) => s.text), ["Read."], line.slice(0, 40));
  }
});

test("both readers split blocks at lines of spaces, tabs, no-break and ideographic spaces", () => {
  for (const separator of ["", " ", "\t", "\u00A0", "\u3000", " \u3000\t\u00A0 "]) {
    const text = [cue(1, "00:00:01,000 --> 00:00:02,000", "一行目"), separator, cue(2, "00:00:03,000 --> 00:00:04,000", "二行目"), separator].join("\r\n");
    const name = JSON.stringify(separator);
    assert.deepEqual(parseSrt(text).segments.map((s) => s.text), ["一行目", "二行目"], name);
    assert.deepEqual(parseJapaneseSrt(text).map((s) => s.text), ["一行目", "二行目"], name);
  }
});

test("a cue line inside a block starts a new cue, a lone number before it being its index", () => {
  const cases: Array<{ name: string; lines: string[]; texts: string[] }> = [
    {
      name: "no blank line between cues",
      lines: ["1", "00:00:01,000 --> 00:00:02,000", "First.", "2", "00:00:03,000 --> 00:00:04,000", "Second.", "3", "00:00:05,000 --> 00:00:06,000", "Third."],
      texts: ["First.", "Second.", "Third."],
    },
    {
      name: "no index either",
      lines: ["00:00:01,000 --> 00:00:02,000", "First.", "00:00:03,000 --> 00:00:04,000", "Second."],
      texts: ["First.", "Second."],
    },
    {
      name: "a number inside the text stays when a line of text follows it",
      lines: ["00:00:01,000 --> 00:00:02,000", "42", "is the answer", "00:00:03,000 --> 00:00:04,000", "Second."],
      texts: ["42 is the answer", "Second."],
    },
    {
      name: "an arrow that is no cue line stays text",
      lines: ["00:00:01,000 --> 00:00:02,000", "A --> B", "00:00:03,000 --> 00:00:04,000", "Second."],
      texts: ["A --> B", "Second."],
    },
    {
      name: "a time range inside a line of text is text",
      lines: ["1", "00:00:01,000 --> 00:00:02,000", "This beautiful place. Open 9:00 --> 17:00 daily.", "2", "00:00:03,000 --> 00:00:04,000", "Second."],
      texts: ["This beautiful place. Open 9:00 --> 17:00 daily.", "Second."],
    },
    {
      name: "a broken first cue line leaves the later cue readable",
      lines: ["1", "00:00:xx --> 00:00:02,000", "Lost.", "2", "00:00:03,000 --> 00:00:04,000", "Second."],
      texts: ["Second."],
    },
  ];
  for (const c of cases) {
    const text = c.lines.join("\n");
    assert.deepEqual(parseSrt(text).segments.map((s) => s.text), c.texts, c.name);
    assert.deepEqual(parseJapaneseSrt(text).map((s) => s.text.replace(/\n/g, " ")), c.texts, c.name);
  }
});

test("the transcript reader's blocks, texts and Japanese lines", () => {
  const cases: Array<{ name: string; text: string; texts: string[]; ja: string[] | null }> = [
    {
      name: "tags and overrides removed, Japanese line split off",
      text: [
        cue(1, "00:00:01,000 --> 00:00:02,000", "<i>I like</i> {\\an8}the  car.", "私は車が好き"),
        cue(2, "00:00:03,000 --> 00:00:04,000", "Yes.", "はい"),
        cue(3, "00:00:05,000 --> 00:00:06,000", "No.", "いいえ"),
      ].join("\n\n"),
      texts: ["I like the car.", "Yes.", "No."],
      ja: ["私は車が好き", "はい", "いいえ"],
    },
    {
      name: "only the tags subtitle files carry are tags: any case, with attributes",
      text: cue(1, "00:00:01,000 --> 00:00:02,000", '<I>Loud</I> <font color="#ffff00">yellow</FONT> <b>b</b><u>u</u><S>s</S> <i >x</i >'),
      texts: ["Loud yellow bus x"],
      ja: null,
    },
    {
      name: "other text between < and > stays as written",
      text: [
        cue(1, "00:00:01,000 --> 00:00:02,000", "Score: 3 < 5 and 7 > 6."),
        cue(2, "00:00:03,000 --> 00:00:04,000", "2<3,5>1,4<6"),
        cue(3, "00:00:05,000 --> 00:00:06,000", "I <3 this > you know"),
        cue(4, "00:00:07,000 --> 00:00:08,000", "<is> <bold> <span> <<i>>"),
      ].join("\n\n"),
      texts: ["Score: 3 < 5 and 7 > 6.", "2<3,5>1,4<6", "I <3 this > you know", "<is> <bold> <span> <>"],
      ja: null,
    },
    {
      name: "only Japanese: it becomes the text",
      text: cue(1, "00:00:01,000 --> 00:00:02,000", "こんにちは"),
      texts: ["こんにちは"],
      ja: null,
    },
    {
      name: "an arrow inside a text stays text",
      text: cue(1, "00:00:01,000 --> 00:00:02,000", "A --> B", "next") + "\n\n" + cue(2, "00:00:03,000 --> 00:00:04,000", "C"),
      texts: ["A --> B next", "C"],
      ja: null,
    },
    {
      name: "CR-only line ends",
      text: "1\r00:00:01,000 --> 00:00:02,000\rfirst\r\r2\r00:00:03,000 --> 00:00:04,000\rsecond\r",
      texts: ["first", "second"],
      ja: null,
    },
    {
      name: "a double byte-order mark still reads the first cue",
      text: "\uFEFF\uFEFF" + cue(1, "00:00:01,000 --> 00:00:02,000", "first"),
      texts: ["first"],
      ja: null,
    },
    {
      name: "a line of spaces separates blocks; blocks without an arrow or with end <= start go",
      text: [
        cue(1, "00:00:01,000 --> 00:00:02,000", "one"),
        " \t",
        "no arrow here",
        "",
        cue(3, "00:00:05,000 --> 00:00:05,000", "zero length"),
        "",
        cue(4, "00:00:06,000 --> 00:00:07,000", "&nbsp;<b></b>"),
        "",
        cue(5, "00:00:08,000 --> 00:00:09,000", "two", "ふたつ"),
        "",
        cue(6, "00:00:10,000 --> 00:00:11,000", "three", "みっつ"),
        "",
        cue(7, "00:00:12,000 --> 00:00:13,000", "four", "よっつ"),
      ].join("\n"),
      texts: ["one", "two", "three", "four"],
      ja: ["", "ふたつ", "みっつ", "よっつ"],
    },
  ];
  for (const c of cases) {
    const parsed = parseSrt(c.text);
    assert.deepEqual(
      parsed.segments.map((s) => s.text),
      c.texts,
      c.name,
    );
    assert.deepEqual(parsed.ja, c.ja, c.name);
  }
});

// Cues a second apart, each of the given lines.
const cuesOf = (...cues: string[][]): string =>
  cues
    .map((lines, i) => {
      const at = `00:00:${String(i + 1).padStart(2, "0")}`;
      return cue(i + 1, `${at},000 --> ${at},500`, ...lines);
    })
    .join("\n\n");

test("a line of kana or ideographs beside English is its cue's Japanese line only in a file where three or more such lines, and half of them, hold kana", () => {
  // [name, file, texts, Japanese lines]
  const cases: Array<[string, string, string[], string[] | null]> = [
    [
      "English and Japanese: short lines in kanji alone are Japanese lines too",
      cuesOf(
        ["Roger that.", "了解"],
        ["Good morning.", "<i>おはよう。</i>"],
        ["Sir!", "先生！"],
        ["See you.", "またね。"],
        ["Really?", "本当？"],
        ["Where to?", "どこへ？"],
        ["Home.", "家に帰る。"],
        ["Thanks.", "ありがとう。"],
        ["Good night.", "おやすみ。"],
        ["Wait!", "待って！"],
      ),
      ["Roger that.", "Good morning.", "Sir!", "See you.", "Really?", "Where to?", "Home.", "Thanks.", "Good night.", "Wait!"],
      ["了解", "おはよう。", "先生！", "またね。", "本当？", "どこへ？", "家に帰る。", "ありがとう。", "おやすみ。", "待って！"],
    ],
    [
      "Chinese and English: a title quoted in kana makes no Japanese line",
      cuesOf(
        ["你看过《千と千尋の神隠し》吗？", "Have you seen Spirited Away?"],
        ["我喜欢那辆车。", "I like the car."],
        ["谢谢。", "Thanks."],
        ["哈利・波特", "Harry Potter"],
        ["再见。", "Bye."],
      ),
      ["你看过《千と千尋の神隠し》吗？ Have you seen Spirited Away?", "我喜欢那辆车。 I like the car.", "谢谢。 Thanks.", "哈利・波特 Harry Potter", "再见。 Bye."],
      null,
    ],
    // A clip: a quarter of its lines hold kana, but only one.
    [
      "four cues of Chinese and English, one quoting a title in kana",
      cuesOf(["你看过《千と千尋の神隠し》吗？", "Have you seen Spirited Away?"], ["我喜欢那辆车。", "I like the car."], ["谢谢。", "Thanks."], ["再见。", "Bye."]),
      ["你看过《千と千尋の神隠し》吗？ Have you seen Spirited Away?", "我喜欢那辆车。 I like the car.", "谢谢。 Thanks.", "再见。 Bye."],
      null,
    ],
    [
      "three with kana, half of them: Japanese lines",
      cuesOf(["A.", "はい"], ["B.", "了解"], ["C.", "いいえ"], ["D.", "先生"], ["E.", "うん"], ["F.", "本当"]),
      ["A.", "B.", "C.", "D.", "E.", "F."],
      ["はい", "了解", "いいえ", "先生", "うん", "本当"],
    ],
    [
      "fewer than half: none",
      cuesOf(["A.", "はい"], ["B.", "了解"], ["C.", "いいえ"], ["D.", "先生"], ["E.", "うん"], ["F.", "本当"], ["G.", "是"]),
      ["A. はい", "B. 了解", "C. いいえ", "D. 先生", "E. うん", "F. 本当", "G. 是"],
      null,
    ],
    ["two, all of them: none", cuesOf(["A.", "はい"], ["B.", "いいえ"]), ["A. はい", "B. いいえ"], null],
    // Written in Japanese or Chinese alone: all of it is the text, whatever the file.
    [
      "cues without English",
      cuesOf(["東京", "こんにちは"], ["你好", "世界"], ["Hello.", "ﾊﾛｰ"], ["Bye.", "さよなら"], ["Yes.", "はい"]),
      ["東京 こんにちは", "你好 世界", "Hello.", "Bye.", "Yes."],
      ["", "", "ﾊﾛｰ", "さよなら", "はい"],
    ],
  ];
  for (const [name, text, texts, ja] of cases) {
    const parsed = parseSrt(text);
    assert.deepEqual(parsed.segments.map((s) => s.text), texts, name);
    assert.deepEqual(parsed.ja, ja, name);
  }
});

test("a line is its cue's English only with a letter that is no kana, ideograph or full-width form", () => {
  // [name, file, texts, Japanese lines]
  const cases: Array<[string, string, string[], string[] | null]> = [
    // A Japanese film's own subtitles: symbols, digits and full-width letters beside its lines
    // are part of cues written in Japanese alone.
    [
      "a Japanese film",
      cuesOf(
        ["ここで待ってて"],
        ["- ３", "- 出せ"],
        ["♬～", "(ﾁｬｲﾑ)"],
        ["Ｐ.ＩＤＬ", "ラジオ収録"],
        ["いや そうかもしれないが", "…"],
        ["♬～"],
        ["すぐ戻るから"],
      ),
      ["ここで待ってて", "- ３ - 出せ", "♬～ (ﾁｬｲﾑ)", "Ｐ.ＩＤＬ ラジオ収録", "いや そうかもしれないが …", "♬～", "すぐ戻るから"],
      null,
    ],
    // Letters of any other script are English lines, beside which Japanese is a Japanese line.
    [
      "other scripts and symbols beside Japanese",
      cuesOf(["Привет!", "やあ"], ["Ça va ?", "元気？"], ["ＯＫ", "わかった"], ["3", "三"], ["♪ ♪", "歌"], ["Yes.", "はい"], ["- 3", "- Go!", "- 行け"]),
      ["Привет!", "Ça va ?", "ＯＫ わかった", "3 三", "♪ ♪ 歌", "Yes.", "- 3 - Go!"],
      ["やあ", "元気？", "", "", "", "はい", "- 行け"],
    ],
  ];
  for (const [name, text, texts, ja] of cases) {
    const parsed = parseSrt(text);
    assert.deepEqual(parsed.segments.map((s) => s.text), texts, name);
    assert.deepEqual(parsed.ja, ja, name);
  }
});

test("a time line whose text an empty line split off reads as one cue; whole cues read as before", () => {
  const t1 = "00:00:01,000 --> 00:00:02,000";
  const t2 = "00:00:03,000 --> 00:00:04,000";
  // [name, file, texts of the transcript reader (the Japanese reader's with its line breaks)]
  const cases: Array<[string, string, string[]]> = [
    ["one empty line", `1\n${t1}\n\nFirst.\n\n2\n${t2}\n\nSecond.\n`, ["First.", "Second."]],
    ["several, and lines of spaces", `1\n${t1}\n \n\n\u3000\nFirst,\ntwo lines.\n\n2\n${t2}\nSecond.`, ["First,\ntwo lines.", "Second."]],
    ["no index", `${t1}\n\nFirst.\n\n${t2}\n\nSecond.`, ["First.", "Second."]],
    ["CR LF", `1\r\n${t1}\r\n\r\nFirst.\r\n\r\n2\r\n${t2}\r\nSecond.\r\n`, ["First.", "Second."]],
    ["after cues without an empty line", `1\n${t1}\nFirst.\n2\n${t2}\n\nSecond.`, ["First.", "Second."]],
    // Only the next block, and only one without a time line.
    ["a later block stays apart", `1\n${t1}\n\nFirst.\n\nA note.\n\n2\n${t2}\nSecond.`, ["First.", "Second."]],
    ["a cue of no text before a whole cue", `1\n${t1}\n\n2\n${t2}\nSecond.`, ["Second."]],
    ["text before the time line", `1\nA title\n${t1}\n\nFirst.\n\n2\n${t2}\nSecond.`, ["Second."]],
    ["a time line at the end", `1\n${t1}\nFirst.\n\n2\n${t2}\n\n`, ["First."]],
  ];
  for (const [name, file, texts] of cases) {
    assert.deepEqual(parseSrt(file).segments.map((s) => s.text), texts.map((t) => t.replace(/\n/g, " ")), name);
    assert.deepEqual(parseJapaneseSrt(file).map((c) => c.text), texts, name);
  }
});

test("the Japanese reader keeps line breaks and removes the tags the transcript reader removes", () => {
  // [cue lines, text read]
  const cases: Array<[string[], string]> = [
    [["一行目", "二行目"], "一行目\n二行目"],
    [["<i>前回の夕方のニュースでは…</i>"], "前回の夕方のニュースでは…"],
    [["{\\an8}<FONT color=\"#ffff00\"><B>看板</B></FONT>"], "看板"],
    [["<i>", "上の行", "下の<u>行</u>", "</i>"], "上の行\n下の行"],
    [["3 < 5 と 7 > 6", "<br>は<ruby>そのまま</ruby>"], "3 < 5 と 7 > 6\n<br>は<ruby>そのまま</ruby>"],
    [["&nbsp;<s>消</s>&nbsp;"], "消"],
    // A lone tag is still a cue, with no text.
    [["<i></i>"], ""],
  ];
  for (const [lines, expected] of cases) {
    const text = "\uFEFF" + cue(1, "00:00:01,000 --> 00:00:02,000", ...lines).replace(/\n/g, "\r\n") + "\r\n\r\n" + cue(2, "00:00:05,000 --> 00:00:06,000", "四");
    assert.deepEqual(
      parseJapaneseSrt(text).map((c) => c.text),
      [expected, "四"],
      JSON.stringify(lines),
    );
    assert.deepEqual(pairJapaneseText({ text, starts: [1.02, 5] }), { lines: [expected, "四"], cues: 2 }, JSON.stringify(lines));
  }
});

test("formatSrt writes numbered blocks and reads back; multi-line texts never split a block", () => {
  assert.equal(formatSrt([]), "");
  assert.equal(formatSrt([{ start: 1.5, end: 2.25, text: "Hi" }]), "1\n00:00:01,500 --> 00:00:02,250\nHi\n");
  const sentences: Sentence[] = [
    { start: 0, end: 1.2, text: "  spaced single line  " },
    { start: 61.5, end: 62, text: "two\nlines" },
    { start: 63, end: 64, text: "blank\n\ninside\r\n \t\r\nand\rCR" },
    { start: 65, end: 66, text: "last" },
  ];
  const written = formatSrt(sentences);
  assert.ok(written.includes("\n  spaced single line  \n"), "a single-line text is kept byte for byte");
  assert.ok(!written.includes("\r"));
  const back = parseJapaneseSrt(written);
  assert.deepEqual(
    back.map((c) => [c.start, c.end, c.text]),
    [
      [0, 1.2, "spaced single line"],
      [61.5, 62, "two\nlines"],
      [63, 64, "blank\ninside\nand\nCR"],
      [65, 66, "last"],
    ],
  );
  assert.deepEqual(
    parseSrt(written).segments.map((s) => s.text),
    ["spaced single line", "two lines", "blank inside and CR", "last"],
  );
});

test("formatSrtTime", () => {
  const cases: Array<[number, string]> = [
    [0, "00:00:00,000"],
    [-3, "00:00:00,000"],
    [62.5, "00:01:02,500"],
    [3599.9996, "01:00:00,000"],
    [360000, "100:00:00,000"],
    [Number.NaN, "00:00:00,000"],
  ];
  for (const [seconds, text] of cases) assert.equal(formatSrtTime(seconds), text, String(seconds));
});

test("sidecar names replace the last extension only", () => {
  const cases: Array<[string, string, string]> = [
    ["/m/talk.mp3", "/m/talk.srt", "/m/talk.ja.srt"],
    ["/m/a.b/clip.final.mp4", "/m/a.b/clip.final.srt", "/m/a.b/clip.final.ja.srt"],
    ["/m/a.b/noext", "/m/a.b/noext.srt", "/m/a.b/noext.ja.srt"],
    ["C:\\v.d\\x", "C:\\v.d\\x.srt", "C:\\v.d\\x.ja.srt"],
  ];
  for (const [media, srt, ja] of cases) {
    assert.equal(sidecarPath(media, "srt"), srt);
    assert.equal(japaneseSidecarPath(media), ja);
  }
  assert.equal(sidecarPath("/m/talk.mp3", "txt"), "/m/talk.txt");
});

test("sentences are cleaned and sorted stably, Japanese lines travelling with them", () => {
  const { sentences, ja } = orderSentences(
    [
      { start: 5, end: 6, text: " late " },
      { start: "x", end: 1, text: "first" },
      { start: 2, end: 3, text: "  " },
      null,
      { start: 0, end: 2, text: "tie" },
    ],
    ["遅い", "最初", "空", "無", "同時"],
  );
  assert.deepEqual(
    sentences.map((s) => [s.start, s.text]),
    [
      [0, "first"],
      [0, "tie"],
      [5, "late"],
    ],
  );
  assert.deepEqual(ja, ["最初", "同時", "遅い"]);
  assert.equal(orderSentences([{ start: 1, end: 2, text: "a" }]).ja, null);
});

test("Japanese cues pair with sentences starting less than 0.05 s away", () => {
  const sentences: Sentence[] = [
    { start: 1, end: 2, text: "a" },
    { start: 3, end: 4, text: "b" },
    { start: 5, end: 6, text: "c" },
  ];
  const cues: Sentence[] = [
    { start: 1.04, end: 2, text: "近い" },
    { start: 1, end: 2, text: "同時" },
    { start: 3.05, end: 4, text: "遠い" },
    { start: 4.96, end: 6, text: "手前" },
  ];
  // The first in time, wherever it stands in the file.
  assert.deepEqual(pairJapaneseLines(sentences, cues), ["同時", "", "手前"]);
  // A cue of no length beside a sentence is no cue: the next one near is its pair.
  const ja = [
    "1\n00:00:01,000 --> 00:00:01,000\n無",
    "2\n00:00:01,020 --> 00:00:02,000\n有",
    "3\n00:00:03,000 --> 00:00:03,000\n無",
  ].join("\n\n");
  assert.deepEqual(pairJapaneseText({ text: ja, starts: [1, 3] }), { lines: ["有", ""], cues: 1 });
});

// Two speakers, a caption and a sign, a Japanese TV file's rows: sentences at one start or a few
// milliseconds apart each read their own line and a new line of the second is written into its
// own cue, whatever the order of the cues in the file. Only that cue changes.
test("sentences at one start or less than 0.05 s apart each keep their own Japanese line", () => {
  const cue = (n: number, ms: number, line: string): string =>
    `${n}\r\n${formatSrtTime(4.5 + ms / 1000)} --> 00:00:06,000\r\n${line}\r\n`;
  // [ms apart, the cues in file order reversed]
  const cases: Array<[number, boolean]> = [
    [0, false],
    [1, false],
    [49, false],
    [50, false],
    [1, true],
    [49, true],
  ];
  for (const [apart, reversed] of cases) {
    const name = `${apart} ms${reversed ? ", reversed" : ""}`;
    const list = [
      { start: 4.5, end: 6, text: "Who's there?" },
      { start: 4.5 + apart / 1000, end: 6, text: "Only me." },
    ];
    const blocks = [cue(1, 0, "誰だ？"), cue(2, apart, "僕だよ。")];
    const ja = (reversed ? blocks.reverse() : blocks).join("\r\n");
    const starts = list.map((s) => s.start);
    assert.deepEqual(pairJapaneseText({ text: ja, starts }).lines, ["誰だ？", "僕だよ。"], name);
    const after = applySrtEdit(ja, { kind: "paired", start: list[1]!.start, end: 6, before: pairedBefore(list, 1), line: "私です。" });
    assert.equal(after, ja.replace("僕だよ。", "私です。"), name);
  }
});

test("pairing in one pass by time gives each sentence the first cue near it not yet taken", () => {
  // The rule as written, one sentence at a time in time order: the first cue in time order (file
  // order among equal starts) less than 0.05 s away that no sentence before it took.
  const msOf = (t: number): number => Math.round(t * 1000);
  const stable = (list: Sentence[]): number[] => list.map((_, i) => i).sort((a, b) => list[a]!.start - list[b]!.start || a - b);
  const byRule = (sentences: Sentence[], cues: Sentence[]): string[] => {
    const lines = sentences.map(() => "");
    const taken = new Set<number>();
    for (const i of stable(sentences)) {
      const k = stable(cues).find((c) => !taken.has(c) && Math.abs(msOf(cues[c]!.start) - msOf(sentences[i]!.start)) < 50);
      if (k === undefined) continue;
      taken.add(k);
      lines[i] = cues[k]!.text;
    }
    return lines;
  };
  let seed = 7;
  const random = (n: number): number => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const distances = new Set<number>();
  let shared = 0;
  let near = 0;
  for (let round = 0; round < 200; round++) {
    // Times 25 ms apart, give or take 1 ms: sentences and cues meet on both sides of the 0.05 s
    // edge and at equal starts. Cues in any order, sentences sorted or not.
    const time = (): number => (1000 + random(6) * 25 + random(3) - 1) / 1000;
    const sentences = Array.from({ length: random(12) }, () => ({ start: time(), end: 9, text: "" }));
    if (round % 2 === 0) sentences.sort((a, b) => a.start - b.start);
    const cues = Array.from({ length: random(12) }, (_, k) => ({ start: time(), end: 9, text: `${k}` }));
    for (const s of sentences) for (const c of cues) distances.add(Math.abs(msOf(c.start) - msOf(s.start)));
    shared += sentences.filter((s, i) => sentences.slice(0, i).some((o) => o.start === s.start)).length;
    near += sentences.filter((s, i) => sentences.slice(0, i).some((o) => o.start !== s.start && Math.abs(msOf(o.start) - msOf(s.start)) < 50)).length;
    assert.deepEqual(pairJapaneseLines(sentences, cues), byRule(sentences, cues), JSON.stringify([sentences, cues]));
  }
  for (const d of [0, 49, 50, 51]) assert.ok(distances.has(d), `no sentence and cue ${d} ms apart`);
  assert.ok(shared > 100 && near > 100, `${shared} sentences shared a start, ${near} started less than 0.05 s apart`);
  // 200,000 sentences and their cues, times equal: one pass takes well under a second, where the
  // rule as written takes about a minute (each sentence searched from the first cue). Processor
  // time, so that other work on the machine doesn't count.
  const many = Array.from({ length: 200_000 }, (_, i) => ({ start: i * 0.6, end: i * 0.6 + 0.5, text: `${i}` }));
  const before = process.cpuUsage();
  const lines = pairJapaneseLines(many, many);
  const used = process.cpuUsage(before);
  const ms = (used.user + used.system) / 1000;
  assert.equal(lines[199_999], "199999");
  assert.ok(ms < 5000, `200,000 pairs took ${Math.round(ms)} ms of processor time`);
});

test("the sentence under the playhead: gaps give none, overlaps give the earlier", () => {
  const sentences: Sentence[] = [
    { start: 1, end: 3, text: "a" },
    { start: 2, end: 4, text: "b" },
    { start: 5, end: 6, text: "c" },
  ];
  const cases: Array<[number, number]> = [
    [0.5, -1],
    [1, 0],
    [2.5, 0],
    [3, 1],
    [4.5, -1],
    [6, -1],
    [Number.NaN, -1],
  ];
  for (const [t, index] of cases) assert.equal(sentenceAt(sentences, t), index, String(t));
});

test("a repeat loops to the next start, the last sentence to its own end, with 0.3 s at least", () => {
  const sentences: Sentence[] = [
    { start: 1, end: 2.5, text: "a" },
    { start: 3, end: 3.2, text: "b" },
    { start: 3.03, end: 4, text: "c" },
    { start: 10, end: 10.1, text: "d" },
    { start: 10.05, end: 12, text: "e" },
  ];
  const cases: Array<[number, number]> = [
    [0, 3],
    [1, 3.3],
    [2, 10],
    [3, 10.3],
    [4, 12],
  ];
  for (const [i, end] of cases) assert.ok(Math.abs(repeatEnd(sentences, i) - end) < 1e-9, `sentence ${i}`);
  assert.equal(repeatingIndex(sentences, 3.005, true), 1);
  assert.equal(repeatingIndex(sentences, 3.015, true), -1);
  assert.equal(repeatingIndex(sentences, 3, false), -1);
});

test("stored memo notes and the show-Japanese switch", () => {
  assert.deepEqual(readMemoNotes("[1]"), {});
  assert.deepEqual(readMemoNotes("{bad"), {});
  const notes = withMemo(readMemoNotes('{"/a.mp3":"old","/b.mp3":3}'), "/a.mp3", "  ");
  assert.deepEqual(notes, { "/b.mp3": 3 });
  assert.deepEqual(withMemo(notes, "/c.mp3", "hi"), { "/b.mp3": 3, "/c.mp3": "hi" });
  assert.equal(memoGoesToSidecar(" ", false), false);
  assert.equal(memoGoesToSidecar(" ", true), true);
  assert.equal(memoGoesToSidecar("x", false), true);
  for (const [stored, on] of [
    [null, true],
    ["on", true],
    ["off", false],
    ["junk", true],
  ] as const) {
    assert.equal(readShowJapanese(stored), on, String(stored));
  }
});

test("a sidecar is rewritten only when it was absent or read exactly", () => {
  // [back end's answer, what it reads as, the text a reader gets, left as it is]
  const cases: Array<[unknown, string, string | null, boolean]> = [
    [{ found: false, text: "", exact: true }, "absent", null, false],
    [{ found: true, text: "memo", exact: true }, "exact", "memo", false],
    [{ found: true, text: "\uFFFD\uFFFD", exact: false }, "inexact", "\uFFFD\uFFFD", true],
    // Read from CP932: shown, and said so, but never rewritten.
    [{ found: true, text: "字幕", exact: false, encoding: "cp932" }, "inexact", "字幕", true],
    [{ found: true, text: "字幕", exact: true, encoding: "cp932" }, "exact", "字幕", false],
    // An answer without the flag never counts as exact.
    [{ found: true, text: "memo" }, "inexact", "memo", true],
    [{ found: "yes", text: "memo", exact: true }, "unreadable", null, true],
    [null, "unreadable", null, true],
  ];
  for (const [answer, state, text, kept] of cases) {
    const read = sidecarReadOf(answer);
    assert.equal(read.state, state, JSON.stringify(answer));
    assert.equal(sidecarText(read), text, JSON.stringify(answer));
    const reason = sidecarKeptReason(read, "/music/song.txt");
    assert.equal(reason !== null, kept, JSON.stringify(answer));
    if (reason !== null) assert.match(reason, /song\.txt/);
    // Read from CP932, or not UTF-8 with what could not be read replaced: the panel says so.
    const note = encodingNote(read, "/music/song.ja.srt");
    const cp932 = '"song.ja.srt" was read as Shift_JIS (CP932) subtitles; the app won\'t rewrite it';
    const lossy =
      '"song.ja.srt" isn\'t UTF-8 text: characters that couldn\'t be read are shown replaced, and the app won\'t rewrite it without asking';
    assert.equal(note, state !== "inexact" ? null : text === "字幕" ? cp932 : lossy, JSON.stringify(answer));
  }
  // The back end's refusal is named in the reason.
  const large = sidecarKeptReason({ state: "unreadable", message: "Text file is too large" }, "/a/big.txt");
  assert.equal(large, 'Couldn\'t read "big.txt", so it was left as it is: Text file is too large');
});

test("a read answered as bytes reads as the same read answered as JSON, a long one joined from its pieces", async () => {
  const encode = (text: string): Uint8Array => new TextEncoder().encode(text);
  const bufferOf = (bytes: Uint8Array): ArrayBuffer => bytes.slice().buffer as ArrayBuffer;
  const bytesOf = (head: string, text: string): ArrayBuffer => bufferOf(encode(`${head}\n${text}`));
  const noPiece = () => Promise.reject(new Error("no piece was asked for"));
  // [head line, text]: the JSON answer is the head with the text in it.
  const cases: Array<[string, string]> = [
    ['{"found":true,"exact":true}', "1\n00:00:01,000 --> 00:00:02,000\nこんにちは\n"],
    // A mark the text itself begins with is the text's, and lines may break anyhow.
    ['{"found":true,"exact":true}', "\uFEFF\uFEFFmemo\r\n\n"],
    ['{"found":true,"exact":false,"encoding":"cp932"}', "字幕"],
    ['{"found":false,"exact":true}', ""],
  ];
  for (const [head, text] of cases) {
    const asJson = sidecarReadOf({ ...(JSON.parse(head) as object), text });
    assert.deepEqual(await sidecarReadInPieces(bytesOf(head, text), noPiece), asJson, head + JSON.stringify(text));
  }
  for (const bad of [new ArrayBuffer(0), bufferOf(encode('{"found":true,"exact":true}')), bytesOf("[]", "memo")]) {
    assert.equal((await sidecarReadInPieces(bad, noPiece)).state, "unreadable");
  }

  // Pieces cut characters anywhere; each is asked for from where the last ended.
  const text = "\uFEFF1\r\n00:00:01,000 --> 00:00:02,000\r\nこんにちは、世界\r\n";
  const whole = encode(text);
  const pieced = (firstSize: number, pieceSize: number, last = (piece: Uint8Array) => piece) => {
    const asked: number[] = [];
    const answer = bytesOf(`{"found":true,"exact":true,"size":${whole.length},"token":7}`, "");
    const first = new Uint8Array(answer.byteLength + firstSize);
    first.set(new Uint8Array(answer));
    first.set(whole.subarray(0, firstSize), answer.byteLength);
    const read = sidecarReadInPieces(first.buffer, async ({ token, from }) => {
      assert.equal(token, 7);
      asked.push(from);
      const piece = whole.subarray(from, from + pieceSize);
      return from + pieceSize >= whole.length ? bufferOf(last(piece)) : bufferOf(piece);
    });
    return { read, asked };
  };
  const { read, asked } = pieced(5, 4);
  assert.deepEqual(await read, { state: "exact", text });
  assert.deepEqual(asked, Array.from({ length: Math.ceil((whole.length - 5) / 4) }, (_, i) => 5 + i * 4));
  // A piece that never comes, or runs past the size told, leaves the read unreadable.
  assert.equal((await pieced(5, 4, () => new Uint8Array(0)).read).state, "unreadable");
  assert.equal((await pieced(5, 4, (piece) => encode(new TextDecoder().decode(piece) + "x")).read).state, "unreadable");
});

test("a typed line reads back as typed unless a subtitle file takes part of it for formatting", () => {
  const cases: Array<[string, boolean]> = [
    ["Score: 3 < 5 and 7 > 6.", true],
    ["I <3 this > you know", true],
    ["2<3,5>1,4<6", true],
    ["A {curly} brace.", true],
    ["Move {\\an8} up.", false],
    ["<i>Slanted</i>", false],
    ["Say <FONT color=red>red</font>.", false],
    ["One&nbsp;space", false],
  ];
  for (const [line, held] of cases) assert.equal(readsAsWritten(line), held, line);
});

// A corrected sentence is written as one line of its cue: one that starts with times would split
// the cue there (the editor refuses it); times later in the line read back as text.
test("a line is read as a cue line only when it starts with its times", () => {
  const cases: Array<[string, string | null]> = [
    ["This beautiful place. Open 9:00 --> 17:00 daily.", null],
    ["9:00 --> 17:00 daily.", "9:00 --> 17:00"],
    ["  00:00:01,000 --> 00:00:02,000 X1:100", "00:00:01,000 --> 00:00:02,000"],
    ["A --> B", null],
    ["12:30 -- > 13:00", null],
  ];
  for (const [line, times] of cases) assert.equal(cueLineStart(line), times, line);
  const file = [
    cue(1, "00:00:01,000 --> 00:00:02,000", "Here.", "ここ。"),
    cue(2, "00:00:03,000 --> 00:00:04,000", "There."),
    cue(3, "00:00:05,000 --> 00:00:06,000", "Everywhere.", "どこでも。"),
    cue(4, "00:00:07,000 --> 00:00:08,000", "Nowhere.", "どこにも。"),
  ].join("\n\n");
  const list = parseSrt(file).segments;
  const typed = "This beautiful place. Open 9:00 --> 17:00 daily.";
  const after = applySrtEdit(file, { kind: "text", cue: cueRefOf(list, 0) ?? assert.fail(), line: typed }) ?? assert.fail();
  const read = parseSrt(after);
  assert.deepEqual(
    [read.segments.map((s) => [s.start, s.text]), read.ja],
    [
      [
        [1, typed],
        [3, "There."],
        [5, "Everywhere."],
        [7, "Nowhere."],
      ],
      ["ここ。", "", "どこでも。", "どこにも。"],
    ],
  );
});

test("tags and override blocks are removed in time linear in the line's length", () => {
  // [line, text read]: each also repeated 300,000 times on one line, which the reader takes in
  // within a fraction of a second; a scan to the line's end from every opener took 40 s and more.
  // Counted in processor time, which a busy machine's waits for a processor don't add to.
  const cases: Array<[string, string]> = [
    ["<", "<"],
    ["{\\", "{\\"],
    ["<i>", ""],
    ["a<b", "a<b"],
    ["{\\an8}x", "x"],
    ["<{\\", "<{\\"],
    ["{\\<i>}", ""],
    ["<i x", "<i x"],
    ["3 < 5 > ", "3 < 5 > "],
  ];
  for (const [unit, text] of cases) {
    const one = parseSrt(cue(1, "00:00:01,000 --> 00:00:02,000", `say ${unit} end`)).segments[0]?.text;
    assert.equal(one, `say ${text} end`.replace(/\s+/g, " "), unit);
    const before = process.cpuUsage();
    const many = parseSrt(cue(1, "00:00:01,000 --> 00:00:02,000", `say ${unit.repeat(300_000)} end`)).segments[0]?.text;
    const used = process.cpuUsage(before);
    const ms = (used.user + used.system) / 1000;
    assert.equal(many, `say ${text.repeat(300_000)} end`.replace(/\s+/g, " "), unit);
    assert.ok(ms < 5000, `${unit} x 300,000 took ${Math.round(ms)} ms of processor time`);
  }
});
