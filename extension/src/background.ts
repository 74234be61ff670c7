// The service worker: takes caption changes from the content script of our own extension and
// posts them to the caption bridge, one at a time and in order. Requests from the page itself
// to a loopback address are blocked by the browser, so the worker sends them.
import { postCaption, type BridgeConnection, type BridgeOutcome } from "./bridge.ts";
import { isCaptionPayload } from "./captions.ts";
import { CAPTION_MESSAGE, storedKey, type ChromeLike } from "./chrome-api.ts";

export function installBackground(api: ChromeLike, conn: BridgeConnection): void {
  let queue: Promise<unknown> = Promise.resolve();
  api.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (sender.id !== api.runtime.id) return false;
    const m = message as { kind?: unknown; payload?: unknown } | null;
    if (!m || m.kind !== CAPTION_MESSAGE || !isCaptionPayload(m.payload)) return false;
    const payload = m.payload;
    const posted: Promise<BridgeOutcome> = queue.then(async () => {
      const key = await storedKey(api);
      if (!key) return { ok: false, status: 401 };
      return postCaption(conn, key, payload);
    });
    queue = posted.catch(() => undefined);
    posted.then(sendResponse, () => sendResponse({ ok: false, status: 0 }));
    return true;
  });
}
