#!/usr/bin/env bash
# Checks the built DLL from its PE headers, without running it.
#   dll_check.sh exports OBJDUMP DLL LIST  exports are exactly LIST's calls that
#                                          are not marked "linux", by name only
#   dll_check.sh deps OBJDUMP DLL          imports come from Windows' own DLLs
set -euo pipefail
mode=$1 objdump=$2 dll=$3
headers=$("$objdump" -p "$dll")

case $mode in
exports)
    list=$4
    # Named exports: the lines after the name pointer table header.
    names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                 on && /^\t\[ *[0-9]+\] / {print $NF; next}
                 on {on = 0}' <<<"$headers" | sort)
    want=$(awk '$2 != "linux" {print $1}' "$list" | sort)
    diff -u <(echo "$want") <(echo "$names") || { echo "exports differ from the interface (- missing, + extra)"; exit 1; }
    # An export without a name would slip past the comparison above.
    slots=$(awk '/^\tExport Address Table[ \t]+[0-9a-f]+$/ {print $NF; exit}' <<<"$headers")
    [ -n "$slots" ] && [ $((16#$slots)) -eq "$(wc -l <<<"$names")" ] ||
        { echo "export address table holds 0x$slots entries for $(wc -l <<<"$names") names"; exit 1; }
    grep -q "^Name .* $(basename "$dll")\$" <<<"$headers" || { echo "export table names another DLL"; exit 1; }
    echo "exports ok: $(wc -l <<<"$names") calls"
    ;;
deps)
    dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
    [ -n "$dlls" ] || { echo "no imports found"; exit 1; }
    bad=$(grep -v -E '^(kernel32|msvcrt|ntdll|advapi32|user32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$' <<<"$dlls" || true)
    [ -z "$bad" ] || { echo "depends on non-system DLLs:"; echo "$bad"; exit 1; }
    echo "imports ok:" $dlls
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
