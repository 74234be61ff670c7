#!/usr/bin/env bash
# The first file a launch opens against the same file opened again, in the real app: each launch
# waits until its page has started and settled, opens file A as the system hands files over
# ("first"), then another file, then A again ("again"); each open until A plays (its metadata
# read) and, for a transcript, until the list holds its N sentences with their Japanese lines.
# Each reports the time to that point and the longest the page's main thread was held meanwhile
# (the longest gap between the ticks of a 4 ms timer, over the open and the second after it).
# Files: a 10 s MP3 with no transcript, and a 10 s MP3 beside 100,000 sentences of real
# subtitle text and their Japanese translation (tests/support/long_srt.py). Needs the app built
# with the test hook (-DMIRAVANE_TEST_HOOKS=ON) and an X display (DISPLAY, else xvfb-run).
# By hand, not CI:  bench/first_open.sh [ROUNDS]   (default 3)
# MIRAVANE_APP=path/to/miravane measures another build; MIRAVANE_APP_BEFORE=path/to/miravane
# measures that build and this one launch by launch, alternately.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${MIRAVANE_BUILD_DIR:-build}
APP=${MIRAVANE_APP:-$B/miravane}
[ -n "${MIRAVANE_APP:-}" ] || cmake --build $B -j3 --target miravane >/dev/null
ROUNDS=${1:-3}
N=100000

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/home" "$W/data" "$W/cache" "$W/runtime" "$W/media"
chmod 700 "$W/runtime"
tone() { ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$2:duration=10" -c:a libmp3lame -b:a 64k "$1"; }
tone "$W/media/plain.mp3" 330
tone "$W/media/other.mp3" 440
tone "$W/media/long.mp3" 550
python3 tests/support/long_srt.py "$W/media/long.srt" $N 0.6
python3 tests/support/long_srt.py "$W/media/long.ja.srt" $N 0.6 --japanese

# FILE and whether it has the long transcript are set in front of this script.
cat >"$W/open.js" <<'JS'
const s = window.__MIRAVANE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, ms = 60000) => {
  for (const end = performance.now() + ms; performance.now() < end; ) { if (await test()) return true; await sleep(5); }
  return false;
};
const $ = (q) => document.querySelector(q);
await until(() => document.documentElement.hasAttribute("data-started"));
// What start-up set going (the file browser's listing, the engine check) has ended.
await sleep(3000);
const v = $("#video");
const list = $("#audio-transcript-list");
const held = { last: 0, max: 0 };
const tick = () => {
  const now = performance.now();
  held.max = Math.max(held.max, now - held.last);
  held.last = now;
  setTimeout(tick, 4);
};
held.last = performance.now();
tick();
const name = (path) => path.split("/").pop();
const listed = () => {
  const row = list.querySelector(".audio-transcript-row");
  return row?.getAttribute("aria-setsize") === String(SENTENCES) && list.querySelector(".audio-transcript-ja") !== null;
};
const open = async (path, transcript) => {
  await sleep(500);
  held.max = 0;
  held.last = performance.now();
  const start = performance.now();
  await s.emit("open-files", [path]);
  const ok = await until(() => decodeURIComponent(v.currentSrc).endsWith(name(path)) && v.readyState >= 1 && (!transcript || listed()));
  const ms = Math.round(performance.now() - start);
  await sleep(1000);
  return { ok, ms, held: Math.round(held.max) };
};
const out = { file: name(FILE) };
out.first = await open(FILE, TRANSCRIPT);
out.other = await open(OTHER, false);
out.again = await open(FILE, TRANSCRIPT);
return out;
JS
script() {  # FILE TRANSCRIPT
  { echo "const FILE = \"$1\", OTHER = \"$W/media/other.mp3\", TRANSCRIPT = $2, SENTENCES = $N;"; cat "$W/open.js"; } >"$W/run.js"
}

run() {  # APP
  env HOME="$W/home" XDG_CONFIG_HOME="$W/home/.config" XDG_DATA_HOME="$W/data" XDG_CACHE_HOME="$W/cache" \
    XDG_RUNTIME_DIR="$W/runtime" LANGUAGE=ja "${XVFB[@]}" timeout -k 10 600 "$1" --test-script="$W/run.js" \
    --test-view=main 2>"$W/errors" >"$W/out" || true
  grep '^TEST-RESULT ' "$W/out" | sed 's/^TEST-RESULT //' || { echo "no result:"; tail -n 5 "$W/out" "$W/errors"; }
}
XVFB=()
[ -n "${DISPLAY:-}" ] || XVFB=(xvfb-run -a -s "-screen 0 1600x1000x24")
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < ROUNDS; r++)); do
  for file in plain long; do
    script "$W/media/$file.mp3" "$([ $file = long ] && echo true || echo false)"
    if [ -n "${MIRAVANE_APP_BEFORE:-}" ]; then
      echo "before $file: $(run "$MIRAVANE_APP_BEFORE")"
    fi
    echo "$([ -n "${MIRAVANE_APP_BEFORE:-}" ] && echo after || echo this) $file: $(run "$APP")"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
