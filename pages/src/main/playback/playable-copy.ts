// The playable copy for files the web view cannot decode, with the progress of making it and of
// the ffmpeg download it may need first.
import { convertFileSrc, invoke, listen, uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { isVideoName } from "../frame/media-kinds.ts";
import { clearStatus, errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { pending, unloadVideo } from "./media-state.ts";

const video = requireElement<HTMLVideoElement>("#video");
const statusText = requireElement("#status");

const PLAY_FAILED = "このファイルは再生できませんでした。";
const NO_PICTURE = "この動画の映像は表示できません。映像の形式に合うデコーダーがこのシステムにありません。";

// A busy machine reports a video's picture size seconds after its metadata: a picture that has
// not come within this long is taken for one the web view can't decode.
const PICTURE_WAIT_MS = 4000;

// Playable copy: at most one request is current.
let preparingPath: string | null = null;
let prepareGeneration = 0;
let prepareInFlight = false;

// A video shown without its picture size yet: its source, where it stood when the wait began, and
// (once its copy is under way, the original kept paused) whether it was playing.
interface PictureWait {
  path: string;
  src: string;
  from: number;
  timer: ReturnType<typeof setTimeout> | null;
  copying: boolean;
  wasPlaying: boolean;
}
let pictureWait: PictureWait | null = null;

// `keepOriginal` leaves the shown video loaded and paused until the copy is ready, so that a
// picture arriving late can still cancel the copy.
function preparePlayable(keepOriginal = false): boolean {
  const path = pageState.currentPath;
  if (path === null || !isInApp() || pageState.isImage || preparingPath === path) return false;
  preparingPath = path;
  const generation = ++prepareGeneration;
  const audioOnly = pageState.isAudio;
  const resumeAt = (): number | null =>
    audioOnly ? null : video.currentTime > 0 ? video.currentTime : pending.videoResume;
  const keep = keepOriginal ? null : resumeAt();
  if (keepOriginal) {
    video.pause();
  } else {
    endPictureWait();
    unloadVideo();
  }
  prepareInFlight = true;
  showStatus(uiText("この形式はそのままでは再生できないため、再生できる形式に変換しています…"));
  const current = (): boolean => generation === prepareGeneration && pageState.currentPath === path;
  invoke<{ path: string }>("prepare_playable_media", { path, audioOnly })
    .then(async (answer) => {
      if (!current()) return;
      prepareInFlight = false;
      await invoke("allow_video", { path: answer.path });
      if (!current()) return;
      pending.videoResume = keepOriginal ? resumeAt() : keep;
      clearStatus();
      video.src = convertFileSrc(answer.path);
      video.load();
      video.play().catch(() => undefined);
    })
    .catch((error: unknown) => {
      if (generation !== prepareGeneration) return;
      prepareInFlight = false;
      showStatus(errorMessageOf(error, uiText(PLAY_FAILED)));
    })
    .finally(() => hooks.refreshControls());
  return true;
}

export function cancelPlayable(): void {
  endPictureWait();
  preparingPath = null;
  prepareGeneration += 1;
  if (prepareInFlight) {
    prepareInFlight = false;
    invoke("prepare_playable_media_cancel").catch(() => undefined);
  }
}

// The media element failed: a playable copy when it applies, else the message. A kept original
// failing while its copy is made changes nothing.
export function onMediaError(): void {
  if (!video.getAttribute("src")) return;
  if (prepareInFlight && preparingPath === pageState.currentPath) return;
  if (preparePlayable()) return;
  showStatus(uiText(PLAY_FAILED));
  hooks.refreshControls();
}

// On a video's metadata: a video without a picture size yet waits for one before it is taken for
// one the web view can't decode (its picture shows as it is).
export function awaitPicture(): void {
  endPictureWait();
  const path = pageState.currentPath;
  if (pageState.isAudio || pageState.isImage || path === null || !isVideoName(path)) return;
  if (video.videoWidth !== 0) return;
  const wait: PictureWait = {
    path,
    src: video.currentSrc,
    from: video.currentTime,
    timer: null,
    copying: false,
    wasPlaying: false,
  };
  wait.timer = setTimeout(() => {
    wait.timer = null;
    noPictureCame(wait);
  }, PICTURE_WAIT_MS);
  pictureWait = wait;
}

function endPictureWait(): void {
  if (pictureWait?.timer != null) clearTimeout(pictureWait.timer);
  pictureWait = null;
}

const stillShown = (wait: PictureWait): boolean =>
  pictureWait === wait && pageState.currentPath === wait.path && video.currentSrc === wait.src;

function noPictureCame(wait: PictureWait): void {
  if (!stillShown(wait)) return;
  if (preparingPath === wait.path) {
    // The copy shows no picture either: its sound plays, and the learner is told why.
    showStatus(uiText(NO_PICTURE));
    return;
  }
  if (!isInApp()) return;
  // The copy starts where the picture should have begun.
  wait.wasPlaying = !video.paused;
  video.currentTime = wait.from;
  wait.copying = preparePlayable(true);
}

// The shown video's picture size may have come (a resize, or a reading while it plays): a copy
// begun for want of it is cancelled and the original plays on, or the message about it goes.
export function notePicture(): void {
  const wait = pictureWait;
  if (wait === null || video.videoWidth === 0 || !stillShown(wait)) return;
  if (wait.copying) {
    cancelPlayable();
    clearStatus();
    hooks.refreshControls();
    if (wait.wasPlaying) video.play().catch(() => undefined);
    return;
  }
  endPictureWait();
  if (statusText.textContent === uiText(NO_PICTURE)) clearStatus();
}

export function listenPlayableProgress(): void {
  void listen<{ path?: unknown; percent?: unknown; mode?: unknown }>("playable-media://progress", (event) => {
    const p = event.payload ?? {};
    if (!prepareInFlight || p.path !== preparingPath) return;
    const label = uiText(
      p.mode === "encode"
        ? "再生できる形式に変換しています（映像を変換するため時間がかかります）"
        : "再生できる形式に変換しています",
    );
    const percent = typeof p.percent === "number" && p.percent >= 0 ? ` ${Math.floor(p.percent)}%` : "";
    showStatus(`${label}…${percent}`);
  });
}

export function listenFfmpegProgress(): void {
  void listen<{ phase?: unknown; downloadedBytes?: unknown; totalBytes?: unknown }>("ffmpeg-progress", (event) => {
    const p = event.payload ?? {};
    const mib = (v: unknown): number => Math.round((typeof v === "number" ? v : 0) / 1048576);
    const busy = pageState.transcribing;
    if (p.phase === "download") {
      const text =
        typeof p.totalBytes === "number" && p.totalBytes > 0
          ? uiText("FFmpeg をダウンロード中… {0} / {1} MB", mib(p.downloadedBytes), mib(p.totalBytes))
          : uiText("FFmpeg をダウンロード中… {0} MB", mib(p.downloadedBytes));
      if (busy) hooks.showTranscriptProgress(text);
      else showStatus(text);
    } else if (p.phase === "unpack") {
      const text = uiText("FFmpeg を展開中…");
      if (busy) hooks.showTranscriptProgress(text);
      else showStatus(text);
    } else if (!busy) {
      if (p.phase === "done") showStatus(uiText("FFmpeg の準備ができました"), true);
      else showStatus(uiText("FFmpeg のダウンロードに失敗しました"), 5000);
    }
  });
}

