#!/usr/bin/env bash
# A correction of one sentence in the real app, from Enter in the sentence editor until the status
# line says "英文を直しました" ("Sentence corrected"), with the longest the page's main thread was
# held meanwhile ("stall", the longest gap between the ticks of a 4 ms timer): in a transcript of
# N sentences of real subtitle text (tests/support/long_srt.py, about 69 bytes a cue) at 90 % of
# it, and in the same launch in a film's subtitle file (long_srt.py --film, 1,333 cues: a mark,
# CR LF, tags) at cue 1,000. Three corrections each, one after the other. Needs the app built with
# the test hook (-DMIRAVANE_TEST_HOOKS=ON) and an X display (DISPLAY, else xvfb-run).
# By hand, not CI:  bench/sentence_correction_page.sh [SENTENCES]   (default 100000)
# MIRAVANE_APP=path/to/miravane measures another build (the one before a change, say).
# LONG_MEDIA=1 makes the long transcript's audio as long as its sentences (N x 0.6 s, 16.7 hours
# at 100,000): its waveform is then being decoded (ffmpeg, about 2 GB of samples) while the
# corrections are made, as when a learner opens such a file.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${MIRAVANE_BUILD_DIR:-build}
APP=${MIRAVANE_APP:-$B/miravane}
[ -n "${MIRAVANE_APP:-}" ] || cmake --build $B -j3 --target miravane >/dev/null
N=${1:-100000}

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/home/Desktop" "$W/data" "$W/cache" "$W/runtime" "$W/media"
chmod 700 "$W/runtime"
for name in talk film; do
  secs=10
  [ "$name" != talk ] || [ -z "${LONG_MEDIA:-}" ] || secs=$(( N * 6 / 10 + 2 ))
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=330:sample_rate=8000:duration=$secs" \
    -ac 1 -c:a libmp3lame -b:a 8k "$W/media/$name.mp3"
done
python3 tests/support/long_srt.py "$W/media/talk.srt" "$N" 0.6
python3 tests/support/long_srt.py "$W/media/film.srt" 1333 2.5 --film

cat >"$W/script.js" <<JS
const s = window.__MIRAVANE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, ms = 60000) => {
  for (const end = performance.now() + ms; performance.now() < end; ) { if (await test()) return true; await sleep(5); }
  return false;
};
const \$ = (q) => document.querySelector(q);
await until(() => document.documentElement.hasAttribute("data-started"));
const page = await import(\$("script[type=module]").getAttribute("src"));
const { hooks } = page;
const list = \$("#audio-transcript-list");
const rows = () => Number(list.querySelector(".audio-transcript-row")?.getAttribute("aria-setsize") ?? list.querySelectorAll(".audio-transcript-row").length);
const said = [];
new MutationObserver(() => said.push(\$("#status").textContent)).observe(\$("#status"), {childList: true, characterData: true, subtree: true});
const stall = { last: 0, max: 0, on: false, gaps: [] };
const tick = () => {
  const now = performance.now();
  if (stall.on && now - stall.last > 100) stall.gaps.push([stall.last, now - stall.last]);
  if (stall.on) stall.max = Math.max(stall.max, now - stall.last);
  stall.last = now;
  setTimeout(tick, 4);
};
tick();
// Sentence i corrected through its editor and Enter: until the status line says it was saved.
const correct = async (i, text) => {
  // A list still settling may drop the first try.
  let opened = false;
  for (let t = 0; t < 5 && !opened; t++) {
    hooks.openSentenceEditor(i);
    opened = await until(() => \$(".sentence-editor-input") !== null, 2000);
  }
  if (!opened) return { ok: false, why: "no editor", rows: rows(), status: \$("#status").textContent };
  const input = \$(".sentence-editor-input");
  input.value = text;
  await sleep(200);
  said.length = 0;
  stall.max = 0;
  stall.last = performance.now();
  stall.on = true;
  const start = performance.now();
  input.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true, cancelable: true}));
  const ok = await until(() => said.includes("英文を直しました"));
  const ms = Math.round(performance.now() - start);
  await sleep(50);
  stall.on = false;
  // The page's longer holds: when (ms after Enter) and how long.
  return { ok, ms, stall: Math.round(stall.max), holds: stall.gaps.splice(0).map(([at, g]) => Math.round(at - start) + "+" + Math.round(g)) };
};
const out = { sentences: $N };
await until(() => rows() === $N, 120000);
out.long = [];
for (let k = 0; k < 3; k++) out.long.push(await correct(Math.floor($N * 0.9) + k, "Corrected line number " + k + "."));
await s.emit("open-files", ["$W/media/film.mp3"]);
await until(() => rows() > 1300);
await sleep(500);
out.film = [];
for (let k = 0; k < 3; k++) out.film.push(await correct(1000 + k, "Corrected film line " + k + "."));
return out;
JS

XVFB=()
[ -n "${DISPLAY:-}" ] || XVFB=(xvfb-run -a -s "-screen 0 1600x1000x24")
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
env HOME="$W/home" XDG_CONFIG_HOME="$W/home/.config" XDG_DATA_HOME="$W/data" XDG_CACHE_HOME="$W/cache" \
  XDG_RUNTIME_DIR="$W/runtime" LANGUAGE=ja "${XVFB[@]}" timeout -k 10 900 "$APP" --test-script="$W/script.js" \
  --test-view=main "$W/media/talk.mp3" 2>"$W/errors" >"$W/out" || true
grep '^TEST-RESULT ' "$W/out" | sed 's/^TEST-RESULT //' || { echo "no result:"; tail -n 5 "$W/out" "$W/errors"; }
