// Pure rules of the image tools: crop geometry, output names, resize targets and rotation.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Size {
  width: number;
  height: number;
}

export type CropHandle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";

export interface CropDrag {
  mode: "new" | "move" | "resize";
  handle: string | null;
  startX: number;
  startY: number;
  startRect: Rect;
}

export const MAX_OUTPUT_SIDE = 16384;

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

// The nearest whole number, halves going up.
export function nearest(v: number): number {
  return Math.floor(v + 0.5);
}

// "W:H" with both above 0 gives W / H; anything else is a free selection.
export function parseCropRatio(value: string | null | undefined): number | null {
  const m = /^(\d+):(\d+)$/.exec(value ?? "");
  if (m === null) return null;
  const a = Number(m[1]);
  const b = Number(m[2]);
  return a > 0 && b > 0 ? a / b : null;
}

export function sameRatio(a: number | null, b: number | null): boolean {
  if (a === null || b === null) return a === null && b === null;
  return Math.abs(a - b) < 1e-9;
}

// The largest rectangle of ratio r inside W x H, centred where `rect` was.
export function fitRectToRatio(rect: Rect, r: number, W: number, H: number): Rect {
  let w = W;
  let h = W / r;
  if (h > H) {
    h = H;
    w = H * r;
  }
  const cx = rect.x + rect.w / 2;
  const cy = rect.y + rect.h / 2;
  return { x: clamp(cx - w / 2, 0, W - w), y: clamp(cy - h / 2, 0, H - h), w, h };
}

export function anchoredRect(
  ax: number,
  ay: number,
  p: { x: number; y: number },
  ratio: number | null,
  W: number,
  H: number,
): Rect {
  const dx = p.x >= ax ? 1 : -1;
  const dy = p.y >= ay ? 1 : -1;
  const roomX = dx > 0 ? W - ax : ax;
  const roomY = dy > 0 ? H - ay : ay;
  const extX = Math.abs(p.x - ax);
  const extY = Math.abs(p.y - ay);
  let w: number;
  let h: number;
  if (ratio === null) {
    w = Math.min(extX, roomX);
    h = Math.min(extY, roomY);
  } else {
    w = Math.min(Math.max(extX, extY * ratio), roomX, roomY * ratio);
    h = w / ratio;
  }
  return { x: dx > 0 ? ax : ax - w, y: dy > 0 ? ay : ay - h, w, h };
}

export function applyCropDrag(
  drag: CropDrag,
  p: { x: number; y: number },
  ratio: number | null,
  W: number,
  H: number,
): Rect {
  const s = drag.startRect;
  const left = s.x;
  const top = s.y;
  const right = s.x + s.w;
  const bottom = s.y + s.h;
  if (drag.mode === "new") return anchoredRect(drag.startX, drag.startY, p, ratio, W, H);
  if (drag.mode === "move") {
    return {
      x: clamp(s.x + p.x - drag.startX, 0, W - s.w),
      y: clamp(s.y + p.y - drag.startY, 0, H - s.h),
      w: s.w,
      h: s.h,
    };
  }
  switch (drag.handle) {
    case "nw":
      return anchoredRect(right, bottom, p, ratio, W, H);
    case "ne":
      return anchoredRect(left, bottom, p, ratio, W, H);
    case "se":
      return anchoredRect(left, top, p, ratio, W, H);
    case "sw":
      return anchoredRect(right, top, p, ratio, W, H);
    case "n": {
      const t = Math.min(p.y, bottom - 1);
      return { x: left, y: t, w: s.w, h: bottom - t };
    }
    case "s":
      return { x: left, y: top, w: s.w, h: Math.max(p.y, top + 1) - top };
    case "w": {
      const l = Math.min(p.x, right - 1);
      return { x: l, y: top, w: right - l, h: s.h };
    }
    case "e":
      return { x: left, y: top, w: Math.max(p.x, left + 1) - left, h: s.h };
    default:
      return { ...s };
  }
}

// The selection in whole pixels inside W x H.
export function cropOutputRect(rect: Rect, ratio: number | null, W: number, H: number): Rect {
  let w = clamp(nearest(rect.w), 1, W);
  let h = ratio === null ? nearest(rect.h) : nearest(w / ratio);
  if (h > H) {
    h = H;
    if (ratio !== null) w = clamp(nearest(H * ratio), 1, W);
  }
  h = Math.max(1, h);
  return { x: clamp(nearest(rect.x), 0, W - w), y: clamp(nearest(rect.y), 0, H - h), w, h };
}

// ---- Names ----

export function fileExtension(path: string): string {
  const base = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  if (dot <= 0 || dot === base.length - 1) return "";
  return base.slice(dot + 1).toLowerCase();
}

function baseOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// The output name's stem: the source's base name (else the shown name, else "image") without
// its last extension.
export function outputStem(currentPath: string | null, shownName: string): string {
  let name = currentPath !== null ? baseOf(currentPath) || currentPath : shownName;
  if (name === "") name = "image";
  const stem = name.replace(/\.[^.]*$/, "");
  return stem === "" ? "image" : stem;
}

export function keptImageExtension(sourceName: string): string {
  const ext = fileExtension(sourceName);
  return ext === "jpg" || ext === "jpeg" ? ext : "png";
}

// The dialog's default path: the current file's folder plus the name, or the name alone.
export function defaultSavePath(currentPath: string | null, name: string): string {
  if (currentPath === null) return name;
  const cut = Math.max(currentPath.lastIndexOf("/"), currentPath.lastIndexOf("\\"));
  const folder = cut <= 0 ? currentPath : currentPath.slice(0, cut);
  return folder + (currentPath.includes("\\") ? "\\" : "/") + name;
}

export function encodingOf(path: string): { type: "image/jpeg" | "image/png"; quality?: number } {
  const ext = fileExtension(path);
  return ext === "jpg" || ext === "jpeg" ? { type: "image/jpeg", quality: 0.92 } : { type: "image/png" };
}

// ---- Conversion and resize ----

export type ImageFormat = "png" | "jpeg" | "webp" | "avif";
export const IMAGE_FORMATS: readonly ImageFormat[] = ["png", "jpeg", "webp", "avif"];

export function sourceImageFormat(name: string): ImageFormat | null {
  const ext = fileExtension(name.trim());
  if (ext === "png" || ext === "webp" || ext === "avif") return ext;
  if (ext === "jpg" || ext === "jpeg") return "jpeg";
  return null;
}

export function writtenExtension(format: ImageFormat): string {
  return format === "jpeg" ? "jpg" : format;
}

// The conversion's output path: a chosen name keeps a fitting extension, else gets one.
export function convertOutputPath(chosen: string, format: ImageFormat): string {
  const ext = fileExtension(chosen);
  if (format === "jpeg") return ext === "jpg" || ext === "jpeg" ? chosen : `${chosen}.jpg`;
  return ext === format ? chosen : `${chosen}.${format}`;
}

export function convertQuality(raw: string | number): number {
  const n = nearest(Number(raw));
  const q = Number.isFinite(n) && n !== 0 ? n : 80;
  return Math.min(Math.max(q, 1), 100);
}

export function normalResizeTarget(W: number, H: number, axis: "width" | "height", value: number): Size | null {
  if (!Number.isFinite(value) || W < 1 || H < 1) return null;
  const n = Math.floor(value);
  if (n < 1 || n > MAX_OUTPUT_SIDE) return null;
  const size =
    axis === "width"
      ? { width: n, height: Math.max(1, nearest((H * n) / W)) }
      : { width: Math.max(1, nearest((W * n) / H)), height: n };
  return size.width > MAX_OUTPUT_SIDE || size.height > MAX_OUTPUT_SIDE ? null : size;
}

// ---- Rotate and transparency ----

export function normalizeAngle(a: number): number {
  if (!Number.isFinite(a)) return 0;
  let t = nearest(a) % 360;
  if (t > 180) t -= 360;
  if (t < -180) t += 360;
  return t === 0 ? 0 : t;
}

export function rotatedSize(W: number, H: number, angle: number): Size {
  const u = ((angle % 360) + 360) % 360;
  if (u % 90 === 0) return u === 90 || u === 270 ? { width: H, height: W } : { width: W, height: H };
  const rad = (angle * Math.PI) / 180;
  const c = Math.abs(Math.cos(rad));
  const s = Math.abs(Math.sin(rad));
  return {
    width: Math.max(1, Math.ceil(W * c + H * s)),
    height: Math.max(1, Math.ceil(W * s + H * c)),
  };
}

export function rotateOutputName(stem: string, angle: number, flipH: boolean, flipV: boolean, ext: string): string {
  const parts: string[] = [];
  if (angle !== 0) parts.push(`rot${angle}`);
  if (flipH) parts.push("fh");
  if (flipV) parts.push("fv");
  return `${stem}_${parts.join("_")}.${ext}`;
}

export const HISTORY_BUDGET_BYTES = 209_715_200;
export const HISTORY_MAX_STEPS = 10;

export function historyDepth(W: number, H: number): number {
  return Math.max(1, Math.min(HISTORY_MAX_STEPS, Math.floor(HISTORY_BUDGET_BYTES / (W * H * 4))));
}

export function toleranceThreshold(tolerance: number): number {
  return nearest(tolerance * 2.55);
}

// Clears the alpha of every pixel whose colour lies within the threshold of the pick.
export function clearMatchingColor(
  data: Uint8ClampedArray,
  pick: { r: number; g: number; b: number },
  threshold: number,
): void {
  for (let i = 0; i < data.length; i += 4) {
    if (
      Math.abs(data[i]! - pick.r) <= threshold &&
      Math.abs(data[i + 1]! - pick.g) <= threshold &&
      Math.abs(data[i + 2]! - pick.b) <= threshold
    ) {
      data[i + 3] = 0;
    }
  }
}

// ---- Screenshots ----

// A time as a file-name stamp: 75.9 s gives "1-15", 3725 s gives "1-02-05".
export function screenshotStamp(t: number): string {
  if (!Number.isFinite(t) || t < 0) return "0-00-00";
  const s = Math.floor(t);
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = String(s % 60).padStart(2, "0");
  return hours > 0 ? `${hours}-${String(minutes).padStart(2, "0")}-${seconds}` : `${minutes}-${seconds}`;
}
