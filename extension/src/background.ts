// The service worker: takes caption changes from the content script of our own extension and
// posts them to the caption bridge, one at a time and in order. Requests from the page itself
// to a loopback address are blocked by the browser, so the worker sends them.
import { postCaption, REQUEST_LIMIT_MS, type BridgeConnection, type BridgeOutcome } from "./bridge.ts";
import { isCaptionPayload } from "./captions.ts";
import { CAPTION_MESSAGE, storedKey, type ChromeLike } from "./chrome-api.ts";

export interface BackgroundOptions {
  // How long a caption stays worth sending, counted from its arrival here: a caption that
  // waited this long behind others is dropped, and its own post is cut off at that moment.
  limitMs?: number;
  // A monotonic clock in milliseconds.
  now?: () => number;
}

const NOT_SENT: BridgeOutcome = { ok: false, status: 0 };

export function installBackground(api: ChromeLike, conn: BridgeConnection, options: BackgroundOptions = {}): void {
  const { limitMs = REQUEST_LIMIT_MS, now = () => performance.now() } = options;
  let queue: Promise<unknown> = Promise.resolve();
  api.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (sender.id !== api.runtime.id) return false;
    const m = message as { kind?: unknown; payload?: unknown } | null;
    if (!m || m.kind !== CAPTION_MESSAGE || !isCaptionPayload(m.payload)) return false;
    const payload = m.payload;
    const deadline = now() + limitMs;
    const posted: Promise<BridgeOutcome> = queue.then(async () => {
      const key = await storedKey(api);
      if (!key) return { ok: false, status: 401 };
      // Stale by now: sending it late would only bring old lines in a burst.
      const left = deadline - now();
      if (left <= 0) return NOT_SENT;
      return postCaption(conn, key, payload, left);
    });
    queue = posted.catch(() => undefined);
    posted.then(sendResponse, () => sendResponse(NOT_SENT));
    return true;
  });
}
