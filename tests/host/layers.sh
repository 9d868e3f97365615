#!/usr/bin/env bash
# tarvo-host's folders are layers: each folder includes only the folders
# below it in the list below, never one beside or above it, so a folder's
# code builds and reads without anything above. Fails on such an include, on
# a source file outside the listed folders, on an include that leaves host/,
# and on a cycle between folders or between two files' modules (a header
# with its source: session.h and session.cpp are one module).
set -euo pipefail
host=${1:?usage: layers.sh HOST_DIR}
cd "$host"

# Bottom to top.
order=(base engine media session control surfaces run app)
declare -A layer
for i in "${!order[@]}"; do layer[${order[$i]}]=$i; done

folder_of() {  # path relative to host/ -> $folder, or "" at the top (no subshell: this runs per include)
    case $1 in
    */*) folder=${1%%/*} ;;
    *) folder="" ;;
    esac
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: > "$tmp/folders"
: > "$tmp/modules"
fail=0
while IFS= read -r file; do
    folder_of "$file"
    from=$folder
    if [[ -z $from || -z ${layer[$from]+x} ]]; then
        echo "layers: $file is not in one of the folders ${order[*]}"; fail=1; continue
    fi
    dir=${file%/*}
    while IFS= read -r inc; do
        # The two usual forms by hand ("x.h", "../folder/x.h"), anything else
        # through realpath: a process per include would make the check slow.
        case $inc in
        ../*/*) target=${inc#../} ; [[ $dir == */* || $target == *../* ]] && target=$(realpath -m --relative-to=. "$dir/$inc") ;;
        */*) target=$(realpath -m --relative-to=. "$dir/$inc") ;;
        *) target="$dir/$inc" ;;
        esac
        if [[ $target == ../* ]]; then
            echo "layers: $file includes $inc, outside host/"; fail=1; continue
        fi
        folder_of "$target"
        to=$folder
        if [[ -z $to || -z ${layer[$to]+x} ]]; then
            echo "layers: $file includes $inc, which is not in a layer"; fail=1; continue
        fi
        [[ ${target%.*} != "${file%.*}" ]] && echo "${file%.*} ${target%.*}" >> "$tmp/modules"
        [[ $from == "$to" ]] && continue
        echo "$from $to" >> "$tmp/folders"
        if (( layer[$to] >= layer[$from] )); then
            echo "layers: $file includes $inc: $from (layer ${layer[$from]}) reaches up or across to $to (layer ${layer[$to]})"
            fail=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sed 's|^\./||' | sort)

for kind in folders modules; do
    sort -u "$tmp/$kind" -o "$tmp/$kind"
    if ! loops=$(tsort "$tmp/$kind" 2>&1 >/dev/null); then
        echo "layers: cycle between $kind (tsort):"
        echo "$loops" | sed 's/^/  /'
        fail=1
    fi
done
echo "folder edges (from -> to):"
sed 's/ / -> /; s/^/  /' "$tmp/folders"
if (( fail )); then
    echo "layers: FAILED"
    exit 1
fi
echo "layers ok: $(wc -l < "$tmp/folders") folder edges, $(wc -l < "$tmp/modules") module edges, no cycle"
