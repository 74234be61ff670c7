// The content script on the video site: reads the captions and the player state a few times a
// second and at every player event, and hands each change to the service worker.
import { CaptionTracker, findVideo, readPlayer, type CaptionPayload } from "./captions.ts";
import { SELECTORS, type PageSelectors } from "./selectors.ts";

export const POLL_MS = 250;

export interface CaptionWatch {
  // Reads the page now; the timer calls it too.
  tick(): void;
  stop(): void;
}

export function startCaptionWatch(
  doc: Document,
  href: () => string,
  send: (payload: CaptionPayload) => void,
  selectors: PageSelectors = SELECTORS,
  pollMs: number = POLL_MS,
): CaptionWatch {
  const tracker = new CaptionTracker();
  let watched: HTMLVideoElement | null = null;
  const onSeek = () => tracker.noteSeek();
  const onChange = () => tick();

  function watchVideo(video: HTMLVideoElement | null): void {
    if (video === watched) return;
    if (watched) {
      watched.removeEventListener("seeking", onSeek);
      for (const name of ["seeked", "pause", "play"]) watched.removeEventListener(name, onChange);
    }
    watched = video;
    if (video) {
      video.addEventListener("seeking", onSeek);
      for (const name of ["seeked", "pause", "play"]) video.addEventListener(name, onChange);
    }
  }

  function tick(): void {
    watchVideo(findVideo(doc, selectors));
    const reading = readPlayer(doc, href(), selectors);
    if (!reading) return;
    const payload = tracker.update(reading);
    if (payload) send(payload);
  }

  const timer = setInterval(tick, pollMs);
  return {
    tick,
    stop() {
      clearInterval(timer);
      watchVideo(null);
    },
  };
}
