#!/bin/bash
# One track per array task: entry SLURM_ARRAY_TASK_ID of the manifest (or, with --entries LIST
# among the arguments, the task's place in that list), rendered with the CPUs the task is given.
# Submit from the folder the manifest's names are relative to, as
#   sbatch --array=0-$(( $(orvel render --manifest tracks.jsonl --count) - 1 ))%20 orvel.sbatch -o out/
# (see docs/cluster.md); arguments after the script's name go to orvel render. ORVEL_MANIFEST
# names another manifest than tracks.jsonl.
# A task that fails for a reason that may pass exits 75, which the cluster's RequeueExit=75
# requeues; bad input exits 1 and usage errors 2, which are final. A requeued or rerun task skips
# a finished output. A disk or quota that stays full would requeue a task for ever: past
# ORVEL_REQUEUES restarts (default 3) the task exits 1 instead, saying so in its .err log.
# A task past its --time is stopped (SIGTERM: exit 130, nothing left half-written; Slurm shows it
# TIMEOUT) and not requeued.
# --time and --mem: 1080p tracks of up to 10 minutes, twice what bench/cluster sizes measured on
# 2 CPUs (0.7 s a second of sound at 1080p, 500 MB whatever the length; 720p 0.34 s and 270 MB;
# 4K 2.6 s and 1.7 GB: --time=1:00:00 --mem=3G for 4K tracks of up to 10 minutes).
#SBATCH --job-name=orvel
#SBATCH --cpus-per-task=2
#SBATCH --mem=1G
#SBATCH --time=0:20:00
#SBATCH --output=logs/%A_%a.json
#SBATCH --error=logs/%A_%a.err
#SBATCH --open-mode=append
#SBATCH --requeue
orvel render --manifest "${ORVEL_MANIFEST:-tracks.jsonl}" --index auto --report json --quiet "$@" &
orvel=$!
# A stop signal to the script is orvel's too (Slurm signals both at a cancel or the time limit):
# the script waits for orvel to stop, and exits with its code.
trap 'kill -s TERM "$orvel" 2>/dev/null' TERM INT HUP QUIT
wait "$orvel"
code=$?
while [ "$code" -gt 128 ] && kill -0 "$orvel" 2>/dev/null; do
    wait "$orvel"
    code=$?
done
if [ "$code" -eq 75 ] && [ "${SLURM_RESTART_COUNT:-0}" -ge "${ORVEL_REQUEUES:-3}" ]; then
    echo "orvel.sbatch: exit 75 again after ${SLURM_RESTART_COUNT:-0} restarts: not requeued again" \
        "(ORVEL_REQUEUES=${ORVEL_REQUEUES:-3}); the failure above lasts, see to it and rerun" >&2
    exit 1
fi
exit "$code"
