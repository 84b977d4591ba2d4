#!/usr/bin/env bash
# A long test-pattern recording with tamblet-record at 640 x 480, 25 frames
# per second, MJPEG: memory over time, frames kept, CPU per hour of video.
#
#   bench/tamblet_record_hour.sh [seconds] [build folder] [segment minutes]
#
# The default is the full hour (3600 s). A shorter run gives the same table
# with the CPU figure scaled to one hour of video; the memory column then
# covers only the shorter run.
set -euo pipefail
seconds="${1:-3600}"
build="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
segment="${3:-10}"
program="$build/headless/tamblet-record"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fps=25
tick="$(getconf CLK_TCK)"

"$program" test --size 640x480 --fps "$fps" --segment "$segment" --output "$work/out" 2>"$work/log" &
pid=$!
# The recording starts when the first file opens.
until grep -q "recording " "$work/log" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || { cat "$work/log"; exit 1; }
  sleep 0.2
done
start_ns="$(date +%s%N)"

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
cpu_start="$(cpu_ticks)"
samples=()
interval=$(( seconds >= 600 ? 60 : 10 ))
elapsed=0
while (( elapsed < seconds )); do
  step=$(( seconds - elapsed < interval ? seconds - elapsed : interval ))
  sleep "$step"
  elapsed=$(( elapsed + step ))
  samples+=("$elapsed $(rss_kb)")
done
cpu_end="$(cpu_ticks)"
end_ns="$(date +%s%N)"
kill -TERM "$pid"
wait "$pid" || true

wall_s="$(awk -v a="$start_ns" -v b="$end_ns" 'BEGIN {printf "%.1f", (b - a) / 1e9}')"
cpu_s="$(awk -v a="$cpu_start" -v b="$cpu_end" -v t="$tick" 'BEGIN {printf "%.1f", (b - a) / t}')"
written="$(sed -n 's/.*finished .*: \([0-9]*\) frames.*/\1/p' "$work/log" | awk '{s += $1} END {print s + 0}')"
packets=0
for f in "$work"/out/*.avi; do
  n="$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$f")"
  packets=$(( packets + n ))
done
# What the source should have given from the first file's opening to the
# stop (the stop itself adds a fraction of a second).
expected="$(awk -v w="$wall_s" -v f="$fps" 'BEGIN {printf "%d", w * f}')"

echo
echo "tamblet-record, test pattern 640 x 480 at $fps fps, MJPEG, $segment-minute files, run of $wall_s s"
echo
echo "| elapsed s | resident MB |"
echo "|---:|---:|"
for s in "${samples[@]}"; do
  set -- $s
  awk -v e="$1" -v k="$2" 'BEGIN {printf "| %d | %.1f |\n", e, k / 1024}'
done
first_kb="$(set -- ${samples[0]}; echo "$2")"
last_kb="$(set -- ${samples[-1]}; echo "$2")"
echo
echo "| figure | value |"
echo "|---|---:|"
echo "| frames expected (run x $fps) | $expected |"
echo "| frames written (recorder's count) | $written |"
echo "| frames in the files (ffprobe) | $packets |"
awk -v p="$packets" -v e="$expected" 'BEGIN {printf "| frames kept | %.2f %% |\n", 100 * p / e}'
awk -v a="$first_kb" -v b="$last_kb" 'BEGIN {printf "| memory, first to last sample | %.1f -> %.1f MB |\n", a / 1024, b / 1024}'
echo "| CPU over the run | $cpu_s s |"
awk -v c="$cpu_s" -v w="$wall_s" 'BEGIN {printf "| CPU per hour of video | %.0f s (%.1f %% of one core) |\n", c * 3600 / w, 100 * c / w}'
[ "$seconds" -ge 3600 ] || echo "(a shortened run: the CPU figure is scaled to one hour)"
