// Rotate and flip: any whole degree, the widened corners kept (white in a JPEG).
import { uiText } from "../../i18n.ts";
import { encodingOf, normalizeAngle, rotatedSize, rotateOutputName, type Size } from "./image-tool-logic.ts";
import {
  anyToolOpen,
  button,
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
  type Attrs,
} from "./image-tool-shared.ts";
import { isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { setRangeProgress } from "../frame/page-util.ts";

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

export function buildRotate(): void {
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

export function rotateKey(event: KeyboardEvent): boolean {
  if (!pageState.rotateOpen) return false;
  event.preventDefault();
  rotateInputKey(event);
  return true;
}
