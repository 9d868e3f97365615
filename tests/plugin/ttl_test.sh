#!/usr/bin/env bash
# The bundle's Turtle against the LV2 schemas Debian ships: sord_validate
# finds no error, and it does find one in a copy with a port's index made a string,
# so a silent validator cannot pass the test.
set -euo pipefail
validate=$1 schemas=$2 bundle=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$validate" "$schemas"/*/*.ttl "$bundle"/*.ttl > "$tmp/ok.log" 2>&1 || { cat "$tmp/ok.log"; exit 1; }
grep -q "Found 0 errors" "$tmp/ok.log" || { cat "$tmp/ok.log"; exit 1; }
sed 's/lv2:index 0 ;/lv2:index "zero" ;/' "$bundle/tarvo.ttl" > "$tmp/tarvo.ttl"
if "$validate" "$schemas"/*/*.ttl "$bundle/manifest.ttl" "$tmp/tarvo.ttl" > "$tmp/bad.log" 2>&1 &&
   grep -q "Found 0 errors" "$tmp/bad.log"; then
  echo "sord_validate took a string for a port's index"
  exit 1
fi
echo "$(grep -o 'Found .*' "$tmp/ok.log")"
