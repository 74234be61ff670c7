#!/usr/bin/env bash
# Requests per second and p99 latency of the caption bridge (build/miravane-caption-bridge) under
# wrk: 16 connections, one request each (Connection: close), on "/health" and on "/caption".
# By hand, not CI:  bench/caption_bridge_wrk.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_RUN=${1:-10}
B=${MIRAVANE_BUILD_DIR:-build}
cmake --build $B -j4 --target miravane-caption-bridge >/dev/null

W=$(mktemp -d)
trap 'kill $TOOL 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$W"' EXIT
KEY=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')

# The tool prints a line per event and request; they go to a file, as a page would not read them.
$B/miravane-caption-bridge --port 0 --key "$KEY" >"$W/out" 2>&1 &
TOOL=$!
for _ in $(seq 100); do grep -q '^READY ' "$W/out" && break; sleep 0.1; done
PORT=$(sed -n 's/^READY //p' "$W/out")
[ -n "$PORT" ] || { cat "$W/out"; exit 1; }

echo 'request = function() return wrk.format("GET", "/health") end' >"$W/health.lua"
cat >"$W/caption.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local n = 0
request = function()
  n = n + 1
  local body = '{"text":"caption line number ' .. n .. ' goes on","video_id":"bench"}'
  return wrk.format(nil, "/caption", nil, body)
end
LUA

run() {  # NAME, extra wrk arguments...
  local name=$1; shift
  local out
  out=$(wrk -t2 -c16 -d"${SECONDS_RUN}s" --latency -H "Connection: close" \
    -H "X-Vuruz-Token: $KEY" "$@" "http://127.0.0.1:$PORT/")
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
  printf '%-9s %10s req/s   p99 %s   %s\n' "$name" "$rps" "$p99" "$errors"
}

run /health -s "$W/health.lua"
run /caption -s "$W/caption.lua"
