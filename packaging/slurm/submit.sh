#!/bin/bash
# Splices a list of recordings on a Slurm cluster: an array of TASKS tasks,
# then the merge once they have all ended.
#   submit.sh TASKS LIST OUTDIR [ordvane-splice options...]
# Prints the two job ids. Extra sbatch options (partition, account, time)
# go through the environment: SBATCH_PARTITION, SBATCH_ACCOUNT, SBATCH_TIMELIMIT.
set -euo pipefail

if (($# < 3)) || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 TASKS LIST OUTDIR [ordvane-splice options...]" >&2
  exit 2
fi
tasks="$1"
list="$(realpath "$2")"
out="$(realpath -m "$3")"
shift 3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$out/logs"

array="$(sbatch --parsable --array="0-$((tasks - 1))" --output="$out/logs/splice-%A_%a.log" \
  "$here/ordvane-splice.sbatch" "$list" "$out" "$@")"
array="${array%%;*}"
# afterany, not afterok: a task whose file failed still reported it, and the
# merge names any input that has no report at all.
merge="$(sbatch --parsable --dependency="afterany:$array" --output="$out/logs/merge-%j.log" \
  "$here/ordvane-splice-merge.sbatch" "$list" "$out")"
merge="${merge%%;*}"
echo "splice array $array, merge $merge"
