#!/bin/bash
# One track per array task: entry SLURM_ARRAY_TASK_ID of the manifest, rendered with the CPUs the
# task is given. Submit from the folder the manifest's names are relative to, as
#   sbatch --array=0-$(( $(wc -l < tracks.jsonl) - 1 ))%20 --cpus-per-task=2 orvel.sbatch -o out/
# (see docs/cluster.md); arguments after the script's name go to orvel render. ORVEL_MANIFEST
# names another manifest than tracks.jsonl.
# A task that fails for a reason that may pass exits 75, which the cluster's RequeueExit=75
# requeues; bad input exits 1 and usage errors 2, which are final. A requeued or rerun task skips
# a finished output.
#SBATCH --job-name=orvel
#SBATCH --cpus-per-task=2
#SBATCH --output=logs/%A_%a.json
#SBATCH --error=logs/%A_%a.err
#SBATCH --open-mode=append
#SBATCH --requeue
exec orvel render --manifest "${ORVEL_MANIFEST:-tracks.jsonl}" --index auto --report json --quiet "$@"
