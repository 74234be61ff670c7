// The crop tool: a selection dragged over the image, optionally held to a ratio.
import { uiText } from "../../i18n.ts";
import {
  applyCropDrag,
  cropOutputRect,
  fitRectToRatio,
  parseCropRatio,
  sameRatio,
  type CropDrag,
  type Rect,
} from "./image-tool-logic.ts";
import {
  anyToolOpen,
  button,
  canvasPoint,
  decodeShownImage,
  downloadImage,
  el,
  imageLoaded,
  keptExt,
  LINGER,
  PNG_JPEG,
  readable,
  saveImageWithDialog,
  stem,
} from "./image-tool-shared.ts";
import { isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";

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

export function buildCrop(): void {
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
      el("h2", { text: "トリミング|画像" }),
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

export function cropKey(event: KeyboardEvent): boolean {
  if (!pageState.cropOpen) return false;
  event.preventDefault();
  if (event.key === "Escape" && !crop.saving) closeCropTool();
  else if (event.key === "Enter" && !cropSave.disabled) void saveCrop();
  return true;
}
