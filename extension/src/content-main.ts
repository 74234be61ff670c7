import { CAPTION_MESSAGE, type ChromeLike } from "./chrome-api.ts";
import { startCaptionWatch } from "./content.ts";

declare const chrome: ChromeLike;

startCaptionWatch(
  document,
  () => location.href,
  (payload) => {
    // The worker may be restarting or the extension reloaded: the next change is sent anyway.
    chrome.runtime.sendMessage({ kind: CAPTION_MESSAGE, payload }).catch(() => undefined);
  },
);
