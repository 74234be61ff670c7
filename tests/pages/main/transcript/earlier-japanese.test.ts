import { test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "../../fake-storage.ts";
import {
  EARLIER_JAPANESE_KEY,
  EARLIER_JAPANESE_LIMIT,
  followEarlierJapanese,
  forgetEarlierJapanese,
  isEarlierJapanese,
  markEarlierJapanese,
} from "../../../../pages/src/main/transcript/earlier-japanese.ts";

const JA = "/m/talk.ja.srt";
const KEPT = "1\r\n00:00:00,000 --> 00:00:01,000\r\nカフェクレームをください。\r\n";
const EDITED = `${KEPT}\r\n2\r\n00:00:01,000 --> 00:00:02,000\r\nおはよう。\r\n`;

test("a Japanese file made for an earlier transcript is known until it is replaced, through edits of its lines", async () => {
  const storage = installGlobals();
  assert.equal(await isEarlierJapanese(JA, KEPT), false);
  await markEarlierJapanese(JA, KEPT);
  // Known by its path and its text, in storage that outlives the page.
  assert.equal(await isEarlierJapanese(JA, KEPT), true);
  assert.equal(await isEarlierJapanese("/m/other.ja.srt", KEPT), false);
  assert.match(storage.items.get(EARLIER_JAPANESE_KEY) ?? "", /talk\.ja\.srt/);

  // A line the app wrote into it keeps it known, with its new text.
  await followEarlierJapanese(JA, KEPT, EDITED);
  assert.equal(await isEarlierJapanese(JA, EDITED), true);
  // An edit of a text that was not the known one (another program wrote the file first) ends it.
  await followEarlierJapanese(JA, KEPT, `${EDITED}x`);
  assert.equal(await isEarlierJapanese(JA, `${EDITED}x`), false);

  // Another program's text: forgotten as it is read, even when the old text comes back.
  await markEarlierJapanese(JA, KEPT);
  assert.equal(await isEarlierJapanese(JA, "1\n00:00:00,000 --> 00:00:01,000\n別の訳\n"), false);
  assert.equal(await isEarlierJapanese(JA, KEPT), false);
  assert.equal(storage.items.has(EARLIER_JAPANESE_KEY), false);

  // A whole write replaces it.
  await markEarlierJapanese(JA, KEPT);
  forgetEarlierJapanese(JA);
  assert.equal(await isEarlierJapanese(JA, KEPT), false);
  // An edit of a file not known leaves it not known.
  await followEarlierJapanese(JA, KEPT, EDITED);
  assert.equal(await isEarlierJapanese(JA, EDITED), false);
});

test("only the newest files are kept, and storage that can't be read or written knows none", async () => {
  const storage = installGlobals();
  const path = (i: number): string => `/m/${i}.ja.srt`;
  for (let i = 0; i < EARLIER_JAPANESE_LIMIT + 6; i++) await markEarlierJapanese(path(i), KEPT);
  assert.equal(await isEarlierJapanese(path(5), KEPT), false);
  assert.equal(await isEarlierJapanese(path(6), KEPT), true);
  assert.equal(await isEarlierJapanese(path(EARLIER_JAPANESE_LIMIT + 5), KEPT), true);
  // Marked again, a file is the newest.
  await markEarlierJapanese(path(6), KEPT);
  await markEarlierJapanese(path(1000), KEPT);
  assert.equal(await isEarlierJapanese(path(6), KEPT), true);
  assert.equal(await isEarlierJapanese(path(7), KEPT), false);

  for (const stored of ["{", "{}", "[1,2]", '[["/m/talk.ja.srt"]]', '[["/m/talk.ja.srt", 5]]', "null"]) {
    storage.items.set(EARLIER_JAPANESE_KEY, stored);
    assert.equal(await isEarlierJapanese(JA, KEPT), false, stored);
    await markEarlierJapanese(JA, KEPT);
    assert.equal(await isEarlierJapanese(JA, KEPT), true, stored);
  }
  storage.failing = true;
  await markEarlierJapanese(JA, EDITED);
  assert.equal(await isEarlierJapanese(JA, EDITED), false);
  forgetEarlierJapanese(JA);
});
