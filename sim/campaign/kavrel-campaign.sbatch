#!/bin/bash
# A kavrel-sim campaign as a Slurm array job: each task runs its share of the runs
# (--shard slurm: every N-th run from its own place in the array) into one output folder
# on storage every node sees, skipping runs whose result is there already
# (--missing-only). Submit it again after a failed or pre-empted task; then merge:
#
#   KAVREL_OUT=/shared/out sbatch --array=1-16 kavrel-campaign.sbatch scenarios/ --nm-invariants
#   kavrel-sim merge /shared/out --junit report.xml
#
# Tasks get the submitter's environment (sbatch's default), so kavrel-sim is found by its
# PATH. KAVREL_OUT: the output folder (default out, relative to sbatch's --chdir);
# KAVREL_JOBS: runs at the same time in a task (default: the CPUs Slurm gave it).
# A task ends with 0 when it ran its share, whatever the runs found (merge says that),
# and with kavrel-sim's code when it could not (bad input 2, a signal 128 + N).
#SBATCH --job-name=kavrel-campaign
#SBATCH --output=kavrel-campaign-%A_%a.log
set -u
out=${KAVREL_OUT:-out}
jobs=${KAVREL_JOBS:-${SLURM_CPUS_ON_NODE:-1}}
kavrel-sim "$@" --shard slurm --missing-only --out "$out" -j "$jobs" --quiet
code=$?
[ "$code" -eq 1 ] && code=0
exit "$code"
