// Resize: by one side's pixels with the ratio kept, or enlarged by the local AI upscaler.
import { invoke, listen, uiText } from "../../i18n.ts";
import { fileExtension, MAX_OUTPUT_SIDE, normalResizeTarget, type Size } from "./image-tool-logic.ts";
import {
  anyToolOpen,
  baseOf,
  button,
  decodeShownImage,
  downloadImage,
  el,
  imageLoaded,
  imageView,
  keptExt,
  LINGER,
  PNG_JPEG,
  reopenSavedImage,
  saveDialog,
  saveImageWithDialog,
  stem,
} from "./image-tool-shared.ts";
import { aiUpscaleTarget, chosenAiScale, gpuMessage, type AiModel } from "../video-tools/video-tool-logic.ts";
import { isImageName } from "../frame/media-kinds.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { requestUpscaleCancel } from "../video-tools/upscale.ts";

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

export function buildResize(): void {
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

export function resizeKey(event: KeyboardEvent): boolean {
  if (!pageState.resizeOpen) return false;
  event.preventDefault();
  if (event.key === "Escape") cancelOrCloseResize();
  else if (event.key === "Enter" && !resizeSave.disabled && !resize.busy) void saveResized();
  return true;
}
