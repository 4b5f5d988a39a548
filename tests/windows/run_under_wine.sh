#!/usr/bin/env bash
# run_under_wine.sh PROGRAM.exe [ARG...]: runs a Windows test program under Wine in a Wine prefix
# made for this run alone, and passes only if the program exits 0 AND its last line reads
# "N passed, 0 failed" with N > 0 (a 32-bit program that cannot start under Wine may still exit 0).
# Arguments that are absolute Linux paths are handed over as Z: paths.
set -uo pipefail
program=$1; shift
args=()
for a in "$@"; do
    case "$a" in
        /*) args+=("Z:${a//\//\\}") ;;
        *) args+=("$a") ;;
    esac
done
# The prefix lives on the temporary file system, not in the build tree, and does not exist before
# Wine makes it: a prefix folder made beforehand in a build tree was seen to fail at once on
# another machine ("could not load kernel32.dll") where Wine's own fresh prefix under /tmp worked.
work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-wine.XXXXXX")
trap 'for p in "$work"/prefix*; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1; done; rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# A Wine that cannot start the program at all (no output, status 53) gets one more try in a
# second fresh prefix; what the program itself reports is never retried.
for attempt in 1 2; do
    export WINEPREFIX=$work/prefix$attempt
    output=$(wine "$program" "${args[@]}" 2>"$work/stderr$attempt" </dev/null)
    status=$?
    [ $status -eq 53 ] && [ -z "$output" ] && [ $attempt -eq 1 ] || break
    echo "run_under_wine: Wine could not start the program; once more in a new prefix:" >&2
    cat "$work/stderr$attempt" >&2
done
printf '%s\n' "$output"
last=$(printf '%s\n' "$output" | tr -d '\r' | tail -n 1)
if [ $status -ne 0 ] || ! [[ "$last" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]; then
    echo "run_under_wine: exit status $status, last line '$last'" >&2
    cat "$work/stderr$attempt" >&2
    # What tells a broken Wine from a failing test: which loaders are installed, the limits.
    echo "run_under_wine: $(ls /usr/lib/wine 2>&1 | tr '\n' ' '); ulimit -v $(ulimit -v)" >&2
    exit 1
fi
