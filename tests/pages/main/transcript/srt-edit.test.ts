import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { applySrtEdit, cueRefOf, makeSrtEdit, type SrtEdit } from "../../../../pages/src/main/transcript/srt-edit.ts";
import {
  formatJapaneseSrt,
  formatSrt,
  msApart,
  orderSentences,
  pairJapaneseText,
  parseJapaneseSrt,
  parseSrt,
  pairedBefore,
  type Sentence,
} from "../../../../pages/src/main/transcript/srt.ts";

// A film's subtitle file as tests/support/long_srt.py writes it: a byte-order mark, CR LF, tags
// and a top sign, two- and three-line cues, a note and a broken arrow the reader skips, two cues
// in the wrong order, no line break at the end.
function filmSrt(count: number): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "film-"));
  const out = path.join(dir, "film.srt");
  const script = path.join(process.env["MIRAVANE_PAGES_DIR"] ?? "pages", "..", "tests", "support", "long_srt.py");
  const run = spawnSync("python3", [script, out, String(count), "0.6", "--film"], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return fs.readFileSync(out, "utf8");
}

// Where the text lines of the cue numbered `n` stand: from the line after its time line to the
// end of its last line (the next empty line or the end of the file).
function cueTextSpan(text: string, n: number): [number, number] {
  const head = new RegExp(`(^|\\r?\\n|\\uFEFF)${n}\\r?\\n[^\\r\\n]*-->[^\\r\\n]*\\r?\\n`).exec(text);
  assert.ok(head !== null, `cue ${n}`);
  const from = head.index + head[0].length;
  const end = /\r?\n\r?\n/.exec(text.slice(from));
  return [from, end === null ? text.length : from + end.index];
}

// The part of `before` that `after` replaced: [its start, its end] in `before`.
function changedSpan(before: string, after: string): [number, number] {
  let p = 0;
  while (p < before.length && before[p] === after[p]) p++;
  let q = 0;
  while (q < before.length - p && q < after.length - p && before[before.length - 1 - q] === after[after.length - 1 - q]) q++;
  return [p, before.length - q];
}


const edit = (text: string, e: SrtEdit): string => {
  const out = applySrtEdit(text, e);
  assert.ok(out !== null, JSON.stringify(e));
  return out;
};

test("a correction of a film's subtitles changes only the corrected cue's text lines", () => {
  const film = filmSrt(1500);
  const list = orderSentences(parseSrt(film).segments).sentences;
  // [cue number in the file, the line as written after the correction]
  const cases: Array<[number, string, string]> = [
    [1, "Where was you last night?", "Where was you last night?"],
    // Two lines become one, where the first stood.
    [9, "I knew I didn't have to.", "I knew I didn't have to."],
    // Italics on each line of a two-line cue, or around both: kept around the one line.
    [12, "The bridge stays closed.", "<i>The bridge stays closed.</i>"],
    [80, "I was afraid of what it said.", "<i>I was afraid of what it said.</i>"],
    // Colours around two lines, and a sign at the top.
    [11, "Previously on the evening news.", '<font color="#ffff00"><i>Previously on the evening news.</i></font>'],
    [132, "Blue bench. Don't talk.", '<font color="#ffff00">Blue bench. Don\'t talk.</font>'],
    [17, "Twice. She never picks up!", "{\\an8}Twice. She never picks up!"],
    [136, "Promise? I promise.", "{\\an8}Promise? I promise."],
    // Out of time order in the file, and the last cue, with no line break after it.
    [10, "Pass the salt.", "Pass the salt."],
    [1500, "The last line, corrected.", "<i>The last line, corrected.</i>"],
  ];
  for (const [number, line, written] of cases) {
    const index = list.findIndex((s) => msApart(s.start, (number - 1) * 0.6) === 0);
    assert.ok(index >= 0, `cue ${number}`);
    const after = edit(film, { kind: "text", cue: cueRefOf(list, index) ?? assert.fail(), line });
    const [from, to] = cueTextSpan(film, number);
    const [p, q] = changedSpan(film, after);
    assert.ok(p >= from && q <= to, `cue ${number}: changed ${p}..${q} outside its text ${from}..${to}`);
    assert.equal(after.slice(from, after.length - (film.length - to)), written, `cue ${number}`);
    // Read back: the same sentences, the corrected one's text replaced.
    const expected = list.map((s, i) => (i === index ? { ...s, text: line } : s));
    assert.deepEqual(orderSentences(parseSrt(after).segments).sentences, expected, `cue ${number}`);
  }
});

test("a bilingual cue keeps its Japanese lines; a new Japanese line replaces them or follows the text", () => {
  const file = [
    "1\r\n00:00:01,000 --> 00:00:02,000\r\nI like the red car.\r\n私は赤い車が好き\r\n",
    "2\r\n00:00:03,000 --> 00:00:04,000\r\n<i>See you.</i>\r\n",
    "3\r\n00:00:05,000 --> 00:00:06,000\r\n- Hi.\r\n- ＡＢＣ放送です\r\n- Bye.\r\n",
    "4\n00:00:07,000 --> 00:00:08,000\nこんにちは\n",
    "5\n00:00:09,000 --> 00:00:10,000\nRoger.\n了解\n",
  ].join("\r\n");
  const list = parseSrt(file).segments;
  const ref = (i: number) => cueRefOf(list, i) ?? assert.fail();
  // [edit, the file after it]
  const cases: Array<[SrtEdit, string]> = [
    [{ kind: "text", cue: ref(0), line: "I like the car." }, file.replace("I like the red car.", "I like the car.")],
    [{ kind: "japanese", cue: ref(0), line: "その車が好き" }, file.replace("私は赤い車が好き", "その車が好き")],
    // A Japanese line after the text, with the cue's own line break.
    [{ kind: "japanese", cue: ref(1), line: "またね" }, file.replace("<i>See you.</i>\r\n", "<i>See you.</i>\r\nまたね\r\n")],
    // English around a Japanese line: one line where the first was, the Japanese line kept.
    [{ kind: "text", cue: ref(2), line: "Hi, bye." }, file.replace("- Hi.\r\n- ＡＢＣ放送です\r\n- Bye.", "Hi, bye.\r\n- ＡＢＣ放送です")],
    // A cue written only in Japanese: its text is the Japanese.
    [{ kind: "text", cue: ref(3), line: "こんばんは" }, file.replace("こんにちは", "こんばんは")],
    // In a file of Japanese lines, one in kanji alone is its cue's Japanese line too.
    [{ kind: "text", cue: ref(4), line: "Roger that." }, file.replace("Roger.\n", "Roger that.\n")],
    [{ kind: "japanese", cue: ref(4), line: "承知" }, file.replace("了解", "承知")],
  ];
  for (const [e, after] of cases) assert.equal(edit(file, e), after, JSON.stringify(e));
  // It has no Japanese line of its own: there is none to set, which is not "no change".
  assert.equal(applySrtEdit(file, { kind: "japanese", cue: ref(3), line: "やあ" }), null);
});

test("a correction rewrites only the line whose words changed; the others stay on their own lines", () => {
  const cue = (n: number, ...lines: string[]): string => [String(n), `00:00:0${n},000 --> 00:00:0${n},900`, ...lines].join("\r\n");
  // Chinese and English: the Chinese lines are part of each sentence, a title quoted in kana too.
  const chinese = [
    cue(1, "我喜欢那辆车。", "I like the car."),
    cue(2, "<i>{\\an8}你看过《千と千尋の神隠し》吗？</i>", "<i>Have you  seen Spirited Away?</i>"),
    cue(3, "Where were you", "last night?"),
    cue(4, "谢谢。", "Thanks."),
    cue(5, "你好。", "Hello."),
    cue(6, "再见。", "Bye."),
    cue(7, "早上好。", "Morning."),
  ].join("\r\n\r\n") + "\r\n";
  // English and Japanese: the kanji-only lines are Japanese lines, which a correction leaves.
  const japanese = [
    cue(1, "Roger that.", "了解"),
    cue(2, "Good morning,", "<i>teacher.</i>", "先生、おはようございます"),
    cue(3, "I love", "noodles."),
    cue(4, "See you.", "またね。"),
    cue(5, "Thanks.", "ありがとう。"),
  ].join("\n\n");
  // [file, sentence, the corrected text, the file after it]
  const cases: Array<[string, number, string, string]> = [
    [chinese, 0, "我喜欢那辆车。 I like the red car.", chinese.replace("I like the car.", "I like the red car.")],
    [chinese, 0, "我喜欢那辆红色的车。 I like the car.", chinese.replace("我喜欢那辆车。", "我喜欢那辆红色的车。")],
    // Tags and spaces of the line left as written; the changed line keeps its own tags.
    [
      chinese,
      1,
      "你看过《千と千尋の神隠し》吗？ Have you seen it?",
      chinese.replace("<i>Have you  seen Spirited Away?</i>", "<i>Have you seen it?</i>"),
    ],
    [chinese, 2, "Where were you last night, then?", chinese.replace("last night?", "last night, then?")],
    // Rewritten across lines, or a line's words all gone: one line, where the first stood.
    [chinese, 2, "Where have you been?", chinese.replace("Where were you\r\nlast night?", "Where have you been?")],
    [chinese, 3, "Thanks.", chinese.replace("谢谢。\r\nThanks.", "Thanks.")],
    [chinese, 3, "谢谢。 Thank you, and", chinese.replace("Thanks.", "Thank you, and")],
    [japanese, 0, "Roger that, sir.", japanese.replace("Roger that.", "Roger that, sir.")],
    [japanese, 1, "Good morning, Mr. Tanaka.", japanese.replace("<i>teacher.</i>", "<i>Mr. Tanaka.</i>")],
    [japanese, 1, "Morning, teacher.", japanese.replace("Good morning,", "Morning,")],
  ];
  for (const [file, index, line, after] of cases) {
    const list = parseSrt(file).segments;
    const was = parseSrt(file).ja;
    const written = edit(file, { kind: "text", cue: cueRefOf(list, index) ?? assert.fail(), line });
    assert.equal(written, after, `${index}: ${line}`);
    const read = parseSrt(written);
    assert.deepEqual(read.segments.map((s) => s.text), list.map((s, i) => (i === index ? line : s.text)), line);
    assert.deepEqual(read.ja, was, line);
  }
  // A line that would then read as the cue's Japanese line (kana beside English in a Japanese
  // file) is no place for the change: the sentence is written on one line, as typed.
  const typed = "I love ラーメン.";
  const list = parseSrt(japanese).segments;
  const written = edit(japanese, { kind: "text", cue: cueRefOf(list, 2) ?? assert.fail(), line: typed });
  assert.equal(written, japanese.replace("I love\r\nnoodles.", typed));
  assert.equal(parseSrt(written).segments[2]?.text, typed);
});

test("an edit that would change which lines of the file read as Japanese lines is not made", () => {
  const cue = (n: number, ...lines: string[]): string => [String(n), `00:00:0${n},000 --> 00:00:0${n},900`, ...lines].join("\n");
  // Three lines in seven hold kana (titles quoted): no Japanese lines. Without one Chinese line,
  // half would.
  const chinese = [
    cue(1, "你看过《千と千尋の神隠し》吗？", "Seen it?"),
    cue(2, "《となりのトトロ》也很好。", "Totoro too."),
    cue(3, "我喜欢《もののけ姫》。", "I like Mononoke."),
    cue(4, "谢谢。", "Thanks."),
    cue(5, "你好。", "Hi."),
    cue(6, "再见。", "Bye."),
    cue(7, "好。", "OK."),
  ].join("\n\n");
  // Half hold kana: the kanji-only lines are Japanese lines, and a new one without kana would
  // leave fewer.
  const japanese = [
    cue(1, "Yes.", "はい"),
    cue(2, "Roger.", "了解"),
    cue(3, "Sir.", "先生"),
    cue(4, "Really?", "本当？"),
    cue(5, "See you.", "またね"),
    cue(6, "Thanks.", "ありがとう"),
  ].join("\n\n");
  // Every one holds kana, but a file of two such lines reads none as a Japanese line.
  const short = [cue(1, "Yes.", "はい"), cue(2, "No.", "いいえ"), cue(3, "OK.", "うん")].join("\n\n");
  const ref = (file: string, i: number) => cueRefOf(parseSrt(file).segments, i) ?? assert.fail();
  const cases: Array<[string, SrtEdit, "made" | "rereads"]> = [
    [chinese, { kind: "text", cue: ref(chinese, 3), line: "Thanks." }, "rereads"],
    [chinese, { kind: "text", cue: ref(chinese, 3), line: "谢谢你。 Thanks." }, "made"],
    [japanese, { kind: "japanese", cue: ref(japanese, 0), line: "是" }, "rereads"],
    [japanese, { kind: "japanese", cue: ref(japanese, 0), line: "うん" }, "made"],
    [japanese, { kind: "japanese", cue: ref(japanese, 1), line: "承知" }, "made"],
    [short, { kind: "japanese", cue: ref(short, 0), line: "是" }, "rereads"],
    [short, { kind: "japanese", cue: ref(short, 0), line: "はいはい" }, "made"],
  ];
  for (const [file, e, kind] of cases) assert.equal(makeSrtEdit(file, e).kind, kind, JSON.stringify(e));
});

test("a line of the Japanese sidecar is replaced in its paired cue, or added at its time", () => {
  // Timed by another source: only the cue at 3 s pairs with a sentence (at 3.04 s).
  const ja = "\uFEFF1\r\n00:00:00,500 --> 00:00:02,000\r\n最初\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,500\r\n<i>二番目</i>\r\n<i>二行目</i>\r\n\r\n5\r\n00:00:09,000 --> 00:00:10,000\r\n最後";
  // [start, end, the file after the line "新しい" was set]
  const cases: Array<[number, number, string]> = [
    [3.04, 4, ja.replace("<i>二番目</i>\r\n<i>二行目</i>", "<i>新しい</i>")],
    // None paired: a cue of its own, in time order, numbered after the one before it.
    [6, 7, ja.replace("5\r\n00:00:09", "3\r\n00:00:06,000 --> 00:00:07,000\r\n新しい\r\n\r\n5\r\n00:00:09")],
    [0.1, 0.4, ja.replace("\uFEFF1\r\n", "\uFEFF1\r\n00:00:00,100 --> 00:00:00,400\r\n新しい\r\n\r\n1\r\n")],
    // After the last cue, which has no line break after it.
    [11, 12, `${ja}\r\n\r\n6\r\n00:00:11,000 --> 00:00:12,000\r\n新しい\r\n`],
  ];
  for (const [start, end, after] of cases) {
    assert.equal(edit(ja, { kind: "paired", start, end, before: [], line: "新しい" }), after, String(start));
  }
  assert.equal(edit("", { kind: "paired", start: 1, end: 2, before: [], line: "新しい" }), "1\n00:00:01,000 --> 00:00:02,000\n新しい\n");
});

test("a cue is found by its times and text, the same sentence twice by its place among them", () => {
  const cue = (n: number, text: string): string => `${n}\n00:00:01,000 --> 00:00:02,000\n${text}\n`;
  const file = [cue(1, "Again."), cue(2, "Other."), cue(3, "Again.")].join("\n");
  const list = parseSrt(file).segments;
  assert.equal(edit(file, { kind: "text", cue: cueRefOf(list, 2) ?? assert.fail(), line: "Third." }), file.replace("3\n00:00:01,000 --> 00:00:02,000\nAgain.", "3\n00:00:01,000 --> 00:00:02,000\nThird."));
  // A transcription's own times and spaces, as its file rounds and folds them.
  const job: Sentence = { start: 1.0004, end: 1.9996, text: "Other.  " };
  assert.equal(edit(file, { kind: "text", cue: { ...job, occurrence: 0 }, line: "Changed." }), file.replace("Other.", "Changed."));
  // Not there (another text, another time, no third "Again."): null.
  for (const ref of [
    { start: 1, end: 2, text: "Missing.", occurrence: 0 },
    { start: 1.5, end: 2, text: "Again.", occurrence: 0 },
    { start: 1, end: 2, text: "Again.", occurrence: 2 },
  ]) {
    assert.equal(applySrtEdit(file, { kind: "text", cue: ref, line: "x" }), null, JSON.stringify(ref));
  }
});

test("a correction leaves the blocks the reader skipped as they were and changes only its cue's lines", () => {
  // As real film files have them: a time line whose text an empty line split off (read as one
  // cue), a cue with no length, an arrow written apart, a note without a time. Each with the
  // texts it reads and the lines each text stands on.
  const files: Array<{ text: string; cues: Array<[string, string[]]> }> = [
    {
      text: [
        "1\n00:00:02,160 --> 00:00:04,994\n\n\n",
        "You really don't remember\nwhat happened that night?\n\n",
        "2\n00:00:05,100 --> 00:00:06,000\nNot a thing.\n\n",
        "3\n00:00:06,500 --> 00:00:08,000\nThen listen.\n",
      ].join(""),
      cues: [
        ["You really don't remember what happened that night?", ["You really don't remember", "what happened that night?"]],
        ["Not a thing.", ["Not a thing."]],
        ["Then listen.", ["Then listen."]],
      ],
    },
    {
      text: [
        "1\n00:00:01,000 --> 00:00:02,000\nWhere were you?\n\n",
        "2\n00:00:02,160 --> 00:00:04,994\n\n",
        "Out by the river,\nwith the others.\n\n",
        "3\n00:00:04,000 --> 00:00:04,000\n\n",
        "[Door slams]\n\n",
        "4\n00:00:05,100 -- > 00:00:06,000\nAll night?\n\n",
        "5\n00:00:06,500 --> 00:00:08,000\nUntil dawn.\n\n",
        "  a note without a time  \n",
      ].join(""),
      cues: [
        ["Where were you?", ["Where were you?"]],
        ["Out by the river, with the others.", ["Out by the river,", "with the others."]],
        ["Until dawn.", ["Until dawn."]],
      ],
    },
  ];
  // Each also with CR LF and with lone CR line breaks.
  for (const { text, cues } of files) {
    for (const nl of ["\n", "\r\n", "\r"]) {
      const file = text.replace(/\n/g, nl);
      const list = parseSrt(file).segments;
      assert.deepEqual(list.map((s) => s.text), cues.map(([read]) => read), JSON.stringify(nl));
      cues.forEach(([, lines], i) => {
        const after = edit(file, { kind: "text", cue: cueRefOf(list, i) ?? assert.fail(), line: "Corrected." });
        assert.equal(after, file.replace(`${nl}${lines.join(nl)}${nl}`, `${nl}Corrected.${nl}`), JSON.stringify([nl, i]));
      });
    }
  }
});

// Sentences at one start or a few milliseconds apart (two speakers, a sign, words) each keep their
// own Japanese line: pairs are one to one in time order, and a new line is written where that
// pairing reads it back, every other sentence's line staying as it was. Random files on a 1 ms
// grid around the 0.05 s edge, with equal starts, cues out of order and cues of no length.
test("a new Japanese line reads back as its own sentence's, and no other sentence's changes", () => {
  let seed = 11;
  // The high bits: the low ones of this generator repeat in short cycles.
  const random = (n: number): number => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor(seed / 65536) % n;
  };
  const time = (): number => 1 + (random(5) * 25 + random(3) - 1) / 1000;
  const srtTime = (t: number): string => `00:00:0${Math.floor(t)},${String(Math.round((t % 1) * 1000)).padStart(3, "0")}`;
  let nearStart = 0;
  let lengthless = 0;
  let added = 0;
  let refused = 0;
  for (let round = 0; round < 300; round++) {
    const cues = Array.from({ length: random(5) }, (_, k) => {
      const t = time();
      const end = random(6) === 0 ? t : t + 1;
      if (end === t) lengthless++;
      return `${k + 1}\n${srtTime(t)} --> ${srtTime(end)}\n線${k}\n`;
    });
    const ja = cues.join("\n");
    const list = orderSentences(Array.from({ length: 1 + random(4) }, () => ({ start: time(), end: 3, text: "s" }))).sentences;
    const starts = list.map((s) => s.start);
    const before = pairJapaneseText({ text: ja, starts }).lines;
    list.forEach((s, i) => {
      const earlier = pairedBefore(list, i);
      if (earlier.some((t) => msApart(t, s.start) < 50)) nearStart++;
      const after = applySrtEdit(ja, { kind: "paired", start: s.start, end: s.end, before: earlier, line: "新" });
      const where = JSON.stringify({ ja, starts, i });
      if (after === null) {
        // Only where a sentence before it would take the cue added at its time, or the file
        // holds cues of no length alone (no subtitles to add to).
        assert.ok(before[i] === "" || (ja !== "" && parseJapaneseSrt(ja).length === 0), where);
        refused++;
        return;
      }
      if (before[i] === "") added++;
      // The one sentence's line is the new one; every other reads as before.
      const got = pairJapaneseText({ text: after, starts }).lines;
      assert.deepEqual(got, before.map((line, k) => (k === i ? "新" : line)), where);
      assert.equal(parseJapaneseSrt(after).length, parseJapaneseSrt(ja).length + (before[i] === "" ? 1 : 0), where);
    });
  }
  assert.ok(nearStart > 100 && lengthless > 50, `${nearStart} near starts, ${lengthless} cues of no length`);
  assert.ok(added > 50 && refused < added, `${added} cues added, ${refused} refused`);
});

// The pairing reads a Japanese cue cleaned of its tags; the writer finds that same cue (a cue of
// a lone tag counted among those at its time) and keeps its tags around the new line.
test("a new Japanese line replaces the tagged cue the pairing read, and only its text", () => {
  const ja = [
    "1\r\n00:00:01,000 --> 00:00:02,000\r\n<i></i>",
    "2\r\n00:00:01,000 --> 00:00:02,000\r\n<i>前回の夕方の</i>\r\n<i>ニュースでは…</i>",
    "3\r\n00:00:03,000 --> 00:00:04,000\r\n{\\an8}<font color=\"#fff\">看板</font>",
  ].join("\r\n\r\n");
  const starts = [1, 1, 3];
  assert.deepEqual(pairJapaneseText({ text: ja, starts }).lines, ["", "前回の夕方の\nニュースでは…", "看板"]);
  const cases: Array<{ at: number; before: number[]; from: string; to: string; lines: string[] }> = [
    { at: 1, before: [1], from: "<i>前回の夕方の</i>\r\n<i>ニュースでは…</i>", to: "<i>新しい行</i>", lines: ["", "新しい行", "看板"] },
    { at: 3, before: [], from: '{\\an8}<font color="#fff">看板</font>', to: '{\\an8}<font color="#fff">新しい行</font>', lines: ["", "前回の夕方の\nニュースでは…", "新しい行"] },
    { at: 1, before: [], from: "<i></i>", to: "新しい行", lines: ["新しい行", "前回の夕方の\nニュースでは…", "看板"] },
  ];
  for (const c of cases) {
    const after = edit(ja, { kind: "paired", start: c.at, end: c.at + 1, before: c.before, line: "新しい行" });
    assert.equal(after, ja.replace(c.from, c.to), JSON.stringify(c));
    assert.deepEqual(pairJapaneseText({ text: after, starts }).lines, c.lines, JSON.stringify(c));
  }
});

// All lines translated, some blank (a filler the engine drops, a failed text): each sentence
// keeps its place, so that after a reopen its neighbour at the same time shows its own line, and
// a line set later for the blank one is written into its own cue.
test("a blank translation keeps its sentence's place in the Japanese sidecar", () => {
  // [name, sentence starts, their Japanese lines ("" blank), whether a cue of no line is written]
  const cases: Array<[string, number[], string[], boolean]> = [
    ["the first of two at one start", [4.5, 4.5], ["", "僕だよ。"], true],
    ["the second of two at one start", [4.5, 4.5], ["誰だ？", ""], true],
    ["49 ms apart", [4.5, 4.549], ["", "僕だよ。"], true],
    ["49 ms apart as written", [4.5006, 4.5504], ["", "僕だよ。"], true],
    ["the middle of three", [4.5, 4.54, 4.58], ["誰だ？", "", "僕だよ。"], true],
    // No other sentence near: left out, as no other pairing can reach a cue at its time.
    ["50 ms apart", [4.5, 4.55], ["", "僕だよ。"], false],
    ["alone", [1, 4.5], ["", "僕だよ。"], false],
  ];
  for (const [name, starts, lines, placeholder] of cases) {
    const list: Sentence[] = starts.map((start, i) => ({ start, end: 6, text: `Sentence ${i}.` }));
    const file = formatJapaneseSrt(list, lines);
    assert.equal(file.includes("<i></i>"), placeholder, name);
    assert.equal(parseJapaneseSrt(file).length, lines.filter((l) => l !== "").length + (placeholder ? 1 : 0), name);
    // Reopened: each sentence shows its own line, the blank one none.
    assert.deepEqual(pairJapaneseText({ text: file, starts }).lines, lines, name);
    // A line set later for the blank one: every other cue stays byte for byte.
    const blank = lines.indexOf("");
    const after = edit(file, { kind: "paired", start: starts[blank]!, end: 6, before: pairedBefore(list, blank), line: "新しい" });
    assert.deepEqual(pairJapaneseText({ text: after, starts }).lines, lines.map((l, i) => (i === blank ? "新しい" : l)), name);
    for (const block of file.split("\n\n").filter((b) => !b.includes("<i></i>"))) assert.ok(after.includes(block), `${name}: ${block}`);
    if (placeholder) assert.equal(after, file.replace("<i></i>", "新しい"), name);
  }
});

test("a line given over several lines, by an engine or typed, never splits its cue", () => {
  const file = [
    "1\r\n00:00:01,000 --> 00:00:02,000\r\nOne.\r\nいち\r\n",
    "2\r\n00:00:03,000 --> 00:00:04,000\r\nTwo.\r\n",
    "3\r\n00:00:05,000 --> 00:00:06,000\r\nThree.\r\nさん\r\n",
    "4\r\n00:00:07,000 --> 00:00:08,000\r\nFour.\r\nよん\r\n",
  ].join("\r\n");
  const ja = "1\n00:00:01,000 --> 00:00:02,000\n一\n\n2\n00:00:03,000 --> 00:00:04,000\n二\n";
  const list = parseSrt(file).segments;
  const broken = "上の行\n\n下の行\r\n";
  const cases: Array<[string, SrtEdit]> = [
    [file, { kind: "text", cue: cueRefOf(list, 0) ?? assert.fail(), line: "First\n\nline" }],
    [file, { kind: "japanese", cue: cueRefOf(list, 0) ?? assert.fail(), line: broken }],
    [ja, { kind: "paired", start: 1, end: 2, before: [], line: broken }],
    [ja, { kind: "paired", start: 5, end: 6, before: [], line: broken }],
  ];
  for (const [text, e] of cases) {
    const after = edit(text, e);
    const where = JSON.stringify(e);
    assert.ok(!/上の行\r?\n|First\r?\n/.test(after), where);
    if (e.kind === "paired") {
      assert.equal(parseJapaneseSrt(after).length, parseJapaneseSrt(text).length + (e.start === 5 ? 1 : 0), where);
    } else {
      assert.equal(parseSrt(after).segments.length, 4, where);
    }
  }
});

test("a Japanese file that reads as no subtitles is not added to", () => {
  const files = [
    "{1}{25}Hello|こんにちは\n{26}{50}Bye|さよなら\n",
    "<!DOCTYPE html>\n<html><body><!-- 00:00:01,000 --> <p>字幕</p></body></html>\n",
  ];
  for (const text of files) {
    assert.equal(applySrtEdit(text, { kind: "paired", start: 1, end: 2, before: [], line: "新しい" }), null, text);
  }
  // Blank or empty: a first cue is written.
  assert.equal(parseJapaneseSrt(edit("\n", { kind: "paired", start: 1, end: 2, before: [], line: "新" })).length, 1);
});

// A correction far down a long transcript finds its cue without reading every block, and in time
// linear in the file's length whatever its line breaks. Processor time, as a busy machine's waits
// don't count.
test("a correction near the end of 100,000 cues is found in time linear in the file", () => {
  const cues = Array.from({ length: 100_000 }, (_, i) => ({ start: i * 0.6, end: i * 0.6 + 0.5, text: `Line number ${i}.` }));
  for (const nl of ["\n", "\r\n"]) {
    const file = formatSrt(cues).replace(/\n/g, nl);
    const list = parseSrt(file).segments;
    const before = process.cpuUsage();
    const after = edit(file, { kind: "text", cue: cueRefOf(list, 90_000) ?? assert.fail(), line: "Corrected." });
    const used = process.cpuUsage(before);
    const ms = (used.user + used.system) / 1000;
    assert.equal(after, file.replace(`${nl}Line number 90000.${nl}`, `${nl}Corrected.${nl}`));
    assert.ok(ms < 3000, `${JSON.stringify(nl)}: ${Math.round(ms)} ms of processor time`);
  }
});
