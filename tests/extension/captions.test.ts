// Reading captions and player state from a saved caption markup, and the payloads sent for
// each change: lines joined, empty captions, seeks and new videos in new epochs, pauses.
import { test } from "node:test";
import assert from "node:assert/strict";
import { CaptionTracker, readCaptionText, readPlayer, videoIdFromUrl, type CaptionPayload } from "../../extension/src/captions.ts";
import { startCaptionWatch } from "../../extension/src/content.ts";
import { fixtureDocument } from "./extension-env.ts";

const WATCH = "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=62s";

function pausedVideo(doc: Document, paused: boolean): HTMLVideoElement {
  const video = doc.querySelector("video") as HTMLVideoElement;
  Object.defineProperty(video, "paused", { configurable: true, get: () => paused });
  return video;
}

test("the visible lines are joined by one space, blanks collapsed", () => {
  const doc = fixtureDocument("watch-captions.html");
  assert.equal(readCaptionText(doc), "so today we are going to talk about the weather");
});

test("no caption on screen reads as the empty text", () => {
  const doc = fixtureDocument("watch-captions.html");
  doc.querySelector(".captions-text")?.remove();
  assert.equal(readCaptionText(doc), "");
  pausedVideo(doc, false);
  assert.deepEqual(readPlayer(doc, WATCH), { text: "", videoId: "dQw4w9WgXcQ", paused: false });
});

test("video ids come from watch, shorts, live and embed addresses only", () => {
  const cases: Array<[string, string]> = [
    [WATCH, "dQw4w9WgXcQ"],
    ["https://m.youtube.com/watch?v=abcdefGHIJ1", "abcdefGHIJ1"],
    ["https://www.youtube.com/shorts/Zx_9-abcdef", "Zx_9-abcdef"],
    ["https://www.youtube.com/live/liveStream01?feature=share", "liveStream01"],
    ["https://www.youtube.com/", ""],
    ["https://www.youtube.com/results?search_query=x&v=abcdefGHIJ1", ""],
    ["https://www.youtube.com/watch?v=bad id", ""],
    ["not a url", ""],
  ];
  for (const [href, id] of cases) assert.equal(videoIdFromUrl(href), id, href);
});

test("only changes are sent; a seek and a new video start new epochs", () => {
  const doc = fixtureDocument("watch-captions.html");
  let paused = false;
  const video = doc.querySelector("video") as HTMLVideoElement;
  Object.defineProperty(video, "paused", { configurable: true, get: () => paused });
  let href = WATCH;
  const sent: CaptionPayload[] = [];
  const watch = startCaptionWatch(doc, () => href, (p) => sent.push(p), undefined, 60_000);
  try {
    watch.tick();
    watch.tick();
    assert.equal(sent.length, 1);
    const epoch = sent[0]!.epoch;
    assert.deepEqual(sent, [{ text: "so today we are going to talk about the weather", video_id: "dQw4w9WgXcQ", paused: false, epoch }]);

    const line = doc.querySelector(".caption-visual-line") as Element;
    line.textContent = "and tomorrow";
    watch.tick();
    assert.deepEqual([sent.at(-1)?.text, sent.at(-1)?.epoch], ["and tomorrow talk about the weather", epoch]);

    // The player's own events: a seek starts a new epoch and is read at once.
    video.dispatchEvent(new doc.defaultView!.Event("seeking"));
    video.dispatchEvent(new doc.defaultView!.Event("seeked"));
    assert.equal(sent.length, 3);
    assert.equal(sent.at(-1)?.epoch, epoch + 1);

    href = "https://www.youtube.com/watch?v=OtherVideo1";
    watch.tick();
    assert.deepEqual(sent.at(-1), { text: "and tomorrow talk about the weather", video_id: "OtherVideo1", paused: false, epoch: epoch + 2 });

    // Away from a video page nothing is read or sent.
    const before = sent.length;
    href = "https://www.youtube.com/feed/subscriptions";
    watch.tick();
    assert.equal(sent.length, before);
  } finally {
    watch.stop();
  }
});

test("a pause over a line is no new caption; a line first shown paused is sent again on play", () => {
  type Step = [text: string, paused: boolean, sent: boolean | "seek"];
  // Each step: the reading, and whether a payload goes out for it ("seek": a seek comes first).
  const cases: Array<[string, Step[]]> = [
    ["pause and play over a line", [["A b.", false, true], ["A b.", true, false], ["A b.", false, false]]],
    ["paused from the start", [["A b.", true, true], ["A b.", false, true], ["A b.", true, false], ["A b.", false, false]]],
    ["a new line while paused", [["A b.", false, true], ["A b.", true, false], ["C d.", true, true], ["C d.", false, true]]],
    ["a seek while paused", [["A b.", false, true], ["A b.", true, false], ["A b.", true, "seek"], ["A b.", false, true]]],
  ];
  for (const [name, steps] of cases) {
    const tracker = new CaptionTracker(5);
    steps.forEach(([text, paused, expected], i) => {
      if (expected === "seek") tracker.noteSeek();
      const payload = tracker.update({ text, videoId: "abcdefGHIJ1", paused });
      assert.equal(payload !== null, expected !== false, `${name}, step ${i}`);
      if (payload) assert.deepEqual([payload.text, payload.paused], [text, paused], `${name}, step ${i}`);
    });
  }
});

test("each page load starts its epochs from a value of its own", () => {
  const starts = new Set<number>();
  for (let i = 0; i < 20; i++) {
    const epoch = new CaptionTracker().update({ text: "a", videoId: "abcdefGHIJ1", paused: false })?.epoch;
    assert.ok(Number.isSafeInteger(epoch) && epoch! >= 0, String(epoch));
    starts.add(epoch!);
  }
  assert.equal(starts.size, 20);

  // A seek before any reading does not skip the first epoch.
  const tracker = new CaptionTracker(41);
  tracker.noteSeek();
  assert.equal(tracker.update({ text: "a", videoId: "abcdefGHIJ1", paused: false })?.epoch, 41);
  tracker.noteSeek();
  tracker.noteSeek();
  assert.equal(tracker.update({ text: "a", videoId: "abcdefGHIJ1", paused: false })?.epoch, 43);
});
