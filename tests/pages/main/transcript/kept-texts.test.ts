import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { KeptTexts, type KeptEdit } from "../../../../pages/src/main/transcript/kept-texts.ts";
import { applySplice, applySrtEdit, cueRefOf, type SrtEdit } from "../../../../pages/src/main/transcript/srt-edit.ts";
import { parseSrt, type ParsedSrt } from "../../../../pages/src/main/transcript/srt.ts";
import { WORKER_FILES } from "../../../../pages/src/core/worker-files.ts";

const sha256 = (text: string): string => createHash("sha256").update(text, "utf8").digest("hex");

// The file the back end writes for an edit sent as a span: the UTF-8 bytes around it kept.
function spliceBytes(text: string, edited: Extract<KeptEdit, { kind: "edited" }>): string {
  const bytes = Buffer.from(text, "utf8");
  const { from, to } = edited.bytes;
  return Buffer.concat([bytes.subarray(0, from), Buffer.from(edited.splice.insert, "utf8"), bytes.subarray(to)]).toString("utf8");
}

const textEdit = (file: string, index: number, line: string): SrtEdit => {
  const cue = cueRefOf(parseSrt(file).segments, index);
  assert.ok(cue !== null);
  return { kind: "text", cue, line };
};

const films: Record<string, string> = {
  "CR LF and tags": "1\r\n00:00:01,000 --> 00:00:02,000\r\n<i>One.</i>\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nTwo.\r\n",
  "Japanese and an emoji before the cue":
    "1\n00:00:01,000 --> 00:00:02,000\nOne 🎬.\n一つ。\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo — ok.\n二つ。\n",
  "times written another way": "1\n0:00:01.5 --> 0:00:02.5\nOne é.\n\n2\n00:00:03.000-->00:00:04.000\nTwo.\n",
};

test("an edit of a kept text is the whole edit as a span, in characters and in UTF-8 bytes", async () => {
  for (const [name, file] of Object.entries(films)) {
    const kept = new KeptTexts();
    kept.keep({ path: "/m/a.srt", version: 1 }, file);
    for (const edit of [textEdit(file, 1, "Deux ✓."), { kind: "paired", start: 5, end: 6, before: [], line: "五。" } as SrtEdit]) {
      const edited = await kept.edit({ path: "/m/a.srt", version: 1 }, 2, edit);
      assert.equal(edited.kind, "edited", name);
      if (edited.kind !== "edited") continue;
      const whole = applySrtEdit(file, edit);
      assert.equal(applySplice(file, edited.splice), whole, name);
      assert.equal(spliceBytes(file, edited), whole, name);
      assert.equal(edited.heldSha256, sha256(file), name);
      assert.equal(edited.same, false, name);
    }
  }
});

test("the kept text follows the written edits, and a version not kept is answered as stale", async () => {
  const file = films["CR LF and tags"] ?? "";
  const kept = new KeptTexts();
  const a = "/m/a.srt";
  kept.keep({ path: a, version: 1 }, file);
  // Written: the next edit is made in the text the first one made.
  const first = await kept.edit({ path: a, version: 1 }, 2, textEdit(file, 0, "Won."));
  assert.equal(first.kind, "edited");
  const afterFirst = applySrtEdit(file, textEdit(file, 0, "Won.")) ?? "";
  const second = await kept.edit({ path: a, version: 2 }, 3, textEdit(afterFirst, 1, "Too."));
  assert.ok(second.kind === "edited");
  assert.equal(second.heldSha256, sha256(afterFirst));
  assert.equal(spliceBytes(afterFirst, second), "1\r\n00:00:01,000 --> 00:00:02,000\r\n<i>Won.</i>\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nToo.\r\n");
  // Not written: the page still holds version 2, and an edit of it is made there again.
  const again = await kept.edit({ path: a, version: 2 }, 4, textEdit(afterFirst, 1, "Two!"));
  assert.ok(again.kind === "edited");
  assert.equal(again.heldSha256, sha256(afterFirst));
  // The file read again (another program's text, another file opened and this one again), a
  // version long passed, or a file pushed out by others: never edited from an old copy.
  assert.deepEqual(await kept.edit({ path: a, version: 5 }, 6, textEdit(afterFirst, 1, "x")), { kind: "stale" });
  assert.deepEqual(await kept.edit({ path: a, version: 1 }, 7, textEdit(file, 1, "x")), { kind: "stale" });
  kept.keep({ path: "/m/b.srt", version: 8 }, file);
  kept.keep({ path: "/m/b.ja.srt", version: 9 }, file);
  assert.deepEqual(await kept.edit({ path: a, version: 4 }, 10, textEdit(afterFirst, 1, "x")), { kind: "stale" });
  // Sent with the text, the version is kept from then on; a cue not there is said.
  const sent = await kept.edit({ path: a, version: 11 }, 12, textEdit(file, 1, "Two?"), file);
  assert.equal(sent.kind, "edited");
  const absent: SrtEdit = { kind: "text", cue: { start: 9, end: 10, text: "Nine.", occurrence: 0 }, line: "x" };
  assert.deepEqual(await kept.edit({ path: a, version: 11 }, 13, absent), { kind: "missing" });
  // An edit that changes nothing says so.
  const same = await kept.edit({ path: a, version: 11 }, 14, textEdit(file, 1, "Two."));
  assert.ok(same.kind === "edited" && same.same);
});

test("each kept edit counts the lines it changes, so a later edit is judged on the file as it is then", async () => {
  const cue = (n: number, ...lines: string[]): string => [String(n), `00:00:0${n},000 --> 00:00:0${n},900`, ...lines].join("\n");
  // Three lines in eight hold kana (titles quoted): no Japanese lines, and none after one Chinese
  // line goes; after two, half would hold kana.
  const chinese = ["《千と千尋の神隠し》", "谢谢。", "你好。", "《となりのトトロ》", "《もののけ姫》", "再见。", "好。", "对。"];
  let file = chinese.map((line, i) => cue(i + 1, line, `Line ${i}.`)).join("\n\n");
  const kept = new KeptTexts();
  const a = "/m/zh.srt";
  kept.keep({ path: a, version: 1 }, file);
  const first = await kept.edit({ path: a, version: 1 }, 2, textEdit(file, 1, "Line 1."));
  assert.equal(first.kind, "edited");
  file = applySrtEdit(file, textEdit(file, 1, "Line 1.")) ?? "";
  assert.deepEqual(await kept.edit({ path: a, version: 2 }, 3, textEdit(file, 2, "Line 2.")), { kind: "rereads" });
});

test("a written edit's text is digested as soon as the page holds it, not a while later", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  const digest = mock.method(crypto.subtle, "digest");
  try {
    const file = films["CR LF and tags"] ?? "";
    const kept = new KeptTexts();
    const a = "/m/a.srt";
    kept.keep({ path: a, version: 1 }, file);
    assert.ok((await kept.edit({ path: a, version: 1 }, 2, textEdit(file, 0, "Won."))).kind === "edited");
    const asked = digest.mock.callCount();
    kept.held({ path: a, version: 2 });
    assert.equal(digest.mock.callCount(), asked + 1);
    const edited = applySrtEdit(file, textEdit(file, 0, "Won.")) ?? "";
    assert.equal(new TextDecoder().decode(digest.mock.calls.at(-1)?.arguments[1] as Uint8Array), edited);
  } finally {
    digest.mock.restore();
    mock.timers.reset();
  }
});

// The page's side with the reading worker's own script behind a stand-in for a worker thread:
// what crosses is copied, as between threads, and kept in `toWorker`. Set up once for the file.
const toWorker: unknown[] = [];
let workerModule: Promise<typeof import("../../../../pages/src/main/transcript/srt-worker.ts")> | null = null;

function readingWorker(): Promise<typeof import("../../../../pages/src/main/transcript/srt-worker.ts")> {
  workerModule ??= (async () => {
    let workerListener: ((event: { data: unknown }) => void) | null = null;
    let pageListener: ((event: { data: unknown }) => void) | null = null;
    const g = globalThis as Record<string, unknown>;
    g.addEventListener = (type: string, listener: (event: { data: unknown }) => void): void => {
      if (type === "message") workerListener = listener;
    };
    g.postMessage = (data: unknown): void => {
      const copy = structuredClone(data);
      setTimeout(() => pageListener?.({ data: copy }), 0);
    };
    g.Worker = class {
      addEventListener(type: string, listener: (event: { data: unknown }) => void): void {
        if (type === "message") pageListener = listener;
      }
      postMessage(data: unknown): void {
        const copy = structuredClone(data);
        toWorker.push(copy);
        setTimeout(() => workerListener?.({ data: copy }), 0);
      }
      terminate(): void {}
    };
    (WORKER_FILES as Record<string, string>)["srt-reader"] = "srt-reader.js";
    await import("../../../../pages/src/workers/srt-reader.ts");
    return import("../../../../pages/src/main/transcript/srt-worker.ts");
  })();
  return workerModule;
}

test("through the reading worker, a file's text crosses once and later edits send only the edit", async () => {
  const { editKeptText, readTranscriptText } = await readingWorker();
  toWorker.length = 0;
  const carriesText = (m: unknown): boolean => typeof (m as { edit?: { text?: unknown } }).edit?.text === "string";

  const file = films["Japanese and an emoji before the cue"] ?? "";
  const a = "/m/a.srt";
  // Kept as it is read: the first edit sends no text.
  await readTranscriptText(file, undefined, { path: a, version: 1 });
  const first = await editKeptText({ path: a, version: 1 }, file, 2, textEdit(file, 0, "Won."));
  assert.ok(first.kind === "edited");
  const text2 = applySplice(file, first.splice);
  const second = await editKeptText({ path: a, version: 2 }, text2, 3, textEdit(text2, 1, "Too."));
  assert.ok(second.kind === "edited");
  assert.equal(second.heldSha256, sha256(text2));
  assert.equal(spliceBytes(text2, second), applySrtEdit(text2, textEdit(text2, 1, "Too.")));
  assert.deepEqual(toWorker.filter((m) => "edit" in (m as object)).map(carriesText), [false, false]);
  // A version the worker never saw (the file read again): its text crosses once, then no more.
  const other = text2.replace("Too", "Other");
  const third = await editKeptText({ path: a, version: 7 }, other, 8, textEdit(other, 0, "Once."));
  assert.ok(third.kind === "edited");
  assert.equal(third.heldSha256, sha256(other));
  const fourth = await editKeptText({ path: a, version: 8 }, applySplice(other, third.splice), 9, textEdit(other, 1, "Twice."));
  assert.ok(fourth.kind === "edited");
  assert.deepEqual(toWorker.filter((m) => "edit" in (m as object)).map(carriesText), [false, false, false, true, false]);
});

// A long English file with Japanese lines, those of its first few hundred cues in kanji alone:
// its first part holds no line with kana, but the file's verdict makes them Japanese lines.
test("through the reading worker, a long file's first part is read under the whole file's verdict", async () => {
  const { readTranscriptText } = await readingWorker();
  const kanji = [
    ["Roger that.", "了解"],
    ["Sir!", "先生"],
    ["Really?", "本当？"],
    ["I'm fine.", "大丈夫"],
    ["A goddess.", "女神"],
  ];
  const kana = [
    ["Good morning.", "おはよう。"],
    ["See you.", "またね。"],
    ["Thank you.", "ありがとう。"],
    ["Where to?", "どこへ？"],
    ["Wait!", "待って！"],
  ];
  const lines = [...Array.from({ length: 1000 }, (_, i) => kanji[i % 5] ?? []), ...Array.from({ length: 1200 }, (_, i) => kana[i % 5] ?? [])];
  const time = (ms: number): string => new Date(ms).toISOString().slice(11, 23).replace(".", ",");
  const text = lines.map((cue, i) => [String(i + 1), `${time(i * 1000)} --> ${time(i * 1000 + 900)}`, ...cue].join("\r\n")).join("\r\n\r\n") + "\r\n";
  const heads: ParsedSrt[] = [];
  const whole = await readTranscriptText(text, (head) => heads.push(head));
  assert.deepEqual(whole, parseSrt(text));
  assert.deepEqual(whole.ja?.slice(0, 5), ["了解", "先生", "本当？", "大丈夫", "女神"]);
  // Read in two parts, the first wholly among the kanji-only lines, and as the whole reads them.
  assert.equal(heads.length, 1);
  const head = heads[0] ?? assert.fail();
  assert.ok(head.segments.length > 100 && head.segments.length < 1000, `${head.segments.length} sentences first`);
  assert.deepEqual(head.segments, whole.segments.slice(0, head.segments.length));
  assert.deepEqual(head.ja, whole.ja?.slice(0, head.segments.length));
});
