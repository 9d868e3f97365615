#!/usr/bin/env bash
# The engine's folders form layers without cycles. base/ (and the public
# header tarvo.h) include nothing above them; the modules include base/, the
# public header, their own headers and only the other modules listed below,
# where one calls the other; engine/ on top may include anything. Fails on
# an include that breaks this, on a folder not placed in a layer, and on any
# cycle between folders.
set -euo pipefail
native=${1:?usage: layers.sh NATIVE_DIR}
cd "$native"

# Layer of each folder; "api" is the public header at the top of native/.
declare -A layer=([api]=0 [base]=0 [queue]=1 [voices]=1 [fx]=1 [looper]=1 [input]=1 [alsa]=1 [engine]=2)
# Module-to-module includes, each because one module calls the other: the
# capture thread feeds the input ring and tap and the playback thread runs the
# microphone mode (alsa -> input); a recording asks for that microphone
# (looper -> input).
allowed=" alsa>input looper>input "

folder_of() {  # path relative to native/ -> folder
    case $1 in
    */*) echo "${1%%/*}" ;;
    *) echo api ;;
    esac
}

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
fail=0
while IFS= read -r file; do
    from=$(folder_of "$file")
    dir=$(dirname "$file")
    while IFS= read -r inc; do
        target=$(realpath -m --relative-to=. "$dir/$inc")
        to=$(folder_of "$target")
        if [[ -z ${layer[$from]+x} ]]; then
            echo "layers: $file: folder '$from' has no layer"; fail=1; continue
        fi
        if [[ $target == ../* ]]; then
            echo "layers: $file includes $inc, outside the engine's folders"; fail=1; continue
        fi
        if [[ -z ${layer[$to]+x} ]]; then
            echo "layers: $file includes $inc: folder '$to' has no layer"; fail=1; continue
        fi
        [[ $from == "$to" ]] && continue
        echo "$from $to" >> "$edges"
        if (( layer[$to] > layer[$from] )); then
            echo "layers: $file includes $inc: $from (layer ${layer[$from]}) reaches up to $to (layer ${layer[$to]})"
            fail=1
        elif (( layer[$to] == layer[$from] )) && [[ $allowed != *" $from>$to "* ]]; then
            echo "layers: $file includes $inc: module $from reaches into module $to"
            fail=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sed 's|^\./||' | sort)

sort -u "$edges" -o "$edges"
echo "folder edges (from -> to):"
sed 's/ / -> /; s/^/  /' "$edges"
if ! loops=$(tsort "$edges" 2>&1 >/dev/null); then
    echo "layers: cycle between folders (tsort):"
    echo "$loops" | sed 's/^/  /'
    fail=1
fi
if (( fail )); then
    echo "layers: FAILED"
    exit 1
fi
echo "layers ok: $(wc -l < "$edges") folder edges, no cycle"
