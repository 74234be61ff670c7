// The playable copy for files the web view cannot decode, with the progress of making it and of
// the ffmpeg download it may need first.
import { convertFileSrc, invoke, listen, uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { isVideoName } from "../frame/media-kinds.ts";
import { clearStatus, errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { pending, unloadVideo } from "./media-state.ts";

const video = requireElement<HTMLVideoElement>("#video");

const PLAY_FAILED = "このファイルは再生できませんでした。";
const NO_PICTURE = "この動画の映像は表示できません。映像の形式に合うデコーダーがこのシステムにありません。";

// Playable copy: at most one request is current.
let preparingPath: string | null = null;
let prepareGeneration = 0;
let prepareInFlight = false;

export function preparePlayable(): boolean {
  const path = pageState.currentPath;
  if (path === null || !isInApp() || pageState.isImage || preparingPath === path) return false;
  preparingPath = path;
  const generation = ++prepareGeneration;
  const audioOnly = pageState.isAudio;
  const keep = !audioOnly ? (video.currentTime > 0 ? video.currentTime : pending.videoResume) : null;
  unloadVideo();
  prepareInFlight = true;
  showStatus(uiText("この形式はそのままでは再生できないため、再生できる形式に変換しています…"));
  const current = (): boolean => generation === prepareGeneration && pageState.currentPath === path;
  invoke<{ path: string }>("prepare_playable_media", { path, audioOnly })
    .then(async (answer) => {
      if (!current()) return;
      prepareInFlight = false;
      await invoke("allow_video", { path: answer.path });
      if (!current()) return;
      pending.videoResume = audioOnly ? null : keep;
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
  preparingPath = null;
  prepareGeneration += 1;
  if (prepareInFlight) {
    prepareInFlight = false;
    invoke("prepare_playable_media_cancel").catch(() => undefined);
  }
}

// The media element failed: a playable copy when it applies, else the message.
export function onMediaError(): void {
  if (!video.getAttribute("src")) return;
  if (preparePlayable()) return;
  showStatus(uiText(PLAY_FAILED));
  hooks.refreshControls();
}

// A video container whose picture the web view cannot decode reports width 0.
export function prepareForBlankPicture(): boolean {
  const path = pageState.currentPath;
  if (pageState.isAudio || pageState.isImage || path === null || !isVideoName(path)) return false;
  if (video.videoWidth !== 0) return false;
  if (preparePlayable()) return true;
  // The copy shows no picture either: its sound plays, and the learner is told why.
  if (preparingPath === path) showStatus(uiText(NO_PICTURE));
  return false;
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

