// Reverse image search: a part of the current video frame, chosen by dragging, uploaded as PNG to
// the temporary file host, then the search page for its link opened in the default browser.
import { invoke, uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import type { Rect } from "../image-tools/image-tool-logic.ts";
import { DIALOG_ORDER, registerDialogKeys } from "../frame/keyboard.ts";
import { mediaReady } from "../playback/media-state.ts";
import { errorMessageOf, hideLine, isInApp, pageState, requireElement, showStatus, showStatusAlsoIn } from "../frame/page.ts";
import { toolbarActions } from "../toolbar/toolbar.ts";
import { lensSearchUrl, searchCutRect, spannedRect, validSearchRect } from "./video-tool-logic.ts";

const LINGER = 2200;
const SUBMIT_TEXT = "この範囲を検索";
const video = requireElement<HTMLVideoElement>("#video");
const overlay = requireElement("#image-search-overlay");

const search = {
  uploading: false,
  frame: null as HTMLCanvasElement | null,
  rect: null as Rect | null,
  dragStart: null as { x: number; y: number } | null,
};

let canvas: HTMLCanvasElement;
let selection: HTMLElement;
let submit: HTMLButtonElement;
let message: HTMLElement;

function build(): void {
  overlay.classList.add("image-search-overlay");
  canvas = document.createElement("canvas");
  canvas.id = "image-search-canvas";
  selection = document.createElement("div");
  selection.id = "image-search-selection";
  selection.hidden = true;
  const frame = document.createElement("div");
  frame.className = "image-search-frame";
  frame.append(canvas, selection);
  const hint = document.createElement("span");
  hint.textContent = uiText("ドラッグして検索したい範囲を選択してください");
  submit = document.createElement("button");
  submit.id = "image-search-submit";
  submit.type = "button";
  submit.textContent = uiText(SUBMIT_TEXT);
  // Without a selection the button looks disabled but still takes a click, to say why.
  submit.setAttribute("aria-disabled", "true");
  message = document.createElement("p");
  message.id = "image-search-message";
  message.setAttribute("role", "status");
  message.hidden = true;
  const cancel = document.createElement("button");
  cancel.id = "image-search-cancel";
  cancel.type = "button";
  cancel.textContent = uiText("キャンセル");
  const bar = document.createElement("div");
  bar.className = "image-search-toolbar";
  bar.append(hint, submit, cancel);
  overlay.append(frame, bar, message);
  submit.addEventListener("click", () => void submitImageSearch());
  cancel.addEventListener("click", closeImageSearch);
  canvas.addEventListener("pointerdown", press);
  canvas.addEventListener("pointermove", move);
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  window.addEventListener("resize", render);
}

function framePoint(event: PointerEvent): { x: number; y: number } {
  const box = canvas.getBoundingClientRect();
  const x = ((event.clientX - box.left) * canvas.width) / Math.max(box.width, 1);
  const y = ((event.clientY - box.top) * canvas.height) / Math.max(box.height, 1);
  return { x: Math.min(Math.max(x, 0), canvas.width), y: Math.min(Math.max(y, 0), canvas.height) };
}

const tell = (text: string, linger?: number): void => showStatusAlsoIn(message, pageState.imageSearchOpen, text, linger);

function press(event: PointerEvent): void {
  if (event.button !== 0 || !pageState.imageSearchOpen || search.uploading) return;
  hideLine(message);
  const p = framePoint(event);
  search.dragStart = p;
  search.rect = { x: p.x, y: p.y, w: 0, h: 0 };
  try {
    canvas.setPointerCapture(event.pointerId);
  } catch {
    // A synthetic pointer cannot be captured; the drag still works inside the canvas.
  }
  render();
}

function move(event: PointerEvent): void {
  if (search.dragStart === null) return;
  search.rect = spannedRect(search.dragStart, framePoint(event));
  render();
}

function release(event: PointerEvent): void {
  if (search.dragStart === null) return;
  try {
    canvas.releasePointerCapture(event.pointerId);
  } catch {
    // Not captured.
  }
  search.dragStart = null;
  if (!validSearchRect(search.rect)) search.rect = null;
  render();
}

function render(): void {
  const valid = validSearchRect(search.rect);
  submit.disabled = search.uploading;
  submit.setAttribute("aria-disabled", String(!valid || search.uploading));
  if (!valid || !pageState.imageSearchOpen || canvas.width === 0) {
    selection.hidden = true;
    return;
  }
  const r = search.rect!;
  const box = canvas.getBoundingClientRect();
  const sx = box.width / canvas.width;
  const sy = box.height / canvas.height;
  selection.hidden = false;
  selection.style.left = `${canvas.offsetLeft + r.x * sx}px`;
  selection.style.top = `${canvas.offsetTop + r.y * sy}px`;
  selection.style.width = `${r.w * sx}px`;
  selection.style.height = `${r.h * sy}px`;
}

export function openImageSearch(): void {
  if (pageState.toolbarEditing || pageState.imageSearchOpen || search.uploading) return;
  if (pageState.isAudio || pageState.isImage) {
    showStatus(uiText("音声・画像ファイルでは画像検索できません"), LINGER);
    return;
  }
  const W = video.videoWidth;
  const H = video.videoHeight;
  if (!pageState.hasMedia || !mediaReady() || W === 0 || H === 0) {
    showStatus(uiText("画像検索できる動画がありません"), LINGER);
    return;
  }
  video.pause();
  const frame = document.createElement("canvas");
  frame.width = W;
  frame.height = H;
  const ctx = frame.getContext("2d");
  if (ctx === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return;
  }
  try {
    ctx.drawImage(video, 0, 0, W, H);
    ctx.getImageData(0, 0, 1, 1);
  } catch {
    showStatus(uiText("この動画からは画像を取得できません"), LINGER);
    return;
  }
  canvas.width = W;
  canvas.height = H;
  const shown = canvas.getContext("2d");
  if (shown === null) {
    showStatus(uiText("画像の作成に失敗しました"), LINGER);
    return;
  }
  shown.drawImage(frame, 0, 0);
  search.frame = frame;
  pageState.imageSearchOpen = true;
  search.dragStart = null;
  search.rect = null;
  overlay.hidden = false;
  document.body.classList.add("is-image-searching");
  render();
  hooks.refreshControls();
  showStatus(uiText("検索したい範囲をドラッグで選択してください"), LINGER);
}

export function closeImageSearch(): void {
  pageState.imageSearchOpen = false;
  search.uploading = false;
  search.dragStart = null;
  search.rect = null;
  search.frame = null;
  overlay.hidden = true;
  selection.hidden = true;
  hideLine(message);
  submit.disabled = false;
  submit.setAttribute("aria-disabled", "true");
  submit.textContent = uiText(SUBMIT_TEXT);
  document.body.classList.remove("is-image-searching");
  hooks.refreshControls();
}

function encodePng(part: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => part.toBlob((blob) => resolve(blob), "image/png"));
}

export async function submitImageSearch(): Promise<void> {
  const frame = search.frame;
  const rect = search.rect;
  if (!pageState.imageSearchOpen || search.uploading || frame === null) return;
  if (rect === null) {
    tell(uiText("検索したい範囲をドラッグで選択してください"), LINGER);
    return;
  }
  if (!validSearchRect(rect)) {
    tell(uiText("もう少し広い範囲を選択してください"), LINGER);
    return;
  }
  if (!isInApp()) {
    tell(uiText("画像検索はアプリ版でのみ利用できます"), LINGER);
    return;
  }
  const cut = searchCutRect(rect);
  const part = document.createElement("canvas");
  part.width = cut.w;
  part.height = cut.h;
  const ctx = part.getContext("2d");
  ctx?.drawImage(frame, cut.x, cut.y, cut.w, cut.h, 0, 0, cut.w, cut.h);
  const blob = ctx === null ? null : await encodePng(part);
  if (blob === null || blob.size === 0) {
    tell(uiText("画像の作成に失敗しました"), LINGER);
    return;
  }
  // Closed while encoding: nothing is uploaded.
  if (!pageState.imageSearchOpen || search.frame !== frame) return;
  search.uploading = true;
  submit.disabled = true;
  submit.textContent = uiText("アップロード中…");
  tell(uiText("画像をアップロードしています…"));
  hooks.refreshControls();
  try {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const link = await invoke<string>("upload_litterbox", bytes, {
      headers: { "X-Filename": `search_${Date.now()}.png` },
    });
    tell(uiText("Google 画像検索を開いています…"));
    await invoke("open_external_url", { url: lensSearchUrl(String(link)) });
    showStatus(uiText("画像検索をブラウザで開きました"), LINGER);
    closeImageSearch();
  } catch (error) {
    tell(errorMessageOf(error, uiText("画像検索に失敗しました")));
  } finally {
    if (pageState.imageSearchOpen) {
      search.uploading = false;
      submit.textContent = uiText(SUBMIT_TEXT);
      render();
      hooks.refreshControls();
    }
  }
}

export function imageSearching(): boolean {
  return search.uploading;
}

export function installImageSearch(): void {
  build();
  toolbarActions["image-search"] = openImageSearch;
  registerDialogKeys(DIALOG_ORDER.imageSearch, (event) => {
    if (!pageState.imageSearchOpen) return false;
    event.preventDefault();
    if (event.key === "Escape") closeImageSearch();
    return true;
  });
  const closeTools = hooks.closeToolDialogs;
  hooks.closeToolDialogs = () => {
    closeTools();
    if (pageState.imageSearchOpen) closeImageSearch();
  };
}
