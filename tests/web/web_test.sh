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
export JACK_DEFAULT_SERVER=tarvo-web-$$
export JACK_NO_AUDIO_RESERVATION=1
jackd_pid=""
cleanup() {
  if [ -n "$jackd_pid" ]; then
    kill "$jackd_pid" 2> /dev/null
    timeout 15 tail --pid="$jackd_pid" -f /dev/null || kill -9 "$jackd_pid" 2> /dev/null
  fi
  rm -f /dev/shm/jack_sem.*"_$JACK_DEFAULT_SERVER"_* 2> /dev/null
  rm -rf "$out"/chromium-*
}
trap cleanup EXIT
timeout 290 "$jackd" --no-realtime -S -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 \
  > "$out/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 100); do
  jack_lsp > /dev/null 2>&1 && break
  sleep 0.1
done
jack_lsp > /dev/null 2>&1 || { echo "FAIL: the JACK server did not start: $(cat "$out/jackd.log")"; exit 1; }
TARVO_HOST=$host WEB_FEED=$feed OUT=$out timeout 280 node "$here/web_test.js"
