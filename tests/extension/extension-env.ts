// Shared helpers of the extension tests: the source and build folders, the saved page fixtures
// parsed by linkedom, a fake browser extension object and the real caption bridge tool.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { parseHTML } from "linkedom";
import type { ChromeLike, MessageListener } from "../../extension/src/chrome-api.ts";

export const EXTENSION_SRC = process.env.MIRAVANE_EXTENSION_DIR ?? "";
export const EXTENSION_BUILD = process.env.MIRAVANE_EXTENSION_BUILD ?? "";
export const FIXTURES = process.env.MIRAVANE_EXTENSION_FIXTURES ?? "";

export function fixtureDocument(name: string): Document {
  return parseHTML(fs.readFileSync(path.join(FIXTURES, name), "utf8")).document as unknown as Document;
}

export function htmlDocument(file: string): Document {
  return parseHTML(fs.readFileSync(file, "utf8")).document as unknown as Document;
}

export class FakeChrome implements ChromeLike {
  listeners: MessageListener[] = [];
  items: Record<string, unknown> = {};
  runtime = {
    id: "miravane-test-extension",
    onMessage: { addListener: (l: MessageListener) => void this.listeners.push(l) },
    sendMessage: async (_message: unknown): Promise<unknown> => undefined,
  };
  storage = {
    local: {
      get: async (keys: string[]) => Object.fromEntries(keys.filter((k) => k in this.items).map((k) => [k, this.items[k]])),
      set: async (items: Record<string, unknown>) => void Object.assign(this.items, items),
    },
  };

  // Delivers a message as the browser would, answering what the listener sends back.
  deliver(message: unknown, senderId = this.runtime.id): Promise<unknown> {
    return new Promise((resolve) => {
      let answered = false;
      for (const listener of this.listeners) {
        const keepsChannel = listener(message, { id: senderId }, (r) => {
          answered = true;
          resolve(r);
        });
        if (keepsChannel !== true && !answered) resolve(undefined);
      }
    });
  }
}

// The caption bridge tool on a port the system chooses, with its output lines collected.
export class BridgeTool {
  readonly lines: string[] = [];
  private waiters: Array<() => void> = [];
  private constructor(private child: ChildProcessWithoutNullStreams, readonly base: string) {}

  static async start(key: string): Promise<BridgeTool> {
    const program = process.env.MIRAVANE_CAPTION_BRIDGE;
    if (!program) throw new Error("MIRAVANE_CAPTION_BRIDGE is not set");
    const child = spawn(program, ["--port", "0", "--key", key], { stdio: ["pipe", "pipe", "pipe"] });
    const lines = createInterface({ input: child.stdout });
    const port = await new Promise<string>((resolve, reject) => {
      child.once("error", reject);
      child.once("exit", (code) => reject(new Error(`bridge tool exited with ${code}`)));
      lines.once("line", (line) => (line.startsWith("READY ") ? resolve(line.slice(6)) : reject(new Error(line))));
    });
    const tool = new BridgeTool(child, `http://127.0.0.1:${port}`);
    lines.on("line", (line) => {
      tool.lines.push(line);
      for (const wake of tool.waiters.splice(0)) wake();
    });
    return tool;
  }

  // The texts of the final translation requests so far, in order.
  finals(): string[] {
    return this.lines.filter((l) => l.startsWith("REQUEST final ")).map((l) => JSON.parse(l.split(" ").slice(3).join(" ")) as string);
  }

  // The first collected line that passes the test, waiting up to the limit for it: far longer than
  // a busy machine takes to pass a caption on.
  async waitFor(test: (line: string) => boolean, limitMs = 30_000): Promise<string> {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const found = this.lines.find(test);
      if (found !== undefined) return found;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no such line in: ${this.lines.join(" | ")}`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill("SIGTERM");
    await exited;
  }
}
