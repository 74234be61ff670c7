#!/usr/bin/env bash
# Recognition wall time of the app's run against whisper.cpp's own CLI on the same full-size
# scripted model, audio and threads, the CLI's decoding pinned to the run's (no text carried
# between windows: "-mc 0", as the app carries none between chunks), the app's first
# transcription of a run with and without the model's trial; then the cancel latency where it
# lands. Both run with the app's OpenMP wait policy unless OMP_WAIT_POLICY is set.
# By hand, not CI:  bench/compare_whisper_cli.sh [MINUTES [ROUNDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES=${1:-10}
ROUNDS=${2:-3}
B=${MIRAVANE_BUILD_DIR:-build}
W=$B/bench-data
mkdir -p "$W"
W=$(realpath "$W")  # XDG_DATA_HOME must be absolute

cmake -S . -B $B -G Ninja -DMIRAVANE_TEST_HOOKS=ON >/dev/null
cmake --build $B -j4 --target transcribe_bench pieces_bench make-test-whisper-model >/dev/null

# The CLI from the same (patched) tree, in a bench-only configure with its examples, compiled as
# the app's copy is: the build folder's type and flags, native or portable, BLAS or not. A change
# of any of these configures it again.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" $B/CMakeCache.txt; }
TYPE=$(cache_value CMAKE_BUILD_TYPE)
TYPE=${TYPE:-RelWithDebInfo}
NATIVE=ON
[ "$(cache_value MIRAVANE_WHISPER_PORTABLE)" = ON ] && NATIVE=OFF
BLAS=OFF
[ "$(cache_value MIRAVANE_WHISPER_BLAS)" = ON ] && BLAS=ON
CLI_CONFIG=(-DCMAKE_BUILD_TYPE="$TYPE"
  "-DCMAKE_C_FLAGS=$(cache_value CMAKE_C_FLAGS)" "-DCMAKE_CXX_FLAGS=$(cache_value CMAKE_CXX_FLAGS)"
  "-DCMAKE_C_FLAGS_${TYPE^^}=$(cache_value CMAKE_C_FLAGS_${TYPE^^})"
  "-DCMAKE_CXX_FLAGS_${TYPE^^}=$(cache_value CMAKE_CXX_FLAGS_${TYPE^^})"
  -DGGML_NATIVE=$NATIVE -DGGML_BLAS=$BLAS -DGGML_BLAS_VENDOR=OpenBLAS)
if [ ! -x $B/whisper-cli/bin/whisper-cli ] ||
  [ "$(cat $B/whisper-cli/miravane-flags 2>/dev/null)" != "${CLI_CONFIG[*]}" ]; then
  rm -rf $B/whisper-cli
  cmake -S $B/whisper.cpp-patched -B $B/whisper-cli -G Ninja "${CLI_CONFIG[@]}" \
    -DBUILD_SHARED_LIBS=OFF -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_TESTS=OFF \
    -DWHISPER_BUILD_SERVER=OFF -DWHISPER_SDL2=OFF -DWHISPER_CURL=OFF -DGGML_OPENMP=ON >/dev/null
  cmake --build $B/whisper-cli -j4 --target whisper-cli >/dev/null
  echo "${CLI_CONFIG[*]}" >$B/whisper-cli/miravane-flags
fi
echo "whisper-cli built with: ${CLI_CONFIG[*]}"
CLI=$B/whisper-cli/bin/whisper-cli

# Full-size state (1,280), one segment of 26 words over a whole 30 s window.
SCRIPT="<0>| The| quick| brown| fox| jumps| over| the| lazy| dog| and| then| it| runs| away|"
SCRIPT+=" into| the| deep| green| forest| where| nobody| can| ever| find| it| again.|<2998>"
[ -f $W/model.bin ] || $B/make-test-whisper-model $W/model.bin --scripted "$SCRIPT" \
  --prompt-length 3 --state 1280 --layers 4

SECONDS_TOTAL=$((MINUTES * 60))
# Speech-dense: pink-noise "words" of 2.9 s with 0.8 s faint pauses. Sparse: 15 s of it, then
# 45 s of digital silence.
declare -A GAIN=(
  [dense]="if(lt(mod(t\,3.7)\,2.9)\,1\,0.02)"
  [sparse]="if(lt(mod(t\,60)\,15)\,if(lt(mod(t\,3.7)\,2.9)\,1\,0.02)\,0)"
)
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
THREADS=$(nproc); [ "$THREADS" -gt 8 ] && THREADS=8
for kind in dense sparse; do
  if [ ! -f $W/$kind.f32 ]; then
    ffmpeg -v error -y -f lavfi -i "anoisesrc=d=$SECONDS_TOTAL:c=pink:r=16000:a=0.2:seed=7" \
      -af "volume='${GAIN[$kind]}':eval=frame" -ac 1 -ar 16000 -f f32le $W/$kind.f32
    ffmpeg -v error -y -f f32le -ar 16000 -ac 1 -i $W/$kind.f32 -c:a pcm_s16le $W/$kind.wav
  fi
  # The first transcription of a run, pair by pair: the app trying the model first (a data
  # folder of its own, empty), the app with the pass an earlier run kept, and the CLI.
  echo "== $kind audio, $MINUTES min, $THREADS threads, $ROUNDS rounds"
  rm -rf $W/data-kept
  XDG_DATA_HOME=$W/data-kept $B/bench/transcribe_bench $W/model.bin $W/$kind.f32 >/dev/null
  for round in $(seq "$ROUNDS"); do
    rm -rf $W/data-new
    echo -n "app, model tried: "
    XDG_DATA_HOME=$W/data-new /usr/bin/time -f "  peak RSS %M KiB" \
      $B/bench/transcribe_bench $W/model.bin $W/$kind.f32
    echo -n "app, pass kept:   "
    XDG_DATA_HOME=$W/data-kept /usr/bin/time -f "  peak RSS %M KiB" \
      $B/bench/transcribe_bench $W/model.bin $W/$kind.f32
    start=$(date +%s.%N)
    /usr/bin/time -f "  peak RSS %M KiB" $CLI -m $W/model.bin -f $W/$kind.wav -t $THREADS \
      -bs 1 -bo 5 -nfa -ng -sns -l en -mc 0 -np 2>$W/cli-$kind.log >/dev/null || { cat $W/cli-$kind.log; exit 1; }
    end=$(date +%s.%N)
    echo "cli: wall $(awk "BEGIN { printf \"%d\", ($end - $start) * 1000 }") ms," \
      "$(grep -o 'encode time = .*' $W/cli-$kind.log)"
    tail -1 $W/cli-$kind.log
  done
done

# Cancels 0 to 6.3 s into the load: in the trial ("load") and after it ("model"), then in the
# recognition and in the extraction of an hour of MP3. Each must be answered within 150 ms
# (transcribe_bench exits with 1 otherwise); the script goes on and fails at its end.
over=0
for phase in load model; do
  echo "== cancel latency in the $phase (dense audio, 20 rounds)"
  rm -rf $W/data-new
  XDG_DATA_HOME=$W/data-new $B/bench/transcribe_bench $W/model.bin $W/dense.f32 \
    --cancel-in $phase --after-ms 0 --step-ms 330 --rounds 20 || over=1
done
export XDG_DATA_HOME=$W/data-kept
echo "== cancel latency in the recognition (dense audio, 22 rounds)"
$B/bench/transcribe_bench $W/model.bin $W/dense.f32 --cancel-in recognition --rounds 22 || over=1
[ -f $W/hour.mp3 ] ||
  ffmpeg -v error -y -f lavfi -i "anoisesrc=d=3600:c=pink:r=44100:a=0.2:seed=7" -ac 2 \
    -c:a libmp3lame -b:a 128k $W/hour.mp3
echo "== cancel latency in the extraction (60 min of MP3, 22 rounds)"
$B/bench/transcribe_bench $W/model.bin $W/dense.f32 --cancel-in extraction --media $W/hour.mp3 \
  --after-ms 100 --step-ms 300 --rounds 22 || over=1
echo "== pure pieces, one hour"
$B/bench/pieces_bench
exit $over
