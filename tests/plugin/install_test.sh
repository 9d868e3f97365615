#!/usr/bin/env bash
# The bundle's install: cmake --install puts manifest, description and object
# into lib/lv2/tarvo.lv2 under the prefix, and a host pointed at lib/lv2
# finds the plugin there with its latency port.
set -euo pipefail
build=$1 lv2info=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" --component lv2 > /dev/null
for f in manifest.ttl tarvo.ttl tarvo.so; do
  [ -f "$tmp/prefix/lib/lv2/tarvo.lv2/$f" ] || { echo "not installed: lib/lv2/tarvo.lv2/$f"; exit 1; }
done
LV2_PATH="$tmp/prefix/lib/lv2" "$lv2info" urn:tarvo:looper > "$tmp/info" 2>&1 || { cat "$tmp/info"; exit 1; }
grep -q "Bundle: *file://$tmp/prefix/lib/lv2/tarvo.lv2/" "$tmp/info" || { cat "$tmp/info"; exit 1; }
grep -q "Has latency: *yes" "$tmp/info" || { cat "$tmp/info"; exit 1; }
echo "tarvo.lv2 installed into lib/lv2 and found there"
