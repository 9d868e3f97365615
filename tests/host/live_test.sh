#!/usr/bin/env bash
# tarvo-host live on the test card of the sound-card tests: a device that
# will not open, then start, a few seconds of playback, a key that records,
# a key that closes the take, and quit; the card's capture side delivers a
# sine, which the take records.
set -euo pipefail
trap '' PIPE  # a key sent after live has gone is an error to report, not a kill
host=$1 plugin=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0 passes=0
ok() { passes=$((passes + 1)); }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

cat > "$tmp/asound.conf" <<CONF
pcm.null { type null }
pcm_type.paced { lib "$plugin" }
pcm.card { type paced outfile "$tmp/out.raw" infile "$tmp/in.raw" log "$tmp/card.log" }
CONF
sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw "$tmp/in.raw" synth 1 sine 440 gain -6
export ALSA_CONFIG_PATH=$tmp/asound.conf

rc=0
"$host" live --out nope < /dev/null > "$tmp/nodev.out" 2> "$tmp/nodev.err" || rc=$?
[ "$rc" -eq 1 ] && ok || bad "no device: exit $rc, not 1"
grep -q "^tarvo-host live: no playback device opened (tried: nope): nope: " "$tmp/nodev.err" && ok || \
  bad "no device: unclear message: $(cat "$tmp/nodev.err")"

# The failure is one line: the sound library's own messages only with --verbose.
[ "$(wc -l < "$tmp/nodev.err")" -eq 1 ] && ok || bad "no device: more than one line: $(cat "$tmp/nodev.err")"
rc=0
"$host" live --out nope --verbose < /dev/null > "$tmp/verbose.out" 2> "$tmp/verbose.err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "^ALSA lib .*nope" "$tmp/verbose.err" && ok || \
  bad "--verbose: exit $rc, no message of the sound library: $(cat "$tmp/verbose.err")"

rc=0
"$host" live --out card --in nope < /dev/null > "$tmp/nocap.out" 2> "$tmp/nocap.err" || rc=$?
[ "$rc" -eq 1 ] && ok || bad "no capture device: exit $rc, not 1"
grep -q "^tarvo-host live: no capture device opened (tried: nope): nope: " "$tmp/nocap.err" && ok || \
  bad "no capture device: unclear message: $(cat "$tmp/nocap.err")"

# A device name with control bytes in it comes back escaped in the host's
# own line (the sound library's own messages are its own).
rc=0
"$host" live --out $'no\x1b[2Jpe' < /dev/null > "$tmp/esc.out" 2> "$tmp/esc.err" || rc=$?
[ "$rc" -eq 1 ] && ok || bad "escaped name: exit $rc, not 1"
grep '^tarvo-host' "$tmp/esc.err" > "$tmp/esc.own" || true
if grep -q $'\x1b' "$tmp/esc.own"; then bad "a raw escape byte in the host's message"; else ok; fi
grep -qF 'no\x1b[2Jpe' "$tmp/esc.own" && ok || bad "escaped name: $(cat -v "$tmp/esc.err")"

# Keys come from a pipe, each sent once the screen shows what it waits for:
# r records, r again closes the take, q quits.
wait_for() {  # wait_for TEXT: until the output shows TEXT (a slow build starts slowly)
  for _ in $(seq 300); do
    grep -q "$1" "$tmp/live.out" 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}
mkfifo "$tmp/keys"
"$host" live --out nope,card --in card --seconds 120 < "$tmp/keys" > "$tmp/live.out" 2> "$tmp/live.err" &
pid=$!
exec 3> "$tmp/keys"
give_up() {
  bad "$1"
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  echo "--- output"; cat "$tmp/live.out"; echo "--- stderr"; cat "$tmp/live.err"
  echo "$passes passed, $fails failed"
  exit 1
}
wait_for ready || give_up "live did not start"
sleep 1
printf r >&3
wait_for "T0 recording" || give_up "track 0 never showed recording"
sleep 0.5
printf r >&3
wait_for "T0 playing" || give_up "track 0 never played its take"
sleep 1
printf q >&3
exec 3>&-
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] && ok || bad "live exited $rc: $(cat "$tmp/live.err")"
[ "$(grep -c "^key 'r': record/overdub on track 0$" "$tmp/live.out")" -eq 2 ] && ok || bad "the two key presses were not taken"
tail -n 3 "$tmp/live.out" | grep -q "T0 playing .* pk 0\.[1-9]" && ok || \
  bad "track 0 does not play the sine it took"
grep -q "in 0\.[1-9]" "$tmp/live.out" && ok || bad "the input meter never moved"
# MIDI is optional: with no sequencer device live says so once and plays on.
if [ ! -e /dev/snd/seq ]; then
  [ "$(grep -c "^tarvo-host live: MIDI: no ALSA sequencer (.*); keys only$" "$tmp/live.err")" -eq 1 ] && ok ||
    bad "no one-line notice of the missing sequencer: $(cat "$tmp/live.err")"
fi
grep -q "^live: .* s on card, [1-9][0-9]* blocks" "$tmp/live.out" && ok || bad "no summary: $(tail -n 2 "$tmp/live.out")"
grep -q "^open playback" "$tmp/card.log" && grep -q "^close" "$tmp/card.log" && ok || \
  bad "the card was not opened and closed: $(cat "$tmp/card.log")"
# At least three seconds of 16-bit stereo reached the card.
bytes=$(stat -c %s "$tmp/out.raw" 2> /dev/null || echo 0)
[ "$bytes" -ge $((3 * 48000 * 4)) ] && ok || bad "only $bytes bytes reached the card"

# Without a keyboard (stdin at its end, as under a service manager) live
# plays on until SIGTERM, and ends as after q.
"$host" live --out card < /dev/null > "$tmp/nokeys.out" 2> "$tmp/nokeys.err" &
pid=$!
for _ in $(seq 100); do
  [ "$(grep -c " s  load " "$tmp/nokeys.out" 2> /dev/null)" -ge 3 ] && break
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2> /dev/null; then
  ok
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] && grep -q "^live: [2-9][0-9.]* s on card, [1-9][0-9]* blocks" "$tmp/nokeys.out" && ok || \
    bad "no keyboard: exit $rc after SIGTERM: $(tail -n 2 "$tmp/nokeys.out") $(cat "$tmp/nokeys.err")"
else
  bad "no keyboard: live ended by itself: $(tail -n 2 "$tmp/nokeys.out") $(cat "$tmp/nokeys.err")"
fi

# The screen on a terminal (script gives it one) fits 80 columns, and its
# last action is an action.
width() {  # width LOG: the longest line of the screens in a terminal log
  tr -d '\r' < "$1" | sed 's/\x1b\[H\x1b\[J/\n@screen\n/g' |
    awk '/^@screen$/ { on = 1; next } /^live: / { on = 0 } on && length($0) > w { w = length($0) } END { print w + 0 }'
}
timeout 60 script -qec "$host live --out card --in card --seconds 1.5" "$tmp/tty.log" < /dev/null > /dev/null 2>&1
w=$(width "$tmp/tty.log")
[ "$w" -gt 40 ] && [ "$w" -le 80 ] && ok || bad "the screen is $w columns wide: $(tr -d '\r' < "$tmp/tty.log" | tail -n 20)"

if [ "$fails" -ne 0 ]; then
  echo "--- output"; cat "$tmp/live.out"; echo "--- stderr"; cat "$tmp/live.err"
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
