#!/usr/bin/env bash
# Builds the cursor decoder with libFuzzer and sanitizers (clang) and fuzzes it for a while.
# Usage: fuzz/run_cursor_fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz
mkdir -p "$out/corpus"
cp -n fuzz/seeds/* "$out/corpus/"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc -I. fuzz/cursor_decode_fuzz.cpp src/file_browser/cursor_decode.cpp src/core/messages.cpp \
  src/core/text.cpp \
  src/platform/languages.cpp $(pkg-config --cflags --libs libpng fmt icu-uc) \
  -o "$out/cursor_decode_fuzz"
"$out/cursor_decode_fuzz" -max_total_time="${1:-60}" -max_len=70000 -rss_limit_mb=2048 "$out/corpus"
