// The built extension in Debian's Chromium (headless, through the DevTools protocol): a stand-in
// watch page served over HTTPS on 127.0.0.1 under the video site's name, the test build's
// extension posting to the caption bridge tool through a relay on its test port. The bridge's
// translation requests are the oracle: every sentence reaches it once, whole and unstitched,
// across a wrong key, rolling and word-by-word lines, a pause, a reload, another video and a
// listener on the port that never answers. One browser launch for the whole run.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import type { Browser, Page } from "puppeteer-core";
import { REQUEST_LIMIT_MS } from "../../../extension/src/bridge.ts";
import { BridgeTool, FIXTURES } from "../extension-env.ts";

const CHROMIUM = "/usr/bin/chromium";
const EXTENSION = process.env.MIRAVANE_EXTENSION_TEST_BUILD ?? "";
const PORT = Number(process.env.MIRAVANE_EXTENSION_TEST_PORT);
const PAGES_DIR = process.env.MIRAVANE_PAGES_DIR ?? "";
const KEY = "0123456789abcdef".repeat(4);
const SITE = "www.youtube.com";
// How long the browser may take to start, load or answer: generous, for a busy 2-core machine.
const BROWSER_LIMIT_MS = 90_000;

const puppeteer = createRequire(path.join(PAGES_DIR, "package.json"))("puppeteer-core") as typeof import("puppeteer-core");

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function until(what: string, check: () => boolean, limitMs = 30_000): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// The stand-in watch page over HTTPS with a certificate made now; the lines it shows at load
// are whatever the test last set.
class WatchSite {
  lines: string[] = [];
  private constructor(private server: https.Server, readonly port: number) {}

  static async start(dir: string): Promise<WatchSite> {
    const key = path.join(dir, "key.pem");
    const cert = path.join(dir, "cert.pem");
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
      "-days", "1", "-subj", `/CN=${SITE}`, "-addext", `subjectAltName=DNS:${SITE}`], { stdio: "ignore" });
    const page = fs.readFileSync(path.join(FIXTURES, "watch-page.html"), "utf8");
    let site: WatchSite | undefined;
    const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
      if (!req.url?.startsWith("/watch?")) {
        res.writeHead(404).end();
        return;
      }
      const lines = JSON.stringify(site?.lines ?? []).replace(/&/g, "&amp;").replace(/"/g, "&quot;");
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
      res.end(page.replace("{{LINES}}", lines));
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    site = new WatchSite(server, (server.address() as net.AddressInfo).port);
    return site;
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

// What listens on the extension's port: passes every connection on to the bridge, or, while
// silent, accepts and never answers (what it was sent is kept and passed on when it lets go).
class Relay {
  silent = false;
  finished = 0; // connections closed after being passed on
  heldEver = 0;
  readonly held = new Map<net.Socket, Buffer[]>();
  private server: net.Server;

  constructor(private bridgePort: number) {
    this.server = net.createServer((socket) => {
      socket.on("error", () => undefined);
      if (!this.silent) {
        this.pass(socket, []);
        return;
      }
      this.heldEver += 1;
      const chunks: Buffer[] = [];
      this.held.set(socket, chunks);
      socket.on("data", (chunk) => chunks.push(chunk));
      socket.on("close", () => this.held.delete(socket));
    });
  }

  listen(port: number): Promise<void> {
    return new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(port, "127.0.0.1", resolve);
    });
  }

  letGo(): void {
    this.silent = false;
    for (const [socket, chunks] of this.held) {
      socket.removeAllListeners("data");
      this.held.delete(socket);
      this.pass(socket, chunks);
    }
  }

  private pass(socket: net.Socket, sent: Buffer[]): void {
    const bridge = net.connect(this.bridgePort, "127.0.0.1");
    bridge.on("error", () => socket.destroy());
    for (const chunk of sent) bridge.write(chunk);
    socket.pipe(bridge).pipe(socket);
    socket.on("close", () => {
      this.finished += 1;
      bridge.destroy();
    });
  }

  close(): Promise<void> {
    for (const socket of this.held.keys()) socket.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

// The finals, checked against the sentences: together they hold exactly the sentences' words in
// order (nothing lost, nothing twice), and every sentence ends a final (nothing stitched). A
// busy machine may cut a sentence early on the bridge's quiet timer; that is no fault.
function assertSentencesOnce(finals: string[], sentences: string[]): void {
  assert.equal(finals.join(" "), sentences.join(" "), `finals: ${JSON.stringify(finals)}`);
  const ends = new Set<number>();
  let at = 0;
  for (const final of finals) ends.add((at += final.length + 1));
  at = 0;
  for (const sentence of sentences) {
    at += sentence.length + 1;
    assert.ok(ends.has(at), `"${sentence}" is stitched to what follows it: ${JSON.stringify(finals)}`);
  }
}

test("captions from a real browser reach the bridge once each", { timeout: 280_000 }, async () => {
  assert.ok(fs.existsSync(CHROMIUM), `${CHROMIUM} is missing (scripts/deps installs chromium)`);
  assert.ok(Number.isInteger(PORT) && fs.existsSync(path.join(EXTENSION, "manifest.json")), "no test build of the extension");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "miravane-browser-"));
  const bridge = await BridgeTool.start(KEY);
  const relay = new Relay(Number(new URL(bridge.base).port));
  let site: WatchSite | undefined;
  let browser: Browser | undefined;
  try {
    await relay.listen(PORT);
    site = await WatchSite.start(dir);
    browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      timeout: BROWSER_LIMIT_MS,
      userDataDir: path.join(dir, "profile"),
      ignoreDefaultArgs: ["--disable-extensions"],
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--lang=en-US",
        "--ignore-certificate-errors",
        "--autoplay-policy=no-user-gesture-required",
        `--host-resolver-rules=MAP ${SITE} 127.0.0.1:${site.port}`,
        `--load-extension=${EXTENSION}`,
        `--disable-extensions-except=${EXTENSION}`,
      ],
    });
    const worker = await browser.waitForTarget(
      (t) => t.type() === "service_worker" && t.url().startsWith("chrome-extension://"),
      { timeout: BROWSER_LIMIT_MS },
    );
    const extensionId = new URL(worker.url()).host;
    const events = (kind: string) => bridge.lines.filter((l) => l.startsWith("EVENT ") && l.includes(`"kind":"${kind}"`)).length;

    // The options page: the key is stored there and checked against the bridge.
    const options = await browser.newPage();
    options.setDefaultTimeout(BROWSER_LIMIT_MS);
    await options.goto(`chrome-extension://${extensionId}/options.html`);
    const useKey = async (key: string, expected: string) => {
      await options.bringToFront();
      await options.$eval("#key", (el) => ((el as HTMLInputElement).value = ""));
      await options.type("#key", key);
      await options.click("#save");
      await options.waitForFunction(() => document.getElementById("status")?.textContent === "Saved.");
      await options.click("#test");
      await options.waitForFunction((t) => document.getElementById("status")?.textContent === t, {}, expected);
    };
    await useKey("f".repeat(64), "Miravane refused this key. Copy the key again in Miravane and paste it here.");

    // The watch page; each change of the lines (and of the address, in the same step) is
    // awaited until the worker's post was answered.
    const page: Page = await browser.newPage();
    page.setDefaultTimeout(BROWSER_LIMIT_MS);
    const setLines = (lines: string[], address?: string) =>
      page.evaluate(
        (l, a) => {
          if (a) history.pushState(null, "", a);
          (window as unknown as { showLines(l: string[]): void }).showLines(l);
        },
        lines,
        address ?? "",
      );
    const show = async (lines: string[], address?: string) => {
      const before = relay.finished;
      await setLines(lines, address);
      await until(`a post of ${JSON.stringify(lines)}`, () => relay.finished > before);
    };
    const player = (action: "pause" | "play") =>
      page.evaluate(async (a) => {
        const video = document.querySelector("video") as HTMLVideoElement;
        await (a === "pause" ? video.pause() : video.play());
        return video.paused;
      }, action);
    // Nothing is posted for a while: a change the worker must not send.
    const quiet = async (what: string) => {
      const before = relay.finished;
      await sleep(1000);
      assert.equal(relay.finished, before, what);
    };
    // A page load showing these lines at once, awaited until its first post was answered.
    const load = async (lines: string[], navigate: () => Promise<unknown>) => {
      site!.lines = lines;
      const before = relay.finished;
      await navigate();
      await until("the first post of a page load", () => relay.finished > before);
    };

    // A wrong key: refused, nothing translated; then the right one.
    // The bridge reports a refused key at most once a second; the options page's check was one.
    await sleep(1500);
    const refusals = events("error");
    await load(["This line is sent with a wrong key."], () => page.goto(`https://${SITE}/watch?v=StandIn0001`));
    await until("the refusal", () => events("error") > refusals);
    await useKey(KEY, "Connected to Miravane.");
    await page.bringToFront();

    // Rolling lines: each window shows the newest two lines.
    await show(["Good morning everyone and"]);
    await show(["Good morning everyone and", "welcome to the show. Today"]);
    await show(["welcome to the show. Today", "we talk about the weather"]);
    await show(["we talk about the weather", "in the mountains."]);
    // Word by word, after a blank caption.
    await show([]);
    const words = "Words arrive here one by one.".split(" ");
    for (let n = 1; n <= words.length; n++) await show([words.slice(0, n).join(" ")]);

    // A pause and a play over a visible line are no new caption; a line first shown while
    // paused is taken on play.
    await show(["Please pause the video right here."]);
    assert.equal(await player("pause"), true);
    await quiet("pausing over a line posts nothing");
    assert.equal(await player("play"), false);
    await quiet("playing on over the same line posts nothing");
    assert.equal(await player("pause"), true);
    await show(["Shown while the video is paused."]);
    const playing = relay.finished;
    assert.equal(await player("play"), false);
    await until("the post on play", () => relay.finished > playing);

    // A reload right after an unfinished line: the new load's captions are not stitched to it.
    await show(["Today we are going to"]);
    await load(["Welcome back to the channel, everyone."], () => page.reload());

    // Another video, as the site moves there without a page load.
    await show(["We will stop in the middle of"]);
    await show(["A different video starts here."], "/watch?v=StandIn0002");

    // A listener on the port that accepts and never answers: each post gives up at the limit and
    // captions that waited that long are dropped, so when it lets go nothing stale follows.
    relay.silent = true;
    await setLines(["This caption meets a silent listener."]);
    await until("the silent listener's first connection", () => relay.heldEver > 0);
    const secondShown = Date.now();
    await setLines(["So does this one."]);
    // The second caption is either posted and held too, or dropped as stale when the first gives
    // up. No held socket alone proves neither: on a busy machine the second post may not have
    // connected yet, and letting go then would pass it on.
    await until(
      "the held posts to give up",
      () =>
        relay.held.size === 0 &&
        (relay.heldEver >= 2 || Date.now() - secondShown > 2 * REQUEST_LIMIT_MS),
      6 * REQUEST_LIMIT_MS,
    );
    relay.letGo();
    await show(["Fresh captions flow again."]);

    const sentences = [
      "Good morning everyone and welcome to the show.",
      "Today we talk about the weather in the mountains.",
      "Words arrive here one by one.",
      "Please pause the video right here.",
      "Shown while the video is paused.",
      "Today we are going to",
      "Welcome back to the channel, everyone.",
      "We will stop in the middle of",
      "A different video starts here.",
      "Fresh captions flow again.",
    ];
    await until("the last final", () => bridge.finals().at(-1)?.endsWith("Fresh captions flow again.") === true);
    assertSentencesOnce(bridge.finals(), sentences);
  } finally {
    await browser?.close();
    await site?.close();
    await relay.close();
    await bridge.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
