#!/usr/bin/env bash
# check_dll_tables.sh OBJDUMP MODULE.dll: reads the DLL's export and import tables as a loader
# sees them (objdump -p) and fails unless it exports exactly one name, QueryModule, undecorated,
# and imports from KERNEL32.dll and msvcrt.dll only. It also fails if the C++ runtime's emulated
# thread-local storage (which allocates) was linked in. Closes with "N passed, M failed".
set -uo pipefail
objdump=$1 dll=$2
tables=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }
passed=0 failed=0
check() {  # check NAME PROBLEM
    if [ -z "$2" ]; then echo "$1: ok"; passed=$((passed + 1)); else echo "$1: $2"; failed=$((failed + 1)); fi
}

exports=$(printf '%s\n' "$tables" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' \
          | sed -n "s/^[[:space:]]*\[ *[0-9]*] //p")
count=$(printf '%s\n' "$tables" | sed -n '/^Number in:/,/^Table Addresses/p' \
        | sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p')
problem=""
[ "$exports" = "QueryModule" ] || problem="exports '$(echo $exports)'"
[ "$count" = "00000001" ] || problem="$problem; $count entries in the export address table"
check "exports only QueryModule" "$problem"

imports=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
extra=$(printf '%s\n' "$imports" | grep -vixE 'KERNEL32\.dll|msvcrt\.dll' || true)
check "imports only KERNEL32.dll and msvcrt.dll" "${extra:+imports $(echo $extra)}"

emutls=$("${objdump%objdump}nm" "$dll" 2>/dev/null | grep -i emutls || true)
check "no emulated thread-local storage" "${emutls:+links $(echo $emutls)}"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
