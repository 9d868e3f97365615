#!/usr/bin/env bash
# tarvo-host live --jack against a JACK server of its own: the dummy backend,
# no realtime, synchronous (every client runs in every cycle, so the test
# player's frame count is the host's). A malformed map and a missing server
# come first; then jack_player plays, records and checks the host (takes,
# overdub, undo, lights, buffer-size changes, a pad of the kit), and the host's log shows the
# tap tempo and what it said about latency and buffer sizes. The server is
# bounded in time and always stopped.
set -uo pipefail
host=$1 player=$2 jackd=$3
kit=$(cd "$(dirname "$0")/../../host/sessions/kit" && pwd)
tmp=$(mktemp -d)
. "$(dirname "$0")/../jackserver.sh"
host_pid=""
# Waits up to $2 seconds for process $1 to end and returns its exit status;
# one still running then is killed outright and 124 returned.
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
expect() {  # expect CODE MESSAGE -- COMMAND...: exit status and the whole stderr
  local code=$1 msg=$2 rc=0
  shift 3
  "$@" < /dev/null > "$tmp/x.out" 2> "$tmp/x.err" || rc=$?
  [ "$rc" -eq "$code" ] && [ "$(cat "$tmp/x.err")" = "$msg" ] && ok ||
    bad "$*: exit $rc, stderr '$(cat "$tmp/x.err")'; want $code, '$msg'"
}

printf 'note 60 recdub 0\n\ncc 80 recdub 0-4   # five tracks, one number\n' > "$tmp/bad.map"
expect 2 "tarvo-host live: $tmp/bad.map:3: the 5 tracks 0-4 do not pair with the 1 numbers 80-80 of the message" \
  -- "$host" live --jack --map "$tmp/bad.map"
printf 'note 60 jump 0\n' > "$tmp/bad2.map"
expect 2 "tarvo-host live: $tmp/bad2.map:1: unknown action 'jump'" -- "$host" live --map "$tmp/bad2.map"
expect 2 "tarvo-host live: cannot open map file '$tmp/none.map': No such file or directory" \
  -- "$host" live --jack --map "$tmp/none.map"
expect 1 "tarvo-host live: no JACK server is running: start one (jackd, or PipeWire's JACK service) first" \
  -- "$host" live --jack
expect 2 "tarvo-host live: --rate does not apply with --jack: the JACK server sets the devices, the rate and the block" \
  -- "$host" live --jack --rate 44100
# --monitor is JACK's alone, and under direct monitoring LP2_MON is the
# host's: a --set of it is refused before any server is asked.
expect 2 "tarvo-host live: --monitor applies only with --jack" -- "$host" live --monitor direct
expect 2 "tarvo-host live: bad --monitor 'both' (engine or direct)" -- "$host" live --jack --monitor both
expect 2 "tarvo-host live: --set LP2_MON refused: off while the host monitors the input itself (--monitor direct)" \
  -- "$host" live --jack --monitor direct --set LP2_MON=1

jackserver_start "$jackd" 48000 64 290 "$tmp/jackd.log" -S

# Direct monitoring: the player hears the input in its own cycle, once; the
# latency the host reports is what it was.
"$host" live --jack --name tvd --monitor direct --no-lock --seconds 60 < /dev/null > "$tmp/direct.out" \
  2> "$tmp/direct.err" &
host_pid=$!
timeout 60 "$player" tvd direct > "$tmp/player.out" 2>&1
prc=$?
cat "$tmp/player.out"
[ "$prc" -eq 0 ] && ok || bad "direct monitoring: the player found faults (exit $prc)"
kill "$host_pid" 2> /dev/null
wait_end "$host_pid" 20
host_pid=""
grep -qF "latency: capture 200 + ring 512 + queue 0 + playback 300 frames (MIDI 0): LP2_COMPE 1012, LP2_COMPI 300; own latency reported to JACK 512 frames" "$tmp/direct.out" &&
  grep -q "^monitoring: direct" "$tmp/direct.out" && ok || bad "direct monitoring: $(cat "$tmp/direct.out" "$tmp/direct.err")"

mkfifo "$tmp/keys"
"$host" live --jack --name tv --seconds 200 --kit "$kit" < "$tmp/keys" > "$tmp/host.out" 2> "$tmp/host.err" &
host_pid=$!
exec 3> "$tmp/keys"
timeout 170 "$player" tv kit > "$tmp/player.out" 2>&1
prc=$?
cat "$tmp/player.out"
[ "$prc" -eq 0 ] && ok || bad "the player found faults (exit $prc)"
printf q >&3
exec 3>&-
rc=0
wait_end "$host_pid" 20 || rc=$?
host_pid=""
[ "$rc" -eq 0 ] && ok || bad "live --jack exited $rc: $(cat "$tmp/host.err")"

has() { grep -qF -- "$1" "$tmp/host.out" && ok || bad "the host's log lacks: $1"; }
has "tarvo-host live: JACK client 'tv' at 48000 Hz, 64 frames a cycle, engine blocks of 64"
has "latency: capture 200 + ring 512 + queue 0 + playback 300 frames (MIDI 0): LP2_COMPE 1012, LP2_COMPI 300"
has "midi note 60: record/overdub on track 0"
has "midi cc 80=127: record/overdub on track 0"
has "midi note 66: undo/redo on track 0"
has "midi note 68: tap tempo 120.0"
has "buffer size 128 frames: 2 engine blocks a cycle"
has "buffer size 32 frames: not a multiple of the engine's 64-frame blocks, 63 frames of latency added"
has "latency: capture 200 + ring 512 + queue 63 + playback 300 frames (MIDI 0): LP2_COMPE 1075, LP2_COMPI 363"
has "midi note 65: stop on track 0"
has "kit: 1-kick.flac, 2-snare.flac, 3-hat.flac, 4-openhat.flac on notes 36 to 39"
grep -q "^live: .* s on JACK, [0-9]* cycles of 32 frames, callback mean" "$tmp/host.out" && ok ||
  bad "no summary: $(tail -n 2 "$tmp/host.out")"
# Under JACK too, w saves the set now (on the main thread, asked through the
# control layer) and --save saves it again on quitting.
mkfifo "$tmp/keys2"
nothing="nothing saved: no track holds a loop; '$tmp/jset' is left as it was"
"$host" live --jack --name tv3 --seconds 60 --save "$tmp/jset" < "$tmp/keys2" > "$tmp/save.out" 2> "$tmp/save.err" &
host_pid=$!
exec 4> "$tmp/keys2"
for _ in $(seq 100); do
  grep -q "ready" "$tmp/save.out" 2> /dev/null && break
  sleep 0.1
done
printf w >&4
for _ in $(seq 100); do
  grep -q "^key 'w': $nothing$" "$tmp/save.out" && break
  sleep 0.1
done
printf q >&4
exec 4>&-
rc=0
wait_end "$host_pid" 20 || rc=$?
host_pid=""
# An empty looper saves nothing, says so, and makes no folder.
[ "$rc" -eq 0 ] && grep -q "^key 'w': $nothing$" "$tmp/save.out" &&
  grep -q "^$nothing$" "$tmp/save.out" && [ ! -e "$tmp/jset" ] && ok ||
  bad "live --jack --save: exit $rc: $(cat "$tmp/save.out" "$tmp/save.err")"
# Without a keyboard (stdin at its end, as under a service manager) the host
# plays on until SIGINT; a second host asking for the same name is told the
# name the server gave it instead.
printf 'note 60 recdub 0\nled 0 note 60\n' > "$tmp/one.map"
set -m  # the background job keeps SIGINT as it is
"$host" live --jack --name solo --map "$tmp/one.map" < /dev/null > "$tmp/solo.out" 2> "$tmp/solo.err" &
host_pid=$!
set +m
for _ in $(seq 100); do
  jack_lsp 2> /dev/null | grep -q "^solo:midi_out$" && break
  sleep 0.1
done
timeout 60 "$host" live --jack --name solo --seconds 0.5 < /dev/null > "$tmp/dup.out" 2> "$tmp/dup.err"
grep -q "'solo' is taken.*'solo-01'" "$tmp/dup.out" && ok || bad "a taken name: $(cat "$tmp/dup.out" "$tmp/dup.err")"
sleep 1
if kill -0 "$host_pid" 2> /dev/null; then
  ok
  kill -INT "$host_pid"
  rc=0
  wait_end "$host_pid" 20 || rc=$?
  [ "$rc" -eq 0 ] && grep -q "^live: .* s on JACK, [1-9][0-9]* cycles" "$tmp/solo.out" && ok ||
    bad "no keyboard: exit $rc after SIGINT: $(tail -n 2 "$tmp/solo.out") $(cat "$tmp/solo.err")"
else
  bad "no keyboard: live --jack ended by itself: $(tail -n 2 "$tmp/solo.out") $(cat "$tmp/solo.err")"
fi
host_pid=""
grep -qF "(1 binding, 1 light)" "$tmp/solo.out" && ok || bad "plurals: $(head -n 1 "$tmp/solo.out")"
# The screen on a terminal (script gives it one) fits 80 columns, and its
# last action is an action, not the latency it shows anyway.
timeout 60 script -qec "$host live --jack --name tty --seconds 1.5" "$tmp/tty.log" < /dev/null > /dev/null 2>&1
w=$(tr -d '\r' < "$tmp/tty.log" | sed 's/\x1b\[H\x1b\[J/\n@screen\n/g' |
  awk '/^@screen$/ { on = 1; next } /^live: / { on = 0 } on && length($0) > w { w = length($0) } END { print w + 0 }')
[ "$w" -gt 40 ] && [ "$w" -le 80 ] && ok || bad "the screen is $w columns wide: $(tr -d '\r' < "$tmp/tty.log" | tail -n 20)"
! tr -d '\r' < "$tmp/tty.log" | grep -q "^last: latency" && ok || bad "the latency line is repeated as the last action"

# The server going away stops a running host with one line and status 1.
"$host" live --jack --name tv2 --no-lock --seconds 60 < /dev/null > "$tmp/gone.out" 2> "$tmp/gone.err" &
host_pid=$!
# Its ports first: the check is of a running host losing its server, not of
# one still connecting, and the suite runs two tests at once (an ASan host
# under that load once neither saw the server go nor said anything).
up=0
for _ in $(seq 300); do
  timeout 5 jack_lsp 2> /dev/null | grep -q "^tv2:midi_out$" && { up=1; break; }
  sleep 0.1
done
[ "$up" -eq 1 ] && ok || bad "a server gone: the host's ports did not appear within 30 s: $(cat "$tmp/gone.err")"
jackserver_stop
rc=0
wait_end "$host_pid" 20 || rc=$?
host_pid=""
[ "$rc" -eq 1 ] && [ "$(cat "$tmp/gone.err")" = "tarvo-host live: the JACK server stopped: JACK server has been closed" ] && ok ||
  bad "a server gone: exit $rc, stderr '$(cat "$tmp/gone.err")', output: $(tail -n 3 "$tmp/gone.out")"

if [ "$fails" -ne 0 ]; then
  echo "--- host output"; cat "$tmp/host.out"; echo "--- host stderr"; cat "$tmp/host.err"
  echo "--- jackd"; tail -n 20 "$tmp/jackd.log"
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
