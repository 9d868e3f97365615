#!/usr/bin/env bash
# tarvo-host live --jack --osc against a JACK server of its own (dummy
# backend, as jack_test.sh starts it): osc_client drives the host over OSC
# and checks the takes, pushes, bundles, timetags and bad input; the example
# client in examples/ follows the state for a second; the host's summary
# counts the bad input and the malformed packet. The server and the host are
# bounded in time and always stopped.
set -uo pipefail
host=$1 client=$2 jackd=$3 python=${4:-} example=${5:-}
tmp=$(mktemp -d)
. "$(dirname "$0")/../jackserver.sh"
port=$((20000 + $$ % 20000))
host_pid=""
wait_end() {
  local rc=0
  if ! timeout "$2" tail --pid="$1" -f /dev/null; then
    kill -9 "$1" 2> /dev/null
    wait "$1" 2> /dev/null
    return 124
  fi
  wait "$1" 2> /dev/null || rc=$?
  return $rc
}
cleanup() {
  [ -n "$host_pid" ] && kill -9 "$host_pid" 2> /dev/null
  jackserver_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
fails=0 passes=0
ok() { passes=$((passes + 1)); }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Options first: no server needed.
rc=0; "$host" live --jack --osc 0 > /dev/null 2> "$tmp/e" || rc=$?
[ "$rc" -eq 2 ] && [ "$(cat "$tmp/e")" = "tarvo-host live: bad --osc (a UDP port, 1 to 65535)" ] && ok ||
  bad "--osc 0: exit $rc, $(cat "$tmp/e")"
rc=0; "$host" live --osc 9000 --osc-feedback nowhere > /dev/null 2> "$tmp/e" || rc=$?
[ "$rc" -eq 2 ] && [ "$(cat "$tmp/e")" = "tarvo-host live: bad --osc-feedback (HOST:PORT)" ] && ok ||
  bad "--osc-feedback nowhere: exit $rc, $(cat "$tmp/e")"

jackserver_start "$jackd" 48000 64 120 "$tmp/jackd.log" -S

"$host" live --jack --name tosc --seconds 90 --osc "$port" < /dev/null > "$tmp/host.out" 2> "$tmp/host.err" &
host_pid=$!
for _ in $(seq 100); do
  grep -q "^OSC: listening on 127.0.0.1:$port" "$tmp/host.out" && break
  sleep 0.1
done
grep -q "^OSC: listening on 127.0.0.1:$port$" "$tmp/host.out" && ok || bad "no 'OSC: listening' line: $(cat "$tmp/host.out" "$tmp/host.err")"

timeout 60 "$client" tosc "$port" > "$tmp/client.out" 2>&1
crc=$?
cat "$tmp/client.out"
[ "$crc" -eq 0 ] && ok || bad "the OSC client found faults (exit $crc)"

if [ -n "$python" ] && [ -n "$example" ]; then
  timeout 20 "$python" "$example" "$port" --seconds 1 > "$tmp/ex.out" 2> "$tmp/ex.err"
  erc=$?
  [ "$erc" -eq 0 ] && grep -q "120.0 bpm  bar [0-9]* beat [0-9]*  no click  | \*0 stopped [0-9.]*/0\.[0-9]* s   1 empty" "$tmp/ex.out" && ok ||
    bad "the example client (exit $erc): $(head -n 3 "$tmp/ex.out") $(cat "$tmp/ex.err")"
else
  echo "skipped: the example client (no python3 with liblo)"
fi

# The live status line counts them while the host runs (once a second in a
# log): the bad input of the table and the flood, and the malformed packet.
seen=""
for _ in $(seq 50); do
  seen=$(grep -Eo "osc: [0-9]+ clients, [0-9]+ subscribed, [0-9]+ errors, 1 malformed" "$tmp/host.out" | tail -n 1)
  [ -n "$seen" ] && break
  sleep 0.1
done
if [[ $seen =~ ([0-9]+)\ errors ]] && [ "${BASH_REMATCH[1]}" -ge 50 ]; then ok; else bad "the live status line: '$seen'"; fi

kill -TERM "$host_pid"
rc=0
wait_end "$host_pid" 20 || rc=$?
host_pid=""
[ "$rc" -eq 0 ] && ok || bad "the host exited $rc: $(cat "$tmp/host.err")"
grep -q "osc client [0-9]*: record/overdub on track 0" "$tmp/host.out" && ok || bad "the host's log lacks the OSC take"
# The summary: the bad input counted (the ten of the table and the flood's
# forty, of which most were not sent), the malformed packet counted.
line=$(grep "^osc 127.0.0.1:$port: " "$tmp/host.out")
if [[ $line =~ ([0-9]+)\ errors\ \(([0-9]+)\ not\ sent\),\ ([0-9]+)\ malformed ]]; then
  e=${BASH_REMATCH[1]} u=${BASH_REMATCH[2]} m=${BASH_REMATCH[3]}
  [ "$e" -ge 50 ] && [ "$u" -ge 30 ] && [ "$m" -eq 1 ] && ok || bad "the summary's counts: $line"
else
  bad "no OSC summary: $(tail -n 3 "$tmp/host.out")"
fi

if [ "$fails" -ne 0 ]; then
  echo "--- host output"; tail -n 30 "$tmp/host.out"; echo "--- host stderr"; cat "$tmp/host.err"
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
