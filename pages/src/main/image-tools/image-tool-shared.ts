// What the image tools share: the shown image, markup helpers, the save dialog and the writes.
import { invoke, uiText } from "../../i18n.ts";
import { defaultSavePath, encodingOf, fileExtension, keptImageExtension, outputStem } from "./image-tool-logic.ts";
import { noteFileRewritten } from "../frame/file-src.ts";
import { isImageName } from "../frame/media-kinds.ts";
import { openMediaPath } from "../playback/open-media.ts";
import { currentMedia } from "../playback/media-state.ts";
import { reloadImagePlaylist } from "../playback/folder-lists.ts";
import { errorMessageOf, pageState, requireElement, showStatus } from "../frame/page.ts";

export const LINGER = 2200;
export const imageView = requireElement<HTMLImageElement>("#image-view");

export type Attrs = Record<string, string>;

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Attrs = {},
  ...children: Array<Node | string>
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (name === "text") node.textContent = uiText(value);
    else if (name === "class") node.className = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(typeof child === "string" ? uiText(child) : child);
  return node;
}

export const button = (id: string, text: string, attrs: Attrs = {}): HTMLButtonElement =>
  el("button", { id, type: "button", text, ...attrs });

export const anyToolOpen = (): boolean =>
  pageState.imageSearchOpen ||
  pageState.cropOpen ||
  pageState.rotateOpen ||
  pageState.transparentOpen ||
  pageState.convertOpen ||
  pageState.resizeOpen;

export function imageLoaded(): boolean {
  return pageState.isImage && imageView.complete && imageView.naturalWidth > 0;
}

// The shown image decoded again in anonymous cross-origin mode (readable pixels); the element
// itself when that fails.
export async function decodeShownImage(): Promise<HTMLImageElement> {
  const copy = new Image();
  copy.crossOrigin = "anonymous";
  copy.src = imageView.currentSrc || imageView.src;
  try {
    await copy.decode();
    return copy;
  } catch {
    return imageView;
  }
}

// Answers whether one pixel of the canvas reads back (a tainted canvas throws).
export function readable(ctx: CanvasRenderingContext2D): boolean {
  try {
    ctx.getImageData(0, 0, 1, 1);
    return true;
  } catch {
    return false;
  }
}

export function sourceName(): string {
  return (pageState.currentPath ?? currentMedia.displayName).trim();
}

export const stem = (): string => outputStem(pageState.currentPath, currentMedia.displayName);
export const keptExt = (): string => keptImageExtension(sourceName());
export const baseOf = (path: string): string => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

export function encodeCanvas(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob((blob) => resolve(blob), type, quality));
}

export async function saveDialog(title: string, defaultName: string, filters: Array<{ name: string; extensions: string[] }>) {
  const { save } = await import("../../dist-js.ts");
  return save({ title: uiText(title), defaultPath: defaultSavePath(pageState.currentPath, defaultName), filters });
}

export async function writeBytes(path: string, blob: Blob): Promise<void> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  await invoke("save_image_bytes", bytes, { headers: { "X-Path": encodeURIComponent(path) } });
}

// Opening a file clears the status line, so the save's message is shown again afterwards.
export async function reopenSavedImage(path: string, message?: string): Promise<void> {
  // The file may be one shown before (saved over itself): its old picture must not come back.
  noteFileRewritten(path);
  reloadImagePlaylist();
  await openMediaPath(path);
  if (message === undefined) return;
  // The image's own load clears the status line too: show the message again once it is on screen.
  const show = () => showStatus(message, LINGER);
  show();
  if (imageView.complete && imageView.naturalWidth > 0) return;
  const src = imageView.src;
  const settled = new AbortController();
  const once = { signal: settled.signal };
  imageView.addEventListener(
    "load",
    () => {
      settled.abort();
      if (imageView.src === src) show();
    },
    once,
  );
  imageView.addEventListener("error", () => settled.abort(), once);
}

export const PNG_JPEG = [
  { name: "PNG", extensions: ["png"] },
  { name: "JPEG", extensions: ["jpg", "jpeg"] },
];

interface SaveJob {
  title: string;
  filters: Array<{ name: string; extensions: string[] }>;
  defaultName: string;
  // The canvas to encode for a chosen path (rotate draws JPEG on white).
  canvasFor: (path: string) => HTMLCanvasElement | null;
  pngOnly?: boolean;
  success: (base: string) => string;
  isOpen: () => boolean;
  setBusy: (busy: boolean) => void;
  saveButton: HTMLButtonElement;
  saveLabel: string;
  close: () => void;
  reopenAlways?: boolean;
  // Where a failure shows besides the page's status line (a dialog that stays open over it).
  showFailure?: (text: string, linger?: number) => void;
}

export async function saveImageWithDialog(job: SaveJob): Promise<void> {
  const fail = job.showFailure ?? showStatus;
  job.setBusy(true);
  try {
    let path = await saveDialog(job.title, job.defaultName, job.filters);
    if (path === null) {
      showStatus(uiText("保存をキャンセルしました"), LINGER);
      return;
    }
    if (job.pngOnly && fileExtension(path) !== "png") path = `${path}.png`;
    const enc = job.pngOnly ? { type: "image/png" as const } : encodingOf(path);
    const canvas = job.canvasFor(path);
    const blob = canvas === null ? null : await encodeCanvas(canvas, enc.type, enc.quality);
    if (blob === null) {
      fail(uiText("画像の作成に失敗しました"), LINGER);
      return;
    }
    job.saveButton.textContent = uiText("保存中…");
    await writeBytes(path, blob);
    if (job.isOpen()) job.close();
    const message = job.success(baseOf(path));
    showStatus(message, LINGER);
    if (job.reopenAlways || isImageName(path)) await reopenSavedImage(path, message);
  } catch (error) {
    fail(errorMessageOf(error, uiText("画像の保存に失敗しました")));
  } finally {
    if (job.isOpen()) {
      job.setBusy(false);
      job.saveButton.textContent = uiText(job.saveLabel);
    }
  }
}

// A plain browser: the result goes to the downloads under the default name.
export async function downloadImage(canvas: HTMLCanvasElement, name: string, pngOnly = false): Promise<boolean> {
  const enc = pngOnly ? { type: "image/png" as const } : encodingOf(name);
  const blob = await encodeCanvas(canvas, enc.type, enc.quality);
  if (blob === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return false;
  }
  downloadBlob(blob, name);
  return true;
}

export function downloadBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = el("a", { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export function canvasPoint(canvas: HTMLCanvasElement, event: PointerEvent): { x: number; y: number } {
  const box = canvas.getBoundingClientRect();
  const x = ((event.clientX - box.left) * canvas.width) / Math.max(box.width, 1);
  const y = ((event.clientY - box.top) * canvas.height) / Math.max(box.height, 1);
  return { x: Math.min(Math.max(x, 0), canvas.width), y: Math.min(Math.max(y, 0), canvas.height) };
}
