#!/usr/bin/env bash
# The file browser's page in the real app: how long a 20,000-entry folder takes from the listing's
# answer to the drawn view, one search keystroke at 5,000 entries until the list is redrawn for
# it, and typing at 100 ms a key in a
# folder of 20,000 videos whose details are being probed. Needs the app built with the test hook
# (-DMIRAVANE_TEST_HOOKS=ON) and an X display (DISPLAY, else xvfb-run).
# By hand, not CI:  bench/file_browser_page.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
B=${MIRAVANE_BUILD_DIR:-build}
cmake --build $B -j4 --target miravane >/dev/null

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/home/Desktop" "$W/data" "$W/cache" "$W/runtime"
chmod 700 "$W/runtime"

# A folder of N entries: one in a hundred a folder, the rest text files and archives under
# varied names, so the search narrows step by step.
make_folder() {  # DIR, N
  python3 - "$1" "$2" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(count):
    path = os.path.join(folder, "clip %05d take %d" % (i, i % 7))
    if i % 100 == 0:
        os.mkdir(path)
    else:
        with open(path + (".zip" if i % 10 == 0 else ".txt"), "w") as f:
            f.write("x")
PY
}
make_folder "$W/home/Desktop/big" 20000
make_folder "$W/home/Desktop/mid" 5000

# 20,000 videos named "episode N.mp4": hard links to one short clip, so each one probes.
mkdir -p "$W/home/Desktop/episodes"
ffmpeg -loglevel error -f lavfi -i testsrc=size=160x90:rate=10:duration=3 -c:v libx264 \
  -pix_fmt yuv420p "$W/clip.mp4"
python3 - "$W/clip.mp4" "$W/home/Desktop/episodes" <<'PY'
import os, sys
clip, folder = sys.argv[1], sys.argv[2]
for i in range(1, 20001):
    os.link(clip, os.path.join(folder, "episode %d.mp4" % i))
PY

cat >"$W/script.js" <<JS
const s = window.__MIRAVANE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test) => {
  for (let i = 0; i < 3000; i++) { if (await test()) return true; await sleep(20); }
  return false;
};
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
const \$ = (q) => document.querySelector(q);
const items = () => document.querySelectorAll("#file-browser-list .file-browser-item");
const item = (name) => Array.from(items()).find((i) => i.querySelector(".file-browser-name").textContent === name);
const median = (v) => { const a = v.slice().sort((x, y) => x - y); return a[Math.floor(a.length / 2)]; };
const summary = (v) => ({median: +median(v).toFixed(1), max: +Math.max(...v).toFixed(1), runs: v.map((x) => +x.toFixed(1))});
await until(() => document.documentElement.hasAttribute("data-started"));
await until(() => item("big") !== undefined);

// The moment the back end answered the page's own listing call, from the app's call log (kept by
// the test hook), on the page's clock. The shell object is frozen, so the page's calls cannot be
// wrapped; this start also counts carrying the answer to the page and reading it.
const answeredAt = async () => {
  const calls = (await s.invoke("test.call_log")).filter((c) => c.command === "list_browser_dir" && c.answeredAt !== null);
  return calls[calls.length - 1].answeredAt - performance.timeOrigin;
};
const list = \$("#file-browser-list");
const status = \$("#file-browser-status");
// The listing is drawn when the status line shows its counts (a large folder draws only the rows
// in view, so the items are not counted); layout is forced there, and the frame after it is the
// first that shows the view. "scripted" is the moment the page's own work has returned.
const counts = (n) => "フォルダ " + n / 100 + "・ファイル " + (n - n / 100);
const drawn = (count, text = counts(count)) => new Promise((resolve) => {
  const seen = new MutationObserver(async () => {
    if (status.textContent !== text || items().length === 0) return;
    seen.disconnect();
    const scripted = performance.now();
    list.getBoundingClientRect();
    const laidOut = performance.now();
    resolve({scripted, laidOut, painted: await frame()});
  });
  seen.observe(status, {childList: true, characterData: true, subtree: true});
});

const out = {ok: true, folderScripted: [], folder: [], folderPainted: [], keystroke: [], keystrokePainted: []};
for (let round = 0; round < ${ROUNDS}; round++) {
  const done = drawn(20000);
  item("big").click();
  const t = await done;
  const answered = await answeredAt();
  out.folderScripted.push(t.scripted - answered);
  out.folder.push(t.laidOut - answered);
  out.folderPainted.push(t.painted - answered);
  \$("#file-browser-up").click();
  await until(() => item("mid") !== undefined);
  await sleep(200);
}

const box = \$("#file-browser-search");
const done = drawn(5000);
item("mid").click();
await done;
await sleep(300);
// Typing narrows the list (the first letter still matches every entry), backspacing widens it
// again; the last step shows all 5,000.
const typed = ["c", "cl", "clip 0", "clip 01", "clip 012", "clip 01", "clip 0", "clip", "", "take 3", "take", ""];
// The box is drawn first and the list in a task queued from the next frame: a frame, then a task
// queued after the page's, finds the list redrawn. The status line must then show that key's
// counts, worked out here from the names the folder was made with.
const midNames = Array.from({length: 5000}, (_, i) => ({
  dir: i % 100 === 0,
  name: ("clip " + String(i).padStart(5, "0") + " take " + (i % 7) + (i % 100 === 0 ? "" : i % 10 === 0 ? ".zip" : ".txt")).toLowerCase(),
}));
const statusFor = (text) => {
  const key = text.trim().toLowerCase();
  if (key === "") return counts(5000);
  const shown = midNames.filter((e) => e.name.includes(key));
  const dirs = shown.filter((e) => e.dir).length;
  return "検索結果: フォルダ " + dirs + "・ファイル " + (shown.length - dirs) + "（全 5000 件中）";
};
out.keystrokeStatusWrong = 0;
for (let round = 0; round < ${ROUNDS}; round++) {
  for (const text of typed) {
    const start = performance.now();
    box.value = text;
    box.dispatchEvent(new Event("input", {bubbles: true}));
    await frame();
    await sleep(0);
    list.getBoundingClientRect();
    out.keystroke.push(performance.now() - start);
    out.keystrokePainted.push(await frame() - start);
    if (status.textContent !== statusFor(text)) out.keystrokeStatusWrong++;
  }
}
out.drawnAtEnd = items().length;

// Typing "1999" at 100 ms a key in the 20,000 videos while their details are probed (list view):
// from each keystroke to the frame that shows it in the box ("typed"), and to the frame after the
// list shows that key's result ("listed"; every key's, the last key's too when keys overtake it).
\$("#file-browser-up").click();
await until(() => item("episodes") !== undefined);
// The first frame that starts with the test holding.
const firstFrame = async (test) => { for (;;) { const t = await frame(); if (test()) return t; } };
const probed = async () => (await s.invoke("test.call_log")).filter((c) => c.command === "allow_video").length;
out.typed = [];
out.listed = [];
out.probesWhileTyping = [];
for (let round = 0; round < ${ROUNDS}; round++) {
  const shown = drawn(20000, "フォルダ 0・ファイル 20000");
  item("episodes").click();
  await shown;
  // Probing under way: some kind cells hold a duration, others still "…".
  await until(() => Array.from(items()).some((i) => /\d:\d\d/.test(i.querySelector(".file-browser-kind").textContent)));
  const before = await probed();
  const results = [];
  let text = "";
  for (const ch of "1999") {
    text += ch;
    const start = performance.now();
    box.value = text;
    box.dispatchEvent(new Event("input", {bubbles: true}));
    const typed = frame().then((t) => t - start);
    const listed = firstFrame(() => status.textContent.startsWith("検索結果") && items().length > 0 &&
        Array.from(items()).every((i) => i.querySelector(".file-browser-name").textContent.includes(box.value)))
      .then((t) => t - start);
    results.push(Promise.all([typed, listed]));
    await sleep(100);
  }
  for (const [typed, listed] of await Promise.all(results)) {
    out.typed.push(typed);
    out.listed.push(listed);
  }
  out.probesWhileTyping.push((await probed()) - before);
  box.value = "";
  box.dispatchEvent(new Event("input", {bubbles: true}));
  \$("#file-browser-up").click();
  await until(() => item("episodes") !== undefined);
  await sleep(200);
}
for (const key of ["folderScripted", "folder", "folderPainted", "keystroke", "keystrokePainted", "typed", "listed"]) out[key] = summary(out[key]);
delete out.keystroke.runs;
delete out.keystrokePainted.runs;
return out;
JS

run() {
  env HOME="$W/home" XDG_CONFIG_HOME="$W/home/.config" XDG_DATA_HOME="$W/data" XDG_CACHE_HOME="$W/cache" \
    XDG_RUNTIME_DIR="$W/runtime" LANGUAGE=ja "$@" timeout -k 10 3600 "$B/miravane" --test-script="$W/script.js" \
    --test-view=main
}
if [ -n "${DISPLAY:-}" ]; then out=$(run); else out=$(run xvfb-run -a -s "-screen 0 1600x1000x24"); fi
line=$(grep '^TEST-RESULT ' <<<"$out" | sed 's/^TEST-RESULT //')
[ -n "$line" ] || { echo "$out"; exit 1; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 -c '
import json, sys
r = json.loads(sys.argv[1])
print("20,000 entries, answer -> laid out:   median %(median)7.1f ms  max %(max)7.1f ms" % r["folder"])
print("20,000 entries, answer -> next frame: median %(median)7.1f ms  max %(max)7.1f ms" % r["folderPainted"])
print("5,000 entries, keystroke -> list redrawn, laid out:   median %(median)6.1f ms  max %(max)6.1f ms" % r["keystroke"])
print("5,000 entries, keystroke -> list redrawn, next frame: median %(median)6.1f ms  max %(max)6.1f ms" % r["keystrokePainted"])
print("keystrokes whose status line did not show their result:", r["keystrokeStatusWrong"])
print("folder runs (scripted):", r["folderScripted"]["runs"])
print("folder runs (laid out):", r["folder"]["runs"])
print("items drawn at the end (5,000 shown):", r["drawnAtEnd"])
print("20,000 videos probed, keystroke -> typed text drawn: median %(median)6.1f ms  max %(max)6.1f ms" % r["typed"])
print("20,000 videos probed, keystroke -> its result drawn: median %(median)6.1f ms  max %(max)6.1f ms" % r["listed"])
print("typed runs:", r["typed"]["runs"])
print("listed runs:", r["listed"]["runs"])
print("probes started while typing, per round:", r["probesWhileTyping"])
' "$line"
