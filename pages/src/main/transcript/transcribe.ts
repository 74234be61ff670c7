// The transcription dialog and its job: readiness notes, the time estimate, the language, start
// and cancel, the progress events routed by the job's path, `<base>.srt`, the speed record, and
// the folder batch that runs one job per file in the background.
import { loadLiveTranslateSettings } from "../../engine-setup.ts";
import { invoke, listen, uiText } from "../../i18n.ts";
import { audioPlaylistSize, audioTracks, redrawAudioList } from "../playback/folder-lists.ts";
import { hooks } from "../frame/hooks.ts";
import { hideJobChip, showJobChip } from "../frame/job-chip.ts";
import { addJobSource } from "../frame/running-jobs.ts";
import { DIALOG_ORDER, registerDialogKeys } from "../frame/keyboard.ts";
import { mediaReady } from "../playback/media-state.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { clearPanelNote, showPanelNote } from "./panel-note.ts";
import { node } from "../frame/page-util.ts";
import { formatTime } from "../playback/playback-logic.ts";
import { baseName, samePath } from "../../path.ts";
import { loadJapaneseSidecar, readSidecar, reloadChangedTranscript, setSentences } from "./transcript.ts";
import { readSubtitleFile } from "./subtitle-files.ts";
import {
  askBeforeWholeWrite,
  japaneseQuestion,
  mayReplaceJapanese,
  replaceSubtitleFile,
  type Replaces,
} from "./subtitle-replace.ts";
import { forgetEarlierJapanese, markEarlierJapanese } from "./earlier-japanese.ts";
import { readTranscriptText } from "./srt-worker.ts";
import {
  formatSrt,
  japaneseSidecarPath,
  sidecarPath,
  sidecarText,
  transcriptState,
  wholeWritePlan,
  type Sentence,
} from "./transcript-state.ts";
import {
  batchBarView,
  batchCounts,
  batchEndOf,
  batchItemHasWork,
  batchItemOf,
  batchStateIn,
  cleanSegments,
  estimateLines,
  estimateText,
  passedOverNote,
  readTranscriptSpeeds,
  routeFinishedJob,
  scopeNote,
  sidecarTranscriptOf,
  TRANSCRIPT_DEVICE_KEY,
  TRANSCRIPT_LANGUAGE_KEY,
  TRANSCRIPT_LANGUAGES,
  TRANSCRIPT_SPEED_KEY,
  withTranscriptSpeed,
  type BatchItem,
  type BatchRun,
  type BatchState,
  type Device,
  type SidecarTranscript,
  type TextWithValues,
  type TranslationEnd,
} from "./transcribe-logic.ts";
import {
  check,
  checkedValue,
  radios,
  selectedTranscriptLanguage,
  setDialogProgress,
  setTranslateChoice,
  translateChoiceOn,
  ui,
} from "./transcribe-dialog.ts";
import {
  ensureEngineWithStatus,
  installTranslateLines,
  keptJapaneseEnd,
  onTranslateChoice,
  translateAllLines,
  translateFileInBackground,
  updateTranslateButton,
  warmUpEngine,
} from "./translate-lines.ts";
import { refreshControls } from "../playback/transport.ts";

const REFUSAL_MS = 5000;
const BATCH_BAR_HIDE_MS = 4000;

const overlay = requireElement("#transcript-overlay");
const video = requireElement<HTMLVideoElement>("#video");

interface TranscriptJob {
  path: string;
  wasAudio: boolean;
  language: string;
  startedAt: number | null;
  device: Device;
  // A batch decides the translation for the whole run; a single job reads the dialog's choice.
  translate: boolean | null;
  // The batch waits for the job's end (and a translation it started): whether the transcript
  // file holds the result (else why not, where it was made), and how the translation ended.
  settle: ((ok: boolean, after: Promise<TranslationEnd>, unsaved?: string | null) => void) | null;
  // Whether the job was last heard fetching the speech model (a failure then is the network's).
  downloading?: boolean;
  // What its result may replace: the transcript file as it was when the job was decided on.
  replaces?: Replaces;
  // What its translation may replace, asked before the job: the Japanese file as it was then, or
  // null when the learner said to keep it (nothing is translated). Not asked: the translation
  // asks.
  japanese?: Replaces | null;
  // Where the job is: waiting for FFmpeg, its start on its way to the back end, or started there.
  stage?: "preparing" | "starting" | "started";
  // The learner cancelled it: whatever the back end still sends, nothing is written or shown.
  cancelled?: boolean;
}

let job: TranscriptJob | null = null;
// Those waiting for the job of the moment to end.
let jobEndWaiters: Array<() => void> = [];
let listening = false;
// The running batch, and the one whose states the folder list shows (until its bar hides).
let batch: BatchRun | null = null;
let shownRun: BatchRun | null = null;
// A batch asking its questions before it starts; the dialog's Cancel meanwhile starts nothing.
let preparing: { cancelled: boolean } | null = null;
let batchHideTimer: ReturnType<typeof setTimeout> | null = null;

const text = (t: TextWithValues): string => uiText(t.text, ...t.values);

function letGoOfJob(): void {
  job = null;
  const waiters = jobEndWaiters;
  jobEndWaiters = [];
  for (const resolve of waiters) resolve();
}

// ---- Stored values ----

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The choice still holds for this page.
  }
}

export function storedTranscriptLanguage(): string | null {
  const stored = readStored(TRANSCRIPT_LANGUAGE_KEY);
  return stored !== null && radios("transcript-language").some((r) => r.value === stored) ? stored : null;
}

const storedDevice = (): Device => (readStored(TRANSCRIPT_DEVICE_KEY) === "gpu" ? "gpu" : "cpu");

// ---- Markup ----

function radio(name: string, value: string, label: string, checked: boolean): HTMLLabelElement {
  const input = node("input", { type: "radio", name, value });
  input.checked = checked;
  return node("label", { class: "transcript-choice" }, input, node("span", { text: label }));
}

const LANGUAGE_LABELS: Record<string, string> = {
  en: "英語",
  ko: "韓国語",
  es: "スペイン語",
  de: "ドイツ語",
  fr: "フランス語",
  it: "イタリア語",
  pt: "ポルトガル語",
  ja: "日本語",
  zh: "中国語",
};

function build(): void {
  ui.languageSet = node(
    "fieldset",
    { id: "transcript-language-fieldset", class: "transcript-fieldset is-three" },
    node("legend", { text: uiText("言語") }),
    ...TRANSCRIPT_LANGUAGES.map((code) =>
      radio("transcript-language", code, uiText(LANGUAGE_LABELS[code] as string), code === "en"),
    ),
  );
  ui.engineNotice = node("p", {
    id: "transcript-engine-notice",
    class: "transcript-note",
    text: uiText("初めて訳すときは、翻訳エンジンの準備（約1.3GB・最初の1回だけ）が必要です。"),
  });
  ui.engineNotice.hidden = true;
  ui.translateSet = node(
    "fieldset",
    { id: "transcript-translate-fieldset", class: "transcript-fieldset" },
    node("legend", { text: uiText("日本語訳（英語の下に日本語を表示）") }),
    radio("transcript-translate", "on", uiText("必要"), false),
    radio("transcript-translate", "off", uiText("不要"), true),
    ui.engineNotice,
  );
  ui.scopeNote = node("p", {
    id: "transcript-scope-note",
    class: "transcript-note",
    text: uiText("まだ文字起こし・日本語訳していない音声を、順番に裏で処理します。そのまま再生や学習を続けられます。"),
  });
  ui.scopeSet = node(
    "fieldset",
    { id: "transcript-scope-fieldset", class: "transcript-fieldset" },
    node("legend", { text: uiText("対象") }),
    radio("transcript-scope", "one", uiText("この音声だけ"), true),
    radio("transcript-scope", "folder", uiText("フォルダ内の音声をまとめて"), false),
    ui.scopeNote,
  );
  ui.scopeSet.hidden = true;
  ui.deviceSet = node(
    "fieldset",
    { id: "transcript-device-fieldset", class: "transcript-fieldset" },
    node("legend", { text: uiText("処理方法") }),
    radio("transcript-device", "cpu", "CPU", true),
    radio("transcript-device", "gpu", "GPU", false),
  );
  ui.deviceSet.hidden = true;
  ui.estimate = node("p", { id: "transcript-estimate", class: "transcript-note" });
  ui.ready = node("p", { id: "transcript-ready-notice", class: "transcript-note" });
  ui.ready.hidden = true;
  ui.existing = node("p", { id: "transcript-existing-note", class: "transcript-note" });
  ui.existing.hidden = true;
  ui.status = node("p", { id: "transcript-status", text: uiText("言語を選んで開始してください") });
  ui.fill = node("div", { id: "transcript-progress-fill", class: "transcript-progress-fill" });
  ui.start = node("button", { id: "transcript-start", type: "button", text: uiText("開始") });
  ui.cancel = node("button", { id: "transcript-cancel", type: "button", text: uiText("キャンセル") });
  overlay.append(
    node(
      "div",
      { class: "dialog transcript-dialog", role: "dialog", "aria-modal": "true", "aria-label": uiText("文字起こし") },
      node("h2", { class: "dialog-title", text: uiText("文字起こし") }),
      ui.languageSet,
      ui.translateSet,
      ui.scopeSet,
      ui.deviceSet,
      ui.estimate,
      ui.ready,
      ui.existing,
      ui.status,
      node("div", { class: "transcript-progress-track" }, ui.fill),
      node("div", { class: "transcript-actions" }, ui.start, ui.cancel),
    ),
  );
  ui.start.addEventListener("click", () => void startTranscription());
  ui.cancel.addEventListener("click", () => void onTranscriptCancel());
  for (const r of radios("transcript-language")) {
    r.addEventListener("change", () => {
      updateTranslateButton();
      updateDialogFieldsets();
      void updateScopeNote();
    });
  }
  for (const r of radios("transcript-translate")) {
    r.addEventListener("change", () => {
      onTranslateChoice(translateChoiceOn());
      void updateScopeNote();
    });
  }
  for (const r of radios("transcript-device")) {
    r.addEventListener("change", () => {
      store(TRANSCRIPT_DEVICE_KEY, selectedTranscriptDevice());
      void showReadinessNotice();
      showTranscriptEstimate();
    });
  }
  buildBatchBar();
}

function buildBatchBar(): void {
  const section = document.querySelector(".audio-playlist");
  ui.batchText = node("span", { id: "batch-transcript-text", class: "batch-transcript-text" });
  ui.batchStop = node("button", { id: "batch-transcript-stop", type: "button", text: uiText("中止") });
  ui.batchFill = node("div", { id: "batch-transcript-fill", class: "batch-transcript-fill" });
  ui.batchBar = node(
    "div",
    { id: "batch-transcript-bar", class: "batch-transcript-bar", role: "status" },
    node("div", { class: "batch-transcript-head" }, ui.batchText, ui.batchStop),
    node("div", { class: "batch-transcript-track" }, ui.batchFill),
  );
  ui.batchBar.hidden = true;
  section?.prepend(ui.batchBar);
  ui.batchStop.addEventListener("click", stopBatch);
}

// ---- Dialog state ----

function selectedTranscriptDevice(): Device {
  if (ui.deviceSet.hidden) return "cpu";
  return checkedValue("transcript-device") === "gpu" ? "gpu" : "cpu";
}

function updateDialogFieldsets(): void {
  ui.languageSet.disabled = pageState.transcribing;
  ui.translateSet.disabled = !isInApp() || selectedTranscriptLanguage() !== "en";
}

function updateTranscribeButtonTitle(): void {
  const run = document.querySelector<HTMLElement>("#audio-transcript-run");
  if (run === null) return;
  const stored = storedTranscriptLanguage();
  if (stored === null) {
    run.title = uiText("この音声を文字起こしします");
    return;
  }
  const label = radios("transcript-language")
    .find((r) => r.value === stored)
    ?.parentElement?.textContent?.trim();
  run.title = uiText("{0}で文字起こしします（右クリックで言語を選べます）", label || stored);
}

function showTranscriptEstimate(): void {
  const device = selectedTranscriptDevice();
  const speeds = readTranscriptSpeeds(readStored(TRANSCRIPT_SPEED_KEY));
  const d = video.duration;
  const lines = estimateLines(speeds[device], device, d, Number.isFinite(d) ? formatTime(d) : "");
  // These notes show in Japanese in both interface languages.
  ui.estimate.textContent = lines.map(estimateText).join("\n");
  ui.estimate.hidden = ui.estimate.textContent === "";
}

interface TranscriptReadiness {
  gpuOption: boolean;
  gpuHelperReady: boolean;
  modelReady: boolean;
  hasGpu: boolean;
}

async function showReadinessNotice(): Promise<void> {
  ui.ready.hidden = true;
  let r: TranscriptReadiness;
  try {
    r = await invoke<TranscriptReadiness>("check_transcript_ready");
  } catch {
    return;
  }
  if (ui.deviceSet.hidden === r.gpuOption) {
    ui.deviceSet.hidden = !r.gpuOption;
    check("transcript-device", storedDevice());
  }
  const lines: string[] = [];
  if (!r.modelReady) {
    lines.push(
      uiText(
        "初めての文字起こしでは、AIモデル（Whisper large-v3-turbo・約1.6GB）を最初の1回だけダウンロードします。回線によっては数分かかります。",
      ),
    );
  }
  if (selectedTranscriptDevice() === "gpu") {
    lines.push(uiText("GPUで処理します。CPUより速く終わります。"));
    if (!r.gpuHelperReady) {
      lines.push(uiText("初めてGPUを使うときは、GPU用の文字起こしプログラムを最初の1回だけダウンロードします。"));
    }
    lines.push(uiText("GPUでうまく動かないときは、自動でCPUに切り替えて続けます。"));
  }
  ui.ready.textContent = lines.join("\n");
  ui.ready.hidden = lines.length === 0;
}

function resetTranscriptDialog(): void {
  setDialogProgress(0, uiText("言語を選んで開始してください"));
  ui.start.disabled = false;
  showTranscriptEstimate();
  check("transcript-language", storedTranscriptLanguage() ?? "en");
  setTranslateChoice(false);
  updateTranslateButton();
  updateDialogFieldsets();
  check("transcript-scope", "one");
  ui.scopeSet.hidden = !(pageState.isAudio && audioPlaylistSize() > 1);
  void updateScopeNote();
  void showReadinessNotice();
  void showExistingNote();
}

function showDialog(): void {
  pageState.transcriptOpen = true;
  overlay.hidden = false;
}

export function openTranscriptDialog(): void {
  if (pageState.toolbarEditing) return;
  if (pageState.transcribing) {
    showDialog();
    updateDialogFieldsets();
    refreshControls();
    return;
  }
  if (pageState.upscaling) {
    showStatus(uiText("高画質化の実行中は文字起こしできません"), REFUSAL_MS);
    return;
  }
  if (!isInApp() || pageState.currentPath === null || !mediaReady()) {
    showStatus(uiText("文字起こしできるファイルを開いてください"));
    return;
  }
  watchTranscriptProgress();
  resetTranscriptDialog();
  showDialog();
  refreshControls();
}

export function closeTranscriptDialog(): void {
  pageState.transcriptOpen = false;
  overlay.hidden = true;
  if (!pageState.transcribing) resetTranscriptDialog();
  refreshControls();
}

function onTranscribeButton(): void {
  const stored = storedTranscriptLanguage();
  if (stored === null || pageState.transcribing || transcriptState.sentences.length > 0) {
    openTranscriptDialog();
    return;
  }
  openTranscriptDialog();
  if (pageState.transcriptOpen && !pageState.transcribing) void startTranscription();
}

// The page keeps its own cancel: the back end forgets a cancel raised before its job starts, so
// a job cancelled while it prepares ends here, and one cancelled later applies nothing it sends.
// Rejects when the back end could not be asked to stop.
async function cancelJob(target: TranscriptJob): Promise<void> {
  target.cancelled = true;
  if (target.stage === "preparing") {
    endJob(target, uiText("キャンセルされました"));
    return;
  }
  await invoke("cancel_transcript");
}

async function cancelTranscription(): Promise<void> {
  if (job === null) return;
  try {
    await cancelJob(job);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("キャンセルに失敗しました")));
  }
}

async function onTranscriptCancel(): Promise<void> {
  if (!pageState.transcribing || job === null) {
    if (preparing !== null) preparing.cancelled = true;
    preparing = null;
    closeTranscriptDialog();
    return;
  }
  const target = job;
  try {
    await cancelJob(target);
    if (job !== target) return;
    setDialogProgress(0, uiText("キャンセルしています…"));
    ui.start.disabled = true;
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("キャンセルに失敗しました")));
  }
}

// ---- A transcript file already there ----

// The media file's transcript sidecar as a transcription sees it.
async function sidecarTranscriptFor(path: string): Promise<SidecarTranscript> {
  const read = await readSidecar(sidecarPath(path, "srt"));
  const text = read === null ? null : sidecarText(read);
  const parsed = text === null || text.trim() === "" ? null : await readTranscriptText(text);
  return sidecarTranscriptOf(read, parsed);
}

const unusableNote = (path: string): string =>
  uiText("「{0}」がありますが、字幕として読めません", baseName(sidecarPath(path, "srt")));

// The dialog names a transcript file of the open file that is there but can't be read.
let existingGeneration = 0;
async function showExistingNote(): Promise<void> {
  const generation = ++existingGeneration;
  ui.existing.hidden = true;
  const path = pageState.currentPath;
  if (path === null || !isInApp()) return;
  const existing = await sidecarTranscriptFor(path);
  if (generation !== existingGeneration || path !== pageState.currentPath) return;
  ui.existing.textContent = existing.kind === "unusable" ? unusableNote(path) : "";
  ui.existing.hidden = existing.kind !== "unusable";
}

// A transcript file there (the learner's own subtitles, one that can't be read, one the result
// can't go into as it is not UTF-8) is replaced only when the learner says so, before any work
// starts. Answers what the result may replace (the file as read, or anything when one that can't
// be read or written into may go), or null when the learner said no.
async function mayReplaceTranscript(path: string): Promise<Replaces | null> {
  const srt = sidecarPath(path, "srt");
  const read = await readSubtitleFile(srt);
  if (read === null) return null;
  const text = sidecarText(read);
  const parsed = text === null || text.trim() === "" ? null : await readTranscriptText(text);
  const name = baseName(srt);
  return askBeforeWholeWrite(wholeWritePlan(read, sidecarTranscriptOf(read, parsed).kind === "usable"), {
    notUtf8: uiText("「{0}」は UTF-8 ではないため、文字起こしの結果を書き込めません。文字起こしの結果で置き換えますか？", name),
    unreadable: uiText("「{0}」は字幕として読めません。文字起こしの結果で置き換えますか？", name),
    exists: uiText("「{0}」があります。文字起こしの結果で置き換えますか？", name),
  });
}

// ---- Starting a job ----

// Read afresh after each await: a cancel may have come meanwhile.
const wasCancelled = (j: TranscriptJob): boolean => j.cancelled === true;

// Starts the back-end job for `path`; answers the failure text, or null once it runs (or once it
// was cancelled before its start).
async function launchJob(next: TranscriptJob): Promise<string | null> {
  job = next;
  clearPanelNote();
  pageState.transcribing = true;
  next.startedAt = Date.now();
  ui.start.disabled = true;
  updateDialogFieldsets();
  setDialogProgress(1, uiText("準備中…"));
  refreshControls();
  try {
    next.stage = "preparing";
    next.replaces ??= (await readSubtitleFile(sidecarPath(next.path, "srt"))) ?? undefined;
    await invoke("ensure_ffmpeg");
    // Cancelled meanwhile: the job has ended already, and no job is started for it.
    if (wasCancelled(next)) return null;
    next.stage = "starting";
    await invoke("start_transcript", { input: next.path, language: next.language, device: next.device });
    next.stage = "started";
    // A cancel that reached the back end before this start was forgotten there: raised again.
    if (wasCancelled(next)) await invoke("cancel_transcript").catch(() => undefined);
    return null;
  } catch (error) {
    if (wasCancelled(next) && next.stage === "preparing") return null;
    letGoOfJob();
    pageState.transcribing = false;
    ui.start.disabled = false;
    updateDialogFieldsets();
    const message = errorMessageOf(error, uiText("文字起こしを開始できませんでした"));
    setDialogProgress(0, message);
    refreshControls();
    return message;
  }
}

async function startTranscription(): Promise<void> {
  const path = pageState.currentPath;
  if (!isInApp() || path === null || pageState.transcribing || batch !== null || preparing !== null) return;
  if (pageState.upscaling) {
    showStatus(uiText("高画質化の実行中は文字起こしできません"), REFUSAL_MS);
    return;
  }
  if (checkedValue("transcript-scope") === "folder" && pageState.isAudio) {
    void runFolderBatch();
    return;
  }
  const replaces = await mayReplaceTranscript(path);
  if (replaces === null || pageState.transcribing || pageState.currentPath !== path) return;
  const language = selectedTranscriptLanguage();
  // The translation's question too comes before any work.
  const japanese =
    translateChoiceOn() && language === "en" ? await mayReplaceJapanese(japaneseSidecarPath(path)) : undefined;
  if (pageState.transcribing || pageState.currentPath !== path) return;
  try {
    await invoke("check_transcript_ready");
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("文字起こしの確認に失敗しました")));
    return;
  }
  if (pageState.transcribing || pageState.currentPath !== path) return;
  store(TRANSCRIPT_LANGUAGE_KEY, language);
  updateTranscribeButtonTitle();
  if (translateChoiceOn() && language === "en") warmUpEngine();
  const started: TranscriptJob = {
    path,
    wasAudio: pageState.isAudio,
    language,
    startedAt: null,
    device: selectedTranscriptDevice(),
    translate: null,
    settle: null,
    replaces,
    japanese,
  };
  const failure = await launchJob(started);
  if (failure !== null) {
    showStatus(failure);
    return;
  }
  // A job cancelled while it prepared has ended, and its dialog says so.
  if (started.cancelled === true && job !== started) return;
  // A job that failed at once has ended already: no chip for it.
  if (job === started) showJobChip(uiText("文字起こしを準備しています…"), 1, () => void cancelTranscription());
  closeTranscriptDialog();
}

// ---- Progress and results ----

interface TranscriptProgress {
  phase?: unknown;
  message?: unknown;
  percent?: unknown;
  done?: unknown;
  error?: unknown;
  segments?: unknown;
}

function recordTranscriptSpeed(device: Device, elapsed: number, audio: number): void {
  const next = withTranscriptSpeed(readTranscriptSpeeds(readStored(TRANSCRIPT_SPEED_KEY)), device, elapsed, audio);
  if (next !== null) store(TRANSCRIPT_SPEED_KEY, JSON.stringify(next));
}

// A segment as the job sent it, for writing: numbers and text kept, anything else made harmless.
function asReceived(value: unknown): Sentence {
  const r = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { start: num(r.start), end: num(r.end), text: typeof r.text === "string" ? r.text : "" };
}

// A finished job's result as applied: why its transcript file does not hold it (null when it
// does), and the translation started after the write.
interface Applied {
  unsaved: string | null;
  after: Promise<TranslationEnd>;
}

const NOTHING_TO_TRANSLATE: TranslationEnd = { kind: "written" };

// A new transcript was written beside the media: the Japanese file there, if any, was made for
// the sentences it replaced, and is said so until a translation (or anything else) replaces it.
async function markJapaneseFileEarlier(path: string): Promise<void> {
  const ja = japaneseSidecarPath(path);
  const read = await readSubtitleFile(ja);
  const text = read === null ? null : sidecarText(read);
  if (text !== null && text.trim() !== "") await markEarlierJapanese(ja, text);
  else forgetEarlierJapanese(ja);
}

// Applies a finished job's sentences where they belong and writes them to its transcript file; a
// translation follows only a result the file holds (its Japanese lines pair with that file).
async function applyResult(done: TranscriptJob, segments: unknown[]): Promise<Applied> {
  const translateOn = done.translate ?? translateChoiceOn();
  const route = routeFinishedJob(done, pageState.currentPath, translateOn, segments.length);
  const cleaned = cleanSegments(segments);
  if (route.keep) transcriptState.keptTranscripts.set(done.path, cleaned);
  let shown: readonly Sentence[] | null = null;
  if (route.show) {
    setSentences(segments);
    shown = transcriptState.sentences;
  }
  let unsaved: string | null = null;
  if (done.replaces !== undefined) {
    const write = await replaceSubtitleFile(
      sidecarPath(done.path, "srt"),
      formatSrt(segments.map(asReceived)),
      done.replaces,
    );
    // The learner kept another program's file: the sentences shown are its sentences.
    if (write.kind === "kept") void reloadChangedTranscript(done.path, write.read);
    if (write.kind !== "written") unsaved = write.reason;
    else await markJapaneseFileEarlier(done.path);
  }
  let after: Promise<TranslationEnd> = Promise.resolve(NOTHING_TO_TRANSLATE);
  if (unsaved === null) {
    const stillShown = shown !== null && transcriptState.sentences === shown;
    // Only over the sentences shown for this result: another file or transcript came meanwhile.
    const translateShown = route.translateShown && stillShown;
    const japanese = done.japanese;
    // The learner said to keep the Japanese file there: nothing is translated.
    if (japanese === null) {
      if (translateShown || route.translateInBackground) after = Promise.resolve(keptJapaneseEnd(done.path));
    } else if (translateShown) after = translateAllLines(japanese);
    else if (route.translateInBackground) after = translateFileInBackground(done.path, cleaned, japanese);
    // Without a translation of them, the new sentences show the Japanese file there as a reopen
    // shows it (and what it was made for).
    if (stillShown && !(translateShown && japanese !== null)) void loadJapaneseSidecar(done.path);
  }
  // A failed background translation has shown its message already.
  if (done.settle === null) after.catch(() => undefined);
  return { unsaved, after };
}

// What is said of a result its transcript file does not hold: why, where the reason is known.
const unsavedTranscriptText = (reason: string): string =>
  reason === "" ? uiText("文字起こしの結果は保存されていません") : uiText("文字起こしの結果は保存されていません: {0}", reason);

// A failed job's note for the sentence panel: what failed, and what to check before trying again.
function failureNote(error: string, downloading: boolean): string {
  const check = downloading
    ? uiText("インターネットに接続できているか確かめてから、もう一度「文字おこし」を押してください。")
    : uiText("ファイルが再生できるか確かめてから、もう一度「文字おこし」を押してください。");
  return `${uiText("文字起こしに失敗しました: {0}", error)}\n${check}`;
}

// Ends a job that failed or was cancelled: nothing is written, the sentences stay as they are.
function endJob(current: TranscriptJob, error: string): void {
  if (job !== current) return;
  hideJobChip();
  letGoOfJob();
  pageState.transcribing = false;
  ui.start.disabled = false;
  updateDialogFieldsets();
  setDialogProgress(0, error);
  showStatus(error, REFUSAL_MS);
  // The learner's own cancel needs no advice.
  if (current.settle === null && current.cancelled !== true && current.path === pageState.currentPath) {
    showPanelNote(failureNote(error, current.downloading === true));
  }
  refreshControls();
  current.settle?.(false, Promise.resolve(NOTHING_TO_TRANSLATE));
}

function onProgress(p: TranscriptProgress): void {
  if (!pageState.transcribing || job === null) return;
  const current = job;
  // After a cancel the dialog keeps saying so until the job's end.
  if (p.done !== true && current.cancelled === true) return;
  const percent = typeof p.percent === "number" && Number.isFinite(p.percent) ? p.percent : 0;
  const message = typeof p.message === "string" ? p.message : "";
  setDialogProgress(percent, message);
  if (p.done !== true) current.downloading = p.phase === "download";
  if (batch !== null) {
    batch.phase = "transcribe";
    batch.percent = percent;
    renderBatchBar();
  }
  if (p.done !== true) {
    const rounded = Math.round(percent);
    const line =
      p.phase === "download"
        ? uiText("AIモデルをダウンロードしています… {0}%", rounded)
        : uiText("文字起こし {0}%", rounded);
    showJobChip(line, percent, () => void cancelTranscription());
    return;
  }
  // A job the learner cancelled applies nothing, even a result that was on its way.
  const error =
    typeof p.error === "string" && p.error !== ""
      ? p.error
      : current.cancelled === true
        ? uiText("キャンセルされました")
        : null;
  if (error !== null) {
    endJob(current, error);
    return;
  }
  hideJobChip();
  letGoOfJob();
  pageState.transcribing = false;
  ui.start.disabled = false;
  updateDialogFieldsets();
  const segments = Array.isArray(p.segments) ? (p.segments as unknown[]) : [];
  if (current.startedAt !== null && segments.length > 0) {
    const last = segments[segments.length - 1] as { end?: unknown };
    recordTranscriptSpeed(
      current.device,
      (Date.now() - current.startedAt) / 1000,
      typeof last?.end === "number" ? last.end : 0,
    );
    current.startedAt = null;
  }
  const applied = applyResult(current, segments);
  if (pageState.transcriptOpen) closeTranscriptDialog();
  else resetTranscriptDialog();
  refreshControls();
  // Said once the file holds the result; otherwise the result is said not to be saved, and why.
  void applied.then(({ unsaved, after }) => {
    if (unsaved === null) showStatus(message || uiText("文字起こしが完了しました"), true);
    else showStatus(unsavedTranscriptText(unsaved));
    current.settle?.(unsaved === null, after, unsaved);
  });
}

function watchTranscriptProgress(): void {
  if (listening) return;
  listening = true;
  void listen<TranscriptProgress>("transcript-progress", (event) => onProgress(event.payload ?? {})).catch(() => {
    listening = false;
  });
}

// FFmpeg's download and unpack messages while a job prepares.
function showTranscriptProgress(status: string): void {
  if (pageState.transcribing) setDialogProgress(1, status);
}

// ---- Folder batch ----

// The folder's files the batch works on, and the transcript files it passes over (there, but
// not readable: a transcription would replace them).
async function scanFolderForBatch(wantTranslation: boolean): Promise<{ items: BatchItem[]; passedOver: string[] }> {
  const files = audioTracks();
  const scanned = await Promise.all(
    files.map(async (f) => {
      const transcript = await sidecarTranscriptFor(f.path);
      const ja =
        wantTranslation && transcript.kind === "usable" ? await readSidecar(japaneseSidecarPath(f.path)) : null;
      return {
        path: f.path,
        name: f.name,
        transcript,
        japaneseFound: ja !== null && sidecarText(ja) !== null,
      };
    }),
  );
  return {
    items: scanned.map((f) => batchItemOf(f, wantTranslation)).filter((i): i is BatchItem => i !== null),
    passedOver: scanned.filter((f) => f.transcript.kind === "unusable").map((f) => baseName(sidecarPath(f.path, "srt"))),
  };
}

// The scope note, and the files passed over on a line of their own.
function scopeText(items: readonly BatchItem[], passedOver: readonly string[]): string {
  const over = passedOverNote(passedOver);
  return [text(scopeNote(batchCounts(items))), ...(over === null ? [] : [text(over)])].join("\n");
}

let scopeGeneration = 0;
async function updateScopeNote(): Promise<void> {
  if (ui.scopeSet.hidden) return;
  const generation = ++scopeGeneration;
  const { items, passedOver } = await scanFolderForBatch(translateChoiceOn() && selectedTranscriptLanguage() === "en");
  if (generation !== scopeGeneration) return;
  ui.scopeNote.textContent = scopeText(items, passedOver);
}

function renderBatchBar(): void {
  if (batch === null) return;
  if (batchHideTimer !== null) clearTimeout(batchHideTimer);
  batchHideTimer = null;
  ui.batchBar.hidden = false;
  ui.batchBar.classList.remove("is-finished");
  ui.batchStop.textContent = uiText("中止");
  ui.batchStop.disabled = batch.cancel;
  const view = batchBarView(batch);
  ui.batchText.textContent = text(view.text);
  ui.batchFill.style.width = `${view.fill}%`;
}

function stopBatch(): void {
  if (batch === null) {
    ui.batchBar.hidden = true;
    return;
  }
  batch.cancel = true;
  renderBatchBar();
  // The file being transcribed stops too, even while it prepares; a translation finishes.
  if (job !== null && job.settle !== null) cancelJob(job).catch(() => undefined);
}

export function batchStateOf(path: string): { state: BatchState; reason: string | null } | null {
  return batchStateIn(shownRun, path, samePath);
}

// How a batch item ended, and why where it is not done.
interface ItemEnd {
  state: BatchState;
  reason: string | null;
}

function setItemState(item: BatchItem, state: BatchItem["state"], reason: string | null = null): void {
  item.state = state;
  item.reason = reason;
  renderBatchBar();
  redrawAudioList();
}

// A translation that failed in a way nobody caught counts as failed.
const translationEndOf = (after: Promise<TranslationEnd>): Promise<ItemEnd> =>
  after.then(batchEndOf, (error: unknown) => ({ state: "error" as const, reason: errorMessageOf(error, "") }));

// One item's transcription through the single-job path, with the answer the run asked for its
// Japanese file; answers how it ended.
function transcribeItem(item: BatchItem, language: string, device: Device): Promise<ItemEnd> {
  const { translate } = item;
  return new Promise((resolve) => {
    const next: TranscriptJob = {
      path: item.path,
      wasAudio: true,
      language,
      startedAt: null,
      device,
      translate,
      settle: (ok, after, unsaved) => {
        if (!ok) {
          // A result made but not written is not saved, as its status line said.
          const notWritten = typeof unsaved === "string";
          resolve({
            state: next.cancelled === true ? "stopped" : notWritten ? "unsaved" : "error",
            reason: notWritten ? unsavedTranscriptText(unsaved) : null,
          });
          return;
        }
        if (batch !== null && translate) {
          batch.phase = "translate";
          renderBatchBar();
        }
        void translationEndOf(after).then(resolve);
      },
      japanese: item.japanese,
    };
    void launchJob(next).then((failure) => {
      if (failure !== null) {
        showStatus(failure, REFUSAL_MS);
        resolve({ state: "error", reason: failure });
        return;
      }
      if (job === next) showJobChip(uiText("文字起こしを準備しています…"), 1, () => void cancelTranscription());
    });
  });
}

// Each Japanese file the run's translations would replace is asked about, one box after another
// in the folder's order, after the engine's question: every question before the first item's
// work. Answers false when the learner cancelled meanwhile (nothing asked).
async function askJapaneseQuestions(items: readonly BatchItem[], cancelled: () => boolean): Promise<boolean> {
  const translated = items.filter((i) => i.translate);
  const questions = await Promise.all(translated.map((i) => japaneseQuestion(japaneseSidecarPath(i.path))));
  if (cancelled()) return false;
  translated.forEach((item, k) => {
    item.japanese = questions[k]?.() ?? null;
  });
  return true;
}

// The scan and every question of the run, or null when it has nothing to do or was cancelled:
// nothing is then done to any file.
async function prepareBatch(
  wantTranslation: boolean,
  cancelled: () => boolean,
): Promise<{ items: BatchItem[]; passedOver: string[] } | null> {
  const scan = await scanFolderForBatch(wantTranslation);
  if (cancelled()) return null;
  let items = scan.items;
  // The engine question is asked once for the whole run.
  if (wantTranslation && items.some((i) => i.translate)) {
    if (!(await ensureEngineWithStatus(loadLiveTranslateSettings().root))) {
      items = items.filter((i) => i.transcribe).map((i) => ({ ...i, translate: false }));
    }
    if (cancelled()) return null;
  }
  if (items.length === 0) {
    ui.scopeNote.textContent = scopeText([], scan.passedOver);
    return null;
  }
  if (!(await askJapaneseQuestions(items, cancelled))) return null;
  // Files kept that were only to be translated are said skipped, unless nothing else is left.
  return items.some(batchItemHasWork) ? { items, passedOver: scan.passedOver } : null;
}

// Runs one item; answers how it ended.
async function runBatchItem(run: BatchRun, item: BatchItem, language: string, device: Device): Promise<ItemEnd> {
  if (!batchItemHasWork(item)) return batchEndOf(keptJapaneseEnd(item.path));
  run.phase = item.transcribe ? "transcribe" : "translate";
  run.percent = 0;
  setItemState(item, "running");
  if (item.transcribe) return transcribeItem(item, language, device);
  const japanese = item.japanese ?? undefined;
  const ended = await translationEndOf(translateFileInBackground(item.path, item.existing ?? [], japanese));
  // The open file shows its new Japanese lines at once.
  if (ended.state === "done" && item.path === pageState.currentPath && transcriptState.japaneseLines === null) {
    void loadJapaneseSidecar(item.path);
  }
  return ended;
}

async function runFolderBatch(): Promise<void> {
  if (batch !== null || preparing !== null) return;
  const language = selectedTranscriptLanguage();
  const wantTranslation = translateChoiceOn() && language === "en";
  const device = selectedTranscriptDevice();
  store(TRANSCRIPT_LANGUAGE_KEY, language);
  updateTranscribeButtonTitle();
  ui.start.disabled = true;
  const preparation = { cancelled: false };
  preparing = preparation;
  let prepared: Awaited<ReturnType<typeof prepareBatch>>;
  try {
    prepared = await prepareBatch(wantTranslation, () => preparation.cancelled);
  } finally {
    // A cancelled one has let go already: the dialog may be on another start.
    if (preparing === preparation) {
      preparing = null;
      ui.start.disabled = false;
    }
  }
  if (prepared === null) return;
  const over = passedOverNote(prepared.passedOver);
  if (over !== null) showStatus(text(over));
  const run: BatchRun = { items: prepared.items, phase: "transcribe", percent: 0, cancel: false };
  batch = run;
  shownRun = run;
  watchTranscriptProgress();
  closeTranscriptDialog();
  renderBatchBar();
  redrawAudioList();
  for (const item of run.items) {
    if (run.cancel) break;
    const ended = await runBatchItem(run, item, language, device);
    setItemState(item, ended.state, ended.reason);
  }
  batch = null;
  ui.batchText.textContent = text(batchBarView({ ...run, cancel: false }).text);
  ui.batchFill.style.width = "100%";
  ui.batchBar.classList.add("is-finished");
  ui.batchStop.disabled = true;
  // The pills stay while the bar shows the end, then both go.
  batchHideTimer = setTimeout(() => {
    batchHideTimer = null;
    if (shownRun === run) shownRun = null;
    ui.batchBar.hidden = true;
    redrawAudioList();
  }, BATCH_BAR_HIDE_MS);
}

// ---- A reload ----

// What a reload of the page would stop: the folder batch, else the file being transcribed.
function runningTranscription(): string | null {
  if (batch !== null) return uiText("・フォルダ内の音声の一括文字起こし");
  return job === null ? null : uiText("・「{0}」の文字起こし", baseName(job.path));
}

// A reload stops this window's transcription: the batch takes no further file, and the file being
// transcribed is cancelled. Resolves once that job has ended here, so a cancel that reached the
// back end before the job's start has been raised again, and nothing computes on for nobody.
async function stopForReload(): Promise<void> {
  if (batch !== null && !batch.cancel) {
    batch.cancel = true;
    renderBatchBar();
  }
  const current = job;
  if (current === null) return;
  const ended = new Promise<void>((resolve) => jobEndWaiters.push(resolve));
  await cancelJob(current);
  await ended;
}

// ---- Wiring ----

function dialogKeys(event: KeyboardEvent): boolean {
  if (!pageState.transcriptOpen) return false;
  if (event.key === "Escape") {
    event.preventDefault();
    if (pageState.transcribing) closeTranscriptDialog();
    else void onTranscriptCancel();
  }
  return true;
}

export function installTranscribe(): void {
  build();
  installTranslateLines();
  registerDialogKeys(DIALOG_ORDER.transcript, dialogKeys);
  hooks.openTranscriptDialog = openTranscriptDialog;
  hooks.showTranscriptProgress = showTranscriptProgress;
  hooks.batchStateOf = batchStateOf;
  addJobSource({ running: runningTranscription, stop: stopForReload });
  const run = document.querySelector<HTMLElement>("#audio-transcript-run");
  run?.addEventListener("click", onTranscribeButton);
  run?.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    openTranscriptDialog();
  });
  updateTranscribeButtonTitle();
}
