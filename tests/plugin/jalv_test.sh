#!/usr/bin/env bash
# jalv, a real LV2 host, runs tarvo.lv2 headless as a client of a JACK
# server of the test's own (dummy backend, no realtime): the plugin's audio
# and MIDI ports appear in the graph, a control set on the command line
# reaches it, and it runs for a few seconds without faults. The server and
# jalv are bounded in time and always stopped.
set -uo pipefail
jalv=$1 jackd=$2 lv2_path=$3
tmp=$(mktemp -d)
export LV2_PATH=$lv2_path
. "$(dirname "$0")/../jackserver.sh"
jalv_pid=""
# Waits up to $2 seconds for process $1 to end; one still running then is
# killed outright and 124 returned.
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
  [ -n "$jalv_pid" ] && kill -9 "$jalv_pid" 2> /dev/null
  jackserver_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
fails=0 passes=0
ok() { passes=$((passes + 1)); }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

jackserver_start "$jackd" 48000 256 60 "$tmp/jackd.log"

# jalv's console reads commands from its input; a pipe held open keeps it
# running until the test lets go.
mkfifo "$tmp/in"
timeout 40 "$jalv" -x -n tarvo_lv2 -c bpm=90 -c rec_offset=128 urn:tarvo:looper < "$tmp/in" \
  > "$tmp/jalv.out" 2> "$tmp/jalv.err" &
jalv_pid=$!
exec 3> "$tmp/in"
want="tarvo_lv2:in_l tarvo_lv2:in_r tarvo_lv2:out_l tarvo_lv2:out_r tarvo_lv2:midi_in"
seen=0
for _ in $(seq 100); do
  jack_lsp > "$tmp/ports" 2> /dev/null
  seen=1
  for p in $want; do grep -qx "$p" "$tmp/ports" || seen=0; done
  [ "$seen" -eq 1 ] && break
  sleep 0.1
done
[ "$seen" -eq 1 ] && ok || bad "jalv's ports are not all in the graph: $(tr '\n' ' ' < "$tmp/ports")"
# Audio through: the plugin's input takes the server's capture, its output
# the server's playback, and it keeps running.
jack_connect system:capture_1 tarvo_lv2:in_l > /dev/null 2>&1
jack_connect tarvo_lv2:out_l system:playback_1 > /dev/null 2>&1
jack_lsp -c tarvo_lv2:out_l 2> /dev/null | grep -q "system:playback_1" && ok || bad "out_l does not connect"
# The latency the plugin reports reaches the graph: jalv adds it to the
# capture latency it passes on, over the server's own 256 frames. At a
# fixed 256-frame cycle the plugin renders in place, so its latency is the
# input ring's 512 frames.
sleep 3
kill -0 "$jalv_pid" 2> /dev/null && ok || bad "jalv ended early: $(cat "$tmp/jalv.err")"
cap_max() { jack_lsp -l "$1" 2> /dev/null | sed -n 's/.*capture latency = \[ *[0-9]* *\([0-9]*\) *\].*/\1/p' | head -n 1; }
sys=$(cap_max system:capture_1) plug=$(cap_max tarvo_lv2:in_l)
[ -n "$sys" ] && [ -n "$plug" ] && [ $((plug - sys)) -eq 512 ] && ok ||
  bad "the graph has not the plugin's 512 frames: system capture ${sys:-?}, plugin ${plug:-?}"
exec 3>&-
kill "$jalv_pid" 2> /dev/null
wait_end "$jalv_pid" 15
jalv_pid=""
grep -q "bpm = 90" "$tmp/jalv.out" && ok || bad "jalv did not take bpm=90: $(head -c 600 "$tmp/jalv.out")"

if [ "$fails" -ne 0 ]; then
  echo "--- jalv stdout"; head -c 2000 "$tmp/jalv.out"; echo "--- jalv stderr"; cat "$tmp/jalv.err"
  echo "--- jackd"; tail -n 20 "$tmp/jackd.log"
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
