#!/usr/bin/env bash
# The sentence list of the main page in the real app with long transcripts: opening an audio file
# whose transcript holds N sentences until the list is drawn ("load"), opening the study panel
# beside a video with the same transcript ("panel"), and seeking to sentences far apart until the
# active line is marked and in view ("seek"). Each phase also reports the longest gap between
# timer ticks, i.e. the longest the page's main thread was held. Needs the app built with the
# test hook (-DMIRAVANE_TEST_HOOKS=ON) and an X display (DISPLAY, else xvfb-run).
# By hand, not CI:  bench/sentence_list_page.sh [SENTENCES...]   (default 1000 10000 100000)
# MIRAVANE_APP=path/to/miravane measures another build (the one before a change, say).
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

# Sentences of 0.6 s (0.5 s spoken, 0.1 s gap), so N sentences fit in N * 0.6 s of media. From
# 50,000 sentences the lines are shorter, so the file stays under the 8 MiB a sidecar may have.
write_srt() {  # PATH, N
  python3 - "$1" "$2" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
text = "Line %d of the talk." if n >= 50000 else "Sentence number %d of the long lecture, with a few more words."
def t(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)
with open(path, "w") as f:
    for i in range(n):
        start = i * 600
        f.write(("%d\n%s --> %s\n" + text + "\n\n") % (i + 1, t(start), t(start + 500), i + 1))
PY
}

for n in "${SIZES[@]}"; do
  secs=$(( n * 6 / 10 + 2 ))
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=330:sample_rate=8000:duration=$secs" \
    -ac 1 -c:a libmp3lame -b:a 8k "$W/media/talk$n.mp3"
  ffmpeg -loglevel error -y -f lavfi -i "color=c=gray:size=64x48:rate=1:duration=$secs" \
    -c:v libvpx -deadline realtime -b:v 10k "$W/media/clip$n.webm"
  write_srt "$W/media/talk$n.srt" "$n"
  cp "$W/media/talk$n.srt" "$W/media/clip$n.srt"
done

# Shared by both scripts: the page, a ticker that records the longest gap between ticks, and a
# phase that starts it, runs a step until its test holds, forces layout and awaits a frame.
cat >"$W/common.js" <<'JS'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test) => {
  for (let i = 0; i < 60000; i++) { if (await test()) return true; await sleep(5); }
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
const stall = { last: 0, max: 0, on: false };
const tick = () => {
  const now = performance.now();
  if (stall.on) stall.max = Math.max(stall.max, now - stall.last);
  stall.last = now;
  setTimeout(tick, 4);
};
tick();
const phase = async (step, test) => {
  await sleep(50);
  stall.max = 0;
  stall.last = performance.now();
  stall.on = true;
  const start = performance.now();
  step();
  const ok = await until(test);
  list.getBoundingClientRect();
  const painted = await frame();
  await sleep(20);
  stall.on = false;
  return { ok, ms: Math.round(painted - start), stall: Math.round(stall.max) };
};
const activeIs = (i) => list.querySelector(".audio-transcript-line.is-active")?.dataset.index === String(i);
JS

for n in "${SIZES[@]}"; do
  cat >"$W/audio$n.js" <<JS
$(cat "$W/common.js")
await until(() => v.readyState >= 1 && rows() === $n);
v.pause();
const path = "$W/media/talk$n.mp3";
const out = { sentences: $n };
// Load: the sidecars read again from a cleared list, as on opening.
out.load = await phase(() => { hooks.clearTranscript(); hooks.loadAudioSidecars(path); }, () => rows() === $n);
out.seeks = [];
for (const i of [Math.floor($n * 0.9), 3, Math.floor($n / 2), $n - 2]) {
  out.seeks.push(await phase(() => { v.currentTime = i * 0.6 + 0.25; }, () => activeIs(i)));
}
return out;
JS
  cat >"$W/video$n.js" <<JS
$(cat "$W/common.js")
await until(() => v.readyState >= 1);
v.pause();
const button = \$('[data-toolbar-id="transcript"]');
await until(() => !button.disabled);
await sleep(500);
const out = { sentences: $n };
out.panel = await phase(() => button.click(), () => !\$("#video-study-panel").hidden && rows() === $n);
out.seeks = [];
for (const i of [Math.floor($n * 0.9), 3]) {
  out.seeks.push(await phase(() => { v.currentTime = i * 0.6 + 0.25; }, () => activeIs(i)));
}
out.panelClosed = await phase(() => button.click(), () => \$("#video-study-panel").hidden);
return out;
JS
done

run() {  # SCRIPT, FILE
  env HOME="$W/home" XDG_CONFIG_HOME="$W/home/.config" XDG_DATA_HOME="$W/data" XDG_CACHE_HOME="$W/cache" \
    XDG_RUNTIME_DIR="$W/runtime" LANGUAGE=ja "${XVFB[@]}" timeout -k 10 1800 "$APP" --test-script="$1" \
    --test-view=main "$2" 2>"$W/errors" >"$W/out" || true
  grep '^TEST-RESULT ' "$W/out" | sed 's/^TEST-RESULT //' || { echo "no result from $1:"; tail -n 5 "$W/out" "$W/errors"; }
}
XVFB=()
[ -n "${DISPLAY:-}" ] || XVFB=(xvfb-run -a -s "-screen 0 1600x1000x24")
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${SIZES[@]}"; do
  run "$W/audio$n.js" "$W/media/talk$n.mp3"
  run "$W/video$n.js" "$W/media/clip$n.webm"
done
