// Format conversion: the shown image written again as PNG, JPEG, WebP or AVIF.
import { invoke, uiText } from "../../i18n.ts";
import {
  convertOutputPath,
  convertQuality,
  IMAGE_FORMATS,
  outputStem,
  sourceImageFormat,
  writtenExtension,
  type ImageFormat,
} from "./image-tool-logic.ts";
import {
  anyToolOpen,
  baseOf,
  button,
  decodeShownImage,
  downloadBlob,
  el,
  encodeCanvas,
  imageLoaded,
  LINGER,
  reopenSavedImage,
  saveDialog,
  sourceName,
  writeBytes,
} from "./image-tool-shared.ts";
import { isImageName } from "../frame/media-kinds.ts";
import { currentMedia } from "../playback/media-state.ts";
import { errorMessageOf, hideLine, isInApp, pageState, requireElement, showStatus, showStatusAlsoIn } from "../frame/page.ts";
import { setRangeProgress } from "../frame/page-util.ts";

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

export function buildConvert(): void {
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

export function convertKey(event: KeyboardEvent): boolean {
  if (!pageState.convertOpen) return false;
  event.preventDefault();
  if (event.key === "Escape" && !converting) closeConvertDialog();
  return true;
}
