// The video's current frame saved as an image.
import { invoke, uiText } from "../../i18n.ts";
import { defaultSavePath, encodingOf, screenshotStamp } from "./image-tool-logic.ts";
import { baseOf, downloadImage, el, encodeCanvas, LINGER, PNG_JPEG } from "./image-tool-shared.ts";
import { mediaReady } from "../playback/media-state.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";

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
    // The back end's refusal says what to change (a missing name, a missing folder).
    showStatus(errorMessageOf(error, uiText("画像の保存に失敗しました")));
  }
}
