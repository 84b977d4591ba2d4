#!/bin/bash
# One share of a list of recordings per task of a job array; run it through
# submit.sh, or by hand:
#   sbatch --array=0-7 ordvane-splice.sbatch LIST OUTDIR [ordvane-splice options...]
# LIST (one recording a line) and OUTDIR must be on storage every node sees.
# Task K of N splices the inputs K, K+N, K+2N, ... of the list; each input's
# report goes to OUTDIR/reports as soon as it is done, its clips to
# OUTDIR/clips. A task that is pre-empted, requeued or run again skips the
# inputs it has finished (--resume), so no task needs a coordinator.
#
# One task is one process that splices --jobs files at a time with the cores
# it was given; one splicing two 1080p files at once peaked at 114 MiB here.
#SBATCH --job-name=ordvane-splice
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --mem-per-cpu=512M
#SBATCH --time=24:00:00
#SBATCH --requeue
#SBATCH --open-mode=append
set -euo pipefail

if (($# < 2)); then
  echo "usage: sbatch --array=0-(N-1) $0 LIST OUTDIR [ordvane-splice options...]" >&2
  exit 2
fi
list="$1"
out="$2"
shift 2
program="${ORDVANE_SPLICE:-ordvane-splice}"

# The share of this task, from 0, whatever the array's first id and step.
first="${SLURM_ARRAY_TASK_MIN:-0}"
step="${SLURM_ARRAY_TASK_STEP:-1}"
share=$(((${SLURM_ARRAY_TASK_ID:-0} - first) / step))
shares="${SLURM_ARRAY_TASK_COUNT:-1}"

exec "$program" --inputs "$list" --shard "$share/$shares" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --report-dir "$out/reports" --resume --into "$out/clips" --quiet "$@"
