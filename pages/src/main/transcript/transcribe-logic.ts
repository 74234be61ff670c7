// Rules of the transcription dialog, its job and the folder batch that need no page elements:
// estimates, the speed record, where a finished job's sentences go, the batch's counts and bar.
import { parseJsonObject } from "../../stored-json.ts";
import { orderSentences, type ParsedSrt, type Replaces, type Sentence, type SidecarRead } from "./transcript-state.ts";

export const TRANSCRIPT_SPEED_KEY = "videoplayer.transcriptSpeed.v1";
export const TRANSCRIPT_LANGUAGE_KEY = "videoplayer.transcriptLanguage.v1";
export const TRANSCRIPT_DEVICE_KEY = "videoplayer.transcriptDevice.v1";

export const TRANSCRIPT_LANGUAGES = ["en", "ko", "es", "de", "fr", "it", "pt", "ja", "zh"] as const;

export type Device = "cpu" | "gpu";

// A text with values for its {0}, {1} places, looked up in the interface table by the page.
export interface TextWithValues {
  text: string;
  values: Array<string | number>;
}

// Seconds as "{0}秒", "{0}分" (whole minutes, or ten minutes and more) or "{0}分{1}秒".
export function formatEstimateTime(seconds: number): TextWithValues {
  const n = Math.max(1, Math.round(Number.isFinite(seconds) ? seconds : 0));
  if (n < 60) return { text: "{0}秒", values: [n] };
  const m = Math.floor(n / 60);
  const r = n % 60;
  if (r === 0 || m >= 10) return { text: "{0}分", values: [m] };
  return { text: "{0}分{1}秒", values: [m, r] };
}

export function readTranscriptSpeeds(stored: string | null): Record<string, unknown> {
  return parseJsonObject(stored);
}

// The new record, or null when the run was too short (or timeless) to say anything.
export function withTranscriptSpeed(
  speeds: Record<string, unknown>,
  device: Device,
  elapsedSeconds: number,
  audioSeconds: number,
): Record<string, unknown> | null {
  if (!(audioSeconds >= 10) || !(elapsedSeconds > 0)) return null;
  return { ...speeds, [device]: elapsedSeconds / audioSeconds };
}

// The estimate lines (each a text with values) for the device's recorded speed and the media's
// duration given as a clock text (null when unknown).
export function estimateLines(speed: unknown, device: Device, durationSeconds: number, clock: string): TextWithValues[] {
  if (typeof speed === "number" && Number.isFinite(speed) && speed !== 0) {
    const perMinute = formatEstimateTime(speed * 60);
    const lines: TextWithValues[] = [
      { text: "このPCでの目安：音声1分あたり約{0}かかります。", values: [estimateText(perMinute)] },
    ];
    if (Number.isFinite(durationSeconds) && durationSeconds > 0) {
      lines.push({
        text: "この音声（{0}）は、約{1}で終わる見込みです。",
        values: [clock, estimateText(formatEstimateTime(speed * durationSeconds))],
      });
    }
    return lines;
  }
  return [
    device === "gpu"
      ? { text: "はじめは1〜3分ほどの短い音声で試すのがおすすめです。", values: [] }
      : {
          text: "CPUだけのPCでは、文字起こしに時間がかかります。はじめは1〜3分ほどの短い音声で試すのがおすすめです。また、文字起こしは裏で進むので、その間もアプリを使えます。",
          values: [],
        },
  ];
}

// The estimate texts show in Japanese in both interface languages.
export function estimateText(t: TextWithValues): string {
  return t.values.reduce<string>((text, value, i) => text.replaceAll(`{${i}}`, String(value)), t.text);
}

export function knownLanguage(value: string | null | undefined): string {
  return TRANSCRIPT_LANGUAGES.includes(value as (typeof TRANSCRIPT_LANGUAGES)[number]) ? (value as string) : "en";
}

// ---- A finished job's sentences ----

export interface JobRoute {
  // keptTranscripts[path] takes the sentences (videos).
  keep: boolean;
  // The sentences replace the open file's.
  show: boolean;
  // All lines of the open file are translated afterwards.
  translateShown: boolean;
  // The file is translated in the background (an audio file no longer open).
  translateInBackground: boolean;
}

export function routeFinishedJob(
  job: { path: string; wasAudio: boolean; language: string },
  currentPath: string | null,
  translateOn: boolean,
  segmentCount: number,
): JobRoute {
  const wantJapanese = translateOn && job.language === "en";
  const current = currentPath !== null && job.path === currentPath;
  if (current) {
    return {
      keep: !job.wasAudio,
      show: true,
      translateShown: wantJapanese && segmentCount > 0,
      translateInBackground: false,
    };
  }
  if (!job.wasAudio) return { keep: true, show: false, translateShown: false, translateInBackground: false };
  return { keep: false, show: false, translateShown: false, translateInBackground: wantJapanese };
}

// Blank texts dropped, times made numbers, texts trimmed, sorted by start.
export function cleanSegments(list: readonly unknown[]): Sentence[] {
  return orderSentences(list).sentences;
}

// ---- The folder batch ----

// "done": its files hold the results; "unsaved": a result was made but not written; "skipped":
// the learner said no to replacing its Japanese file; "stopped": the learner stopped the batch
// while this file was being transcribed.
export type BatchState = "queued" | "running" | "done" | "unsaved" | "skipped" | "error" | "stopped";

export interface BatchItem {
  path: string;
  name: string;
  transcribe: boolean;
  translate: boolean;
  existing: Sentence[] | null;
  state: BatchState;
  // Why it ended as it did, where it is not done.
  reason?: string | null;
  // What its translation may replace, asked before the run: its Japanese file as it was then, or
  // null when the learner said to keep it (nothing is translated).
  japanese?: Replaces | null;
}

// Whether the item has work left once the run's questions are answered: a file that is only to
// be translated, whose Japanese file the learner kept, has none.
export const batchItemHasWork = (item: BatchItem): boolean =>
  item.transcribe || (item.translate && item.japanese !== null);

// How translating a file's sentences into its Japanese subtitle file ended: the file holds the
// lines (or there were none to translate); the learner said no to replacing the file there; the
// lines were made but are not in the file; or the translation failed. `reason` says why.
export type TranslationEnd =
  | { kind: "written" }
  | { kind: "declined"; reason: string }
  | { kind: "unsaved"; reason: string }
  | { kind: "failed"; reason: string };

// A batch item's end after its translation.
export function batchEndOf(end: TranslationEnd): { state: BatchState; reason: string | null } {
  switch (end.kind) {
    case "written":
      return { state: "done", reason: null };
    case "declined":
      return { state: "skipped", reason: end.reason };
    case "unsaved":
      return { state: "unsaved", reason: end.reason };
    case "failed":
      return { state: "error", reason: end.reason };
  }
}

export interface BatchRun {
  items: BatchItem[];
  phase: "transcribe" | "translate";
  percent: number;
  cancel: boolean;
}

// A media file's transcript sidecar as a transcription sees it: none (no file, or a blank one),
// one the reader takes sentences from, or one that is there but gives none (another format, a
// broken arrow, too large to read), which a transcription must never replace unasked.
export type SidecarTranscript = { kind: "none" } | { kind: "unusable" } | { kind: "usable"; parsed: ParsedSrt };

// `parsed`: what the transcript reader took from the read text (null when there was none).
export function sidecarTranscriptOf(read: SidecarRead | null, parsed: ParsedSrt | null): SidecarTranscript {
  if (read === null || read.state === "absent") return { kind: "none" };
  if (read.state === "unreadable") return { kind: "unusable" };
  if (read.text.trim() === "") return { kind: "none" };
  return parsed !== null && parsed.segments.length > 0 ? { kind: "usable", parsed } : { kind: "unusable" };
}

// One folder file as the scan found it: its transcript sidecar and whether its Japanese sidecar
// exists.
export interface ScannedFile {
  path: string;
  name: string;
  transcript: SidecarTranscript;
  japaneseFound: boolean;
}

// The batch's work for one file, or null for none. A file whose transcript sidecar is there but
// can't be used is passed over: transcribing it would replace that file.
export function batchItemOf(file: ScannedFile, wantTranslation: boolean): BatchItem | null {
  if (file.transcript.kind === "unusable") return null;
  const parsed = file.transcript.kind === "usable" ? file.transcript.parsed : null;
  const missesTranslation = wantTranslation && parsed !== null && parsed.ja === null && !file.japaneseFound;
  const item: BatchItem = {
    path: file.path,
    name: file.name,
    transcribe: parsed === null,
    translate: wantTranslation && (parsed === null || missesTranslation),
    existing: parsed === null ? null : cleanSegments(parsed.segments),
    state: "queued",
  };
  return item.transcribe || item.translate ? item : null;
}

// The note naming the files the batch passes over for their sidecar, or null for none.
export function passedOverNote(sidecarNames: readonly string[]): TextWithValues | null {
  if (sidecarNames.length === 0) return null;
  return { text: "字幕ファイルを読めないため、飛ばします: {0}", values: [sidecarNames.join(", ")] };
}

export function batchCounts(items: readonly BatchItem[]): { transcribe: number; translate: number } {
  return {
    transcribe: items.filter((i) => i.transcribe).length,
    translate: items.filter((i) => i.translate && !i.transcribe).length,
  };
}

export function scopeNote(counts: { transcribe: number; translate: number }): TextWithValues {
  if (counts.transcribe === 0 && counts.translate === 0) {
    return { text: "このフォルダの音声は、すべて文字起こし済みです。", values: [] };
  }
  if (counts.translate > 0) {
    return {
      text: "文字起こし {0}件・日本語訳だけ {1}件を、順番に裏で処理します。そのまま再生や学習を続けられます。",
      values: [counts.transcribe, counts.translate],
    };
  }
  return {
    text: "まだ文字起こししていない {0}件を、順番に裏で処理します。そのまま再生や学習を続けられます。",
    values: [counts.transcribe],
  };
}

export function batchBarView(run: BatchRun): { text: TextWithValues; fill: number } {
  const n = run.items.length;
  const f = run.items.filter((i) => i.state !== "queued" && i.state !== "running").length;
  const done = run.items.filter((i) => i.state === "done").length;
  const current = run.items.find((i) => i.state === "running");
  let text: TextWithValues;
  if (run.cancel) text = { text: "中止しています…（今のファイルが終わるまで）", values: [] };
  // At the end, how many of them are done, where not all are.
  else if (current === undefined && f === n && done < n) {
    text = { text: "一括文字起こし {0}/{1}（完了 {2}件）", values: [f, n, done] };
  } else if (current === undefined) text = { text: "一括文字起こし {0}/{1}", values: [f, n] };
  else if (run.phase === "translate") {
    text = { text: "一括文字起こし {0}/{1}・日本語に訳しています: {2}", values: [f + 1, n, current.name] };
  } else {
    text = { text: "一括文字起こし {0}/{1}・{2}%: {3}", values: [f + 1, n, Math.round(run.percent), current.name] };
  }
  let c = 0;
  if (current !== undefined) c = run.phase === "translate" ? 0.9 : (Math.min(run.percent, 100) / 100) * 0.9;
  const fill = n > 0 ? Math.round(((f + c) / n) * 100) : 0;
  return { text, fill };
}

// The state of a folder file in the run, and why it ended so; null when it is not in the run.
export function batchStateIn(
  run: BatchRun | null,
  path: string,
  same: (a: string, b: string) => boolean,
): { state: BatchState; reason: string | null } | null {
  const item = run?.items.find((i) => same(i.path, path));
  return item === undefined ? null : { state: item.state, reason: item.reason ?? null };
}
