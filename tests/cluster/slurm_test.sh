#!/usr/bin/env bash
# orvel on a real Slurm cluster of one node, started and torn down here: a job array over a
# manifest of generated tracks, with the documented job script (docs/cluster/orvel.sbatch), where
# one entry is missing (exit 1: final), one is on a server that is busy (503) the first time it
# is asked (exit 75: requeued once by RequeueExit, then done) and one on a server that stays down
# (exit 75, requeued up to the script's cap, ORVEL_REQUEUES=1 here, then exit 1: final). Checks the outputs, each task's
# state, exit code and restarts as scontrol shows them, the JSON reports, and from outside the
# tasks (their /proc) that each saw 2 CPUs and started no more encoder threads than that.
# Usage: slurm_test.sh ORVEL MODULE SOURCE_DIR. Exits 77 (skipped) only where the daemons cannot
# start at all; every daemon and server it started is stopped by PID, whatever happens.
set -uo pipefail
orvel=$1 module=$2 source=$3
# shellcheck source=../../scripts/slurm-cluster
. "$source/scripts/slurm-cluster"

dir=$(mktemp -d /tmp/orvel-slurm-XXXXXX)
server_pid="" sampler_pid=""
failures=0 passed=0
cleanup() {
    [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null && wait "$sampler_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    slurm_cluster_stop
    if [ "$failures" -gt 0 ]; then
        echo "--- logs kept in $dir" >&2
    else
        rm -rf "$dir"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # the cleanup runs on a stop signal too

check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1))
    else
        echo "FAILED: $1: expected '$2', got '$3'" >&2
        failures=$((failures + 1))
    fi
}

if ! slurm_cluster_start "$dir/cluster"; then
    echo "SKIPPED: a one-node Slurm cluster cannot start here (see above)"
    exit 77
fi

work=$dir/work
mkdir -p "$work/music" "$work/served" "$work/logs"
for n in 0 1 2 3; do
    ffmpeg -nostdin -v error -f lavfi -i "sine=f=$((220 + 110 * n)):d=3" "$work/music/t$n.wav" ||
        exit 1
done
cp "$work/music/t0.wav" "$work/served/flaky.wav"
python3 "$source/tests/cluster/flaky_server.py" "$work/served" "$dir/port" 2>"$dir/server.log" &
server_pid=$!
for ((i = 0; i < 50; i++)); do
    [ -s "$dir/port" ] && break
    sleep 0.1
done
port=$(cat "$dir/port") || exit 1
# Entries 0-6: four tracks into out/, one missing, one served, one whose server is down; sizes
# per track and for the run.
cat >"$work/tracks.jsonl" <<EOF
{"input": "music/t0.wav"}
{"input": "music/t1.wav", "size": "640x360"}
{"input": "missing.wav"}
{"input": "http://127.0.0.1:$port/flaky.wav", "output": "out/flaky.mp4"}
{"input": "music/t2.wav"}
{"input": "music/t3.wav", "output": "out/last/t3.webm"}
{"input": "http://127.0.0.1:9/down.wav", "output": "out/down.mp4"}
EOF

started=$(date +%s%N)

python3 "$source/tests/cluster/task_sampler.py" "$SLURM_CONF" >"$dir/samples" 2>/dev/null &
sampler_pid=$!

job=$(cd "$work" && PATH=$(dirname "$orvel"):$PATH sbatch --parsable --array=0-6 --export=ALL,ORVEL_REQUEUES=1 \
    --cpus-per-task=2 "$source/docs/cluster/orvel.sbatch" -o out/ --size 320x180 \
    --module "$module") || exit 1
job=${job%%;*}

# Until every task has ended for good: the requeued one passes through PENDING again.
states() { scontrol -o show job "$job" 2>/dev/null; }
for ((i = 0; i < 500; i++)); do
    s=$(states)
    if [ -n "$s" ] && ! grep -qE 'JobState=(PENDING|RUNNING|REQUEUED|CONFIGURING|COMPLETING)' <<<"$s" &&
        [ "$(grep -c 'ArrayTaskId=' <<<"$s")" -eq 7 ]; then
        break
    fi
    sleep 0.1
done
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
kill "$sampler_pid" 2>/dev/null
wait "$sampler_pid" 2>/dev/null
sampler_pid=""
field() { grep -oE "(^| )$2=[^ ]*" <<<"$1" | head -n 1 | cut -d= -f2-; }
for t in 0 1 2 3 4 5 6; do
    line=$(states | grep -E "ArrayTaskId=$t( |$)")
    state=$(field "$line" JobState)/$(field "$line" ExitCode)/$(field "$line" Restarts)
    case $t in
        2) check "task $t (missing input): state/exit/restarts" "FAILED/1:0/0" "$state" ;;
        3) check "task $t (busy server): state/exit/restarts" "COMPLETED/0:0/1" "$state" ;;
        6) check "task $t (server down: requeued up to the cap): state/exit/restarts" "FAILED/1:0/1" \
            "$state" ;;
        *) check "task $t: state/exit/restarts" "COMPLETED/0:0/0" "$state" ;;
    esac
done

size() {
    ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 "$work/$1" \
        2>/dev/null
}
check "out/t0.mp4 size" "320,180" "$(size out/t0.mp4)"
check "out/t1.mp4 size (the entry's own)" "640,360" "$(size out/t1.mp4)"
check "out/flaky.mp4 size" "320,180" "$(size out/flaky.mp4)"
check "out/last/t3.webm size" "320,180" "$(size out/last/t3.webm)"
check "what out/ holds" "flaky.mp4 last/t3.webm t0.mp4 t1.mp4 t2.mp4" \
    "$(cd "$work/out" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"

# One record per attempt, in each task's log (appended across the requeue).
records() { cat "$work"/logs/"${job}"_*.json; }
check "records, one per attempt" 9 "$(records | jq -s length)"
check "the capped task's records, and its log's last line" \
    "75,75|orvel.sbatch: exit 75 again after 1 restarts: not requeued again" \
    "$(jq -r .exit "$work/logs/${job}_6.json" | paste -sd,)|$(tail -n 1 "$work/logs/${job}_6.err" | cut -c1-64)"
check "record of task 2" "failed 1 missing.wav: no such file" \
    "$(jq -r 'select(.index == 2) | "\(.status) \(.exit) \(.error)"' "$work/logs/${job}_2.json")"
check "records of task 3 in order" "failed 75,done 0" \
    "$(jq -r '"\(.status) \(.exit)"' "$work/logs/${job}_3.json" | paste -sd,)"
check "frames drawn, all tasks (5 tracks of 3 s at 60 fps)" 900 \
    "$(records | jq -s 'map(.frames) | add')"
check "the busy task's records name its array job, task and restarts, in time order" \
    "$job 3 0 failed,$job 3 1 done" \
    "$(records | jq -rs 'map(select(.index == 3)) | sort_by(.time) | .[] | "\(.job) \(.task) \(.restarts) \(.status)"' | paste -sd,)"
# What is left, as the docs compute it for a rerun: the capped task alone, from the records (the
# busy task passed after its requeue) and from the dry run (the missing input fails for good).
check "the records' entries whose latest attempt may pass" "6" \
    "$(records | jq -rs 'group_by(.index) | map(max_by(.time)) | map(select(.exit == 75) | .index) | join(",")')"
(cd "$work" && "$orvel" render --manifest tracks.jsonl -o out/ --module "$module" --dry-run) \
    >"$dir/dry" 2>/dev/null
check "the dry run after the array: its summary and what is left" \
    "tracks.jsonl, 7 entries: 1 to do, 5 done, 1 missing input|6" "$(tail -n 2 "$dir/dry" | paste -sd'|')"
check "threads each render was given" "2" \
    "$(records | jq -r 'select(.status == "done") | .threads // "none"' | sort -u | paste -sd,)"

# Every sampled orvel saw 2 CPUs, and its encoder's threads were few: libx264 adds a look-ahead
# thread to the 2 frame threads it is given (libvpx starts 1 worker for 2), so 3 is the most for 2
# CPUs. The sampler counts only threads that did work (task_sampler.py): one of orvel's own,
# caught under load before it had named itself, made this 4 once.
check "tasks sampled (those that fail at once may end before they are)" "0 1 3 4 5" \
    "$(cut -d' ' -f1 "$dir/samples" | grep -vxE '2|6' | sort -nu | paste -sd' ')"
check "the restarted task ran again" "1" "$(awk '$1 == 3 { print $2 }' "$dir/samples" | sort -u | tail -n 1)"
cpus_seen=$(awk '{ print $3 }' "$dir/samples" | sort -u | paste -sd,)
check "CPUs each task may use" "2" "$cpus_seen"
most=$(awk '{ print $4 }' "$dir/samples" | sort -n | tail -n 1)
check "at most about 2 encoder threads (the most seen: $most)" yes \
    "$([ "${most:-99}" -le 3 ] && echo yes || echo no)"
echo "Slurm: a job array of 7 on one node in $((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100)) s"
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
