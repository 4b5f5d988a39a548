#!/usr/bin/env bash
# run_under_wine.sh PREFIX_PARENT PROGRAM.exe [ARG...]: runs a Windows test program under Wine in
# a Wine prefix made for this run alone, and passes only if the program exits 0 AND its last line
# reads "N passed, 0 failed" with N > 0 (a 32-bit program that cannot start under Wine may still
# exit 0). Arguments that are absolute Linux paths are handed over as Z: paths.
set -uo pipefail
parent=$1; shift
program=$1; shift
args=()
for a in "$@"; do
    case "$a" in
        /*) args+=("Z:${a//\//\\}") ;;
        *) args+=("$a") ;;
    esac
done
mkdir -p "$parent" && parent=$(cd "$parent" && pwd)
prefix=$(mktemp -d "$parent/wineprefix.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
output=$(wine "$program" "${args[@]}" 2>"$prefix.stderr" </dev/null)
status=$?
wineserver -k >/dev/null 2>&1 || true
printf '%s\n' "$output"
last=$(printf '%s\n' "$output" | tr -d '\r' | tail -n 1)
if [ $status -ne 0 ] || ! [[ "$last" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]; then
    echo "run_under_wine: exit status $status, last line '$last'" >&2
    cat "$prefix.stderr" >&2
    rm -rf "$prefix" "$prefix.stderr"
    exit 1
fi
rm -rf "$prefix" "$prefix.stderr"
