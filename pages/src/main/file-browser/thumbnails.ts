// Pictures and details that dress the browser's entries: thumbnails of videos and images in the
// picture views, folder previews in the large-icons view, and durations or pixel sizes in the
// details views, for the items drawn. Bounded queues per rendering; results kept for the page's
// life.
import { convertFileSrc, invoke } from "../../i18n.ts";
import { type BrowserItem, type BrowserView, fallbackFrameSize, fallbackSeekTime, fileSymbolOf, fitSize } from "./browser-rules.ts";
import { isAudioName, isImageName, isTextName, isVideoName } from "../frame/media-kinds.ts";
import { formatTime } from "../playback/playback-logic.ts";

const videoThumbs = new Map<string, string>();
const imageThumbs = new Map<string, string>();
type Preview = { kind: "image"; url: string } | { kind: "icon"; symbol: string; tone: string };
const folderPreviews = new Map<string, Preview | null>();
// Duration or pixel size per path; null when the probe found nothing.
export const mediaDetails = new Map<string, string | null>();
// Cursor pictures by path, kept for the page's life.
const cursorUrls = new Map<string, string>();
// Drops what was read from a file that has been written over, so it is drawn and measured again.
export function forgetFileDressing(path: string): void {
  imageThumbs.delete(path);
  mediaDetails.delete(path);
}

let renderGeneration = 0;

export interface WorkItem {
  path: string;
  item: HTMLElement;
  icon: HTMLElement;
}

export interface DressContext {
  list: HTMLElement;
  view: () => BrowserView;
  symbol: (name: string) => SVGElement;
  refreshKindCell: (path: string) => void;
  // The cursor's picture, from the one cache the cursor preview also reads.
  cursorUrl: (path: string) => Promise<string>;
  // The listed entry of a path and its item, if one was built.
  entryOf: (path: string) => BrowserItem | undefined;
  itemOf: (path: string) => HTMLElement | null;
}

const PICTURE_VIEWS: readonly BrowserView[] = ["tiles", "icons", "large-icons"];
const FALLBACK_IMAGES = /\.(svg|heic|heif|avif)$/i;

export function isThumbView(view: BrowserView): boolean {
  return PICTURE_VIEWS.includes(view);
}

export function isDetailsView(view: BrowserView): boolean {
  return view === "list" || view === "tiles";
}

// Whether a media file still waits for its details (its kind cell shows "…").
export function awaitsDetails(name: string, path: string): boolean {
  return (isAudioName(name) || isVideoName(name) || isImageName(name)) && !mediaDetails.has(path);
}

// Work on the drawn items, at most `width` at a time, in the order queued; it stops for good once
// `stop` says so. An item is taken from the queue when a worker is free, so one scrolled out of
// view by then is passed over (and queued again when it is drawn again).
interface WorkQueue<T> {
  push(items: readonly T[]): void;
}

// A media probe or picture load holds the page's thread for a moment, so work starts only once
// the list has been still this long: no rendering, no rows drawn by a scroll, no search typed.
// Each item starts in a task of its own, so the page draws between the starts.
const STILL_MS = 300;
let lastStir = 0;

export function noteListStir(): void {
  lastStir = performance.now();
}

async function untilStill(): Promise<void> {
  for (;;) {
    const wait = lastStir + STILL_MS - performance.now();
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, wait)));
    if (performance.now() - lastStir >= STILL_MS) return;
  }
}

function workQueue<T>(width: number, stop: () => boolean, work: (item: T) => Promise<void>): WorkQueue<T> {
  const waiting: T[] = [];
  let running = 0;
  const worker = async (): Promise<void> => {
    running += 1;
    try {
      while (waiting.length > 0 && !stop()) {
        await untilStill();
        const item = waiting.shift();
        if (item === undefined || stop()) break;
        await work(item);
      }
    } finally {
      running -= 1;
    }
  };
  return {
    push(items) {
      waiting.push(...items);
      while (running < width && waiting.length > 0 && !stop()) void worker();
    },
  };
}

let sizeWatch: ResizeObserver | null = null;

function watchListSize(list: HTMLElement): void {
  if (sizeWatch !== null || typeof ResizeObserver === "undefined") return;
  let pending = false;
  sizeWatch = new ResizeObserver(() => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      if (!list.classList.contains("is-large-icons")) return;
      for (const img of Array.from(list.querySelectorAll<HTMLImageElement>("img.file-browser-thumb"))) {
        if (img.parentElement !== null) fitThumb(img, img.parentElement);
      }
    });
  });
  sizeWatch.observe(list);
}

export function fitThumb(picture: HTMLImageElement, box: HTMLElement): void {
  const size = fitSize(box.clientWidth, box.clientHeight, picture.naturalWidth, picture.naturalHeight);
  if (size === null) return;
  picture.style.width = `${size.width}px`;
  picture.style.height = `${size.height}px`;
}

function applyThumb(ctx: DressContext, item: HTMLElement, icon: HTMLElement, url: string): void {
  const picture = document.createElement("img");
  picture.className = "file-browser-thumb";
  picture.alt = "";
  picture.decoding = "async";
  picture.loading = "lazy";
  picture.draggable = false;
  picture.addEventListener("load", () => {
    if (ctx.list.classList.contains("is-large-icons")) fitThumb(picture, icon);
  });
  picture.addEventListener("error", () => {
    item.classList.remove("has-thumb");
    icon.replaceChildren(ctx.symbol(fileSymbolOf(item.dataset.path ?? "")));
  });
  picture.src = url;
  icon.replaceChildren(picture);
  item.classList.add("has-thumb");
  if (picture.complete && picture.naturalWidth > 0 && ctx.list.classList.contains("is-large-icons")) fitThumb(picture, icon);
  watchListSize(ctx.list);
}

function applyFolderPreview(ctx: DressContext, item: HTMLElement, icon: HTMLElement, preview: Preview): void {
  const clear = () => {
    for (const el of Array.from(icon.querySelectorAll(".file-browser-folder-thumb, .file-browser-folder-front"))) el.remove();
  };
  clear();
  let thumb: HTMLElement;
  if (preview.kind === "image") {
    const picture = document.createElement("img");
    picture.alt = "";
    picture.decoding = "async";
    picture.draggable = false;
    picture.addEventListener("error", () => {
      clear();
      item.classList.remove("has-folder-thumb");
    });
    picture.src = preview.url;
    thumb = picture;
  } else {
    thumb = document.createElement("span");
    thumb.classList.add("is-icon", preview.tone);
    thumb.append(ctx.symbol(preview.symbol));
  }
  thumb.classList.add("file-browser-folder-thumb");
  const front = document.createElement("span");
  front.className = "file-browser-folder-front";
  icon.append(thumb, front);
  item.classList.add("has-folder-thumb");
}

// The page's own frame of a video, when the back end has no thumbnail for it.
export function videoFrameThumb(path: string): Promise<string | null> {
  return new Promise((resolve) => {
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    video.preload = "auto";
    video.crossOrigin = "anonymous";
    let done = false;
    const finish = (url: string | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      video.removeAttribute("src");
      video.load();
      resolve(url);
    };
    const timer = setTimeout(() => finish(null), 8000);
    video.addEventListener("loadeddata", () => {
      video.currentTime = Math.max(0, fallbackSeekTime(video.duration));
    });
    video.addEventListener("seeked", () => {
      try {
        const w = video.videoWidth;
        const h = video.videoHeight;
        if (w <= 0 || h <= 0) return finish(null);
        const size = fallbackFrameSize(w, h);
        const canvas = document.createElement("canvas");
        canvas.width = size.width;
        canvas.height = size.height;
        const context = canvas.getContext("2d");
        if (context === null) return finish(null);
        context.drawImage(video, 0, 0, size.width, size.height);
        finish(canvas.toDataURL("image/jpeg", 0.72));
      } catch {
        finish(null);
      }
    });
    video.addEventListener("error", () => finish(null));
    invoke("allow_video", { path }).then(
      () => {
        if (!done) video.src = convertFileSrc(path);
      },
      () => finish(null),
    );
  });
}

async function videoThumbUrl(path: string): Promise<string | null> {
  try {
    return convertFileSrc(await invoke<string>("get_video_thumbnail", { path }));
  } catch {
    return videoFrameThumb(path);
  }
}

async function loadVideoThumb(ctx: DressContext, generation: number, { path, item, icon }: WorkItem): Promise<void> {
  const url = await videoThumbUrl(path);
  if (generation !== renderGeneration || url === null) return;
  videoThumbs.set(path, url);
  if (item.isConnected) applyThumb(ctx, item, icon, url);
}

async function loadImageThumb(ctx: DressContext, generation: number, { path, item, icon }: WorkItem): Promise<void> {
  let url: string;
  try {
    url = convertFileSrc(await invoke<string>("get_image_thumbnail", { path }));
  } catch {
    url = convertFileSrc(path);
  }
  if (generation !== renderGeneration) return;
  imageThumbs.set(path, url);
  if (item.isConnected) applyThumb(ctx, item, icon, url);
}

async function folderPreview(path: string): Promise<Preview | null> {
  const answer = await invoke<{ image?: unknown; name?: unknown; path?: unknown } | null>("get_folder_preview_image", { path });
  if (answer === null || typeof answer !== "object") return null;
  if (typeof answer.image === "string" && answer.image !== "") return { kind: "image", url: convertFileSrc(answer.image) };
  const name = typeof answer.name === "string" ? answer.name : "";
  const file = typeof answer.path === "string" ? answer.path : "";
  if (isVideoName(name) && file !== "") {
    const url = videoThumbs.get(file) ?? (await videoThumbUrl(file));
    if (url !== null) {
      videoThumbs.set(file, url);
      return { kind: "image", url };
    }
  }
  const lower = name.trim().toLowerCase();
  if (lower.endsWith(".zip")) return { kind: "icon", symbol: "zip", tone: "is-zip" };
  if (isTextName(name) || lower.endsWith(".cur")) return { kind: "icon", symbol: "txt", tone: "is-text" };
  return { kind: "icon", symbol: fileSymbolOf(name), tone: "is-media" };
}

async function loadFolderPreview(ctx: DressContext, generation: number, { path, item, icon }: WorkItem): Promise<void> {
  let preview: Preview | null;
  try {
    preview = await folderPreview(path);
  } catch {
    return;
  }
  folderPreviews.set(path, preview);
  if (generation === renderGeneration && item.isConnected && preview !== null) applyFolderPreview(ctx, item, icon, preview);
}

async function loadCursorThumb(ctx: DressContext, generation: number, { path, item, icon }: WorkItem): Promise<void> {
  let url: string;
  try {
    url = await ctx.cursorUrl(path);
  } catch {
    return;
  }
  if (generation === renderGeneration && item.isConnected) applyThumb(ctx, item, icon, url);
}

// A probe ends at its load, an error, after 8 s, or when `stopped` fires (its rendering was left:
// a media probe holds the page's thread while it loads, so none runs on for a list left behind).
function probe<T>(
  element: HTMLMediaElement | HTMLImageElement,
  url: string,
  read: () => T | null,
  loadEvent: string,
  stopped?: AbortSignal,
): Promise<T | null> {
  return new Promise((resolve) => {
    let done = false;
    const finish = (value: T | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      element.removeAttribute("src");
      if (element instanceof HTMLMediaElement) element.load();
      resolve(value);
    };
    const timer = setTimeout(() => finish(null), 8000);
    element.addEventListener(loadEvent, () => finish(read()));
    element.addEventListener("error", () => finish(null));
    // Each left probe is released in a task of its own, so the page can draw between them.
    stopped?.addEventListener("abort", () => setTimeout(() => finish(null), 0), { once: true });
    if (stopped?.aborted) finish(null);
    else element.src = url;
  });
}

export function probeDuration(url: string, kind: "audio" | "video", stopped?: AbortSignal): Promise<number | null> {
  const element = document.createElement(kind);
  element.preload = "metadata";
  const read = () => (Number.isFinite(element.duration) && element.duration > 0 ? element.duration : null);
  return probe(element, url, read, "loadedmetadata", stopped);
}

export function probeImageSize(url: string, stopped?: AbortSignal): Promise<{ width: number; height: number } | null> {
  const image = new Image();
  const read = () => (image.naturalWidth > 0 && image.naturalHeight > 0 ? { width: image.naturalWidth, height: image.naturalHeight } : null);
  return probe(image, url, read, "load", stopped);
}

async function detailOf(entry: BrowserItem, stopped: AbortSignal): Promise<string | null> {
  await invoke("allow_video", { path: entry.path });
  const url = convertFileSrc(entry.path);
  if (isImageName(entry.name)) {
    const size = await probeImageSize(url, stopped);
    return size === null ? null : `${size.width}×${size.height}px`;
  }
  const seconds = await probeDuration(url, isAudioName(entry.name) ? "audio" : "video", stopped);
  return seconds === null ? null : formatTime(seconds);
}

async function loadDetail(ctx: DressContext, generation: number, entry: BrowserItem, stopped: AbortSignal): Promise<void> {
  let text: string | null;
  try {
    text = await detailOf(entry, stopped);
  } catch {
    text = null;
  }
  if (generation !== renderGeneration) return;
  mediaDetails.set(entry.path, text);
  ctx.refreshKindCell(entry.path);
}

interface Dressing {
  generation: number;
  view: BrowserView;
  // Items queued or dressed in this rendering.
  seen: WeakSet<HTMLElement>;
  videos: WorkQueue<WorkItem>;
  images: WorkQueue<WorkItem>;
  folders: WorkQueue<WorkItem>;
  cursors: WorkQueue<WorkItem>;
  details: WorkQueue<BrowserItem>;
  // Raised when the next rendering starts: the probes still loading give up.
  left: AbortController;
}

let dressing: Dressing | null = null;

// Starts the dressing of one rendering with the items drawn now; an older rendering's work stops
// at its next check.
export function dressListing(ctx: DressContext, inApp: boolean): void {
  const generation = ++renderGeneration;
  noteListStir();
  dressing?.left.abort();
  dressing = null;
  if (!inApp) return;
  const stop = () => generation !== renderGeneration;
  const seen = new WeakSet<HTMLElement>();
  // An item out of the list by the time its turn comes is left for its next drawing.
  const drawn = <T>(work: (w: T) => Promise<void>, itemOf: (w: T) => HTMLElement | null) => async (w: T) => {
    const item = itemOf(w);
    if (item !== null && !item.isConnected) {
      seen.delete(item);
      return;
    }
    await work(w);
  };
  const thumbs = (load: (ctx: DressContext, generation: number, w: WorkItem) => Promise<void>) =>
    workQueue<WorkItem>(2, stop, drawn((w: WorkItem) => load(ctx, generation, w), (w) => w.item));
  const itemByPath = (path: string) => ctx.itemOf(path);
  const left = new AbortController();
  dressing = {
    generation,
    view: ctx.view(),
    seen,
    videos: thumbs(loadVideoThumb),
    images: thumbs(loadImageThumb),
    folders: thumbs(loadFolderPreview),
    cursors: thumbs(loadCursorThumb),
    // One media probe at a time: each holds the page's thread while its player sets up.
    details: workQueue<BrowserItem>(1, () => stop() || !isDetailsView(ctx.view()), drawn(
      (entry: BrowserItem) => loadDetail(ctx, generation, entry, left.signal),
      (entry) => itemByPath(entry.path),
    )),
    left,
  };
  dressItems(ctx, Array.from(ctx.list.querySelectorAll<HTMLElement>(".file-browser-item")));
}

// Dresses items newly drawn in the current rendering: cached pictures at once, the rest queued.
export function dressItems(ctx: DressContext, items: readonly HTMLElement[]): void {
  const d = dressing;
  if (d === null || d.generation !== renderGeneration) return;
  noteListStir();
  const view = d.view;
  const videos: WorkItem[] = [];
  const images: WorkItem[] = [];
  const folders: WorkItem[] = [];
  const cursors: WorkItem[] = [];
  const details: BrowserItem[] = [];
  for (const item of items) {
    if (d.seen.has(item)) continue;
    const path = item.dataset.path ?? "";
    const entry = ctx.entryOf(path);
    const icon = item.querySelector<HTMLElement>(".file-browser-icon");
    if (entry === undefined || icon === null) continue;
    d.seen.add(item);
    if (isDetailsView(view) && entry.kind === "file" && awaitsDetails(entry.name, entry.path)) details.push(entry);
    if (!isThumbView(view)) continue;
    // Kept from an earlier rendering of the same listing and view.
    if (item.classList.contains("has-thumb") || item.classList.contains("has-folder-thumb")) continue;
    const work = { path, item, icon };
    if (entry.kind === "dir") {
      if (view !== "large-icons") continue;
      if (!folderPreviews.has(path)) folders.push(work);
      else {
        const cached = folderPreviews.get(path);
        if (cached != null) applyFolderPreview(ctx, item, icon, cached);
      }
    } else if (entry.name.trim().toLowerCase().endsWith(".cur")) {
      item.classList.add("is-cursor");
      cursors.push(work);
    } else if (isImageName(entry.name)) {
      const cached = imageThumbs.get(path);
      if (cached !== undefined) applyThumb(ctx, item, icon, cached);
      else if (FALLBACK_IMAGES.test(entry.name.trim())) applyThumb(ctx, item, icon, convertFileSrc(path));
      else images.push(work);
    } else if (isVideoName(entry.name)) {
      const cached = videoThumbs.get(path);
      if (cached !== undefined) applyThumb(ctx, item, icon, cached);
      else videos.push(work);
    }
  }
  if (videos.length > 0) d.videos.push(videos);
  if (images.length > 0) d.images.push(images);
  if (folders.length > 0) d.folders.push(folders);
  if (cursors.length > 0) d.cursors.push(cursors);
  if (details.length > 0) d.details.push(details);
}

export async function cursorPngUrl(path: string): Promise<string> {
  const cached = cursorUrls.get(path);
  if (cached !== undefined) return cached;
  const bytes = await invoke<number[]>("read_cursor_png", { path });
  const url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
  cursorUrls.set(path, url);
  return url;
}
