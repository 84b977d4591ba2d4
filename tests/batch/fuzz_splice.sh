#!/usr/bin/env bash
# Splices recordings mutated by zzuf (fixed seeds, so a finding can be made
# again) with a sanitizer build of ordvane-splice, by stream copy and by
# re-encoding, and prints how many runs, crashes (a sanitizer's report or a
# fatal signal) and hangs there were. Not part of the test suite: it takes
# minutes. Needs zzuf and ffmpeg.
#   tests/batch/fuzz_splice.sh BUILD_DIR [SEEDS_PER_RECORDING] [KEEP_DIR]
# BUILD_DIR is a build made with -DORDVANE_SANITIZE=address,undefined
# (tools/setup.sh sanitize); each crashing input is kept in KEEP_DIR.
set -euo pipefail
build="$(cd "$1" && pwd)"
seeds="${2:-60}"
keep="${3:-}"
program="$build/batch/ordvane-splice"
[ -x "$program" ] || { echo "no $program" >&2; exit 2; }
command -v zzuf >/dev/null || { echo "zzuf is not installed (apt-get install zzuf)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources" "$work/runs"

# Five seconds with a burst of motion in the middle, in the containers and
# codecs the splicer meets.
scene=(-f lavfi -i "testsrc2=size=160x120:rate=25:duration=5" -f lavfi -i "sine=duration=5"
       -vf "drawbox=x=0:y=0:w=160:h=120:color=white:t=fill:enable='between(n,40,70)*mod(n,2)'")
make() { ffmpeg -nostdin -v error -y "${scene[@]}" "$@"; }
make -c:v libx264 -g 12 -bf 2 -c:a mp2 "$work/sources/h264.ts"
make -c:v libx264 -g 12 -bf 2 -c:a aac "$work/sources/h264.mp4"
make -c:v libx265 -x265-params log-level=error:keyint=12 -c:a libopus -ar 48000 "$work/sources/hevc.mkv"
make -c:v mjpeg -q:v 3 -c:a pcm_s16le "$work/sources/mjpeg.avi"
make -c:v mpeg2video -g 12 -bf 2 -c:a mp2 "$work/sources/mpeg2.mpg"

# One mutation and its splice: prints "<name> <verdict>".
run_one() {
  local source="$1" seed="$2" work="$3" program="$4" keep="$5"
  local name ext dir
  ext="${source##*.}"
  name="$(basename "$source")-$seed"
  dir="$work/runs/$name"
  mkdir -p "$dir"
  zzuf -s "$seed" -r 0.0001:0.003 < "$source" > "$dir/in.$ext"
  local mode=--copy
  (( seed % 2 )) && mode=--drop-below=2
  local status=0
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    timeout 120 "$program" "$mode" --quiet --into "$dir/clips" --report-dir "$dir/reports" \
    --report "$dir/r.csv" "$dir/in.$ext" > "$dir/out" 2> "$dir/err" || status=$?
  local verdict=ok
  if grep -q -E "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer" "$dir/err"; then
    verdict=crash
  elif (( status == 124 )); then
    verdict=hang
  elif (( status > 128 )); then
    verdict="crash(signal $((status - 128)))"
  elif (( status > 4 && status != 130 )); then
    verdict="crash(exit $status)"
  fi
  if { [ "$verdict" != ok ] || grep -q 'cannot write the clip' "$dir/err"; } && [ -n "$keep" ]; then
    mkdir -p "$keep" && cp "$dir/in.$ext" "$keep/$name.$ext" && cp "$dir/err" "$keep/$name.err"
  fi
  echo "$name $mode $verdict exit=$status clips=$(ls "$dir/clips" 2>/dev/null | grep -vc '\.part$') unwritten=$(grep -o 'cannot write the clip[^;]*' "$dir/err" | sort -u | tr ' ' '_' | paste -sd, -)"
  rm -rf "$dir"
}
export -f run_one

for source in "$work"/sources/*; do
  for seed in $(seq 1 "$seeds"); do echo "$source $seed"; done
done | xargs -P "$(nproc)" -n 2 bash -c 'run_one "$0" "$1" "'"$work"'" "'"$program"'" "'"$keep"'"' > "$work/verdicts"

sort "$work/verdicts" | grep -v -E ' ok .* unwritten=$' || true
echo "runs: $(wc -l < "$work/verdicts")"
echo "crashes: $(grep -c ' crash' "$work/verdicts" || true)"
echo "hangs: $(grep -c ' hang ' "$work/verdicts" || true)"
echo "exit statuses (0 complete, 1 failed, 3 truncated, 4 damaged): $(grep -o 'exit=[0-9]*' "$work/verdicts" | sort | uniq -c | tr -s ' ' | tr '\n' ',')"
echo "clips the copier could not write, by reason: $(grep -o 'unwritten=[^ ]*' "$work/verdicts" | cut -d= -f2 | tr ',' '\n' | grep . | sort | uniq -c | tr -s ' ' | paste -sd, -)"
echo "clips written: $(grep -o 'clips=[0-9]*' "$work/verdicts" | cut -d= -f2 | paste -sd+ | bc)"
