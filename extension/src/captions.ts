// Reading the visible captions and the player's state from the page, and turning the stream of
// readings into caption payloads: only changes are sent, and a seek or a new video starts a new
// epoch so the app does not stitch unrelated text together.
import { SELECTORS, VIDEO_ID_PATHS, VIDEO_ID_QUERY, type PageSelectors } from "./selectors.ts";

// The body the caption bridge takes on POST /caption.
export interface CaptionPayload {
  text: string;
  video_id: string;
  paused: boolean;
  epoch: number;
}

export interface PlayerReading {
  text: string;
  videoId: string;
  paused: boolean;
}

function collapse(text: string | null | undefined): string {
  return (text ?? "").replace(/\s+/gu, " ").trim();
}

// The visible caption lines joined by one space; the empty text when no caption shows.
export function readCaptionText(root: ParentNode, selectors: PageSelectors = SELECTORS): string {
  let parts = Array.from(root.querySelectorAll(selectors.captionLine), (el) => collapse(el.textContent));
  if (parts.length === 0) {
    parts = Array.from(root.querySelectorAll(selectors.captionSegment), (el) => collapse(el.textContent));
  }
  return parts.filter((part) => part !== "").join(" ");
}

const VIDEO_ID = /^[A-Za-z0-9_-]{6,64}$/u;

// The video id of a watch, shorts, live or embed address; the empty text for other pages.
export function videoIdFromUrl(href: string): string {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return "";
  }
  const fromQuery = url.searchParams.get(VIDEO_ID_QUERY);
  if (url.pathname === "/watch" && fromQuery && VIDEO_ID.test(fromQuery)) return fromQuery;
  for (const prefix of VIDEO_ID_PATHS) {
    if (!url.pathname.startsWith(prefix)) continue;
    const id = url.pathname.slice(prefix.length).split("/")[0] ?? "";
    if (VIDEO_ID.test(id)) return id;
  }
  return "";
}

export function findVideo(root: ParentNode, selectors: PageSelectors = SELECTORS): HTMLVideoElement | null {
  return root.querySelector<HTMLVideoElement>(selectors.video);
}

// One reading of the page; none outside a video page.
export function readPlayer(
  root: ParentNode,
  href: string,
  selectors: PageSelectors = SELECTORS,
): PlayerReading | null {
  const videoId = videoIdFromUrl(href);
  if (!videoId) return null;
  const video = findVideo(root, selectors);
  return { text: readCaptionText(root, selectors), videoId, paused: video ? video.paused === true : false };
}

// A start for a page load's epochs that no other load is likely to share: the app only compares
// epochs for equality, so a reload must not continue the previous load's numbers.
export function startEpoch(): number {
  const [high, low] = crypto.getRandomValues(new Uint32Array(2));
  // 52 bits: later seeks and videos add to it without leaving the safe integers.
  return ((high ?? 0) & 0xfffff) * 2 ** 32 + (low ?? 0);
}

function sameCaption(a: CaptionPayload, b: CaptionPayload): boolean {
  return a.text === b.text && a.video_id === b.video_id && a.epoch === b.epoch;
}

// Keeps the epoch and the last payload sent.
export class CaptionTracker {
  private videoId = "";
  private last: CaptionPayload | null = null;

  constructor(private epoch: number = startEpoch()) {}

  // A seek makes the next reading start a new epoch.
  noteSeek(): void {
    if (this.videoId) this.epoch += 1;
  }

  // The payload to send for this reading, or none when nothing changed.
  update(reading: PlayerReading): CaptionPayload | null {
    if (this.videoId && reading.videoId !== this.videoId) this.epoch += 1;
    this.videoId = reading.videoId;
    const next: CaptionPayload = {
      text: reading.text,
      video_id: reading.videoId,
      paused: reading.paused,
      epoch: this.epoch,
    };
    const last = this.last;
    // Pausing over a line is no new caption: the app forgets the words of a paused caption, so
    // sending it would make the line new again on play. Only a line first shown while paused
    // is sent again on play, since the app has not taken its words yet.
    if (last && sameCaption(last, next) && (next.paused || !last.paused)) return null;
    this.last = next;
    return next;
  }
}

// A valid payload as the bridge takes it; anything else is not sent.
export function isCaptionPayload(value: unknown): value is CaptionPayload {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.text === "string" &&
    typeof v.video_id === "string" &&
    typeof v.paused === "boolean" &&
    typeof v.epoch === "number" &&
    Number.isSafeInteger(v.epoch)
  );
}
