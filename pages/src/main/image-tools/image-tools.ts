// The image viewer's tools: crop, rotate and flip, transparent PNG, format conversion and resize.
// One tool at a time; each works on the shown image and writes the result to a new file.
import { invoke, listen, uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import {
  applyCropDrag,
  clearMatchingColor,
  convertOutputPath,
  convertQuality,
  cropOutputRect,
  defaultSavePath,
  encodingOf,
  fileExtension,
  fitRectToRatio,
  historyDepth,
  IMAGE_FORMATS,
  keptImageExtension,
  MAX_OUTPUT_SIDE,
  normalizeAngle,
  normalResizeTarget,
  outputStem,
  parseCropRatio,
  rotatedSize,
  rotateOutputName,
  sameRatio,
  screenshotStamp,
  sourceImageFormat,
  toleranceThreshold,
  writtenExtension,
  type CropDrag,
  type ImageFormat,
  type Rect,
  type Size,
} from "./image-tool-logic.ts";
import { DIALOG_ORDER, registerDialogKeys } from "../frame/keyboard.ts";
import { aiUpscaleTarget, chosenAiScale, gpuMessage, type AiModel } from "../video-tools/video-tool-logic.ts";
import { isImageName } from "../frame/media-kinds.ts";
import { openMediaPath } from "../playback/open-media.ts";
import { currentMedia, mediaReady } from "../playback/media-state.ts";
import { reloadImagePlaylist } from "../playback/folder-lists.ts";
import { errorMessageOf, hideLine, isInApp, pageState, requireElement, showStatus, showStatusAlsoIn } from "../frame/page.ts";
import { setRangeProgress, strokeIcon } from "../frame/page-util.ts";
import { toolbarActions } from "../toolbar/toolbar.ts";
import { requestUpscaleCancel } from "../video-tools/upscale.ts";

const LINGER = 2200;
const imageView = requireElement<HTMLImageElement>("#image-view");
const viewport = requireElement("#image-viewport");

// ---- Markup ----

type Attrs = Record<string, string>;

function el<K extends keyof HTMLElementTagNameMap>(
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

const button = (id: string, text: string, attrs: Attrs = {}): HTMLButtonElement =>
  el("button", { id, type: "button", text, ...attrs });

function toolButton(id: string, label: string, paths: readonly string[], title = label): HTMLButtonElement {
  return el(
    "button",
    { id, type: "button", "aria-label": uiText(label), title: uiText(title) },
    strokeIcon("image-tool-icon", paths),
  );
}

function buildToolButtons(): void {
  const group = el(
    "div",
    { id: "image-tool-buttons", class: "image-tool-buttons", role: "group", "aria-label": uiText("画像ツール") },
    toolButton("image-crop-button", "トリミング", ["M6 2v14a2 2 0 0 0 2 2h14", "M18 22V8a2 2 0 0 0-2-2H2"]),
    toolButton("image-rotate-button", "回転・反転", ["M21 12a9 9 0 1 1-2.64-6.36L21 8", "M21 3v5h-5"]),
    toolButton("image-transparent-button", "透明PNG化", [
      "M3 3h18v18H3z",
      "M3 9h6V3M9 15h6V9M15 21v-6h6M9 21v-6H3M21 9h-6V3",
    ]),
    toolButton(
      "image-convert-button",
      "形式変換",
      ["m16 3 4 4-4 4", "M20 7H4", "m8 21-4-4 4-4", "M4 17h16"],
      "形式変換（JPEG / PNG / WebP / AVIF）",
    ),
    toolButton("image-resize-button", "サイズ変更", ["M15 3h6v6", "M9 21H3v-6", "M21 3l-7 7", "M3 21l7-7"]),
  );
  viewport.append(group);
}

// ---- Shared ----

const anyToolOpen = (): boolean =>
  pageState.imageSearchOpen ||
  pageState.cropOpen ||
  pageState.rotateOpen ||
  pageState.transparentOpen ||
  pageState.convertOpen ||
  pageState.resizeOpen;

function imageLoaded(): boolean {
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
function readable(ctx: CanvasRenderingContext2D): boolean {
  try {
    ctx.getImageData(0, 0, 1, 1);
    return true;
  } catch {
    return false;
  }
}

function sourceName(): string {
  return (pageState.currentPath ?? currentMedia.displayName).trim();
}

const stem = (): string => outputStem(pageState.currentPath, currentMedia.displayName);
const keptExt = (): string => keptImageExtension(sourceName());
const baseOf = (path: string): string => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

function encodeCanvas(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob((blob) => resolve(blob), type, quality));
}

async function saveDialog(title: string, defaultName: string, filters: Array<{ name: string; extensions: string[] }>) {
  const { save } = await import("../../dist-js.ts");
  return save({ title: uiText(title), defaultPath: defaultSavePath(pageState.currentPath, defaultName), filters });
}

async function writeBytes(path: string, blob: Blob): Promise<void> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  await invoke("save_image_bytes", bytes, { headers: { "X-Path": encodeURIComponent(path) } });
}

// Opening a file clears the status line, so the save's message is shown again afterwards.
export async function reopenSavedImage(path: string, message?: string): Promise<void> {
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

const PNG_JPEG = [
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

async function saveImageWithDialog(job: SaveJob): Promise<void> {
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
async function downloadImage(canvas: HTMLCanvasElement, name: string, pngOnly = false): Promise<boolean> {
  const enc = pngOnly ? { type: "image/png" as const } : encodingOf(name);
  const blob = await encodeCanvas(canvas, enc.type, enc.quality);
  if (blob === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return false;
  }
  downloadBlob(blob, name);
  return true;
}

function downloadBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = el("a", { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

function canvasPoint(canvas: HTMLCanvasElement, event: PointerEvent): { x: number; y: number } {
  const box = canvas.getBoundingClientRect();
  const x = ((event.clientX - box.left) * canvas.width) / Math.max(box.width, 1);
  const y = ((event.clientY - box.top) * canvas.height) / Math.max(box.height, 1);
  return { x: Math.min(Math.max(x, 0), canvas.width), y: Math.min(Math.max(y, 0), canvas.height) };
}

// ---- Crop ----

const crop = {
  rect: null as Rect | null,
  ratio: null as number | null,
  drag: null as CropDrag | null,
  saving: false,
  W: 0,
  H: 0,
};

let cropOverlay: HTMLElement;
let cropCanvas: HTMLCanvasElement;
let cropSelection: HTMLElement;
let cropSizeLabel: HTMLElement;
let cropSize: HTMLElement;
let cropSave: HTMLButtonElement;
let cropRatioButtons: HTMLButtonElement[] = [];

const CROP_RATIOS: Array<[string, string]> = [
  ["free", "自由"],
  ["1:1", "正方形"],
  ["16:9", "16:9"],
  ["9:16", "9:16"],
  ["4:3", "4:3"],
];

function buildCrop(): void {
  cropOverlay = requireElement("#image-crop-overlay");
  cropOverlay.classList.add("image-crop-overlay");
  cropCanvas = el("canvas", { id: "image-crop-canvas", class: "image-crop-canvas", width: "0", height: "0" });
  cropSizeLabel = el("span", { id: "image-crop-size-label", class: "image-crop-size-label" });
  cropSelection = el("div", { id: "image-crop-selection", class: "image-crop-selection", hidden: "" }, cropSizeLabel);
  for (const h of ["nw", "n", "ne", "e", "se", "s", "sw", "w"]) {
    cropSelection.append(el("span", { class: "image-crop-handle", "data-handle": h }));
  }
  const frame = el("div", { id: "image-crop-frame", class: "image-crop-frame" }, cropCanvas, cropSelection);
  cropRatioButtons = CROP_RATIOS.map(([ratio, label]) =>
    el("button", { type: "button", class: "image-crop-ratio", "data-ratio": ratio, "aria-pressed": "false", text: label }),
  );
  cropSize = el("span", { id: "image-crop-size", class: "image-crop-size-line" });
  cropSave = button("image-crop-save", "トリミングして保存", { disabled: "" });
  const cancel = button("image-crop-cancel", "キャンセル");
  cropOverlay.append(
    frame,
    el(
      "div",
      { class: "image-crop-toolbar" },
      el("h2", { text: "トリミング" }),
      el("div", { class: "image-crop-ratios", role: "group", "aria-label": uiText("縦横比") }, ...cropRatioButtons),
      cropSize,
      cropSave,
      cancel,
    ),
  );
  for (const b of cropRatioButtons) b.addEventListener("click", () => setCropRatio(b.dataset["ratio"] ?? "free"));
  cancel.addEventListener("click", closeCropTool);
  cropSave.addEventListener("click", () => void saveCrop());
  frame.addEventListener("pointerdown", onCropPress);
  frame.addEventListener("pointermove", onCropMove);
  frame.addEventListener("pointerup", onCropRelease);
  frame.addEventListener("pointercancel", onCropRelease);
  window.addEventListener("resize", renderCropSelection);
  markCropRatios();
}

export async function openCropTool(): Promise<void> {
  if (anyToolOpen() || crop.saving) return;
  if (!imageLoaded()) {
    showStatus(uiText("トリミングできる画像がありません"), LINGER);
    return;
  }
  const source = await decodeShownImage();
  const W = source.naturalWidth;
  const H = source.naturalHeight;
  if (W === 0 || H === 0) {
    showStatus(uiText("この画像はトリミングできません"), LINGER);
    return;
  }
  if (anyToolOpen()) return;
  cropCanvas.width = W;
  cropCanvas.height = H;
  const ctx = cropCanvas.getContext("2d");
  if (ctx === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return;
  }
  ctx.clearRect(0, 0, W, H);
  ctx.drawImage(source, 0, 0);
  if (!readable(ctx)) {
    cropCanvas.width = 0;
    cropCanvas.height = 0;
    showStatus(uiText("この画像はトリミングできません"), LINGER);
    return;
  }
  crop.W = W;
  crop.H = H;
  pageState.cropOpen = true;
  crop.drag = null;
  crop.rect = { x: 0, y: 0, w: W, h: H };
  cropOverlay.hidden = false;
  markCropRatios();
  if (crop.ratio !== null) crop.rect = fitRectToRatio(crop.rect, crop.ratio, W, H);
  renderCropSelection();
  showStatus(uiText("ドラッグでトリミング範囲を調整してください"), LINGER);
}

export function closeCropTool(): void {
  pageState.cropOpen = false;
  crop.saving = false;
  crop.drag = null;
  crop.rect = null;
  cropOverlay.hidden = true;
  cropSelection.hidden = true;
  cropSave.disabled = true;
  cropSave.textContent = uiText("トリミングして保存");
  cropSize.textContent = "";
  cropCanvas.width = 0;
  cropCanvas.height = 0;
}

function markCropRatios(): void {
  for (const b of cropRatioButtons) {
    const on = sameRatio(parseCropRatio(b.dataset["ratio"]), crop.ratio);
    b.classList.toggle("is-active", on);
    b.setAttribute("aria-pressed", on ? "true" : "false");
  }
}

export function setCropRatio(value: string): void {
  crop.ratio = parseCropRatio(value);
  markCropRatios();
  if (pageState.cropOpen && crop.ratio !== null) {
    crop.rect = fitRectToRatio(crop.rect ?? { x: 0, y: 0, w: crop.W, h: crop.H }, crop.ratio, crop.W, crop.H);
  }
  renderCropSelection();
}

function cropValid(): boolean {
  return pageState.cropOpen && crop.rect !== null && crop.rect.w >= 1 && crop.rect.h >= 1;
}

function renderCropSelection(): void {
  cropSelection.classList.toggle("is-fixed-ratio", crop.ratio !== null);
  const valid = cropValid();
  cropSave.disabled = !valid || crop.saving;
  const sourceText = uiText("元画像 {0} × {1}px", crop.W, crop.H);
  if (!valid || crop.rect === null) {
    cropSelection.hidden = true;
    cropSize.textContent = pageState.cropOpen ? uiText("範囲をドラッグで選択（{0}）", sourceText) : "";
    return;
  }
  const out = cropOutputRect(crop.rect, crop.ratio, crop.W, crop.H);
  const label = uiText("横幅 {0}px × 縦幅 {1}px", out.w, out.h);
  cropSizeLabel.textContent = label;
  cropSize.textContent = uiText("{0}（{1}）", label, sourceText);
  const sx = cropCanvas.clientWidth / Math.max(cropCanvas.width, 1);
  const sy = cropCanvas.clientHeight / Math.max(cropCanvas.height, 1);
  const top = cropCanvas.offsetTop + crop.rect.y * sy;
  cropSelection.style.left = `${cropCanvas.offsetLeft + crop.rect.x * sx}px`;
  cropSelection.style.top = `${top}px`;
  cropSelection.style.width = `${crop.rect.w * sx}px`;
  cropSelection.style.height = `${crop.rect.h * sy}px`;
  cropSelection.classList.toggle("is-label-inside", crop.rect.y * sy < 30);
  cropSelection.hidden = false;
}

function onCropPress(event: PointerEvent): void {
  if (event.button !== 0 || !pageState.cropOpen || crop.saving) return;
  event.preventDefault();
  const p = canvasPoint(cropCanvas, event);
  const target = event.target instanceof Element ? event.target : null;
  const handle = target?.getAttribute("data-handle") ?? null;
  const mode = handle !== null ? "resize" : target !== null && cropSelection.contains(target) && crop.rect ? "move" : "new";
  crop.drag = {
    mode,
    handle,
    startX: p.x,
    startY: p.y,
    startRect: crop.rect ? { ...crop.rect } : { x: p.x, y: p.y, w: 0, h: 0 },
  };
  const frame = event.currentTarget as HTMLElement;
  try {
    frame.setPointerCapture(event.pointerId);
  } catch {
    // A synthetic pointer has nothing to capture.
  }
}

function onCropMove(event: PointerEvent): void {
  if (crop.drag === null) return;
  crop.rect = applyCropDrag(crop.drag, canvasPoint(cropCanvas, event), crop.ratio, crop.W, crop.H);
  renderCropSelection();
}

function onCropRelease(event: PointerEvent): void {
  if (crop.drag === null) return;
  const frame = event.currentTarget as HTMLElement;
  if (frame.hasPointerCapture(event.pointerId)) frame.releasePointerCapture(event.pointerId);
  const drag = crop.drag;
  crop.drag = null;
  if (drag.mode === "new" && (crop.rect === null || crop.rect.w < 4 || crop.rect.h < 4)) {
    const s = drag.startRect;
    crop.rect = s.w >= 4 && s.h >= 4 ? s : null;
  }
  renderCropSelection();
}

export async function saveCrop(): Promise<void> {
  if (!pageState.cropOpen || crop.saving || crop.rect === null) return;
  const r = cropOutputRect(crop.rect, crop.ratio, crop.W, crop.H);
  const out = el("canvas", { width: String(r.w), height: String(r.h) });
  const ctx = out.getContext("2d");
  if (ctx === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return;
  }
  ctx.drawImage(cropCanvas, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h);
  const name = `${stem()}_crop_${r.w}x${r.h}.${keptExt()}`;
  if (!isInApp()) {
    if (await downloadImage(out, name)) {
      closeCropTool();
      showStatus(uiText("保存しました: {0}", name), LINGER);
    }
    return;
  }
  await saveImageWithDialog({
    title: "トリミングした画像を保存",
    filters: PNG_JPEG,
    defaultName: name,
    canvasFor: () => out,
    success: (base) => uiText("保存しました: {0}（{1} × {2}px）", base, r.w, r.h),
    isOpen: () => pageState.cropOpen,
    setBusy: (busy) => {
      crop.saving = busy;
      renderCropSelection();
    },
    saveButton: cropSave,
    saveLabel: "トリミングして保存",
    close: closeCropTool,
  });
}

function cropKey(event: KeyboardEvent): boolean {
  if (!pageState.cropOpen) return false;
  event.preventDefault();
  if (event.key === "Escape" && !crop.saving) closeCropTool();
  else if (event.key === "Enter" && !cropSave.disabled) void saveCrop();
  return true;
}

// ---- Conversion ----

let convertOverlay: HTMLElement;
let convertQualityInput: HTMLInputElement;
let convertQualityValue: HTMLElement;
let convertCancel: HTMLButtonElement;
let convertStatus: HTMLElement;
const convertButtons = new Map<ImageFormat, HTMLButtonElement>();
const CONVERT_LABELS: Record<ImageFormat, string> = {
  png: "PNGで保存",
  jpeg: "JPEGで保存",
  webp: "WebPで保存",
  avif: "AVIFで保存",
};
let converting = false;

function buildConvert(): void {
  convertOverlay = requireElement("#image-convert-overlay");
  convertOverlay.classList.add("image-crop-overlay");
  convertQualityInput = el("input", {
    id: "image-convert-quality",
    type: "range",
    min: "1",
    max: "100",
    step: "1",
    value: "80",
  });
  convertQualityValue = el("span", { id: "image-convert-quality-value", text: "80" });
  for (const f of IMAGE_FORMATS) convertButtons.set(f, button(`image-convert-${f}`, CONVERT_LABELS[f]));
  convertCancel = button("image-convert-cancel", "キャンセル");
  convertStatus = el("p", { id: "image-convert-status", role: "status", hidden: "" });
  convertOverlay.append(
    el(
      "div",
      { class: "image-convert-panel" },
      el("h2", { text: "形式変換" }),
      el("p", {
        id: "image-convert-hint",
        text: "JPEG / PNG / WebP / AVIF を別の形式に変換して保存します。PNG は劣化しません。",
      }),
      el("label", {}, el("span", { text: "品質" }), convertQualityInput, convertQualityValue),
      convertStatus,
      el("div", { class: "image-convert-actions" }, ...convertButtons.values(), convertCancel),
    ),
  );
  setRangeProgress(convertQualityInput);
  convertQualityInput.addEventListener("input", () => {
    convertQualityValue.textContent = convertQualityInput.value;
    setRangeProgress(convertQualityInput);
  });
  for (const [f, b] of convertButtons) b.addEventListener("click", () => void convertImage(f));
  convertCancel.addEventListener("click", closeConvertDialog);
  convertOverlay.addEventListener("click", (event) => {
    if (event.target === convertOverlay && !converting) closeConvertDialog();
  });
}

const sourceFormat = (): ImageFormat | null => (pageState.isImage ? sourceImageFormat(sourceName()) : null);

function renderConvert(): void {
  const own = sourceFormat();
  for (const [f, b] of convertButtons) {
    b.hidden = f === own;
    b.disabled = converting;
  }
  convertQualityInput.disabled = converting;
  convertCancel.disabled = converting;
}

export function openConvertDialog(): void {
  if (anyToolOpen()) return;
  if (sourceFormat() === null || !imageLoaded()) {
    showStatus(uiText("変換できる画像がありません（JPEG / PNG / WebP / AVIF）"), LINGER);
    return;
  }
  pageState.convertOpen = true;
  converting = false;
  convertOverlay.hidden = false;
  convertQualityValue.textContent = convertQualityInput.value;
  renderConvert();
}

const showConvertFailure = (text: string, linger?: number): void =>
  showStatusAlsoIn(convertStatus, pageState.convertOpen, text, linger);

export function closeConvertDialog(): void {
  pageState.convertOpen = false;
  converting = false;
  convertOverlay.hidden = true;
  hideLine(convertStatus);
  for (const [f, b] of convertButtons) b.textContent = uiText(CONVERT_LABELS[f]);
  renderConvert();
}

// The shown image at natural size through the page's own encoder; null when it yields nothing.
async function encodeImageInPage(format: ImageFormat, quality: number): Promise<Blob | null> {
  const source = await decodeShownImage();
  const canvas = el("canvas", { width: String(source.naturalWidth), height: String(source.naturalHeight) });
  const ctx = canvas.getContext("2d");
  if (ctx === null || canvas.width === 0 || canvas.height === 0) return null;
  ctx.drawImage(source, 0, 0);
  const type = `image/${format}`;
  const blob = await encodeCanvas(canvas, type, format === "png" ? undefined : quality);
  // An encoder without the type falls back to PNG: that is no answer either.
  return blob !== null && blob.type === type ? blob : null;
}

function pageEncoderFailed(format: ImageFormat): void {
  showConvertFailure(uiText(format === "avif" ? "この環境では AVIF を保存できません" : "画像の変換に失敗しました"), LINGER);
}

export async function convertImage(format: ImageFormat): Promise<void> {
  if (!pageState.convertOpen || converting || sourceFormat() === null) return;
  const q = convertQuality(convertQualityInput.value);
  const name = `${outputStem(pageState.currentPath, currentMedia.displayName.trim())}.${writtenExtension(format)}`;
  converting = true;
  renderConvert();
  hideLine(convertStatus);
  convertButtons.get(format)!.textContent = uiText("変換中…");
  try {
    if (!isInApp()) {
      const blob = await encodeImageInPage(format, q / 100);
      if (blob === null) {
        pageEncoderFailed(format);
        return;
      }
      downloadBlob(blob, name);
      closeConvertDialog();
      showStatus(uiText("保存しました: {0}", name), LINGER);
      return;
    }
    const filter =
      format === "jpeg"
        ? { name: "JPEG", extensions: ["jpg", "jpeg"] }
        : { name: format.toUpperCase(), extensions: [format] };
    const chosen = await saveDialog("変換した画像を保存", name, [filter]);
    if (chosen === null) {
      showStatus(uiText("保存をキャンセルしました"), LINGER);
      return;
    }
    const output = convertOutputPath(chosen, format);
    if (pageState.currentPath !== null) {
      await invoke("ensure_ffmpeg");
      await invoke("convert_image_file", { input: pageState.currentPath, output, format, quality: q });
    } else {
      const blob = await encodeImageInPage(format, q / 100);
      if (blob === null) {
        pageEncoderFailed(format);
        return;
      }
      await writeBytes(output, blob);
    }
    closeConvertDialog();
    const message = uiText("保存しました: {0}", baseOf(output));
    showStatus(message, LINGER);
    if (isImageName(output)) await reopenSavedImage(output, message);
  } catch (error) {
    showConvertFailure(errorMessageOf(error, uiText("画像の変換に失敗しました")));
  } finally {
    if (pageState.convertOpen) {
      converting = false;
      for (const [f, b] of convertButtons) b.textContent = uiText(CONVERT_LABELS[f]);
      renderConvert();
    }
  }
}

// ---- Resize (the normal method) ----

let resizeOverlay: HTMLElement;
let resizeSourceLine: HTMLElement;
let resizePxLabel: HTMLElement;
let resizePx: HTMLInputElement;
let resizeResult: HTMLElement;
let resizeSave: HTMLButtonElement;
let resizeStatus: HTMLElement;
let resizeTrack: HTMLElement;
let resizeAxisRadios: HTMLInputElement[] = [];
let resizeMethodRadios: HTMLInputElement[] = [];
let resizeModelRadios: HTMLInputElement[] = [];
let resizeScaleRadios: HTMLInputElement[] = [];
let resizeFill: HTMLElement;
let resizeNormalControls: HTMLElement;
let resizeAiControls: HTMLElement;
let resizeScaleSet: HTMLElement;
// refusal: a refused cancel, kept in the dialog over the run's progress texts until the next press.
const resize = { W: 0, H: 0, busy: false, aiAvailable: true, progressListening: false, refusal: "" };

function radio(name: string, value: string, label: string, checked: boolean): HTMLLabelElement {
  const input = el("input", { type: "radio", name, value });
  input.checked = checked;
  return el("label", {}, input, el("span", { text: label }));
}

function buildResize(): void {
  resizeOverlay = requireElement("#image-resize-overlay");
  resizeOverlay.classList.add("image-crop-overlay");
  resizeSourceLine = el("p", { id: "image-resize-source" });
  resizePxLabel = el("span", { id: "image-resize-px-label", text: "横幅 (px)" });
  resizePx = el("input", { id: "image-resize-px", type: "number", min: "1", step: "1", max: String(MAX_OUTPUT_SIDE) });
  const axisSet = el(
    "fieldset",
    {},
    el("legend", { text: "指定する辺" }),
    radio("image-resize-axis", "width", "横幅を指定", true),
    radio("image-resize-axis", "height", "縦幅を指定", false),
  );
  resizeAxisRadios = [...axisSet.querySelectorAll("input")];
  const methodSet = el(
    "fieldset",
    { id: "image-resize-method-fieldset" },
    el("legend", { class: "visually-hidden", text: "拡大方法" }),
    radio("image-resize-method", "normal", "通常（補間）", true),
    radio("image-resize-method", "ai", "AIでくっきり拡大", false),
  );
  resizeMethodRadios = [...methodSet.querySelectorAll("input")];
  const modelSet = el(
    "fieldset",
    { id: "image-resize-ai-model-fieldset" },
    radio("image-resize-ai-model", "x4plus", "x4plus（写真向き・x4）", true),
    radio("image-resize-ai-model", "animevideov3", "animevideov3（アニメ向き）", false),
  );
  resizeModelRadios = [...modelSet.querySelectorAll("input")];
  resizeScaleSet = el(
    "fieldset",
    { id: "image-resize-ai-scale-fieldset" },
    el("legend", { class: "visually-hidden", text: "倍率" }),
    radio("image-resize-ai-scale", "2", "x2", false),
    radio("image-resize-ai-scale", "3", "x3", false),
    radio("image-resize-ai-scale", "4", "x4", true),
  );
  resizeScaleRadios = [...resizeScaleSet.querySelectorAll("input")];
  resizeAiControls = el(
    "div",
    { id: "image-resize-ai-controls", hidden: "" },
    modelSet,
    resizeScaleSet,
    el("p", { class: "image-resize-ai-hint", text: "無料のローカルAI（Real-ESRGAN）で拡大します。GPUが必要です。" }),
  );
  resizeResult = el("p", { id: "image-resize-result" });
  resizeStatus = el("p", { id: "image-resize-status", hidden: "" });
  resizeFill = el("div", { id: "image-resize-progress-fill", class: "image-resize-progress-fill" });
  resizeTrack = el("div", { class: "image-resize-progress-track", hidden: "" }, resizeFill);
  resizeSave = button("image-resize-save", "変更して保存");
  const cancel = button("image-resize-cancel", "キャンセル");
  resizeOverlay.append(
    el(
      "div",
      { class: "image-convert-panel" },
      el("h2", { text: "サイズ変更" }),
      el("p", { id: "image-resize-hint", text: "横幅または縦幅のピクセル数を指定して、縦横比を保ったまま拡大・縮小します" }),
      resizeSourceLine,
      methodSet,
      (resizeNormalControls = el(
        "div",
        { id: "image-resize-normal-controls" },
        axisSet,
        el("label", {}, resizePxLabel, resizePx),
      )),
      resizeAiControls,
      resizeResult,
      resizeStatus,
      resizeTrack,
      el("div", { class: "image-convert-actions" }, resizeSave, cancel),
    ),
  );
  for (const r of resizeAxisRadios) {
    r.addEventListener("change", () => {
      if (!r.checked) return;
      axisFix();
      refreshResizeResult();
    });
  }
  resizePx.addEventListener("input", refreshResizeResult);
  for (const r of resizeMethodRadios) {
    r.addEventListener("change", () => {
      if (r.checked) applyMethodSwitch();
    });
  }
  for (const r of [...resizeModelRadios, ...resizeScaleRadios]) {
    r.addEventListener("change", () => {
      if (!r.checked) return;
      applyModelRule();
      refreshResizeResult();
    });
  }
  resizeSave.addEventListener("click", () => void saveResized());
  cancel.addEventListener("click", cancelOrCloseResize);
  resizeOverlay.addEventListener("click", (event) => {
    if (event.target === resizeOverlay && !resize.busy) cancelOrCloseResize();
  });
}

const resizeAxis = (): "width" | "height" => (resizeAxisRadios[1]?.checked ? "height" : "width");

const aiMethod = (): boolean => resizeMethodRadios[1]?.checked === true;
const chosenAiModel = (): AiModel => (resizeModelRadios[1]?.checked ? "animevideov3" : "x4plus");
const aiScale = (): number =>
  chosenAiScale(chosenAiModel(), resizeScaleRadios.find((r) => r.checked)?.value ?? null);

function resizeTarget(): Size | null {
  if (aiMethod()) return aiUpscaleTarget(resize.W, resize.H, aiScale());
  return normalResizeTarget(resize.W, resize.H, resizeAxis(), resizePx.valueAsNumber);
}

function refreshResizeResult(): void {
  if (aiMethod() && !resize.aiAvailable) {
    resizeResult.textContent = uiText("結果: —");
    resizeSave.disabled = true;
    return;
  }
  const t = resizeTarget();
  resizeResult.textContent = t === null ? uiText("結果: —") : uiText("結果: {0} × {1}px", t.width, t.height);
  resizeSave.disabled = t === null || resize.busy;
}

function axisFix(): void {
  const axis = resizeAxis();
  resizePxLabel.textContent = uiText(axis === "width" ? "横幅 (px)" : "縦幅 (px)");
  resizePx.max = String(MAX_OUTPUT_SIDE);
  const n = Math.floor(Number(resizePx.value === "" ? NaN : resizePx.value));
  if (!Number.isFinite(n) || n < 1) resizePx.value = String(axis === "width" ? resize.W : resize.H);
  else if (n > MAX_OUTPUT_SIDE) resizePx.value = String(MAX_OUTPUT_SIDE);
}

function applyResizeBusy(): void {
  resizePx.disabled = resize.busy;
  for (const r of [...resizeAxisRadios, ...resizeMethodRadios, ...resizeModelRadios, ...resizeScaleRadios]) {
    r.disabled = resize.busy;
  }
  refreshResizeResult();
}

// x4plus enlarges by 4 only, so its scale choice is hidden.
function applyModelRule(): void {
  const x4plus = chosenAiModel() === "x4plus";
  resizeScaleSet.hidden = x4plus;
  if (x4plus) for (const r of resizeScaleRadios) r.checked = r.value === "4";
}

function applyMethodSwitch(): void {
  const ai = aiMethod();
  resizeNormalControls.hidden = ai;
  resizeAiControls.hidden = !ai;
  if (!ai) {
    resize.aiAvailable = true;
    hideResizeStatus();
    axisFix();
    refreshResizeResult();
    return;
  }
  applyModelRule();
  if (pageState.resizeOpen && !resize.busy) void checkAiAvailability();
  else refreshResizeResult();
}

function showResizeStatus(text: string, bar = false): void {
  resizeStatus.hidden = false;
  resizeStatus.textContent = text;
  resizeTrack.hidden = !bar;
  if (!bar) resizeFill.style.width = "0%";
}

function setResizeProgress(percent: number, text: string): void {
  resizeFill.style.width = `${Math.min(Math.max(Number(percent) || 0, 0), 100)}%`;
  resizeStatus.textContent = resize.refusal || text;
  resizeStatus.hidden = false;
  resizeTrack.hidden = false;
}

function hideResizeStatus(): void {
  resizeFill.style.width = "0%";
  resizeStatus.hidden = true;
  resizeStatus.textContent = "";
  resizeTrack.hidden = true;
}

// A failure goes to the page's status line and, while the dialog still covers the page, to the
// dialog's own line in place of the progress.
function showResizeFailure(text: string, linger?: number): void {
  showStatus(text, linger);
  if (pageState.resizeOpen) showResizeStatus(text);
}

async function checkAiAvailability(): Promise<void> {
  if (!isInApp()) {
    resize.aiAvailable = false;
    showResizeStatus(uiText("AI拡大はアプリ版でのみ使えます"));
    refreshResizeResult();
    return;
  }
  await checkAiSupport();
}

// The back end's support answer; answers whether the AI run may go on.
async function checkAiSupport(): Promise<boolean> {
  try {
    const answer = await invoke<{ supported?: unknown; message?: unknown }>("check_upscale_support");
    if (answer?.supported !== true) {
      resize.aiAvailable = false;
      showResizeStatus(gpuMessage(typeof answer?.message === "string" ? answer.message : ""));
    } else {
      resize.aiAvailable = true;
      hideResizeStatus();
    }
  } catch (error) {
    resize.aiAvailable = false;
    showResizeStatus(errorMessageOf(error, uiText("高画質化の確認に失敗しました")));
  }
  refreshResizeResult();
  return resize.aiAvailable;
}

interface UpscaleProgress {
  message?: unknown;
  percent?: unknown;
  done?: unknown;
  error?: unknown;
}

const progressText = (p: UpscaleProgress): string => (typeof p.message === "string" ? p.message : "");

async function startAiUpscale(): Promise<void> {
  if (!isInApp()) {
    resize.aiAvailable = false;
    showResizeStatus(uiText("AI拡大はアプリ版でのみ使えます"));
    refreshResizeResult();
    return;
  }
  const input = pageState.currentPath;
  if (input === null) {
    showResizeStatus(uiText("AI拡大するにはファイルから画像を開いてください"));
    return;
  }
  if (pageState.upscaling || pageState.transcribing) {
    showResizeStatus(uiText("文字起こしの実行中は高画質化できません"));
    return;
  }
  const scale = aiScale();
  const model = chosenAiModel();
  const target = aiUpscaleTarget(resize.W, resize.H, scale);
  if (target === null) {
    showResizeStatus(uiText("1〜{0} の整数を指定してください", MAX_OUTPUT_SIDE));
    return;
  }
  if (!(await checkAiSupport())) return;
  const chosen = await saveDialog("AI拡大した画像を保存", `${stem()}_ai_x${scale}.${keptExt()}`, PNG_JPEG);
  if (chosen === null) {
    showStatus(uiText("保存をキャンセルしました"), LINGER);
    return;
  }
  const output = ["png", "jpg", "jpeg", "webp"].includes(fileExtension(chosen)) ? chosen : `${chosen}.${keptExt()}`;
  resize.busy = true;
  applyResizeBusy();
  resizeSave.textContent = uiText("保存中…");
  setResizeProgress(1, uiText("準備中…"));
  if (!resize.progressListening) {
    resize.progressListening = true;
    void listen<UpscaleProgress>("image-upscale-progress", (event) => {
      if (pageState.resizeOpen && resize.busy) setResizeProgress(Number(event.payload.percent), progressText(event.payload));
    });
  }
  try {
    await invoke("ensure_ffmpeg");
    await invoke("prepare_upscale_runtime");
    let unlisten: (() => Promise<void>) | null = null;
    const finished = new Promise<{ ready: boolean; error: string }>((resolve) => {
      void listen<UpscaleProgress>("image-upscale-progress", (event) => {
        const p = event.payload;
        if (pageState.resizeOpen && resize.busy) setResizeProgress(Number(p.percent), progressText(p));
        if (p.done !== true) return;
        void unlisten?.();
        resolve({ ready: typeof p.error !== "string" || p.error === "", error: typeof p.error === "string" ? p.error : "" });
      }).then((off) => (unlisten = off));
    });
    await invoke("start_image_upscale", { input, output, model, scale });
    const end = await finished;
    if (!end.ready) {
      showResizeFailure(end.error.trim() !== "" ? end.error : uiText("AI拡大に失敗しました"));
      return;
    }
    if (pageState.resizeOpen) closeResizeDialog();
    const message = uiText("保存しました: {0}（{1} × {2}px）", baseOf(output), target.width, target.height);
    showStatus(message, LINGER);
    if (isImageName(output)) await reopenSavedImage(output, message);
  } catch (error) {
    showResizeFailure(errorMessageOf(error, uiText("AI拡大に失敗しました")));
  } finally {
    resize.refusal = "";
    if (pageState.resizeOpen) {
      resize.busy = false;
      resizeSave.textContent = uiText("変更して保存");
      applyResizeBusy();
    }
  }
}

export function openResizeDialog(): void {
  if (anyToolOpen()) return;
  if (!imageLoaded() || imageView.naturalHeight === 0) {
    showStatus(uiText("サイズ変更できる画像がありません"), LINGER);
    return;
  }
  resize.W = imageView.naturalWidth;
  resize.H = imageView.naturalHeight;
  pageState.resizeOpen = true;
  resize.busy = false;
  resizeOverlay.hidden = false;
  resizeStatus.hidden = true;
  resizeTrack.hidden = true;
  resizeSourceLine.textContent = uiText("元画像 {0} × {1}px", resize.W, resize.H);
  resizeMethodRadios[0]!.checked = true;
  resizeAxisRadios[0]!.checked = true;
  resizePx.value = String(resize.W);
  resizeSave.textContent = uiText("変更して保存");
  resize.aiAvailable = true;
  applyMethodSwitch();
  applyResizeBusy();
  resizePx.focus();
  resizePx.select();
}

export function closeResizeDialog(): void {
  pageState.resizeOpen = false;
  resize.busy = false;
  resize.aiAvailable = true;
  resizeOverlay.hidden = true;
  resize.W = 0;
  resize.H = 0;
  resizeSave.textContent = uiText("変更して保存");
  resizeStatus.hidden = true;
  resizeTrack.hidden = true;
  applyResizeBusy();
}

export async function saveResized(): Promise<void> {
  if (!pageState.resizeOpen || resize.busy) return;
  if (aiMethod()) {
    await startAiUpscale();
    return;
  }
  const t = resizeTarget();
  if (t === null) {
    showStatus(uiText("1〜{0} の整数を指定してください", MAX_OUTPUT_SIDE), LINGER);
    refreshResizeResult();
    return;
  }
  const source = await decodeShownImage();
  const out = el("canvas", { width: String(t.width), height: String(t.height) });
  const ctx = out.getContext("2d");
  if (ctx === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return;
  }
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(source, 0, 0, t.width, t.height);
  const name = `${stem()}_${t.width}x${t.height}.${keptExt()}`;
  if (!isInApp()) {
    if (await downloadImage(out, name)) {
      closeResizeDialog();
      showStatus(uiText("保存しました: {0}（{1} × {2}px）", name, t.width, t.height), LINGER);
    }
    return;
  }
  resize.busy = true;
  applyResizeBusy();
  resizeSave.textContent = uiText("保存中…");
  await saveImageWithDialog({
    title: "サイズを変更した画像を保存",
    filters: PNG_JPEG,
    defaultName: name,
    canvasFor: () => out,
    success: (base) => uiText("保存しました: {0}（{1} × {2}px）", base, t.width, t.height),
    isOpen: () => pageState.resizeOpen,
    setBusy: (busy) => {
      resize.busy = busy;
      applyResizeBusy();
    },
    saveButton: resizeSave,
    saveLabel: "変更して保存",
    close: closeResizeDialog,
    showFailure: showResizeFailure,
  });
}

export function cancelOrCloseResize(): void {
  if (!resize.busy) {
    closeResizeDialog();
    return;
  }
  resize.refusal = "";
  setResizeProgress(0, uiText("AI拡大をキャンセルしています…"));
  resizeSave.disabled = true;
  requestUpscaleCancel((message) => {
    if (!pageState.resizeOpen || !resize.busy) return;
    resize.refusal = message;
    resizeStatus.textContent = message;
  });
}

function convertResizeKey(event: KeyboardEvent): boolean {
  if (pageState.convertOpen) {
    event.preventDefault();
    if (event.key === "Escape" && !converting) closeConvertDialog();
    return true;
  }
  if (pageState.resizeOpen) {
    event.preventDefault();
    if (event.key === "Escape") cancelOrCloseResize();
    else if (event.key === "Enter" && !resizeSave.disabled && !resize.busy) void saveResized();
    return true;
  }
  return false;
}

// ---- Rotate and flip ----

const rot = { source: null as HTMLImageElement | null, angle: 0, flipH: false, flipV: false, saving: false };
let rotateOverlay: HTMLElement;
let rotateCanvas: HTMLCanvasElement;
let rotateSlider: HTMLInputElement;
let rotateDegrees: HTMLInputElement;
let rotateFlipH: HTMLButtonElement;
let rotateFlipV: HTMLButtonElement;
let rotateSizeLine: HTMLElement;
let rotateSave: HTMLButtonElement;

function angleInput(id: string, extra: Attrs): HTMLInputElement {
  return el("input", { id, min: "-180", max: "180", step: "1", value: "0", ...extra });
}

function buildRotate(): void {
  rotateOverlay = requireElement("#image-rotate-overlay");
  rotateOverlay.classList.add("image-crop-overlay");
  rotateCanvas = el("canvas", { id: "image-rotate-canvas", class: "image-rotate-canvas", width: "0", height: "0" });
  const left = button("image-rotate-left", "左へ90°");
  const right = button("image-rotate-right", "右へ90°");
  rotateFlipH = button("image-rotate-flip-h", "左右反転", { "aria-pressed": "false" });
  rotateFlipV = button("image-rotate-flip-v", "上下反転", { "aria-pressed": "false" });
  rotateSlider = angleInput("image-rotate-angle", { type: "range" });
  rotateDegrees = angleInput("image-rotate-degrees", { type: "number", "aria-label": uiText("角度") });
  rotateSizeLine = el("span", { id: "image-rotate-size" });
  rotateSave = button("image-rotate-save", "回転して保存", { disabled: "" });
  const cancel = button("image-rotate-cancel", "キャンセル");
  rotateOverlay.append(
    el("div", { class: "image-crop-frame" }, rotateCanvas),
    el(
      "div",
      { class: "image-crop-toolbar" },
      el("h2", { text: "回転・反転" }),
      el("p", {
        id: "image-rotate-hint",
        text: "1度単位で回転できます。斜めに回すと四隅が広がります。JPEGで保存すると、広がった部分は白になります。",
      }),
      el("div", { class: "image-rotate-actions", role: "group", "aria-label": uiText("回転と反転") }, left, right, rotateFlipH, rotateFlipV),
      el("label", {}, el("span", { text: "角度" }), rotateSlider, rotateDegrees, el("span", { text: "度" })),
      rotateSizeLine,
      rotateSave,
      cancel,
    ),
  );
  left.addEventListener("click", () => setRotateAngle(rot.angle - 90));
  right.addEventListener("click", () => setRotateAngle(rot.angle + 90));
  rotateFlipH.addEventListener("click", () => {
    rot.flipH = !rot.flipH;
    renderRotate();
  });
  rotateFlipV.addEventListener("click", () => {
    rot.flipV = !rot.flipV;
    renderRotate();
  });
  rotateSlider.addEventListener("input", () => setRotateAngle(Number(rotateSlider.value)));
  rotateDegrees.addEventListener("input", () => {
    const text = rotateDegrees.value.trim();
    if (/^-?\d+$/.test(text)) setRotateAngle(Number(text));
  });
  for (const input of [rotateSlider, rotateDegrees]) input.addEventListener("keydown", rotateInputKey);
  rotateSave.addEventListener("click", () => void saveRotated());
  cancel.addEventListener("click", closeRotateTool);
}

export function setRotateAngle(degrees: number): void {
  rot.angle = normalizeAngle(degrees);
  renderRotate();
}

function drawRotated(ctx: CanvasRenderingContext2D, source: HTMLImageElement, s: number, cw: number, ch: number): void {
  ctx.save();
  const smooth = rot.angle % 90 !== 0;
  ctx.imageSmoothingEnabled = smooth;
  if (smooth) ctx.imageSmoothingQuality = "high";
  ctx.translate(cw / 2, ch / 2);
  ctx.rotate((rot.angle * Math.PI) / 180);
  ctx.scale(rot.flipH ? -1 : 1, rot.flipV ? -1 : 1);
  const w = source.naturalWidth * s;
  const h = source.naturalHeight * s;
  ctx.drawImage(source, -w / 2, -h / 2, w, h);
  ctx.restore();
}

function renderRotatePreview(canvas: HTMLCanvasElement, full: boolean): Size | null {
  const source = rot.source;
  if (source === null) return null;
  const out = rotatedSize(source.naturalWidth, source.naturalHeight, rot.angle);
  const s = full ? 1 : Math.min(1, 1400 / Math.max(out.width, out.height));
  const cw = Math.max(1, nearestPx(out.width * s));
  const ch = Math.max(1, nearestPx(out.height * s));
  if (canvas.width !== cw) canvas.width = cw;
  if (canvas.height !== ch) canvas.height = ch;
  const ctx = canvas.getContext("2d");
  if (ctx === null) return null;
  ctx.clearRect(0, 0, cw, ch);
  drawRotated(ctx, source, s, cw, ch);
  return out;
}

const nearestPx = (v: number): number => Math.floor(v + 0.5);
const hasRotateChange = (): boolean => rot.angle !== 0 || rot.flipH || rot.flipV;

function renderRotate(): void {
  rotateSlider.value = String(rot.angle);
  setRangeProgress(rotateSlider);
  if (document.activeElement !== rotateDegrees) {
    rotateDegrees.value = String(rot.angle);
  } else {
    const text = rotateDegrees.value.trim();
    if (/^-?\d+$/.test(text) && normalizeAngle(Number(text)) !== Number(text)) rotateDegrees.value = String(rot.angle);
  }
  for (const [b, on] of [
    [rotateFlipH, rot.flipH],
    [rotateFlipV, rot.flipV],
  ] as const) {
    b.classList.toggle("is-active", on);
    b.setAttribute("aria-pressed", on ? "true" : "false");
  }
  const out = pageState.rotateOpen ? renderRotatePreview(rotateCanvas, false) : null;
  rotateSave.disabled = !hasRotateChange() || rot.saving || out === null;
  rotateSizeLine.textContent =
    out === null || rot.source === null
      ? ""
      : uiText(
          "{0}（{1}）",
          uiText("横幅 {0}px × 縦幅 {1}px", out.width, out.height),
          uiText("元画像 {0} × {1}px", rot.source.naturalWidth, rot.source.naturalHeight),
        );
}

export async function openRotateTool(): Promise<void> {
  if (anyToolOpen() || rot.saving) return;
  if (!imageLoaded()) {
    showStatus(uiText("回転できる画像がありません"), LINGER);
    return;
  }
  const source = await decodeShownImage();
  if (source.naturalWidth === 0 || source.naturalHeight === 0) {
    showStatus(uiText("この画像は回転できません"), LINGER);
    return;
  }
  const test = el("canvas", { width: "1", height: "1" });
  const ctx = test.getContext("2d");
  if (ctx === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return;
  }
  ctx.drawImage(source, 0, 0, 1, 1);
  if (!readable(ctx)) {
    showStatus(uiText("この画像は回転できません"), LINGER);
    return;
  }
  if (anyToolOpen()) return;
  Object.assign(rot, { source, angle: 0, flipH: false, flipV: false, saving: false });
  pageState.rotateOpen = true;
  rotateOverlay.hidden = false;
  rotateDegrees.value = "0";
  renderRotate();
}

export function closeRotateTool(): void {
  pageState.rotateOpen = false;
  Object.assign(rot, { source: null, angle: 0, flipH: false, flipV: false, saving: false });
  rotateOverlay.hidden = true;
  rotateSave.disabled = true;
  rotateSave.textContent = uiText("回転して保存");
  rotateSizeLine.textContent = "";
  rotateCanvas.width = 0;
  rotateCanvas.height = 0;
}

// The full-size result; for JPEG drawn over white so that widened corners are not black.
function rotatedCanvas(jpeg: boolean): HTMLCanvasElement | null {
  const full = el("canvas");
  if (renderRotatePreview(full, true) === null) return null;
  if (!jpeg) return full;
  const white = el("canvas", { width: String(full.width), height: String(full.height) });
  const ctx = white.getContext("2d");
  if (ctx === null) return null;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, white.width, white.height);
  ctx.drawImage(full, 0, 0);
  return white;
}

export async function saveRotated(): Promise<void> {
  if (!pageState.rotateOpen || rot.saving || rot.source === null || !hasRotateChange()) return;
  const out = rotatedSize(rot.source.naturalWidth, rot.source.naturalHeight, rot.angle);
  const name = rotateOutputName(stem(), rot.angle, rot.flipH, rot.flipV, keptExt());
  if (!isInApp()) {
    const canvas = rotatedCanvas(encodingOf(name).type === "image/jpeg");
    if (canvas === null) {
      showStatus(uiText("画像の作成に失敗しました"), LINGER);
      return;
    }
    if (await downloadImage(canvas, name)) {
      closeRotateTool();
      showStatus(uiText("保存しました: {0}", name), LINGER);
    }
    return;
  }
  await saveImageWithDialog({
    title: "回転した画像を保存",
    filters: PNG_JPEG,
    defaultName: name,
    canvasFor: (path) => rotatedCanvas(encodingOf(path).type === "image/jpeg"),
    success: (base) => uiText("保存しました: {0}（{1} × {2}px）", base, out.width, out.height),
    isOpen: () => pageState.rotateOpen,
    setBusy: (busy) => {
      rot.saving = busy;
      renderRotate();
    },
    saveButton: rotateSave,
    saveLabel: "回転して保存",
    close: closeRotateTool,
  });
}

function rotateInputKey(event: KeyboardEvent): void {
  event.stopPropagation();
  if (event.key === "Escape" && !rot.saving) {
    event.preventDefault();
    closeRotateTool();
  } else if (event.key === "Enter" && !rotateSave.disabled) {
    event.preventDefault();
    void saveRotated();
  }
}

function rotateKey(event: KeyboardEvent): boolean {
  if (!pageState.rotateOpen) return false;
  event.preventDefault();
  rotateInputKey(event);
  return true;
}

// ---- Transparent PNG ----

interface TransparentStep {
  before: ImageData;
  pick: { r: number; g: number; b: number };
}

let transparentOverlay: HTMLElement;
let transparentCanvas: HTMLCanvasElement;
let transparentCtx: CanvasRenderingContext2D | null = null;
let toleranceInput: HTMLInputElement;
let toleranceValue: HTMLElement;
let transparentHint: HTMLElement;
let transparentUndo: HTMLButtonElement;
let transparentSave: HTMLButtonElement;
let transparentFrame: HTMLElement;
let transparentToolbar: HTMLElement;
const transparent = { history: [] as TransparentStep[], saving: false };

function buildTransparent(): void {
  transparentOverlay = requireElement("#image-transparent-overlay");
  transparentOverlay.classList.add("image-crop-overlay");
  transparentCanvas = el("canvas", {
    id: "image-transparent-canvas",
    class: "image-transparent-canvas",
    width: "0",
    height: "0",
  });
  toleranceInput = el("input", {
    id: "image-transparent-tolerance",
    type: "range",
    min: "0",
    max: "100",
    step: "1",
    value: "10",
  });
  toleranceValue = el("span", { id: "image-transparent-tolerance-value", text: "10" });
  transparentHint = el("span", { id: "image-transparent-hint" });
  transparentUndo = button("image-transparent-undo", "元に戻す", { disabled: "" });
  transparentSave = button("image-transparent-save", "PNGで保存", { disabled: "" });
  const cancel = button("image-transparent-cancel", "キャンセル");
  transparentFrame = el("div", { class: "image-crop-frame" }, transparentCanvas);
  transparentToolbar = el(
    "div",
    { class: "image-crop-toolbar" },
    el("h2", { text: "透明PNG化" }),
    el("label", {}, el("span", { text: "許容範囲" }), toleranceInput, toleranceValue),
    transparentHint,
    transparentUndo,
    transparentSave,
    cancel,
  );
  transparentOverlay.append(transparentFrame, transparentToolbar);
  transparentCanvas.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || !pageState.transparentOpen || transparent.saving) return;
    event.preventDefault();
    const p = canvasPoint(transparentCanvas, event);
    pickTransparentColor(p.x, p.y);
  });
  setRangeProgress(toleranceInput);
  toleranceInput.addEventListener("input", () => {
    toleranceValue.textContent = toleranceInput.value;
    setRangeProgress(toleranceInput);
    retuneLastStep();
  });
  transparentUndo.addEventListener("click", undoTransparent);
  transparentSave.addEventListener("click", () => void saveTransparentPng());
  cancel.addEventListener("click", closeTransparentTool);
  transparentOverlay.addEventListener("click", (event) => {
    const t = event.target as Node;
    if (transparent.saving || transparentFrame.contains(t) || transparentToolbar.contains(t)) return;
    closeTransparentTool();
  });
}

function renderTransparent(): void {
  const empty = transparent.history.length === 0;
  transparentUndo.disabled = empty || transparent.saving;
  transparentSave.disabled = empty || transparent.saving;
  toleranceInput.disabled = transparent.saving;
  transparentHint.textContent = pageState.transparentOpen
    ? uiText("クリックした色を透明にします（{0} × {1}px）", transparentCanvas.width, transparentCanvas.height)
    : "";
}

export async function openTransparentTool(): Promise<void> {
  if (anyToolOpen()) return;
  if (!imageLoaded()) {
    showStatus(uiText("透明化できる画像がありません"), LINGER);
    return;
  }
  const source = await decodeShownImage();
  const W = source.naturalWidth;
  const H = source.naturalHeight;
  const ctx = transparentCanvas.getContext("2d", { willReadFrequently: true });
  if (W === 0 || H === 0 || ctx === null) {
    showStatus(uiText("この画像は透明化できません"), LINGER);
    return;
  }
  if (anyToolOpen()) return;
  transparentCanvas.width = W;
  transparentCanvas.height = H;
  ctx.clearRect(0, 0, W, H);
  ctx.drawImage(source, 0, 0);
  if (!readable(ctx)) {
    transparentCanvas.width = 0;
    transparentCanvas.height = 0;
    showStatus(uiText("この画像は透明化できません"), LINGER);
    return;
  }
  transparentCtx = ctx;
  pageState.transparentOpen = true;
  transparent.history = [];
  transparentOverlay.hidden = false;
  renderTransparent();
  showStatus(uiText("透明にしたい色をクリックしてください"), LINGER);
}

function applyStep(step: TransparentStep): void {
  if (transparentCtx === null) return;
  const copy = new ImageData(new Uint8ClampedArray(step.before.data), step.before.width, step.before.height);
  clearMatchingColor(copy.data, step.pick, toleranceThreshold(Number(toleranceInput.value)));
  transparentCtx.putImageData(copy, 0, 0);
}

export function pickTransparentColor(x: number, y: number): void {
  const ctx = transparentCtx;
  if (ctx === null) return;
  const W = transparentCanvas.width;
  const H = transparentCanvas.height;
  const px = ctx.getImageData(Math.min(Math.floor(x), W - 1), Math.min(Math.floor(y), H - 1), 1, 1).data;
  if (px[3] === 0) {
    showStatus(uiText("そこはすでに透明です"), LINGER);
    return;
  }
  const step = { before: ctx.getImageData(0, 0, W, H), pick: { r: px[0]!, g: px[1]!, b: px[2]! } };
  transparent.history.push(step);
  const depth = historyDepth(W, H);
  while (transparent.history.length > depth) transparent.history.shift();
  applyStep(step);
  renderTransparent();
}

function retuneLastStep(): void {
  const last = transparent.history.at(-1);
  if (pageState.transparentOpen && last !== undefined) applyStep(last);
}

function undoTransparent(): void {
  const last = transparent.history.pop();
  if (last !== undefined) transparentCtx?.putImageData(last.before, 0, 0);
  renderTransparent();
}

export function closeTransparentTool(): void {
  pageState.transparentOpen = false;
  transparent.saving = false;
  transparent.history = [];
  transparentOverlay.hidden = true;
  transparentSave.textContent = uiText("PNGで保存");
  transparentCanvas.width = 0;
  transparentCanvas.height = 0;
  transparentCtx = null;
  renderTransparent();
}

export async function saveTransparentPng(): Promise<void> {
  if (!pageState.transparentOpen || transparent.saving || transparent.history.length === 0) return;
  const name = `${stem()}_transparent.png`;
  if (!isInApp()) {
    if (await downloadImage(transparentCanvas, name, true)) {
      closeTransparentTool();
      showStatus(uiText("保存しました: {0}", name), LINGER);
    }
    return;
  }
  // The result is copied first: the cancel button may close the tool while the dialog is open.
  const result = el("canvas", { width: String(transparentCanvas.width), height: String(transparentCanvas.height) });
  result.getContext("2d")?.drawImage(transparentCanvas, 0, 0);
  await saveImageWithDialog({
    title: "透明PNGを保存",
    filters: [{ name: "PNG", extensions: ["png"] }],
    defaultName: name,
    canvasFor: () => result,
    pngOnly: true,
    success: (base) => uiText("保存しました: {0}", base),
    isOpen: () => pageState.transparentOpen,
    setBusy: (busy) => {
      transparent.saving = busy;
      renderTransparent();
    },
    saveButton: transparentSave,
    saveLabel: "PNGで保存",
    close: closeTransparentTool,
    reopenAlways: true,
  });
}

function transparentKey(event: KeyboardEvent): boolean {
  if (!pageState.transparentOpen) return false;
  event.preventDefault();
  if (event.key === "Escape" && !transparent.saving) closeTransparentTool();
  else if (event.key === "Enter" && !transparentSave.disabled) void saveTransparentPng();
  return true;
}

// ---- Screenshot ----

const video = requireElement<HTMLVideoElement>("#video");

// The current frame at the video's own size, saved as PNG or JPEG; playback goes on.
export async function takeScreenshot(): Promise<void> {
  if (pageState.toolbarEditing || pageState.imageSearchOpen) return;
  if (pageState.isAudio || pageState.isImage) {
    showStatus(uiText("音声・画像ファイルではスクリーンショットできません"), LINGER);
    return;
  }
  if (!pageState.hasMedia || !mediaReady() || video.videoWidth === 0 || video.videoHeight === 0) {
    showStatus(uiText("スクリーンショットを撮れる動画がありません"), LINGER);
    return;
  }
  const canvas = el("canvas", { width: String(video.videoWidth), height: String(video.videoHeight) });
  const ctx = canvas.getContext("2d");
  if (ctx === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return;
  }
  try {
    ctx.drawImage(video, 0, 0);
    ctx.getImageData(0, 0, 1, 1);
  } catch {
    showStatus(uiText("この動画からは画像を保存できません"), LINGER);
    return;
  }
  const base = pageState.currentPath === null ? "" : baseOf(pageState.currentPath).replace(/\.[^.]*$/, "");
  const name = `${base === "" ? "capture" : base}_${screenshotStamp(video.currentTime)}.png`;
  if (!isInApp()) {
    if (await downloadImage(canvas, name, true)) showStatus(uiText("保存しました: {0}", name), LINGER);
    return;
  }
  try {
    const { save } = await import("../../dist-js.ts");
    const path = await save({
      title: uiText("スクリーンショットを保存"),
      defaultPath: defaultSavePath(pageState.currentPath, name),
      filters: PNG_JPEG,
    });
    if (path === null) {
      showStatus(uiText("保存をキャンセルしました"), LINGER);
      return;
    }
    const enc = encodingOf(path);
    const blob = await encodeCanvas(canvas, enc.type, enc.quality);
    if (blob === null) {
      showStatus(uiText("画像の作成に失敗しました"), LINGER);
      return;
    }
    const data = Array.from(new Uint8Array(await blob.arrayBuffer()));
    await invoke("save_image_file", { path, data });
    showStatus(uiText("保存しました: {0}", baseOf(path)), LINGER);
  } catch (error) {
    // A back-end rejection is a bare text; only page-side errors carry a message worth showing.
    showStatus(error instanceof Error && error.message !== "" ? error.message : uiText("画像の保存に失敗しました"));
  }
}

// ---- Install ----

export function installImageTools(): void {
  buildToolButtons();
  buildCrop();
  requireElement("#image-crop-button").addEventListener("click", () => void openCropTool());
  registerDialogKeys(DIALOG_ORDER.crop, cropKey);
  buildRotate();
  buildTransparent();
  requireElement("#image-rotate-button").addEventListener("click", () => void openRotateTool());
  requireElement("#image-transparent-button").addEventListener("click", () => void openTransparentTool());
  registerDialogKeys(DIALOG_ORDER.rotate, rotateKey);
  registerDialogKeys(DIALOG_ORDER.transparent, transparentKey);
  buildConvert();
  buildResize();
  requireElement("#image-convert-button").addEventListener("click", openConvertDialog);
  requireElement("#image-resize-button").addEventListener("click", openResizeDialog);
  registerDialogKeys(DIALOG_ORDER.convert, convertResizeKey);
  hooks.takeScreenshot = () => void takeScreenshot();
  toolbarActions.screenshot = takeScreenshot;
  const closeTools = hooks.closeToolDialogs;
  hooks.closeToolDialogs = () => {
    closeTools();
    if (pageState.cropOpen) closeCropTool();
    if (pageState.rotateOpen) closeRotateTool();
    if (pageState.transparentOpen) closeTransparentTool();
    if (pageState.convertOpen) closeConvertDialog();
    if (pageState.resizeOpen) closeResizeDialog();
  };
}
