// Transparent PNG: each clicked colour cleared within a tolerance, with undo.
import { uiText } from "../../i18n.ts";
import { clearMatchingColor, historyDepth, toleranceThreshold } from "./image-tool-logic.ts";
import {
  anyToolOpen,
  button,
  canvasPoint,
  decodeShownImage,
  downloadImage,
  el,
  imageLoaded,
  LINGER,
  readable,
  saveImageWithDialog,
  stem,
} from "./image-tool-shared.ts";
import { isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { setRangeProgress } from "../frame/page-util.ts";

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

export function buildTransparent(): void {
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

export function transparentKey(event: KeyboardEvent): boolean {
  if (!pageState.transparentOpen) return false;
  event.preventDefault();
  if (event.key === "Escape" && !transparent.saving) closeTransparentTool();
  else if (event.key === "Enter" && !transparentSave.disabled) void saveTransparentPng();
  return true;
}
