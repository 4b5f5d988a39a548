#!/usr/bin/env python3
"""The recipes of docs/cluster.md that cannot run here (no Kubernetes, no container runtime),
held to what they rely on: the Indexed Job's structure, and the contract its pods depend on
(its own arguments, run with JOB_COMPLETION_INDEX, render the right entry, and each kind of
failure exits with the code its podFailurePolicy acts on); the Containerfile's shape, and that its
runtime packages hold every library orvel and the module load.
Usage: recipes_test.py ORVEL MODULE SOURCE_DIR. Prints "N passed, N failed"."""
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
        check("the other rule: disruptions ignored",
              ("Ignore", [{"type": "DisruptionTarget"}]),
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
check("not root", (True, True), (pod["securityContext"]["runAsNonRoot"],
                                 pod["securityContext"]["runAsUser"] != 0))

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
        env = dict(os.environ, JOB_COMPLETION_INDEX=str(index))
        command = [orvel] + args + ["--module", module]
        p = subprocess.Popen(command, cwd=data, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        return p.communicate() + (p.returncode,) if wait else p

    out, err, code = pod_run(0)
    check("index 0: done", 0, code)
    check("index 0: its output", True, os.path.exists(os.path.join(data, "out/a.mp4")))
    check("index 0: its record", '"index":0,"input":"music/a.wav","output":"out/a.mp4","status":"done"',
          out[1:out.find(',"exit"')] if out.startswith("{") else out)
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

# --- The Containerfile -----------------------------------------------------------------------
with open(os.path.join(source, "Containerfile")) as f:
    lines = [l.strip() for l in f.read().replace("\\\n", " ").splitlines()]
lines = [l for l in lines if l and not l.startswith("#")]
stages = [l.split()[1] for l in lines if l.startswith("FROM ")]
check("every stage on Debian 12", ["docker.io/library/debian:12"] * 2, stages)
final = lines[max(i for i, l in enumerate(lines) if l.startswith("FROM ")):]
check("the entry point", ['ENTRYPOINT ["orvel"]'], [l for l in final if l.startswith("ENTRYPOINT")])
users = [l.split()[1] for l in final if l.startswith("USER ")]
check("runs as a user that is not root", True,
      len(users) == 1 and users[0].split(":")[0] not in ("0", "root"))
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
