// The video upscale dialog and its completion dialog: support check, save dialog, start, progress
// events from the back end, cancel.
import { invoke, listen, uiText } from "../../i18n.ts";
import { defaultSavePath } from "../image-tools/image-tool-logic.ts";
import { DIALOG_ORDER, registerDialogKeys } from "../frame/keyboard.ts";
import { mediaReady } from "../playback/media-state.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { node } from "../frame/page-util.ts";
import { toolbarActions } from "../toolbar/toolbar.ts";
import { formatElapsed, formatFinishedAt, videoUpscaleName } from "./video-tool-logic.ts";
import { refreshControls } from "../playback/transport.ts";

const LINGER = 2200;
const REFUSAL = 5000;
const BUSY_TEXT = "文字起こしの実行中は高画質化できません";

const overlay = requireElement("#upscale-overlay");
const doneOverlay = requireElement("#upscale-done-overlay");

const up = {
  startedAt: null as number | null,
  listening: false,
  status: null as unknown as HTMLElement,
  fill: null as unknown as HTMLElement,
  start: null as unknown as HTMLButtonElement,
  cancel: null as unknown as HTMLButtonElement,
  scales: [] as HTMLInputElement[],
  duration: null as unknown as HTMLElement,
  finishedAt: null as unknown as HTMLElement,
};

function radio(name: string, value: string, label: string, checked: boolean): HTMLLabelElement {
  const input = node("input", { type: "radio", name, value });
  input.checked = checked;
  return node("label", {}, input, node("span", { text: label }));
}

function build(): void {
  overlay.classList.add("upscale-overlay");
  up.status = node("p", { id: "upscale-status", text: uiText("モデルと倍率を選んで開始してください") });
  up.fill = node("div", { id: "upscale-progress-fill", class: "image-resize-progress-fill" });
  up.start = node("button", { id: "upscale-start", type: "button", text: uiText("開始") });
  up.cancel = node("button", { id: "upscale-cancel", type: "button", text: uiText("キャンセル") });
  const scaleSet = node(
    "fieldset",
    { id: "upscale-scale-fieldset" },
    node("legend", { text: uiText("倍率（animevideov3）") }),
    radio("upscale-scale", "2", "x2", true),
    radio("upscale-scale", "3", "x3", false),
    radio("upscale-scale", "4", "x4", false),
  );
  up.scales = [...scaleSet.querySelectorAll("input")];
  overlay.append(
    node(
      "div",
      { class: "dialog", role: "dialog", "aria-modal": "true", "aria-label": uiText("高画質化") },
      node("h2", { class: "dialog-title", text: uiText("高画質化") }),
      node(
        "fieldset",
        { id: "upscale-model-fieldset" },
        node("legend", { text: uiText("モデル") }),
        radio("upscale-model", "animevideov3", uiText("animevideov3（アニメ向き）"), true),
      ),
      scaleSet,
      up.status,
      node("div", { class: "upscale-progress-track image-resize-progress-track" }, up.fill),
      node("div", { class: "image-convert-actions" }, up.start, up.cancel),
    ),
  );
  up.start.addEventListener("click", () => void startVideoUpscale());
  up.cancel.addEventListener("click", cancelOrCloseUpscale);

  doneOverlay.classList.add("upscale-overlay");
  up.duration = node("p", { id: "upscale-done-duration" });
  up.finishedAt = node("p", { id: "upscale-done-finished-at" });
  const close = node("button", { id: "upscale-done-close", type: "button", text: uiText("閉じる") });
  close.addEventListener("click", hideUpscaleDone);
  doneOverlay.append(
    node(
      "div",
      { class: "dialog", role: "dialog", "aria-modal": "true", "aria-label": uiText("高画質化完了") },
      node("h2", { class: "dialog-title", text: uiText("高画質化が完了しました") }),
      up.duration,
      up.finishedAt,
      node("div", { class: "image-convert-actions" }, close),
    ),
  );
}

function setUpscaleProgress(percent: number, text: string): void {
  up.fill.style.width = `${Math.min(Math.max(Number(percent) || 0, 0), 100)}%`;
  up.status.textContent = text;
}

function resetUpscaleDialog(): void {
  setUpscaleProgress(0, uiText("モデルと倍率を選んで開始してください"));
  up.start.disabled = false;
  up.cancel.textContent = uiText("キャンセル");
}

export function closeUpscaleDialog(): void {
  pageState.upscaleOpen = false;
  overlay.hidden = true;
  if (!pageState.upscaling) resetUpscaleDialog();
  refreshControls();
}

function showUpscaleDone(start: number | null): void {
  const now = Date.now();
  const elapsed = formatElapsed(start === null ? 0 : Math.max(0, now - start));
  up.duration.textContent = uiText("所要時間: {0}", uiText(elapsed.text, ...elapsed.values));
  up.finishedAt.textContent = uiText("終了時刻: {0}", formatFinishedAt(new Date(now)));
  doneOverlay.hidden = false;
}

export function hideUpscaleDone(): void {
  doneOverlay.hidden = true;
  up.duration.textContent = "";
  up.finishedAt.textContent = "";
}

interface UpscaleProgress {
  message?: unknown;
  percent?: unknown;
  done?: unknown;
  error?: unknown;
}

function listenProgress(): void {
  if (up.listening || !isInApp()) return;
  up.listening = true;
  void listen<UpscaleProgress>("upscale-progress", (event) => {
    const p = event.payload;
    setUpscaleProgress(Number(p.percent), typeof p.message === "string" ? p.message : "");
    if (p.done !== true) return;
    const started = up.startedAt;
    up.startedAt = null;
    pageState.upscaling = false;
    up.start.disabled = false;
    if (typeof p.error === "string" && p.error !== "") {
      // The open dialog covers the page's status line: its own line shows the failure too.
      if (pageState.upscaleOpen) setUpscaleProgress(0, p.error);
      showStatus(p.error);
      refreshControls();
      return;
    }
    closeUpscaleDialog();
    showUpscaleDone(started);
    refreshControls();
  });
}

export async function openUpscaleDialog(): Promise<void> {
  if (pageState.toolbarEditing || pageState.upscaling) return;
  if (pageState.transcribing) {
    showStatus(uiText(BUSY_TEXT), REFUSAL);
    return;
  }
  if (!isInApp() || pageState.currentPath === null || pageState.isAudio || pageState.isImage || !pageState.hasMedia || !mediaReady()) {
    showStatus(uiText("高画質化できる動画を開いてください"));
    return;
  }
  hideUpscaleDone();
  try {
    const answer = await invoke<{ supported?: unknown; message?: unknown }>("check_upscale_support");
    if (answer?.supported !== true) {
      const message = typeof answer?.message === "string" ? answer.message.trim() : "";
      showStatus(message !== "" ? message : uiText("高画質化に対応していません"), REFUSAL);
      return;
    }
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("高画質化の確認に失敗しました")));
    return;
  }
  listenProgress();
  resetUpscaleDialog();
  pageState.upscaleOpen = true;
  overlay.hidden = false;
  refreshControls();
}

async function startVideoUpscale(): Promise<void> {
  const input = pageState.currentPath;
  if (!isInApp() || input === null || pageState.upscaling || pageState.isAudio || pageState.isImage) return;
  if (pageState.transcribing) {
    showStatus(uiText(BUSY_TEXT), REFUSAL);
    return;
  }
  const picked = Number(up.scales.find((r) => r.checked)?.value);
  const scale = picked === 3 || picked === 4 ? picked : 2;
  try {
    const { save } = await import("../../dist-js.ts");
    const output = await save({
      title: uiText("高画質化した動画を保存"),
      defaultPath: defaultSavePath(input, videoUpscaleName(input, scale)),
      filters: [{ name: uiText("動画"), extensions: ["mp4", "mkv", "mov"] }],
    });
    if (output === null) {
      showStatus(uiText("保存をキャンセルしました"), LINGER);
      return;
    }
    pageState.upscaling = true;
    up.startedAt = Date.now();
    up.start.disabled = true;
    setUpscaleProgress(1, uiText("準備中…"));
    refreshControls();
    await invoke("ensure_ffmpeg");
    await invoke("prepare_upscale_runtime");
    await invoke("start_upscale", { input, output, model: "animevideov3", scale });
  } catch (error) {
    pageState.upscaling = false;
    up.startedAt = null;
    up.start.disabled = false;
    const message = errorMessageOf(error, uiText("高画質化を開始できませんでした"));
    setUpscaleProgress(0, message);
    showStatus(message);
    refreshControls();
  }
}

export function cancelOrCloseUpscale(): void {
  if (!pageState.upscaling) {
    closeUpscaleDialog();
    return;
  }
  setUpscaleProgress(0, uiText("キャンセルしています…"));
  up.start.disabled = true;
  requestUpscaleCancel((message) => {
    if (pageState.upscaleOpen) setUpscaleProgress(0, message);
  });
}

// Asks the running upscale job, video or image, to stop; the job's done event follows. A refused
// request goes to the page's status line and to the asking dialog, which may be covering it.
export function requestUpscaleCancel(showInDialog: (message: string) => void): void {
  invoke("cancel_upscale").catch((error: unknown) => {
    const message = errorMessageOf(error, uiText("キャンセルに失敗しました"));
    showInDialog(message);
    showStatus(message);
  });
}

export function installUpscale(): void {
  build();
  toolbarActions.upscale = () => void openUpscaleDialog();
  registerDialogKeys(DIALOG_ORDER.upscaleDone, (event) => {
    if (doneOverlay.hidden) return false;
    event.preventDefault();
    if (event.key === "Escape") hideUpscaleDone();
    return true;
  });
  registerDialogKeys(DIALOG_ORDER.upscale, (event) => {
    if (!pageState.upscaleOpen) return false;
    event.preventDefault();
    if (event.key === "Escape") cancelOrCloseUpscale();
    return true;
  });
}
