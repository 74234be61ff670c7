// The service worker and the options page against the real caption bridge tool over loopback,
// with a fake extension object in place of the browser's.
import { test } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import path from "node:path";
import { installBackground } from "../../extension/src/background.ts";
import { postCaption } from "../../extension/src/bridge.ts";
import { CaptionTracker, type CaptionPayload, type PlayerReading } from "../../extension/src/captions.ts";
import { CAPTION_MESSAGE, KEY_STORAGE } from "../../extension/src/chrome-api.ts";
import { initOptionsPage } from "../../extension/src/options.ts";
import { BridgeTool, EXTENSION_BUILD, FakeChrome, htmlDocument } from "./extension-env.ts";

const KEY = "0123456789abcdef".repeat(4);
const payload: CaptionPayload = { text: "Hello there, everyone.", video_id: "dQw4w9WgXcQ", paused: false, epoch: 0 };

test("the worker posts captions with the stored key; a wrong key is refused", async () => {
  const bridge = await BridgeTool.start(KEY);
  try {
    const chrome = new FakeChrome();
    installBackground(chrome, { base: bridge.base, fetch });

    chrome.items[KEY_STORAGE] = `  ${KEY}\n`;
    assert.deepEqual(await chrome.deliver({ kind: CAPTION_MESSAGE, payload }), { ok: true, status: 200 });
    const event = await bridge.waitFor((l) => l.startsWith("EVENT live-translate://bridge "));
    assert.equal(JSON.parse(event.slice("EVENT live-translate://bridge ".length)).kind, "caption");

    chrome.items[KEY_STORAGE] = "f".repeat(64);
    assert.deepEqual(await chrome.deliver({ kind: CAPTION_MESSAGE, payload }), { ok: false, status: 401 });
    await bridge.waitFor((l) => l.includes('"kind":"error"'));

    // Messages from elsewhere, and malformed captions, are not posted.
    const lines = bridge.lines.length;
    chrome.items[KEY_STORAGE] = KEY;
    assert.equal(await chrome.deliver({ kind: CAPTION_MESSAGE, payload }, "another-extension"), undefined);
    assert.equal(await chrome.deliver({ kind: CAPTION_MESSAGE, payload: { ...payload, epoch: 1.5 } }), undefined);
    assert.equal(await chrome.deliver({ kind: "other", payload }), undefined);
    assert.equal(bridge.lines.length, lines);
  } finally {
    await bridge.stop();
  }
});

test("captions sent together reach the bridge in order", async () => {
  const bridge = await BridgeTool.start(KEY);
  try {
    const chrome = new FakeChrome();
    chrome.items[KEY_STORAGE] = KEY;
    installBackground(chrome, { base: bridge.base, fetch });
    const texts = ["One two three.", "One two three. Four five six.", "One two three. Four five six. Seven."];
    const answers = await Promise.all(texts.map((text) => chrome.deliver({ kind: CAPTION_MESSAGE, payload: { ...payload, text } })));
    assert.deepEqual(answers, texts.map(() => ({ ok: true, status: 200 })));
    await bridge.waitFor((l) => l.startsWith("REQUEST final") && l.includes("Four five six."));
    assert.deepEqual(bridge.finals(), ["One two three.", "Four five six."]);
  } finally {
    await bridge.stop();
  }
});

test("a reload and a pause over a line bring no sentence twice and stitch none together", async () => {
  const bridge = await BridgeTool.start(KEY);
  try {
    const conn = { base: bridge.base, fetch };
    const post = async (tracker: CaptionTracker, reading: Omit<PlayerReading, "videoId">) => {
      const payload = tracker.update({ ...reading, videoId: "dQw4w9WgXcQ" });
      if (payload) assert.deepEqual(await postCaption(conn, KEY, payload), { ok: true, status: 200 });
    };
    // An unfinished line, then a reload of the same video: the new page load starts over.
    await post(new CaptionTracker(), { text: "Today we are going to", paused: false });
    const reloaded = new CaptionTracker();
    const line = "Welcome back to the channel, everyone.";
    await post(reloaded, { text: line, paused: false });
    await post(reloaded, { text: line, paused: true });
    await post(reloaded, { text: line, paused: false });
    await post(reloaded, { text: `${line} Thanks for watching.`, paused: false });
    await bridge.waitFor((l) => l.startsWith("REQUEST final") && l.includes("Thanks for watching."));
    assert.deepEqual(bridge.finals(), ["Today we are going to", line, "Thanks for watching."]);
  } finally {
    await bridge.stop();
  }
});

test("a listener that never answers holds no caption past the limit, and stale ones are dropped", { timeout: 30_000 }, async () => {
  const held: net.Socket[] = [];
  const silent = net.createServer((socket) => void held.push(socket));
  await new Promise<void>((resolve) => silent.listen(0, "127.0.0.1", resolve));
  const bridge = await BridgeTool.start(KEY);
  try {
    const chrome = new FakeChrome();
    chrome.items[KEY_STORAGE] = KEY;
    const conn = { base: `http://127.0.0.1:${(silent.address() as net.AddressInfo).port}`, fetch };
    let clock = 0;
    installBackground(chrome, conn, { limitMs: 3000, now: () => clock });
    const send = (text: string) => chrome.deliver({ kind: CAPTION_MESSAGE, payload: { ...payload, text } });

    const answers = Promise.all(["Held one.", "Held two.", "Held three."].map(send));
    while (held.length === 0) await new Promise((resolve) => setTimeout(resolve, 10));
    // The two behind the first have now waited past the limit.
    clock = 10_000;
    assert.deepEqual(await answers, [0, 0, 0].map((status) => ({ ok: false, status })));
    assert.equal(held.length, 1, "stale captions are not posted");

    conn.base = bridge.base;
    assert.deepEqual(await send("Fresh one."), { ok: true, status: 200 });
    await bridge.waitFor((l) => l.startsWith("REQUEST preview") && l.includes("Fresh one."));
    assert.ok(!bridge.lines.some((l) => l.includes("Held")), bridge.lines.join(" | "));
  } finally {
    for (const socket of held) socket.destroy();
    silent.close();
    await bridge.stop();
  }
});

test("the options page stores the key and shows what the bridge answered", async () => {
  const bridge = await BridgeTool.start(KEY);
  try {
    const chrome = new FakeChrome();
    const doc = htmlDocument(path.join(EXTENSION_BUILD, "options.html"));
    const page = await initOptionsPage(doc, chrome, { base: bridge.base, fetch }, "en-US");
    const input = doc.getElementById("key") as HTMLInputElement;
    const status = doc.getElementById("status") as HTMLElement;

    await page.test();
    assert.equal(status.textContent, "Paste the connection key first.");

    input.value = "f".repeat(64);
    await page.test();
    assert.equal(status.getAttribute("data-state"), "error");
    assert.equal(status.textContent, "Miravane refused this key. Copy the key again in Miravane and paste it here.");
    await bridge.waitFor((l) => l.includes('"kind":"error"'));

    input.value = ` ${KEY} `;
    await page.save();
    assert.equal(chrome.items[KEY_STORAGE], KEY);
    await page.test();
    assert.equal(status.getAttribute("data-state"), "ok");
    assert.equal(status.textContent, "Connected to Miravane.");
    await bridge.waitFor((l) => l.includes('"kind":"health"'));
  } finally {
    await bridge.stop();
  }

  // Nothing listening: said so, in the browser's language.
  const chrome = new FakeChrome();
  chrome.items[KEY_STORAGE] = KEY;
  const doc = htmlDocument(path.join(EXTENSION_BUILD, "options.html"));
  const page = await initOptionsPage(doc, chrome, { base: bridge.base, fetch }, "ja");
  assert.equal((doc.getElementById("key") as HTMLInputElement).value, KEY);
  await page.test();
  assert.equal(doc.getElementById("status")?.textContent, "Miravane が待ち受けていません。字幕または自動モードでライブ翻訳を始めてください。");
});
