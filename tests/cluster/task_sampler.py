#!/usr/bin/env python3
"""Watches the orvel processes of one Slurm cluster's array tasks from outside them, every 20 ms
until it is stopped (SIGTERM), then prints one line a sample, "TASK RESTARTS CPUS ENCODER_THREADS":
CPUS counts the CPUs the process may run on, ENCODER_THREADS its threads that are not orvel's own,
the main thread left out. orvel names its stages' threads as they start; an encoder's keep the
program's name, so each thread is judged by the last name it was seen with. A thread of orvel's
own caught in the moment between its start and its naming, and gone before it is seen again (the
input's short second open does that), would count as the encoder's: so a thread counts only once
it has run for RAN_MS of CPU time (its schedstat), which a thread that has not yet named itself
never has (it has run some microseconds) and every encoder thread that does work has (libx264's
run for 20 ms and more on the test's shortest track), or once it has been there for LIVED_S (an
encoder's idle threads live as long as the encoder). CPU time holds however loaded the machine
is; so does the wall time, as a thread that has not named itself in half a second has not run.
Usage: task_sampler.py SLURM_CONF: only tasks of the cluster of that configuration are watched
(the machine is shared: other orvel processes may carry a task's variables too)."""
import os
import signal
import sys
import time


def cpus(allowed):
    count = 0
    for part in allowed.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def sample(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            if f.read().strip() != "orvel":
                return None
        with open(f"/proc/{pid}/environ", "rb") as f:
            env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        if b"SLURM_ARRAY_TASK_ID" not in env or env.get(b"SLURM_CONF") != conf:
            return None
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        threads = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            ran = run_ns(pid, tid)
            last_name[tid] = name
            most_run[tid] = max(most_run.get(tid, 0), ran)
            now = time.monotonic()
            seen[tid] = (seen.get(tid, (now, now))[0], now)
            if tid != pid:
                threads.append(tid)
    except (OSError, ValueError):
        return None  # it ended while being read
    return (env[b"SLURM_ARRAY_TASK_ID"].decode(), env.get(b"SLURM_RESTART_COUNT", b"0").decode(),
            cpus(status["Cpus_allowed_list"].strip()), threads)


RAN_MS = 1
LIVED_S = 0.5


def run_ns(pid, tid):
    """The thread's CPU time so far, in nanoseconds."""
    try:
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        # Without schedstat: user and system time, in clock ticks.
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 10**9 // os.sysconf("SC_CLK_TCK")


class Stop(Exception):
    pass


def stop(*_):
    raise Stop()


conf = os.fsencode(sys.argv[1])
last_name = {}
most_run = {}
seen = {}  # a thread's first and last sighting, in seconds
samples = []
signal.signal(signal.SIGTERM, stop)
try:
    while True:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            s = sample(pid)
            if s:
                samples.append(s)
        time.sleep(0.02)
except Stop:
    pass
def encoders(tid):
    """Whether the thread is the encoder's: never named by orvel, and it did work or stayed."""
    first, last = seen.get(tid, (0, 0))
    return last_name.get(tid) == "orvel" and (most_run.get(tid, 0) >= RAN_MS * 10**6 or
                                              last - first >= LIVED_S)


for task, restarts, allowed, threads in samples:
    print(task, restarts, allowed, sum(encoders(t) for t in threads))
