#!/usr/bin/env python3
"""The recipes of docs/cluster.md that cannot run here (no Kubernetes, no container runtime),
held to what they rely on: the Indexed Job's structure, and the contract its pods depend on
(its own arguments, run with JOB_COMPLETION_INDEX, render the right entry, and each kind of
failure exits with the code its podFailurePolicy acts on); the Containerfile's shape, and that its
runtime packages hold every library orvel and the module load.
Usage: recipes_test.py ORVEL MODULE SOURCE_DIR. Prints "N passed, N failed"."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import yaml

orvel, module, source = (os.path.abspath(a) for a in sys.argv[1:4])
passed = failed = 0


def check(what, expected, actual):
    global passed, failed
    if expected == actual:
        passed += 1
    else:
        failed += 1
        print(f"FAILED: {what}: expected {expected!r}, got {actual!r}", file=sys.stderr)


# --- The Indexed Job -------------------------------------------------------------------------
with open(os.path.join(source, "docs/cluster/orvel-job.yaml")) as f:
    job = yaml.safe_load(f)
def holding(mapping, key):
    """The mapping right below `mapping` that holds `key` (the Job's body, its pods' body)."""
    found = [v for v in mapping.values() if isinstance(v, dict) and key in v]
    check("one part holds " + key, 1, len(found))
    return found[0] if found else {}


wanted = holding(job, "completionMode")
pod = holding(wanted["template"], "containers")
container = pod["containers"][0]
check("apiVersion and kind", ("batch/v1", "Job"), (job["apiVersion"], job["kind"]))
check("completion mode", "Indexed", wanted["completionMode"])
check("restart policy (a podFailurePolicy needs Never)", "Never", pod["restartPolicy"])
check("one container", 1, len(pod["containers"]))
check("a per-index backoff limit (FailIndex needs one)", True,
      isinstance(wanted.get("backoffLimitPerIndex"), int))
actions = {}
for rule in wanted["podFailurePolicy"]["rules"]:
    on = rule.get("onExitCodes")
    if on:
        check("a rule names the container", container["name"], on["containerName"])
        check("a rule's operator", "In", on["operator"])
        for code in on["values"]:
            actions[code] = rule["action"]
    else:
        check("the other rule: disruptions ignored (a condition's status is part of it)",
              ("Ignore", [{"type": "DisruptionTarget", "status": "True"}]),
              (rule["action"], rule["onPodConditions"]))
check("exit codes acted on", {1: "FailIndex", 2: "FailIndex", 75: "Count"}, actions)
args = container["args"]
check("the pod renders the entry of its index", ["--manifest", "--index", "auto"],
      [a for a in args if a in ("--manifest", "--index", "auto")])
mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
volumes = {v["name"] for v in pod["volumes"]}
check("every mount has a volume", True, set(mounts) <= volumes)
check("the working folder is on the volume", True,
      any(container["workingDir"].startswith(p) for p in mounts.values()))
check("a CPU limit (the quota orvel sizes its threads by)", True,
      "cpu" in container["resources"]["limits"])
check("not root, as the image's user and group", (True, 10001, 10001),
      (pod["securityContext"]["runAsNonRoot"], pod["securityContext"]["runAsUser"],
       pod["securityContext"]["runAsGroup"]))
# What the "restricted" Pod Security standard asks of every pod and container.
check("restricted: the runtime's seccomp profile", {"type": "RuntimeDefault"},
      pod["securityContext"].get("seccompProfile"))
check("restricted: no privilege escalation, no capabilities", (False, {"drop": ["ALL"]}),
      (container.get("securityContext", {}).get("allowPrivilegeEscalation"),
       container.get("securityContext", {}).get("capabilities")))
check("a deadline and a time to live", (True, True),
      (isinstance(wanted.get("activeDeadlineSeconds"), int),
       isinstance(wanted.get("ttlSecondsAfterFinished"), int)))
check("the Job's and the pod's names from the downward API, for the records",
      {"JOB_NAME": "metadata.labels['batch.kubernetes.io/job-name']", "POD_NAME": "metadata.name"},
      {e["name"]: e["valueFrom"]["fieldRef"]["fieldPath"] for e in container.get("env", [])})

# --- The contract the pods rely on, with the Job's own arguments -------------------------------
data = tempfile.mkdtemp(prefix="orvel-k8s-")
server = None
try:
    os.makedirs(os.path.join(data, "music"))
    for name in ("a.wav", "b.wav"):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "sine=f=330:d=1", os.path.join(data, "music", name)], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "sine=f=330:d=600:sample_rate=8000", os.path.join(data, "music", "long.wav")],
                   check=True)
    served = os.path.join(data, "served")
    os.makedirs(served)
    shutil.copy(os.path.join(data, "music", "a.wav"), served)
    port_file = os.path.join(data, "port")
    server = subprocess.Popen([sys.executable, os.path.join(source, "tests/cluster/flaky_server.py"),
                               served, port_file], stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists(port_file):
            break
        time.sleep(0.1)
    port = open(port_file).read()
    manifest = [
        '{"input": "music/a.wav", "size": "160x90"}',
        '{"input": "music/missing.wav"}',
        '{"input": "music/b.wav", "size": "161x90"}',
        '{"input": "http://127.0.0.1:%s/a.wav", "output": "out/served.mp4", "size": "160x90"}' % port,
        '{"input": "music/long.wav", "size": "160x90"}',
    ]
    with open(os.path.join(data, args[args.index("--manifest") + 1]), "w") as f:
        f.write("\n".join(manifest) + "\n")

    def pod_run(index, wait=True):
        env = dict(os.environ, JOB_COMPLETION_INDEX=str(index), JOB_NAME="orvel-catalogue",
                   POD_NAME=f"orvel-catalogue-{index}-x7k2p")
        command = [orvel] + args + ["--module", module]
        p = subprocess.Popen(command, cwd=data, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        return p.communicate() + (p.returncode,) if wait else p

    out, err, code = pod_run(0)
    check("index 0: done", 0, code)
    check("index 0: its output", True, os.path.exists(os.path.join(data, "out/a.mp4")))
    check("index 0: its record", '"index":0,"input":"music/a.wav","output":"out/a.mp4","status":"done"',
          out[1:out.find(',"exit"')] if out.startswith("{") else out)
    record = json.loads(out) if out.startswith("{") else {}
    check("index 0: its record names the Job, the task and the pod, and the time in UTC",
          ("orvel-catalogue", 0, "orvel-catalogue-0-x7k2p", True),
          (record.get("job"), record.get("task"), record.get("pod"),
           bool(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", record.get("time", "")))))
    check("index 0 again: skipped, done", (0, True), pod_run(0)[2:] + ('"skipped"' in pod_run(0)[0],))
    for index, kind, code in ((1, "bad input", 1), (2, "a bad option value", 2),
                              (3, "a busy server", 75)):
        got = pod_run(index)[2]
        check(f"index {index} ({kind}): exit {code}, acted on as {actions.get(code)}", code, got)
    check("index 3 retried: done", 0, pod_run(3)[2])
    # The pod's SIGTERM when Kubernetes deletes it: an interruption, neither failed nor counted.
    p = pod_run(4, wait=False)
    time.sleep(1.0)
    p.send_signal(signal.SIGTERM)
    p.communicate()
    check("index 4 stopped by SIGTERM: 130, which no rule fails", (130, None),
          (p.returncode, actions.get(p.returncode)))
    check("nothing half-written", [], [n for n in os.listdir(os.path.join(data, "out"))
                                       if n.startswith(".") or n in ("b.mp4", "long.mp4")])
finally:
    if server:
        server.terminate()
        server.wait()
    shutil.rmtree(data, ignore_errors=True)

# --- The documented command lines ------------------------------------------------------------
# Every indented command of docs/cluster.md that runs jq, sbatch, kubectl or parallel is run here
# as it is written (parallel over this machine instead of render1 and render2), with stand-ins for
# sbatch and kubectl that print what they were given, over records of tasks run by the job script
# itself as a rerun array leaves them: job 99 ran entries 0-5 (entry 5's server stays down, so it
# was requeued until the script's cap), job 100 ran entry 3 again. logs/100_3.json comes before
# logs/99_*.json in `cat logs/*.json`, as it does on a cluster whose job ids grew a digit.
with open(os.path.join(source, "docs/cluster.md")) as f:
    doc = f.read().splitlines()
blocks, lines, fenced = [], [], False
for line in doc + [""]:
    if line.startswith("```"):
        fenced = not fenced  # the job script and the YAML, shown whole, are run as files
        continue
    if line.startswith("    ") and not fenced:
        lines.append(line[4:])
    elif lines:
        blocks.append(lines)
        lines = []
commands = []
for block in blocks:
    text = "\n".join(block)
    if not re.search(r"\b(jq|sbatch|kubectl|parallel)\b", text):
        continue
    if all(l.startswith("cat logs/") for l in block):
        commands.extend(block)  # one summary a line
    else:
        commands.append(text)

work = tempfile.mkdtemp(prefix="orvel-recipes-")
server = None
try:
    fake = os.path.join(work, "bin")
    os.makedirs(fake)
    with open(os.path.join(fake, "sbatch"), "w") as f:
        f.write('#!/bin/sh\necho "sbatch $*"\n')
    with open(os.path.join(fake, "kubectl"), "w") as f:
        f.write('#!/bin/sh\ncase "$1" in\n  logs) cat "$PODS_LOG" ;;\n'
                '  apply) cat > "$APPLIED" ;;\nesac\n')
    for name in ("sbatch", "kubectl"):
        os.chmod(os.path.join(fake, name), 0o755)
    runs = os.path.join(work, "runs")
    for folder in ("music", "served", "logs"):
        os.makedirs(os.path.join(runs, folder))
    tone = ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=330:d=1"]
    for name in ("music/a.wav", "music/b.wav", "served/s3.wav", "served/s4.wav"):
        subprocess.run(tone + [os.path.join(runs, name)], check=True)
    shutil.copy(os.path.join(source, "docs/cluster/orvel.sbatch"), runs)
    shutil.copy(os.path.join(source, "docs/cluster/orvel-job.yaml"), runs)
    port_file = os.path.join(work, "port")
    server = subprocess.Popen([sys.executable, os.path.join(source, "tests/cluster/flaky_server.py"),
                               os.path.join(runs, "served"), port_file], stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists(port_file):
            break
        time.sleep(0.1)
    port = open(port_file).read()
    with open(os.path.join(runs, "tracks.jsonl"), "w") as f:
        for entry in ({"input": "music/a.wav"}, {"input": "music/missing.wav"},
                      {"input": "music/b.wav", "size": "161x90"},
                      {"input": f"http://127.0.0.1:{port}/s3.wav", "output": "out/s3.mp4"},
                      {"input": f"http://127.0.0.1:{port}/s4.wav", "output": "out/s4.mp4"},
                      {"input": "http://127.0.0.1:9/down.wav", "output": "out/down.mp4"}):
            f.write(json.dumps(entry) + "\n")
    path = fake + os.pathsep + os.path.dirname(orvel) + os.pathsep + os.environ["PATH"]

    def task(job, index, restarts=0):
        """One array task as Slurm runs the job script: its output appended to logs/JOB_TASK."""
        env = dict(os.environ, PATH=path, SLURM_JOB_ID=str(job * 10 + index),
                   SLURM_ARRAY_JOB_ID=str(job), SLURM_ARRAY_TASK_ID=str(index),
                   SLURM_RESTART_COUNT=str(restarts), SLURM_CPUS_PER_TASK="2")
        log = os.path.join(runs, "logs", f"{job}_{index}")
        with open(log + ".json", "a") as out, open(log + ".err", "a") as err:
            return subprocess.run(["bash", "orvel.sbatch", "-o", "out/", "--size", "160x90"],
                                  cwd=runs, env=env, stdout=out, stderr=err).returncode

    check("job 99's tasks 0-4: exits", [0, 1, 2, 75, 75], [task(99, i) for i in range(5)])
    check("entry 5, down for good: requeued until the cap, then exit 1", [75, 75, 75, 1],
          [task(99, 5, restarts) for restarts in range(4)])
    with open(os.path.join(runs, "logs/99_5.err")) as f:
        check("the cap's reason, last in the task's log", True,
              f.read().splitlines()[-1].startswith(
                  "orvel.sbatch: exit 75 again after 3 restarts: not requeued again"))
    check("job 100, entry 3 again: done", 0, task(100, 3))

    # A pod's log with its records alone, and one with --progress json among them.
    pods = os.path.join(work, "pods.log")
    pods_progress = os.path.join(work, "pods-progress.log")
    with open(pods, "w") as f:
        for name in ("100_3.json", "99_0.json"):
            f.write(open(os.path.join(runs, "logs", name)).read())
    with open(pods_progress, "w") as f:
        f.write(open(pods).read())
        os.remove(os.path.join(runs, "out/a.mp4"))
        subprocess.run([orvel, "render", "--manifest", "tracks.jsonl", "--index", "0", "-o", "out/",
                        "--size", "160x90", "--report", "json", "--quiet", "--progress", "json",
                        "--threads", "2"], cwd=runs, stdout=f, stderr=subprocess.STDOUT, check=True)

    # A fresh folder for the first steps (orvel manifest writes tracks.jsonl), and a manifest too
    # large for one array.
    fresh = os.path.join(work, "fresh")
    os.makedirs(os.path.join(fresh, "music"))
    for name in ("x.wav", "y.wav"):
        subprocess.run(tone + [os.path.join(fresh, "music", name)], check=True)
    large = os.path.join(work, "large")
    os.makedirs(large)
    with open(os.path.join(large, "tracks.jsonl"), "w") as f:
        f.writelines(json.dumps({"input": f"music/{n:04}.flac"}) + "\n" for n in range(2500))
    # The parallel recipe's manifest: a track, a missing one, one on the busy server.
    shared = os.path.join(work, "shared")
    os.makedirs(os.path.join(shared, "music"))
    subprocess.run(tone + [os.path.join(shared, "music", "a.wav")], check=True)
    shutil.copy(os.path.join(runs, "served", "s4.wav"), os.path.join(runs, "served", "p.wav"))
    with open(os.path.join(shared, "tracks.jsonl"), "w") as f:
        f.write('{"input": "music/a.wav"}\n{"input": "music/missing.wav"}\n'
                '{"input": "http://127.0.0.1:%s/p.wav", "output": "out/p.mp4"}\n' % port)

    def sbatched(*args):
        return "".join(f"sbatch {a}\n" for a in args)

    def jq_json(expected):
        return lambda out: (expected, json.loads(out))

    def summary_of_done(out):
        got = json.loads(out)
        return ({"tracks": 2, "frames": 120, "sound_seconds": 2.0, "threads": [2], "rendered": True},
                {**{k: got.get(k) for k in ("tracks", "frames", "sound_seconds", "threads")},
                 "rendered": got.get("render_seconds", 0) > 0})

    def failures(out):
        counted = [l.split(None, 2) for l in out.splitlines()]
        return ([("1", "1", "music/missing.wav: no such file"),
                 ("1", "2", "--size '161x90': video needs even width and height"),
                 ("1", "75", f"http://127.0.0.1:{port}/s3.wav: cannot open: Server returned 5XX "
                             "Server Error reply"),
                 ("1", "75", f"http://127.0.0.1:{port}/s4.wav: cannot open: Server returned 5XX "
                             "Server Error reply"),
                 ("4", "75", "http://127.0.0.1:9/down.wav: cannot open: Connection refused")],
                sorted(tuple(c) for c in counted))

    def by_time(out):
        stamps = [l.split()[0] for l in out.splitlines()]
        return ((True, 10, "100_3 done 0"),
                (stamps == sorted(stamps), len(stamps), out.splitlines()[-1].split(" ", 1)[1]))

    def found(tree, key):
        """The first value under `key` in a tree of mappings and lists, depth first (a Job's
        completions and its pod's containers, wherever Kubernetes nests them)."""
        if isinstance(tree, dict):
            if key in tree:
                return tree[key]
            tree = list(tree.values())
        for branch in tree if isinstance(tree, list) else []:
            value = found(branch, key)
            if value is not None:
                return value
        return None

    def applied(completions, entries=None):
        def judge(out):
            with open(os.path.join(work, "applied.yaml")) as f:
                job = yaml.safe_load(f)
            args = found(job, "containers")[0]["args"]
            return ((completions, entries),
                    (found(job, "completions"),
                     args[args.index("--entries") + 1] if "--entries" in args else None))
        return judge

    def parallel_run(out):
        with open(os.path.join(shared, "records.jsonl")) as f:
            records = [json.loads(l) for l in f]
        with open(os.path.join(shared, "renders.log")) as f:
            joblog = sorted(l.split("\t")[6] for l in f.read().splitlines()[1:])
        return (({0: ["done"], 1: ["failed"], 2: ["failed", "done"]}, [2], ["0", "0", "1"]),
                ({i: [r["status"] for r in records if r["index"] == i] for i in range(3)},
                 sorted({r["threads"] for r in records if "threads" in r}), joblog))

    dry_tail = ("4 to do: http://127.0.0.1:%s/s4.wav -> out/s4.mp4 (a URL: not opened)\n" % port +
                "5 to do: http://127.0.0.1:9/down.wav -> out/down.mp4 (a URL: not opened)\n"
                "tracks.jsonl, 6 entries: 2 to do, 2 done, 1 missing input, 1 bad entry\n4-5\n")
    # (a part of the command, the folder it runs in, what it prints or a judge of that)
    expected = [
        ("orvel manifest music/ -o out/ > tracks.jsonl", fresh,
         "1 to do: music/y.wav -> out/y.mp4\ntracks.jsonl, 2 entries: 2 to do\n0-1\n" +
         sbatched("--array=0-1%50 orvel.sbatch -o out/")),
        ("sbatch --array=0-$(( $(orvel render --manifest tracks.jsonl --count) - 1 ))%50 orvel.sbatch -o out/",
         runs, sbatched("--array=0-5%50 orvel.sbatch -o out/")),
        ('sbatch --array="$left"%50', runs, sbatched("--array=4-5%50 orvel.sbatch -o out/")),
        ("sbatch --array=$(cat logs/*.json | jq -rs", runs, sbatched("--array=4,5 orvel.sbatch -o out/")),
        ("for ((from = 0; from < n; from += 1000))", large,
         sbatched("--array=0-999%50 orvel.sbatch --entries 0-999 -o out/",
                  "--array=0-999%50 orvel.sbatch --entries 1000-1999 -o out/",
                  "--array=0-499%50 orvel.sbatch --entries 2000-2499 -o out/")),
        ('--count --entries "$left") - 1 ))%50', runs,
         sbatched("--array=0-1%50 orvel.sbatch --entries 4-5 -o out/")),
        ("jq -s 'group_by(.index) | map(max_by(.time)) | group_by(.status)", runs,
         jq_json([{"status": "done", "exit": [0], "entries": 2},
                  {"status": "failed", "exit": [1, 2, 75], "entries": 4}])),
        ("jq -s 'group_by(.status)", runs,
         jq_json([{"status": "done", "exit": [0], "records": 2},
                  {"status": "failed", "exit": [1, 2, 75], "records": 8}])),
        ("jq -s 'map(select(.status == \"done\"))", runs, summary_of_done),
        ("uniq -c", runs, failures),
        ("sort_by(.time)", runs, by_time),
        ('sed "s/^  completions: .*/  completions: $n/" orvel-job.yaml', runs, applied(6)),
        ("--entries, '$left', --index, auto,", runs, applied(2, "4-5")),
        ("jq -s 'map(.frames) | add'", runs, "120\n"),
        ("jq -s 'map(select(.status)) | map(.frames) | add'", runs, "180\n"),
        ("parallel -S", shared, parallel_run),
    ]
    for command in commands:
        # The first that fits: a block of several steps is judged by what it ends with.
        matches = [e for e in expected if e[0] in command][:1]
        check("a documented command is tested: " + command.splitlines()[0][:70], 1, len(matches))
        if not matches:
            continue
        part, folder, want = matches[0]
        if "parallel" in command:
            command = command.replace("-S render1,render2,:", "-S :")
        env = dict(os.environ, PATH=path, APPLIED=os.path.join(work, "applied.yaml"),
                   PODS_LOG=pods_progress if "select(.status)" in command else pods)
        ran = subprocess.run(["bash", "-c", "set -o pipefail\n" + command], cwd=folder, env=env,
                             capture_output=True, text=True)
        out = ran.stdout
        if "orvel manifest" in command:
            out = out[out.index("1 to do"):]  # the dry run's last three lines, then sbatch
        if callable(want):
            try:
                want, out = want(out)
            except (ValueError, KeyError, IndexError, OSError, TypeError) as e:
                out = f"unreadable ({e!r}): {ran.stdout!r} {ran.stderr!r}"
        check("as documented: " + part, want, out)
    check("every expected command is documented", [],
          [e[0] for e in expected if not any(e[0] in c for c in commands)])
finally:
    if server:
        server.terminate()
        server.wait()
    shutil.rmtree(work, ignore_errors=True)

# --- The Containerfile -----------------------------------------------------------------------
with open(os.path.join(source, "Containerfile")) as f:
    lines = [l.strip() for l in f.read().replace("\\\n", " ").splitlines()]
lines = [l for l in lines if l and not l.startswith("#")]
stages = [l.split()[1] for l in lines if l.startswith("FROM ")]
check("every stage on Debian 12", ["docker.io/library/debian:12"] * 2, stages)
final = lines[max(i for i, l in enumerate(lines) if l.startswith("FROM ")):]
check("the entry point", ['ENTRYPOINT ["orvel"]'], [l for l in final if l.startswith("ENTRYPOINT")])
users = [l.split()[1] for l in final if l.startswith("USER ")]
check("runs as the user and group 10001:10001, as the Job names them", ["10001:10001"], users)
made = " ".join(l for l in final if "useradd" in l or "groupadd" in l)
check("the user and its group made as one pair (a system user's group would be 999)", True,
      "groupadd --gid 10001" in made and "--uid 10001 --gid 10001" in made and "--system" not in made)
home = re.search(r"--home-dir (\S+)", made)
check("its home outside the shared /data, and HOME saying so", ("/home/orvel", ["ENV HOME=/home/orvel"]),
      (home.group(1) if home else None, [l for l in final if l.startswith("ENV HOME")]))
podman = [l for l in doc if l.startswith("    podman run ")]
check("every documented podman run maps the user to the image's pair", True,
      bool(podman) and all("--userns=keep-id:uid=10001,gid=10001" in l for l in podman))
installed = set()
for l in final:
    if "apt-get install" in l:
        words = l.split("apt-get install", 1)[1].split("&&")[0].split()
        installed |= {w for w in words if not w.startswith("-")}
check("no development packages in the image", [], sorted(p for p in installed if p.endswith("-dev")))
# Every library orvel and the module name is in a package installed there, or in Debian's base.
base = {"libc6", "libstdc++6", "libgcc-s1"}
needed = set()
for binary in (orvel, module):
    dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True).stdout
    needed |= set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
missing = []
for library in sorted(needed):
    found = subprocess.run(["dpkg", "-S", "*/" + library], capture_output=True, text=True).stdout
    packages = {line.split(":")[0] for line in found.splitlines() if ":" in line}
    if not packages & (installed | base):
        missing.append(f"{library} ({', '.join(sorted(packages)) or 'no package'})")
check("libraries no runtime package holds", [], missing)

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
