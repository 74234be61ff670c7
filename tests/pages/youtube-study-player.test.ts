// The player script's rules: caption bodies and requests, the caption watch, the page's video,
// keys, commands, and the reports one page load sends, driven through a stand-in page.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  captionRequest,
  cueKey,
  parseCaptionBody,
  type XmlDocumentLike,
  type XmlParse,
} from "../../src/youtube_study/captions.ts";
import { captionTry, chooseTrack, type CaptionTrack, type PlayerLike } from "../../src/youtube_study/caption_watch.ts";
import { interpretCommand } from "../../src/youtube_study/commands.ts";
import { inputReportDue, normaliseKey, shortcutKey } from "../../src/youtube_study/keys.ts";
import { titleFromPage, videoIdFromPage } from "../../src/youtube_study/page_video.ts";
import { StudyScript, isStudyHost, type StudyPage, type VideoLike } from "../../src/youtube_study/youtube_study_script.ts";

// A stand-in XML parser: `<text start=".." dur="..">..</text>` elements, or a parse error
// for a body containing "<broken".
const standInXml: XmlParse = (body) => {
  const elements = [...body.matchAll(/<text([^>]*)>([^<]*)<\/text>/g)].map(([, attrs, content]) => ({
    getAttribute: (name: string) => new RegExp(`${name}="([^"]*)"`).exec(attrs ?? "")?.[1] ?? null,
    textContent: content ?? "",
  }));
  const doc: XmlDocumentLike = {
    getElementsByTagName: (name) =>
      name === "parsererror" ? (body.includes("<broken") ? [elements[0]!] : []) : name === "text" ? elements : [],
  };
  return doc;
};
const failingXml: XmlParse = () => {
  throw new Error("the XML path was taken");
};

const json3 = (events: unknown[]) => JSON.stringify({ events });

test("the load guard's host test", () => {
  const rules = [{ host: "youtube.com", subdomains: true }];
  for (const [host, ok] of [
    ["youtube.com", true],
    ["music.youtube.com", true],
    ["WWW.YOUTUBE.COM", true],
    ["fakeyoutube.com", false],
  ] as const) {
    assert.equal(isStudyHost(host, rules), ok, host);
  }
});

test("JSON3 bodies become cues and are final, even when empty", () => {
  const five = json3([
    { tStartMs: 1000, dDurationMs: 1500, segs: [{ utf8: "Hello" }, { utf8: " \nworld" }] },
    { tStartMs: 3000, dDurationMs: 0, segs: [{ utf8: "zero length" }] },
    { tStartMs: 4000, dDurationMs: 500 },
    { dDurationMs: 700, segs: [{ utf8: "  at\t\tzero  " }] },
    { tStartMs: 5000, dDurationMs: 2000, segs: [{ utf8: "last" }, { other: 1 }] },
  ]);
  assert.deepEqual(parseCaptionBody(five, failingXml), [
    { start: 1, end: 2.5, text: "Hello world" },
    { start: 0, end: 0.7, text: "at zero" },
    { start: 5, end: 7, text: "last" },
  ]);
  for (const body of [json3([]), json3([{ tStartMs: 0, dDurationMs: 100, segs: [{ utf8: " \n " }] }]), "", "  \n"]) {
    assert.deepEqual(parseCaptionBody(body, failingXml), [], JSON.stringify(body));
  }
});

test("XML bodies go through the given parser; a parse error gives no cue", () => {
  const body =
    '<transcript><text start="1.5" dur="2.25">one\n two</text><text start="4">no dur</text>' +
    '<text start="7" dur="-1">bad dur</text><text start="9" dur="1">   </text></transcript>';
  assert.deepEqual(parseCaptionBody(body, standInXml), [
    { start: 1.5, end: 3.75, text: "one two" },
    { start: 4, end: 6, text: "no dur" },
    { start: 7, end: 9, text: "bad dur" },
  ]);
  assert.deepEqual(parseCaptionBody('<text start="1" dur="1">x</text><broken', standInXml), []);
  // A JSON body without an events list is read as XML.
  assert.deepEqual(parseCaptionBody('{"other": []}', standInXml), []);
});

test("the caption handler's URL rules", () => {
  const page = "https://www.youtube.com/watch?v=PAGE";
  const cases: Array<[string, ReturnType<typeof captionRequest>]> = [
    ["/api/timedtext?v=abc&lang=en&kind=asr", { videoId: "abc", lang: "en", auto: true }],
    ["/api/timedtext?video_id=def&lang=ja", { videoId: "def", lang: "ja", auto: false }],
    ["/api/timedtext?v=abc&video_id=def", { videoId: "abc", lang: "", auto: false }],
    ["https://www.youtube.com/api/TimedText?fmt=json3", { videoId: "PAGE", lang: "", auto: false }],
    ["/api/timedtext?v=abc&lang=en&tlang=ja", null],
    ["/api/other?v=abc", null],
    ["https://timedtext.example/api?v=abc", null],
  ];
  for (const [url, expected] of cases) assert.deepEqual(captionRequest(url, page, "PAGE"), expected, url);
});

test("the cue key names video, language, count and span", () => {
  const cues = [
    { start: 1, end: 2, text: "a" },
    { start: 3, end: 4.5, text: "b" },
  ];
  assert.equal(cueKey("v1", "en", cues), "v1|en|2|1|4.5");
});

test("the track choice", () => {
  const t = (languageCode: string, kind?: string): CaptionTrack => ({ languageCode, kind });
  const cases: Array<[CaptionTrack[], CaptionTrack | null]> = [
    [[t("en"), t("fr-CA"), t("fr", "asr")], t("fr-CA")],
    [[t("en"), t("de"), t("fr", "asr")], t("fr", "asr")],
    [[t("de"), t("en-GB"), t("en")], t("en-GB")],
    [[t("de"), t("ja")], t("de")],
    [[t("ja", "asr"), t("en", "asr")], t("ja", "asr")],
    [[], null],
  ];
  for (const [tracks, expected] of cases) assert.deepEqual(chooseTrack(tracks), expected, JSON.stringify(tracks));
});

// A stand-in player: its caption options, the player response, and what was set.
function standInPlayer(options: { tracklist?: unknown; track?: unknown; response?: unknown; throwsOnSet?: boolean }) {
  const set: unknown[] = [];
  const player: PlayerLike = {
    loadModule: () => {
      throw new Error("not yet");
    },
    getOption: (_m, option) => (option === "tracklist" ? options.tracklist : options.track),
    setOption: (_m, _o, value) => {
      if (options.throwsOnSet) throw new Error("busy");
      set.push(value);
    },
    getPlayerResponse: () => options.response,
  };
  return { player, set };
}

test("one try of the caption watch", () => {
  const noTracks = { captions: { playerCaptionsTracklistRenderer: { captionTracks: [] } } };
  const someTracks = { captions: { playerCaptionsTracklistRenderer: { captionTracks: [{}] } } };
  const cases: Array<[string, number, PlayerLike | null, string]> = [
    ["no player yet", 30, null, "retry"],
    ["no player, too long", 31, null, "stop"],
    ["no getOption", 31, {}, "stop"],
    ["empty response list, early", 3, standInPlayer({ tracklist: [], response: noTracks }).player, "retry"],
    ["empty response list", 4, standInPlayer({ tracklist: [], response: noTracks }).player, "nocaptions"],
    ["no caption data, early", 8, standInPlayer({ tracklist: [], response: {} }).player, "retry"],
    ["no caption data", 9, standInPlayer({ tracklist: [], response: {} }).player, "nocaptions"],
    ["tracks not loaded yet", 30, standInPlayer({ tracklist: [], response: someTracks }).player, "retry"],
    ["tracks never loaded", 31, standInPlayer({ tracklist: "x", response: someTracks }).player, "stop"],
    ["set fails", 2, standInPlayer({ tracklist: [{ languageCode: "en" }], throwsOnSet: true }).player, "retry"],
  ];
  for (const [name, tries, player, step] of cases) assert.equal(captionTry(tries, player), step, name);

  const own = standInPlayer({ tracklist: [{ languageCode: "en" }], track: { languageCode: "de" } });
  assert.equal(captionTry(1, own.player), "stop");
  assert.deepEqual(own.set, [], "the user's own choice is kept");
  const translated = standInPlayer({
    tracklist: [{ languageCode: "en" }, { languageCode: "ja", kind: "asr" }],
    track: { languageCode: "en", translationLanguage: { languageCode: "ja" } },
  });
  assert.equal(captionTry(1, translated.player), "stop");
  assert.deepEqual(translated.set, [{ languageCode: "ja", kind: "asr" }], "a machine translation is replaced");
});

test("video id and title from the page", () => {
  const ids: Array<[string, string, string]> = [
    ["/watch", "?v=abc&t=1", "abc"],
    ["/watch", "?t=1", ""],
    ["/shorts/SH1", "", "SH1"],
    ["/live/LV1/x", "?v=no", "LV1"],
    ["/shorts", "", ""],
    ["/results", "?v=abc", ""],
    ["/", "", ""],
  ];
  for (const [path, search, id] of ids) assert.equal(videoIdFromPage(path, search), id, path + search);
  assert.equal(titleFromPage("From player", "Clip - YouTube"), "From player");
  assert.equal(titleFromPage(undefined, "Clip - YouTube "), "Clip");
  assert.equal(titleFromPage("", "Clip -youtube"), "Clip");
  assert.equal(titleFromPage(null, "YouTube Rewind"), "YouTube Rewind");
});

test("normalised keys and the shortcut rules", () => {
  for (const [key, normal] of [
    ["A", "a"],
    [" ", " "],
    ["Dead", null],
    ["Process", null],
    ["Shift", null],
    ["Unidentified", null],
    ["ArrowLeft", "ArrowLeft"],
    ["Enter", "Enter"],
  ] as const) {
    assert.equal(normaliseKey(key), normal, key);
  }
  const element = (tagName: string, attrs: Record<string, string> = {}, parentElement: unknown = null) => ({
    tagName,
    getAttribute: (n: string) => attrs[n] ?? null,
    parentElement,
  });
  const keys = new Set(["a"]);
  const down = (extra: Record<string, unknown>) => ({
    key: "A",
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    target: element("DIV"),
    ...extra,
  });
  const cases: Array<[string, Record<string, unknown>, string | null]> = [
    ["plain", {}, "a"],
    ["unassigned", { key: "b" }, null],
    ["alt", { altKey: true }, null],
    ["ctrl", { ctrlKey: true }, null],
    ["meta", { metaKey: true }, null],
    ["input", { target: element("INPUT") }, null],
    ["textarea", { target: element("textarea") }, null],
    ["select", { target: element("SELECT") }, null],
    ["inside an editable", { target: element("SPAN", {}, element("DIV", { contenteditable: "" })) }, null],
    ["editable true", { target: element("DIV", { contenteditable: "TRUE" }) }, null],
    ["editable false", { target: element("DIV", { contenteditable: "false" }) }, "a"],
  ];
  for (const [name, extra, expected] of cases) assert.equal(shortcutKey(down(extra), keys), expected, name);
  assert.equal(shortcutKey(down({}), new Set()), null, "no keys assigned");
  assert.equal(inputReportDue(10_000, null), true);
  assert.equal(inputReportDue(14_999, 10_000), false);
  assert.equal(inputReportDue(15_000, 10_000), true);
});

test("command interpretation", () => {
  const cases: Array<[unknown, unknown]> = [
    [{ type: "seek", time: 12.5 }, { type: "seek", time: 12.5 }],
    [{ type: "seek", time: "12" }, { type: "seek", time: 0 }],
    [{ type: "seek", time: -3 }, { type: "seek", time: 0 }],
    [{ type: "seek" }, { type: "seek", time: 0 }],
    [{ type: "loop", start: 1, end: 1 }, null],
    [{ type: "loop", start: 2, end: 1 }, null],
    [{ type: "loop", start: "1", end: 3 }, { type: "loop", start: 1, end: 3 }],
    [{ type: "shortcuts", keys: "a" }, { type: "shortcuts", keys: [] }],
    [{ type: "shortcuts", keys: ["a", 1, " "] }, { type: "shortcuts", keys: ["a", " "] }],
    [{ type: "navigate", url: "x" }, null],
    [{ type: "dance" }, null],
    ["seek", null],
    [null, null],
    [{ type: "toggle" }, { type: "toggle" }],
  ];
  for (const [command, action] of cases) assert.deepEqual(interpretCommand(command), action, JSON.stringify(command));
});

// One page load over a stand-in page with manual timers and clock.
function scriptOn(start: { path?: string; search?: string; video?: boolean; player?: PlayerLike | null }) {
  const state = {
    path: start.path ?? "/watch",
    search: start.search ?? "?v=v1",
    title: "Clip - YouTube",
    now: 0,
    player: start.player ?? null,
  };
  const video: VideoLike & { plays: number } = {
    currentTime: 0,
    paused: true,
    ended: false,
    plays: 0,
    play() {
      this.plays += 1;
      this.paused = false;
      return Promise.reject(new Error("autoplay refused"));
    },
    pause() {
      this.paused = true;
    },
  };
  const page: StudyPage = {
    pathname: () => state.path,
    search: () => state.search,
    href: () => `https://www.youtube.com${state.path}${state.search}`,
    documentTitle: () => state.title,
    player: () => state.player,
    video: () => (start.video === false ? null : video),
    parseXml: standInXml,
    now: () => state.now,
  };
  const sent: Array<Record<string, unknown>> = [];
  const timers = new Map<number, () => void>();
  let next = 1;
  const script = new StudyScript(page, (p) => sent.push(p as Record<string, unknown>), {
    setInterval: (fn) => {
      timers.set(next, fn);
      return next++ as unknown as ReturnType<typeof setInterval>;
    },
    clearInterval: (id) => void timers.delete(id as unknown as number),
  });
  const tick = (times = 1) => {
    for (let i = 0; i < times; i++) for (const fn of [...timers.values()]) fn();
  };
  return { script, state, video, sent, timers, tick, types: () => sent.map((p) => p.type) };
}

const firstCueText = (payload: unknown) => (payload as { cues: Array<{ text: string }> }).cues[0]?.text;
const cueBody = (text: string) => json3([{ tStartMs: 0, dDurationMs: 1000, segs: [{ utf8: text }] }]);

test("captured tracks are published once per key, again for a new video, at once on return", () => {
  const s = scriptOn({});
  s.script.videoCheck();
  assert.deepEqual(s.sent, [{ type: "video", videoId: "v1", title: "Clip" }]);
  s.script.handleCaption("/api/timedtext?v=v1&lang=en", cueBody("one"));
  s.script.handleCaption("/api/timedtext?v=v1&lang=en", cueBody("one"));
  s.script.handleCaption("/api/timedtext?v=v1&lang=en&tlang=ja", cueBody("translated"));
  s.script.handleCaption("/api/timedtext?v=other&lang=en", cueBody("stored only"));
  assert.deepEqual(s.types(), ["video", "cues"]);
  assert.deepEqual(s.sent[1], { type: "cues", videoId: "v1", lang: "en", auto: false, cues: [{ start: 0, end: 1, text: "one" }] });

  s.state.search = "?v=v2";
  s.script.videoCheck();
  s.script.handleCaption("/api/timedtext?v=v2&lang=de&kind=asr", cueBody("zwei"));
  assert.deepEqual(s.types(), ["video", "cues", "video", "cues"]);
  // Back to the first video: its remembered track comes at once, even though it was sent before.
  s.state.search = "?v=v1";
  s.script.videoCheck();
  assert.deepEqual(s.types(), ["video", "cues", "video", "cues", "video", "cues"]);
  assert.equal(firstCueText(s.sent[5]), "one");
  // The other video's stored track is published on its turn.
  s.state.search = "?v=other";
  s.script.videoCheck();
  assert.equal(firstCueText(s.sent[7]), "stored only");
});

test("the caption watch: no tracks, a player that never comes, and the video leaving", () => {
  const none = scriptOn({
    player: standInPlayer({ tracklist: [], response: { captions: { playerCaptionsTracklistRenderer: { captionTracks: [] } } } }).player,
  });
  none.script.videoCheck();
  none.tick(10);
  assert.deepEqual(none.sent.slice(1), [{ type: "nocaptions", videoId: "v1", reason: "none" }]);
  assert.equal(none.timers.size, 0);

  const absent = scriptOn({ player: null });
  absent.script.videoCheck();
  absent.tick(30);
  assert.equal(absent.timers.size, 1, "still waiting after 30 tries");
  absent.tick(1);
  assert.equal(absent.timers.size, 0, "ends after 31 tries");
  assert.deepEqual(absent.types(), ["video"]);

  const leaving = scriptOn({ player: null });
  leaving.script.videoCheck();
  leaving.state.path = "/results";
  leaving.tick(1);
  assert.equal(leaving.timers.size, 0);
});

test("commands and the time, input and shortcut reports", () => {
  const s = scriptOn({});
  s.script.videoCheck();
  s.sent.length = 0;
  s.script.control({ type: "seek", time: 1.5 });
  assert.deepEqual(s.sent, [{ type: "time", videoId: "v1", time: 1.5, paused: true, ad: false }]);
  s.sent.length = 0;
  s.script.control({ type: "loop", start: 2, end: 2 });
  s.script.control({ type: "dance" });
  s.script.control({ type: "shortcuts", keys: ["a"] });
  assert.deepEqual(s.sent, [], "an empty loop, an unknown type and shortcuts send nothing");

  s.script.control({ type: "loop", start: 10, end: 12 });
  assert.equal(s.video.currentTime, 10);
  assert.equal(s.video.plays, 1);
  for (const [at, after] of [[11.9, 11.9], [12, 10], [9.6, 9.6], [9.4, 10]] as const) {
    s.video.currentTime = at;
    s.script.loopCheck();
    assert.equal(s.video.currentTime, after, `at ${at}`);
  }
  s.script.control({ type: "clearLoop" });
  s.video.currentTime = 50;
  s.script.loopCheck();
  assert.equal(s.video.currentTime, 50);
  s.script.control({ type: "pause" });
  assert.equal(s.video.paused, true);
  s.script.control({ type: "toggle" });
  assert.equal(s.video.paused, false, "a refused play is ignored");
  s.script.control({ type: "toggle" });
  assert.equal(s.video.paused, true);

  s.sent.length = 0;
  const key = (k: string, repeat = false) => ({ key: k, repeat, altKey: false, ctrlKey: false, metaKey: false, target: null });
  assert.equal(s.script.keyDown(key("A")), true);
  assert.equal(s.script.keyDown(key("A", true)), true, "an auto-repeat is taken");
  assert.equal(s.script.keyDown(key("b")), false);
  assert.deepEqual(s.sent, [{ type: "shortcut", key: "a" }]);

  s.sent.length = 0;
  for (const now of [100, 5099, 5100, 6000]) {
    s.state.now = now;
    s.script.inputEvent();
  }
  assert.deepEqual(s.types(), ["input", "input"]);

  const bare = scriptOn({ video: false });
  bare.script.videoCheck();
  bare.sent.length = 0;
  bare.script.control({ type: "seek", time: 3 });
  bare.script.control({ type: "play" });
  bare.script.timeReport();
  assert.deepEqual(bare.sent, [], "no video element, no report");
  const noVideoId = scriptOn({ path: "/" });
  noVideoId.script.videoCheck();
  assert.deepEqual(noVideoId.sent, [{ type: "video", videoId: "", title: "" }]);
  noVideoId.script.timeReport();
  assert.equal(noVideoId.sent.length, 1);
});
