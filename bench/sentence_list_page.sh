#!/usr/bin/env bash
# The sentence list of the main page in the real app with long transcripts of real subtitle text
# (tests/support/long_srt.py: cues of one to three lines, a few very long): opening an audio file
# whose transcript holds N sentences until its first rows show ("first rows") and until the list
# holds all of them ("load"), seeking to sentences far apart while paused and while playing until
# the sentence's line is marked and in view ("seek"), and beside a video with the same transcript,
# seeking while the study panel is closed and then opening it until the sentence played is marked
# in view ("panel"); and opening the audio file beside a Japanese translation (a .ja.srt of the
# same times) until its Japanese lines show. Each phase also reports the longest gap between timer
# ticks, i.e. the longest the page's main thread was held, and each hold over 100 ms ("holds": ms
# after the step + how long); a phase that never got there says ok false. Needs the app built with the test hook (-DMIRAVANE_TEST_HOOKS=ON) and an X display
# (DISPLAY, else xvfb-run).
# By hand, not CI:  bench/sentence_list_page.sh [SENTENCES...]   (default 1000 10000 100000)
# MIRAVANE_APP=path/to/miravane measures another build (the one before a change, say);
# MIRAVANE_APP_BEFORE=path/to/miravane measures that build and this one pair by pair, each
# launch of one right after the same launch of the other.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${MIRAVANE_BUILD_DIR:-build}
APP=${MIRAVANE_APP:-$B/miravane}
[ -n "${MIRAVANE_APP:-}" ] || cmake --build $B -j3 --target miravane >/dev/null
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1000 10000 100000)

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/home/Desktop" "$W/data" "$W/cache" "$W/runtime" "$W/media"
chmod 700 "$W/runtime"

# Sentences of 0.6 s (0.5 s spoken, 0.1 s gap), so N sentences fit in N * 0.6 s of media. The
# text is real dialogue, about 69 bytes a cue: 100,000 stay under the 8 MiB a sidecar may have.
write_srt() {  # PATH, N
  python3 tests/support/long_srt.py "$1" "$2" 0.6
}

for n in "${SIZES[@]}"; do
  secs=$(( n * 6 / 10 + 2 ))
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=330:sample_rate=8000:duration=$secs" \
    -ac 1 -c:a libmp3lame -b:a 8k "$W/media/talk$n.mp3"
  ffmpeg -loglevel error -y -f lavfi -i "color=c=gray:size=64x48:rate=1:duration=$secs" \
    -c:v libvpx -deadline realtime -b:v 10k "$W/media/clip$n.webm"
  write_srt "$W/media/talk$n.srt" "$n"
  cp "$W/media/talk$n.srt" "$W/media/clip$n.srt"
  # The same beside its Japanese translation (real Japanese lines, timed as the English).
  cp "$W/media/talk$n.mp3" "$W/media/talkja$n.mp3"
  cp "$W/media/talk$n.srt" "$W/media/talkja$n.srt"
  python3 tests/support/long_srt.py "$W/media/talkja$n.ja.srt" "$n" 0.6 --japanese
done

# Shared by both scripts: the page, a ticker that records the longest gap between ticks, and a
# phase that starts it, runs a step until its test holds, forces layout and awaits a frame.
cat >"$W/common.js" <<'JS'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A phase that has not got there in 60 s never will (the build before a fix, say).
const until = async (test, ms = 60000) => {
  for (const end = performance.now() + ms; performance.now() < end; ) { if (await test()) return true; await sleep(5); }
  return false;
};
const $ = (q) => document.querySelector(q);
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
await until(() => document.documentElement.hasAttribute("data-started"));
const page = await import($("script[type=module]").getAttribute("src"));
const { hooks } = page;
const v = $("#video");
const list = $("#audio-transcript-list");
// The sentences the list holds: a long list draws only the rows near the view and gives the
// whole count on each row (a build drawing every row has no such count).
const rows = () => {
  const first = list.querySelector(".audio-transcript-row");
  return first === null ? 0 : Number(first.getAttribute("aria-setsize") ?? list.querySelectorAll(".audio-transcript-row").length);
};
const stall = { last: 0, max: 0, on: false, gaps: [] };
const tick = () => {
  const now = performance.now();
  if (stall.on && now - stall.last > 100) stall.gaps.push([stall.last, now - stall.last]);
  if (stall.on) stall.max = Math.max(stall.max, now - stall.last);
  stall.last = now;
  setTimeout(tick, 4);
};
tick();
// `first`, when given, is timed too: the moment it first holds.
const phase = async (step, test, first = null) => {
  await sleep(50);
  stall.max = 0;
  stall.gaps = [];
  stall.last = performance.now();
  stall.on = true;
  const start = performance.now();
  let firstAt = null;
  step();
  const ok = await until(() => {
    if (first !== null && firstAt === null && first()) firstAt = performance.now();
    return test();
  });
  list.getBoundingClientRect();
  const painted = await frame();
  await sleep(20);
  stall.on = false;
  // The page's longer holds: when (ms after the step) and how long.
  const holds = stall.gaps.map(([at, g]) => Math.round(at - start) + "+" + Math.round(g));
  const out = { ok, ms: Math.round(painted - start), stall: Math.round(stall.max), holds };
  if (first !== null) out.firstMs = firstAt === null ? null : Math.round(firstAt - start);
  return out;
};
// Sentence i's line marked as the one played, and in view.
const activeIs = (i) => {
  const line = list.querySelector(".audio-transcript-line.is-active");
  if (line?.dataset.index !== String(i)) return false;
  const a = line.getBoundingClientRect(), b = list.getBoundingClientRect();
  return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
};
// While playing, the sentence played moves on: any of the few after i will do.
const activeFrom = (i) => {
  for (let k = i; k <= i + 5; k++) if (activeIs(k)) return true;
  return false;
};
JS

for n in "${SIZES[@]}"; do
  cat >"$W/audio$n.js" <<JS
$(cat "$W/common.js")
await until(() => v.readyState >= 1 && rows() === $n);
v.pause();
const path = "$W/media/talk$n.mp3";
const out = { sentences: $n };
// Load: the sidecars read again from a cleared list, as on opening.
out.load = await phase(() => { hooks.clearTranscript(); hooks.loadAudioSidecars(path); }, () => rows() === $n, () => rows() > 0);
out.seeks = [];
for (const i of [Math.floor($n * 0.5), Math.floor($n * 0.9), 3, $n - 2]) {
  out.seeks.push(await phase(() => { v.currentTime = i * 0.6 + 0.25; }, () => activeIs(i)));
}
v.muted = true;
v.play().catch(() => undefined);
await until(() => !v.paused);
out.playingSeeks = [];
for (const i of [Math.floor($n * 0.5), Math.floor($n * 0.9)]) {
  out.playingSeeks.push(await phase(() => { v.currentTime = i * 0.6 + 0.05; }, () => activeFrom(i)));
}
v.pause();
return out;
JS
  # Loaded beside its .ja.srt: until the list holds the N sentences with their Japanese lines.
  cat >"$W/audioja$n.js" <<JS
$(cat "$W/common.js")
const hasJa = () => rows() === $n && list.querySelector(".audio-transcript-ja") !== null;
await until(() => v.readyState >= 1 && hasJa());
v.pause();
const path = "$W/media/talkja$n.mp3";
const out = { sentences: $n };
// From when the English rows are all in until the Japanese show: the time, and the longest the
// page was held (a ticker of its own).
const after = { at: null, last: 0, max: 0, on: true };
const tickAfter = () => {
  const now = performance.now();
  after.max = Math.max(after.max, now - after.last);
  after.last = now;
  if (after.on) setTimeout(tickAfter, 4);
};
out.load = await phase(() => { hooks.clearTranscript(); hooks.loadAudioSidecars(path); }, () => {
  if (after.at === null && rows() === $n) {
    after.at = after.last = performance.now();
    tickAfter();
  }
  return hasJa();
}, () => rows() > 0);
after.on = false;
out.japanese = after.at === null ? null : { ms: Math.round(performance.now() - after.at), stall: Math.round(after.max) };
return out;
JS
  cat >"$W/video$n.js" <<JS
$(cat "$W/common.js")
await until(() => v.readyState >= 1);
v.pause();
const button = \$('[data-toolbar-id="transcript"]');
await until(() => !button.disabled);
const out = { sentences: $n };
// Seeked while the panel is closed: the panel opens on the sentence played.
const i75 = Math.floor($n * 0.75);
v.currentTime = i75 * 0.6 + 0.25;
await until(() => \$("#caption-text").textContent !== "");
await sleep(500);
out.panel = await phase(() => button.click(), () => !\$("#video-study-panel").hidden && rows() === $n && activeIs(i75));
out.seeks = [];
for (const i of [Math.floor($n * 0.5), Math.floor($n * 0.9)]) {
  out.seeks.push(await phase(() => { v.currentTime = i * 0.6 + 0.25; }, () => activeIs(i)));
}
out.panelClosed = await phase(() => button.click(), () => \$("#video-study-panel").hidden);
return out;
JS
done

run() {  # APP, SCRIPT, FILE
  env HOME="$W/home" XDG_CONFIG_HOME="$W/home/.config" XDG_DATA_HOME="$W/data" XDG_CACHE_HOME="$W/cache" \
    XDG_RUNTIME_DIR="$W/runtime" LANGUAGE=ja "${XVFB[@]}" timeout -k 10 1800 "$1" --test-script="$2" \
    --test-view=main "$3" 2>"$W/errors" >"$W/out" || true
  grep '^TEST-RESULT ' "$W/out" | sed 's/^TEST-RESULT //' || { echo "no result from $2:"; tail -n 5 "$W/out" "$W/errors"; }
}
XVFB=()
[ -n "${DISPLAY:-}" ] || XVFB=(xvfb-run -a -s "-screen 0 1600x1000x24")
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${SIZES[@]}"; do
  for kind in audio audioja video; do
    file="$W/media/talk$n.mp3"
    [ "$kind" != audioja ] || file="$W/media/talkja$n.mp3"
    [ "$kind" != video ] || file="$W/media/clip$n.webm"
    if [ -n "${MIRAVANE_APP_BEFORE:-}" ]; then
      echo "before $kind: $(run "$MIRAVANE_APP_BEFORE" "$W/$kind$n.js" "$file")"
      echo "after $kind: $(run "$APP" "$W/$kind$n.js" "$file")"
    else
      run "$APP" "$W/$kind$n.js" "$file"
    fi
  done
done
