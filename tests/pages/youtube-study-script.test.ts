// The player script's load guards and report sender: it installs itself once per document and
// only on the video site's own hosts, and a report never throws into the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  captureReporter,
  isStudyHost,
  startStudyScript,
  type HostRule,
} from "../../src/youtube_study/youtube_study_script.ts";

const production: HostRule[] = [{ host: "youtube.com", subdomains: true }];
const withTestOrigin: HostRule[] = [...production, { host: "127.0.0.1", subdomains: false }];

const pageAt = (hostname: string) => ({ location: { hostname } }) as {
  location: { hostname: string };
  __mrvnInjected?: boolean;
};

test("the guard installs the script on the site and its subdomains only", () => {
  const cases: Array<[string, HostRule[], boolean]> = [
    ["youtube.com", production, true],
    ["www.youtube.com", production, true],
    ["M.YouTube.com", production, true],
    ["accounts.google.com", production, false],
    ["youtu.be", production, false],
    ["consent.googleusercontent.com", production, false],
    ["notyoutube.com", production, false],
    ["youtube.com.evil.example", production, false],
    ["127.0.0.1", production, false],
    ["127.0.0.1", withTestOrigin, true],
    ["a.127.0.0.1", withTestOrigin, false],
  ];
  for (const [host, rules, installs] of cases) {
    assert.equal(isStudyHost(host, rules), installs, host);
    const page = pageAt(host);
    assert.equal(startStudyScript(page, rules), installs, host);
    assert.equal(page.__mrvnInjected, true, host);
  }
});

test("a second load in the same document installs nothing", () => {
  const page = pageAt("www.youtube.com");
  assert.equal(startStudyScript(page, production), true);
  assert.equal(startStudyScript(page, production), false);
});

// A page with an invoke handler whose postMessage records the message and then behaves as told.
function pageWithHandler(sent: unknown[], behave: () => Promise<unknown>) {
  return {
    location: { hostname: "www.youtube.com" },
    webkit: {
      messageHandlers: {
        miravaneInvoke: {
          postMessage: (m: unknown) => {
            sent.push(m);
            return behave();
          },
        } as { postMessage(m: unknown): Promise<unknown> },
      },
    },
  };
}

test("reports go to the handler the page had when the script installed, and failures stay in the script", async () => {
  const sent: unknown[] = [];
  const page = pageWithHandler(sent, () => Promise.reject(new Error("refused")));
  const report = captureReporter(page);
  // A page script that swaps the handler afterwards neither sees reports nor stops them.
  const swapped: unknown[] = [];
  page.webkit.messageHandlers.miravaneInvoke = {
    postMessage: (m: unknown) => {
      swapped.push(m);
      return Promise.resolve();
    },
  };
  report({ type: "input" });
  assert.deepEqual(sent, [{ command: "youtube_study_event", args: { payload: { type: "input" } } }]);
  assert.deepEqual(swapped, []);

  const thrown: unknown[] = [];
  const throwing = captureReporter(
    pageWithHandler(thrown, () => {
      throw new Error("gone");
    }),
  );
  assert.doesNotThrow(() => throwing(null));
  assert.equal(thrown.length, 1);
  assert.doesNotThrow(() => captureReporter(pageAt("www.youtube.com"))(null));
  // A handler whose lookup throws leaves a reporter that does nothing.
  const hostile = { location: { hostname: "www.youtube.com" } };
  Object.defineProperty(hostile, "webkit", {
    get() {
      throw new Error("no access");
    },
  });
  assert.doesNotThrow(() => captureReporter(hostile)(null));
  await new Promise((resolve) => setTimeout(resolve, 0));
});
