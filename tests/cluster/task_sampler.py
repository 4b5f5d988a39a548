#!/usr/bin/env python3
"""Watches the orvel processes of one Slurm cluster's array tasks from outside them, every 20 ms
until it is stopped: one line a sample, "TASK RESTARTS CPUS ENCODER_THREADS", where CPUS counts the
CPUs the process may run on and ENCODER_THREADS its threads that are not orvel's own (orvel names
its stages' threads; an encoder's keep the program's name), the main thread left out.
Usage: task_sampler.py SLURM_CONF: only tasks of the cluster of that configuration are watched
(the machine is shared: other orvel processes may carry a task's variables too)."""
import os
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
        unnamed = 0
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                unnamed += f.read().strip() == "orvel"
    except (OSError, ValueError):
        return None  # it ended while being read
    return "%s %s %d %d" % (env[b"SLURM_ARRAY_TASK_ID"].decode(),
                            env.get(b"SLURM_RESTART_COUNT", b"0").decode(),
                            cpus(status["Cpus_allowed_list"].strip()), unnamed - 1)


conf = os.fsencode(sys.argv[1])
while True:
    for pid in filter(str.isdigit, os.listdir("/proc")):
        line = sample(pid)
        if line:
            print(line, flush=True)
    time.sleep(0.02)
