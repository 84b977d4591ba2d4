#!/usr/bin/env bash
# What tamblet-record costs per network camera, copying its packets or
# encoding them again, plain or --motion-only: cores used (user + system
# time over the run), peak memory (VmHWM) and pictures dropped, with the
# recorder held to the cores given (default two).
#
#   bench/stream_copy_bench.sh [seconds=30] [build folder] [cores=0,1] [cameras=1] \
#       [sizes="640x480 1920x1080"] [routes="copy mjpeg"] [modes="plain motion"]
#
# Each camera is an ffmpeg server on other cores looping a file made once:
# H.264 (a key frame every 2 s, no B-frames, as cameras send) in MPEG-TS over
# HTTP, of a still street-like scene with sensor noise, so --motion-only holds
# its full pre-roll all along. With cameras > 1 that many recorders run at
# once, each on its own camera, all on the same cores.
set -euo pipefail
seconds="${1:-30}"
build="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
cores="${3:-0,1}"
cameras="${4:-1}"
sizes="${5:-640x480 1920x1080}"
routes="${6:-copy mjpeg}"
modes="${7:-plain motion}"
program="$build/headless/tamblet-record"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
tick="$(getconf CLK_TCK)"
server_cores="$(nproc --all)"; server_cores="$((server_cores > 4 ? 4 : 2))-$(( $(nproc --all) - 1 ))"

source_codec="${SOURCE:-h264}"
make_source() {  # size -> file
  local size="$1" file="$work/src_$1.$source_codec"
  local codec=(-c:v libx264 -preset veryfast -g 50 -bf 0 -b:v 4M -f mpegts)
  [ "$source_codec" = mjpeg ] && codec=(-c:v mjpeg -q:v 5 -f avi)
  [ -f "$file" ] || ffmpeg -v error -f lavfi -i "smptebars=size=$size:rate=25" -t 20 \
      -vf "noise=alls=6:allf=t,format=yuvj420p" "${codec[@]}" "$file"
  echo "$file"
}
served=(-f mpegts); [ "$source_codec" = mjpeg ] && served=(-f mpjpeg)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# size route mode -> "cores peak_MB dropped pictures"
run() {
  local size="$1" route="$2" mode="$3" src; src="$(make_source "$size")"
  local rec=() logs=() servers=()
  for ((i = 0; i < cameras; i++)); do
    local port; port="$(free_port)"
    taskset -c "$server_cores" ffmpeg -v error -re -stream_loop -1 -i "$src" -c copy "${served[@]}" -listen 1 \
        "http://127.0.0.1:$port/cam" 2>/dev/null &
    servers+=($!); pids+=($!)
    sleep 0.3
    local extra=(); [ "$mode" = motion ] && extra=(--motion-only)
    mkdir -p "$work/out$i"
    taskset -c "$cores" "$program" --source "http://127.0.0.1:$port/cam" --codec "$route" "${extra[@]}" \
        --output "$work/out$i" --name "cam$i" 2>"$work/log$i" &
    rec+=($!); pids+=($!); logs+=("$work/log$i")
  done
  for ((i = 0; i < cameras; i++)); do
    until grep -q "opened " "${logs[$i]}" 2>/dev/null; do sleep 0.2; done
  done
  local t0; t0=$(date +%s%N)
  local c0=(); for p in "${rec[@]}"; do c0+=("$(awk '{print $14 + $15}' /proc/$p/stat)"); done
  sleep "$seconds"
  local c1=(); for p in "${rec[@]}"; do c1+=("$(awk '{print $14 + $15}' /proc/$p/stat)"); done
  local hwm=(); for p in "${rec[@]}"; do hwm+=("$(awk '/^VmHWM/ {print $2}' /proc/$p/status)"); done
  local t1; t1=$(date +%s%N)
  for p in "${rec[@]}"; do kill -INT "$p"; done
  for p in "${rec[@]}"; do wait "$p" || true; done
  for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  for ((i = 0; i < cameras; i++)); do
    local summary; summary="$(grep -o '[0-9]* pictures from .*dropped' "${logs[$i]}" | tail -1)"
    local pictures dropped
    pictures="$(echo "$summary" | awk '{print $1}')"
    dropped="$(echo "$summary" | sed -n 's/.* \([0-9]*\) dropped/\1/p')"
    awk -v a="${c0[$i]}" -v b="${c1[$i]}" -v t="$tick" -v w0="$t0" -v w1="$t1" -v k="${hwm[$i]}" \
        -v d="$dropped" -v n="$pictures" \
        'BEGIN {printf "%.3f %.0f %s %s\n", (b - a) / t / ((w1 - w0) / 1e9), k / 1024, d, n}'
    rm -rf "$work/out$i"
  done
}

echo "tamblet-record on cores $cores, $cameras camera(s) at once, runs of $seconds s, $source_codec source"
echo
echo "| size | route | mode | cores per stream | peak MB | dropped | pictures |"
echo "|---|---|---|---:|---:|---:|---:|"
for size in $sizes; do
  for route in $routes; do
    for mode in $modes; do
      run "$size" "$route" "$mode" | while read -r c m d n; do
        echo "| $size | $route | $mode | $c | $m | $d | $n |"
      done
    done
  done
done
