#!/usr/bin/env bash
# The app's start to its main page ready against a bare WebKitGTK program showing the same page
# files (bench/bare_webkit_page.cpp with the app's bundled pages, <build>/pages-dist): each a whole
# process, from its start until it has run one script in its page and exited;
# alternating, ours first, medians and the median of the pair-by-pair ratios. Needs the app built
# with the test hook (-DMIRAVANE_TEST_HOOKS=ON) and an X display (DISPLAY, else xvfb-run).
# By hand, not CI:  bench/app_start.sh [ROUNDS]    (APP="A B" times other builds' miravane too,
# each round every app in turn, then the bare page)
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-9}
B=${MIRAVANE_BUILD_DIR:-build}
cmake --build $B -j4 --target miravane bare_webkit_page >/dev/null
APPS=${APP:-$B/miravane}
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"; fi

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/home" "$W/runtime" "$W/instance" "$W/bare"
chmod 700 "$W/runtime"
echo 'return {ok: true};' >"$W/ready.js"

# Wall seconds of one whole process; its output goes to a log.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >>"$W/log" 2>&1 || { echo "failed: $*" >&2; tail -5 "$W/log" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
ours() {
  env HOME="$W/home" XDG_DATA_HOME="$W/home/data" XDG_CACHE_HOME="$W/home/cache" \
    XDG_CONFIG_HOME="$W/home/config" XDG_RUNTIME_DIR="$W/runtime" \
    MIRAVANE_TEST_INSTANCE_DIR="$W/instance" "$1" --test-script="$W/ready.js" --test-view=main
}
bare() { $B/bench/bare_webkit_page "$W/bare" "$B/pages-dist"; }

for app in $APPS; do timed ours "$app" >/dev/null; done  # warm-up: data folders, page cache
timed bare >/dev/null
for ((i = 0; i < ROUNDS; i++)); do
  row=""
  for app in $APPS; do row="$row$(timed ours "$app") "; done
  echo "$row$(timed bare)"
done >"$W/pairs"
python3 - "$W/pairs" "$(cut -d' ' -f1-3 /proc/loadavg)" $APPS <<'PY'
import statistics, sys
rows = [list(map(int, l.split())) for l in open(sys.argv[1])]
print(f"rounds {len(rows)}, load average at the end {sys.argv[2]}")
bare = [r[-1] / 1e3 for r in rows]
for i, app in enumerate(sys.argv[3:]):
    ours = [r[i] / 1e3 for r in rows]
    print(f"{app}: app to page ready median {statistics.median(ours):.0f} ms ({min(ours):.0f}-{max(ours):.0f}),"
          f" ratio (median of the pairs) {statistics.median(r[i] / r[-1] for r in rows):.2f}")
print(f"bare WebKitGTK page (same page files) median {statistics.median(bare):.0f} ms ({min(bare):.0f}-{max(bare):.0f})")
PY
