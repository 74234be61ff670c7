// One score card's recording: the record button's steps, the timers of the two modes, stop and
// score, and the checks that drop late answers once the card is closed. The card supplies what
// it shows and what it calls, so the flow runs under node with mock timers.
import { uiText } from "../../i18n.ts";
import { errorMessageOf } from "../frame/page-util.ts";
import { spokenLength, roundSamples, type Recorder } from "./capture-audio.ts";
import { paceComment, type WordScore } from "./word-scorer.ts";

export type ShadowMode = "shadow" | "repeat";

export const SHADOW_MODE_KEY = "videoplayer.shadowMode.v1";

export function readShadowMode(stored: string | null): ShadowMode {
  return stored === "repeat" ? "repeat" : "shadow";
}

// Shortest take worth recognising, in seconds of voice.
export const MIN_SPOKEN_SECONDS = 0.3;

// Seconds with exactly one decimal, an exact half going up.
export const oneDecimal = (seconds: number): string => (Math.round(seconds * 10) / 10).toFixed(1);

// The detail lines under a score: what was heard, the words not in the sentence, the pace.
export function scoreDetails(result: WordScore, spoken: number, modelSeconds: number): string[] {
  const lines = [uiText("AIが聞き取った文: {0}", result.recognized === "" ? "—" : result.recognized)];
  if (result.extra.length > 0) lines.push(uiText("お手本にない語: {0}", result.extra.join(", ")));
  if (modelSeconds > 0) {
    lines.push(uiText("話した長さ {0}秒 / お手本 {1}秒 {2}", oneDecimal(spoken), oneDecimal(modelSeconds), paceComment(spoken, modelSeconds)));
  }
  return lines;
}

// WebKit answers a capture request with no input device by OverconstrainedError ("Invalid
// constraint"), other engines by NotFoundError: both mean there is no microphone.
const NO_DEVICE_ERRORS = new Set(["OverconstrainedError", "NotFoundError"]);

function microphoneFailure(error: unknown): string {
  const name = typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  if (typeof name === "string" && NO_DEVICE_ERRORS.has(name)) return uiText("マイクが見つかりません");
  return uiText("マイクを使えません: {0}", errorMessageOf(error, String(error)));
}

export interface TakeScreen {
  status(text: string): void;
  button(text: string | null, enabled: boolean): void;
  clearResult(): void;
  takeReady(wav: Blob): void;
  result(recognized: string, spokenSeconds: number, modelSeconds: number): void;
}

export interface TakeServices {
  inApp(): boolean;
  hasMicrophone(): boolean;
  mediaReady(): boolean;
  openMicrophone(): Promise<Recorder>;
  // Seconds the sentence lasts at the current speed.
  clipDuration(): number;
  playbackRate(): number;
  playSentenceOnce(): void;
  pauseMedia(): void;
  recognize(samples: number[]): Promise<string>;
  noteStudyAction(): void;
}

export class ShadowTake {
  private recorder: Recorder | null = null;
  private opening = false;
  private scoring = false;
  private closed = false;
  private timers: Array<ReturnType<typeof setTimeout>> = [];
  private clipSeconds = 0;

  constructor(
    private readonly mode: () => ShadowMode,
    private readonly screen: TakeScreen,
    private readonly services: TakeServices,
  ) {}

  get recording(): boolean {
    return this.recorder !== null;
  }

  async press(): Promise<void> {
    if (this.scoring || this.opening || this.closed) return;
    if (this.recorder !== null) {
      void this.stopAndScore();
      return;
    }
    const { screen, services } = this;
    if (!services.inApp()) return screen.status(uiText("採点はアプリ版でのみ使えます"));
    if (!services.hasMicrophone()) return screen.status(uiText("この環境ではマイクを使えません"));
    if (!services.mediaReady()) return;
    screen.button(null, false);
    this.opening = true;
    let recorder: Recorder;
    try {
      recorder = await services.openMicrophone();
    } catch (error) {
      this.opening = false;
      if (this.closed) return;
      screen.button(null, true);
      screen.status(microphoneFailure(error));
      return;
    }
    this.opening = false;
    if (this.closed) return recorder.cancel();
    this.recorder = recorder;
    screen.clearResult();
    screen.button(uiText("■ 止めて採点"), true);
    const clip = services.clipDuration();
    this.clipSeconds = clip;
    services.playSentenceOnce();
    if (this.mode() === "shadow") {
      recorder.begin();
      screen.status(uiText("お手本に合わせて、同時に話してください…"));
      this.later(clip + 1.5, () => void this.stopAndScore());
      return;
    }
    screen.status(uiText("お手本を聞いてください…"));
    this.later(clip + 0.15, () => {
      if (this.recorder !== recorder) return;
      recorder.begin();
      screen.status(uiText("どうぞ、まねして言ってください…（話し終えたら「止めて採点」）"));
      this.later(Math.max(3, 1.6 * clip + 1.5), () => void this.stopAndScore());
    });
  }

  // By the button or the timer, whichever comes first; the second finds no recorder.
  async stopAndScore(): Promise<void> {
    const recorder = this.recorder;
    if (recorder === null) return;
    const { screen, services } = this;
    this.recorder = null;
    this.clearTimers();
    screen.button(uiText("● もう一度録音"), false);
    services.pauseMedia();
    let take;
    try {
      take = await recorder.stop();
    } catch (error) {
      if (this.closed) return;
      screen.button(null, true);
      screen.status(errorMessageOf(error, uiText("採点できませんでした")));
      return;
    }
    if (this.closed) return;
    screen.takeReady(take.wav);
    const spoken = spokenLength(take.samples);
    if (spoken < MIN_SPOKEN_SECONDS) {
      screen.button(null, true);
      screen.status(uiText("声が聞き取れませんでした。マイクの音量や接続を確かめてください"));
      return;
    }
    this.scoring = true;
    screen.status(uiText("採点しています…（初回はAIモデルの読み込みに少し時間がかかります）"));
    try {
      const recognized = await services.recognize(roundSamples(take.samples));
      if (this.closed) return;
      services.noteStudyAction();
      const rate = services.playbackRate();
      screen.result(recognized, spoken, this.clipSeconds * (rate === 0 ? 1 : rate));
      screen.status("");
    } catch (error) {
      if (!this.closed) screen.status(errorMessageOf(error, uiText("採点できませんでした")));
    } finally {
      this.scoring = false;
      if (!this.closed) screen.button(null, true);
    }
  }

  // The card is gone: nothing more runs and the microphone is let go.
  close(): void {
    this.closed = true;
    this.clearTimers();
    this.recorder?.cancel();
    this.recorder = null;
  }

  private later(seconds: number, run: () => void): void {
    this.timers.push(setTimeout(run, seconds * 1000));
  }

  private clearTimers(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
  }
}
