// The script the study window installs in its player view: it runs in the page's main world at
// document start of every top-level document. It loads once per document and only on the video
// site's own hosts; it talks to the back end only through the report sender.
import { captionRequest, cueKey, parseCaptionBody, type CaptionCue, type XmlParse } from "./captions.ts";
import { captionTry, type PlayerLike } from "./caption_watch.ts";
import { interpretCommand } from "./commands.ts";
import { inputReportDue, shortcutKey, type KeyDownLike } from "./keys.ts";
import { titleFromPage, videoIdFromPage } from "./page_video.ts";

export interface HostRule {
  host: string;
  subdomains: boolean;
}

interface InvokeHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface StudyWindow {
  __mrvnInjected?: boolean;
  location: { hostname: string };
  webkit?: { messageHandlers?: { miravaneInvoke?: InvokeHandler } };
}

export type Report = (payload: unknown) => void;

// A sender bound to the invoke handler as it is now, so that the page replacing it later
// reaches no report.
export function captureReporter(win: StudyWindow): Report {
  let handler: InvokeHandler | undefined;
  let post: InvokeHandler["postMessage"] | undefined;
  try {
    handler = win.webkit?.messageHandlers?.miravaneInvoke;
    post = handler?.postMessage;
  } catch {
    handler = undefined;
  }
  return (payload) => {
    try {
      if (!handler || typeof post !== "function") return;
      const sent = post.call(handler, { command: "youtube_study_event", args: { payload } });
      if (sent && typeof sent.catch === "function") sent.catch(() => undefined);
    } catch {
      // no IPC in this page
    }
  };
}

// The back end puts the allowed hosts in place of this name.
declare const __MRVN_YOUTUBE_HOSTS__: HostRule[];

export function isStudyHost(hostname: string, rules: readonly HostRule[]): boolean {
  const name = hostname.toLowerCase();
  return rules.some(
    (rule) => name === rule.host || (rule.subdomains && name.endsWith(`.${rule.host}`)),
  );
}

// The load guards: false when the script already ran in this document or the page is not the
// video site's; the script then installs nothing.
export function passLoadGuards(win: StudyWindow, rules: readonly HostRule[]): boolean {
  if (win.__mrvnInjected) return false;
  win.__mrvnInjected = true;
  return isStudyHost(win.location.hostname, rules);
}

// The parts of a media element the script uses.
export interface VideoLike {
  currentTime: number;
  paused: boolean;
  ended: boolean;
  play(): unknown;
  pause(): void;
}

// What the script reads of the page; the installer gives the real page, tests a stand-in.
export interface StudyPage {
  pathname(): string;
  search(): string;
  href(): string;
  documentTitle(): string;
  player(): (PlayerLike & { getVideoData?(): unknown; classList?: { contains(c: string): boolean } }) | null;
  video(): VideoLike | null;
  parseXml: XmlParse;
  now(): number;
}

interface Track {
  lang: string;
  auto: boolean;
  cues: CaptionCue[];
}

export const WATCH_TRY_MS = 700;

// The script's state and rules for one page load; timers and listeners are wired by install.
export class StudyScript {
  private readonly tracks = new Map<string, Track>();
  private lastCueKey: string | null = null;
  private watchedId: string | null = null;
  private tries = 0;
  private watchTimer: ReturnType<typeof setInterval> | null = null;
  private lastReported: string | null = null;
  private loop: { start: number; end: number } | null = null;
  private lastInput: number | null = null;
  private shortcuts = new Set<string>();

  constructor(
    private readonly page: StudyPage,
    private readonly report: Report,
    private readonly timers: {
      setInterval(fn: () => void, ms: number): ReturnType<typeof setInterval>;
      clearInterval(id: ReturnType<typeof setInterval>): void;
    } = globalThis,
  ) {}

  currentVideoId(): string {
    try {
      return videoIdFromPage(this.page.pathname(), this.page.search());
    } catch {
      return "";
    }
  }

  private title(): string {
    let playerTitle: unknown;
    try {
      const data = this.page.player()?.getVideoData?.() as { title?: unknown } | undefined;
      playerTitle = data?.title;
    } catch {
      playerTitle = undefined;
    }
    return titleFromPage(playerTitle, this.page.documentTitle());
  }

  private adShowing(): boolean {
    try {
      return this.page.player()?.classList?.contains("ad-showing") === true;
    } catch {
      return false;
    }
  }

  // A caption download the page made: stored for its video, published when it is the current one.
  handleCaption(url: string, body: string): void {
    const request = captionRequest(url, this.page.href(), this.currentVideoId());
    if (!request) return;
    const cues = parseCaptionBody(body, this.page.parseXml);
    if (!request.videoId || cues.length === 0) return;
    const track = { lang: request.lang, auto: request.auto, cues };
    this.tracks.set(request.videoId, track);
    if (request.videoId === this.currentVideoId()) this.publish(request.videoId, track);
  }

  private publish(videoId: string, track: Track): void {
    const key = cueKey(videoId, track.lang, track.cues);
    if (key === this.lastCueKey) return;
    this.lastCueKey = key;
    this.report({ type: "cues", videoId, lang: track.lang, auto: track.auto, cues: track.cues });
  }

  private stopWatch(): void {
    if (this.watchTimer !== null) this.timers.clearInterval(this.watchTimer);
    this.watchTimer = null;
  }

  startWatch(videoId: string): void {
    if (videoId === this.watchedId) return;
    this.watchedId = videoId;
    this.tries = 0;
    this.stopWatch();
    if (!videoId) return;
    const known = this.tracks.get(videoId);
    if (known) this.publish(videoId, known);
    this.watchTimer = this.timers.setInterval(() => {
      if (!this.watchTry()) this.stopWatch();
    }, WATCH_TRY_MS);
  }

  // One try of the caption watch; false once the watch is over.
  watchTry(): boolean {
    const videoId = this.currentVideoId();
    if (!videoId || videoId !== this.watchedId) return false;
    this.tries += 1;
    let player: PlayerLike | null = null;
    try {
      player = this.page.player();
    } catch {
      player = null;
    }
    const step = captionTry(this.tries, player);
    if (step === "nocaptions") this.report({ type: "nocaptions", videoId, reason: "none" });
    return step === "retry";
  }

  videoCheck(): void {
    const videoId = this.currentVideoId();
    if (videoId === this.lastReported) return;
    this.lastReported = videoId;
    this.loop = null;
    this.lastCueKey = null;
    this.videoReport(videoId);
    this.startWatch(videoId);
  }

  videoReport(videoId: string): void {
    this.report({ type: "video", videoId, title: videoId ? this.title() : "" });
  }

  timeReport(): void {
    const video = this.page.video();
    const videoId = this.currentVideoId();
    if (!video || !videoId) return;
    const time = Number.isFinite(video.currentTime) ? video.currentTime : 0;
    this.report({ type: "time", videoId, time, paused: video.paused || video.ended, ad: this.adShowing() });
  }

  inputEvent(): void {
    const now = this.page.now();
    if (!inputReportDue(now, this.lastInput)) return;
    this.lastInput = now;
    this.report({ type: "input" });
  }

  loopCheck(): void {
    const loop = this.loop;
    if (!loop) return;
    const video = this.page.video();
    if (!video || this.adShowing()) return;
    const t = video.currentTime;
    if (t >= loop.end || t < loop.start - 0.5) video.currentTime = loop.start;
  }

  // True when the key-down was taken from the page.
  keyDown(event: KeyDownLike & { repeat: boolean }): boolean {
    const key = shortcutKey(event, this.shortcuts);
    if (key === null) return false;
    if (!event.repeat) this.report({ type: "shortcut", key });
    return true;
  }

  control(command: unknown): void {
    const action = interpretCommand(command);
    if (!action) return;
    if (action.type === "shortcuts") {
      this.shortcuts = new Set(action.keys);
      return;
    }
    const video = this.page.video();
    if (!video) return;
    switch (action.type) {
      case "toggle":
        if (video.paused) playQuietly(video);
        else video.pause();
        break;
      case "seek":
        video.currentTime = action.time;
        break;
      case "play":
        playQuietly(video);
        break;
      case "pause":
        video.pause();
        break;
      case "loop":
        this.loop = { start: action.start, end: action.end };
        video.currentTime = action.start;
        playQuietly(video);
        break;
      case "clearLoop":
        this.loop = null;
        break;
    }
    this.timeReport();
  }
}

// A play the browser refuses (autoplay rules) is of no concern here.
function playQuietly(video: VideoLike): void {
  try {
    const started = video.play() as { catch?: (f: () => void) => void } | undefined;
    if (started && typeof started.catch === "function") started.catch(() => undefined);
  } catch {
    // refused
  }
}

type AnyFunction = (...args: unknown[]) => unknown;

interface BrowserWindow extends StudyWindow {
  __mrvnControl?: (command: unknown) => void;
  fetch: (...args: unknown[]) => Promise<Response>;
  XMLHttpRequest: { prototype: Record<string, unknown> };
  DOMParser: new () => { parseFromString(text: string, type: string): Document };
  document: Document;
  location: Location;
  addEventListener(type: string, fn: (e: Event) => void, options?: unknown): void;
  setInterval(fn: () => void, ms: number): ReturnType<typeof setInterval>;
  clearInterval(id: ReturnType<typeof setInterval>): void;
  setTimeout(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
}

// Caption downloads: XHR and fetch wrapped so that the page keeps its own results and the
// script reads a copy on the side.
function captureCaptions(win: BrowserWindow, handle: (url: string, body: string) => void): void {
  const proto = win.XMLHttpRequest.prototype;
  const open = proto.open as AnyFunction;
  const send = proto.send as AnyFunction;
  const listen = EventTarget.prototype.addEventListener;
  proto.open = function (this: Record<string, unknown>, ...args: unknown[]) {
    try {
      this.__mrvnUrl = String(args[1]);
    } catch {
      // a frozen object keeps its properties
    }
    return open.apply(this, args);
  };
  proto.send = function (this: XMLHttpRequest & { __mrvnUrl?: unknown }, ...args: unknown[]) {
    try {
      const request = this;
      listen.call(
        request,
        "load",
        () => {
          try {
            const url = String(request.__mrvnUrl ?? "");
            if (!/timedtext/i.test(url)) return;
            const text = request.responseText;
            if (text) handle(url, text);
          } catch {
            // a response type without text
          }
        },
        { once: true },
      );
    } catch {
      // the request goes on as it is
    }
    return send.apply(this, args);
  };
  const fetch = win.fetch;
  win.fetch = function (this: unknown, ...args: unknown[]) {
    const result = fetch.apply(win, args);
    try {
      const input = args[0];
      const url =
        typeof input === "string"
          ? input
          : input instanceof URL
            ? input.href
            : (input as { url?: unknown } | null)?.url;
      if (typeof url === "string" && /timedtext/i.test(url)) {
        result
          .then((response) => response.clone().text())
          .then((text) => handle(url, text))
          .catch(() => undefined);
      }
    } catch {
      // the page's fetch goes on as it is
    }
    return result;
  };
}

export function installStudyScript(win: BrowserWindow): StudyScript {
  const report = captureReporter(win);
  const Parser = win.DOMParser;
  const doc = win.document;
  const playerElement = () =>
    doc.getElementById("movie_player") as unknown as ReturnType<StudyPage["player"]>;
  const page: StudyPage = {
    pathname: () => win.location.pathname,
    search: () => win.location.search,
    href: () => win.location.href,
    documentTitle: () => doc.title,
    player: playerElement,
    video: () =>
      (doc.querySelector("video.html5-main-video") ??
        doc.getElementById("movie_player")?.querySelector("video") ??
        null) as VideoLike | null,
    parseXml: (text) => new Parser().parseFromString(text, "text/xml"),
    now: () => Date.now(),
  };
  const script = new StudyScript(page, report, {
    setInterval: (fn, ms) => win.setInterval(fn, ms),
    clearInterval: (id) => win.clearInterval(id),
  });
  captureCaptions(win, (url, body) => script.handleCaption(url, body));

  win.__mrvnControl = (command: unknown) => {
    try {
      script.control(command);
    } catch {
      // a page without the expected player
    }
  };
  const safely = (fn: () => void) => () => {
    try {
      fn();
    } catch {
      // the page changed under the script
    }
  };
  const check = safely(() => script.videoCheck());
  const time = safely(() => script.timeReport());
  win.addEventListener("load", check);
  win.addEventListener("yt-navigate-finish", () => {
    check();
    win.setTimeout(
      safely(() => {
        const videoId = script.currentVideoId();
        if (videoId) script.videoReport(videoId);
      }),
      1500,
    );
  });
  win.addEventListener(
    "keydown",
    (event) => {
      try {
        if (script.keyDown(event as KeyboardEvent)) {
          event.preventDefault();
          event.stopImmediatePropagation();
        }
      } catch {
        // leave the key to the page
      }
    },
    true,
  );
  const input = safely(() => script.inputEvent());
  win.addEventListener("pointerdown", input, true);
  win.addEventListener("keydown", input, true);
  win.addEventListener("wheel", input, { capture: true, passive: true });
  for (const type of ["play", "pause", "seeked", "ended"]) {
    doc.addEventListener(type, time, true);
  }
  win.setInterval(() => {
    check();
    time();
  }, 500);
  win.setInterval(safely(() => script.loopCheck()), 50);
  return script;
}

export function startStudyScript(win: StudyWindow, rules: readonly HostRule[]): boolean {
  if (!passLoadGuards(win, rules)) return false;
  // Only a real page gets the hooks; the guard alone is what a bare stand-in can run.
  if (typeof (win as Partial<BrowserWindow>).document === "object") {
    installStudyScript(win as BrowserWindow);
  }
  return true;
}

if (typeof __MRVN_YOUTUBE_HOSTS__ !== "undefined") {
  startStudyScript(window as unknown as StudyWindow, __MRVN_YOUTUBE_HOSTS__);
}
