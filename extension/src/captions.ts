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

// Keeps the epoch and the last payload sent.
export class CaptionTracker {
  private epoch = 0;
  private videoId = "";
  private last: CaptionPayload | null = null;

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
    if (
      last &&
      last.text === next.text &&
      last.video_id === next.video_id &&
      last.paused === next.paused &&
      last.epoch === next.epoch
    ) {
      return null;
    }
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
