#!/bin/bash
# Ten minutes of the test pattern recorded at 640x480, 25 fps, MJPEG, on
# this machine; prints memory over time, frames kept, and what ffprobe reads
# in the file.
#   bash bench/record_bench.sh [BUILD=build] [seconds=600]
set -euo pipefail
build=${1:-build}
seconds=${2:-600}
cmake --build "$build" --target record_bench -j2 >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/bench/record_bench" "$out/bench.avi" "$seconds" 60
echo
echo "ffprobe of the file:"
ffprobe -v error -count_packets -select_streams v:0 \
  -show_entries stream=codec_name,width,height,r_frame_rate,nb_frames,nb_read_packets:format=duration,size \
  -of default=noprint_wrappers=1 "$out/bench.avi"
