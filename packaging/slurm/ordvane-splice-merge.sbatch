#!/bin/bash
# Joins the reports of every task of an ordvane-splice.sbatch array into
# one, in the list's order: what a single run over the list would report.
# Submitted by submit.sh to run after the array has ended; by hand:
#   sbatch --dependency=afterany:ARRAYJOB ordvane-splice-merge.sbatch LIST OUTDIR [REPORT...]
# REPORT defaults to OUTDIR/report.csv, OUTDIR/report.json and the page
# OUTDIR/report.html. When an input of the list has no report (a task failed
# for good), nothing is written and the job fails, naming the input: run the
# array again, it resumes.
#SBATCH --job-name=ordvane-splice-merge
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=512M
#SBATCH --time=1:00:00
set -euo pipefail

if (($# < 2)); then
  echo "usage: sbatch $0 LIST OUTDIR [REPORT...]" >&2
  exit 2
fi
list="$1"
out="$2"
shift 2
program="${ORDVANE_SPLICE:-ordvane-splice}"
reports=("$@")
((${#reports[@]})) || reports=("$out/report.csv" "$out/report.json" "$out/report.html")

arguments=()
for report in "${reports[@]}"; do arguments+=(--report "$report"); done
exec "$program" merge "$out/reports" --inputs "$list" "${arguments[@]}"
