#!/usr/bin/env bash
# The first folder listing of a fresh process against `find DIR -maxdepth 1 -printf '%f %s\n' |
# sort -V`, pair by pair (ours, then find | sort), on 100,000 and 20,000 files (and a folder per
# hundred files) in tmpfs:
#   tool        `miravane-invoke list_browser_dir` as a whole process, its own start included;
#   first call  the command's first call in a fresh process (`list_browser_dir_bench --calls 4`),
#   later calls the median of that process's later calls.
# Every build folder given is measured in each round, in turn, so builds compare in one run.
# Prints medians, the medians of the pair-by-pair ratios and minor page faults (the tool's whole
# process; the first call's own).
# By hand, not CI:  bench/list_browser_dir_first.sh [ROUNDS] [BUILD_DIR...]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-7}
shift || true
BUILDS=("$@")
[ ${#BUILDS[@]} -gt 0 ] || BUILDS=(build)
for b in "${BUILDS[@]}"; do
  [ -x "$b/miravane-invoke" ] && [ -x "$b/bench/list_browser_dir_bench" ] ||
    { echo "$b: needs miravane-invoke and bench/list_browser_dir_bench" >&2; exit 1; }
done
BASE=$(mktemp -d "${SHM:-/dev/shm}/mv-first-listing.XXXXXX")
trap 'rm -rf "$BASE"' EXIT
W="$BASE/work"
mkdir "$W"

# A folder of N files named as list_browser_dir_bench names them, and N/100 folders.
make_folder() {
  python3 - "$1" "$2" <<'EOF'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
exts = ["mp4", "png", "mp3", "txt", "jpg"]
for i in range(n):
    with open(os.path.join(folder, "clip %d.%s" % (i * 7919 % n, exts[i % 5])), "w") as f:
        f.write("x")
for i in range(n // 100):
    os.mkdir(os.path.join(folder, "folder%d" % i))
EOF
}

# Wall milliseconds and minor faults ("MS FAULTS") of one whole process, its output discarded.
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %R -o "$W/faults" "$@" >/dev/null 2>"$W/err" ||
    { echo "failed: $*" >&2; cat "$W/err" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(cat "$W/faults")" | awk '{printf "%.1f %d\n", $1 / 1000, $2}'
}

find_sort() {
  timed sh -c 'find "$1" -maxdepth 1 -printf "%f %s\n" | sort -V' sh "$1" | cut -d' ' -f1
}

# Median of the numbers on standard input.
median() {
  sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f\n", a / b}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in 100000 20000; do
  dir="$BASE/folder-$n"
  make_folder "$dir" "$n"
  args="{\"path\":\"$dir\"}"
  : >"$W/figures"
  for ((round = 1; round <= ROUNDS; ++round)); do
    for b in "${BUILDS[@]}"; do
      tool=$(timed "$b/miravane-invoke" list_browser_dir "$args")
      read -r ms faults <<<"$tool"
      bare=$(find_sort "$dir")
      printf '%s tool %s\n%s tool_faults %s\n%s tool_ratio %s\n' "$b" "$ms" "$b" "$faults" \
        "$b" "$(ratio "$ms" "$bare")" >>"$W/figures"
      start=$(timed "$b/miravane-invoke" get_desktop_path)
      echo "$b tool_start ${start% *}" >>"$W/figures"

      "$b/bench/list_browser_dir_bench" --calls 4 "$dir" >"$W/calls"
      bare=$(find_sort "$dir")
      first=$(awk '$2 == 1 {print $3}' "$W/calls")
      later=$(awk '$2 > 1 {print $3}' "$W/calls" | median)
      printf '%s first %s\n%s first_faults %s\n%s later %s\n' "$b" "$first" "$b" \
        "$(awk '$2 == 1 {print $5}' "$W/calls")" "$b" "$later" >>"$W/figures"
      printf '%s first_ratio %s\n%s later_ratio %s\n%s bare %s\n' "$b" "$(ratio "$first" "$bare")" \
        "$b" "$(ratio "$later" "$bare")" "$b" "$bare" >>"$W/figures"
    done
  done
  rm -rf "$dir"
  echo
  echo "$n files, $((n / 100)) folders, tmpfs; medians of $ROUNDS rounds (ms; ratios: ours / find | sort -V)"
  echo "| build | tool | tool faults | find \| sort -V | tool ratio | tool start | first call | first-call faults | first ratio | later calls | later ratio |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for b in "${BUILDS[@]}"; do
    m() { awk -v b="$b" -v k="$1" '$1 == b && $2 == k {print $3}' "$W/figures" | median; }
    echo "| $b | $(m tool) | $(m tool_faults) | $(m bare) | $(m tool_ratio) | $(m tool_start) |" \
      "$(m first) | $(m first_faults) | $(m first_ratio) | $(m later) | $(m later_ratio) |"
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
