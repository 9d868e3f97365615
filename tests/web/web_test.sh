#!/usr/bin/env bash
# The browser test's server side: a JACK server of its own (dummy backend,
# unique name, bounded in time, always stopped), then web_test.js drives
# the host and chromium. usage: web_test.sh TARVO_HOST WEB_FEED JACKD OUT
set -uo pipefail
host=$1 feed=$2 jackd=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  echo "skipped: puppeteer-core is not installed (scripts/test.sh runs npm ci in tests/web)"
  exit 77
fi
mkdir -p "$out"
. "$here/../jackserver.sh"
cleanup() {
  jackserver_stop
  rm -rf "$out"/chromium-*
}
trap cleanup EXIT
jackserver_start "$jackd" 48000 256 290 "$out/jackd.log" -S
TARVO_HOST=$host WEB_FEED=$feed OUT=$out timeout 280 node "$here/web_test.js"
