#!/usr/bin/env bash
# tarvo-host from the outside: exit codes and messages for bad input, the
# example sessions rendering the same twice, and what they sound like,
# measured with sox.
set -euo pipefail
host=$1 sessions=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0 passes=0
ok() { passes=$((passes + 1)); }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

# expect_err CODE TEXT -- COMMAND...: exit code CODE and TEXT on stderr.
expect_err() {
  local code=$1 text=$2; shift 3
  local rc=0
  timeout 60 "$@" > "$tmp/out" 2> "$tmp/err" < /dev/null || rc=$?
  if [ "$rc" -ne "$code" ]; then bad "$* exited $rc, not $code: $(cat "$tmp/err")"; return; fi
  if ! grep -qF -- "$text" "$tmp/err"; then bad "$*: no '$text' in: $(cat "$tmp/err")"; return; fi
  ok
}

# rms FILE START DURATION: the RMS amplitude of a stretch of a file.
rms() { sox "$1" -n trim "$2" "$3" stat 2>&1 | awk '/^RMS +amplitude/ {print $3}'; }
# check "what" EXPR: an awk condition on numbers.
check() {
  if awk "BEGIN { exit !($2) }"; then ok; else bad "$1 ($2)"; fi
}

# ---- bad input ----
printf '1 recdub 0\n1.5 jump 0\n' > "$tmp/unknown.tsn"
printf '2 recdub 0\n1 stop 0\n' > "$tmp/order.tsn"
printf 'rate 1000\n' > "$tmp/rate.tsn"
printf '0 input file missing.wav\n' > "$tmp/nofile.tsn"
sox -n -r 44100 -c 1 "$tmp/in44.wav" synth 0.5 sine 440
printf '0 input file in44.wav\n' > "$tmp/otherrate.tsn"
expect_err 2 "usage:" -- "$host"
expect_err 2 "unknown command 'play'" -- "$host" play
expect_err 2 "needs a session file and -o OUT.wav" -- "$host" render "$tmp/unknown.tsn"
expect_err 2 "cannot open session file '$tmp/none.tsn': No such file or directory" -- \
  "$host" render "$tmp/none.tsn" -o "$tmp/x.wav"
expect_err 2 "not a regular file" -- "$host" render "$tmp" -o "$tmp/x.wav"
expect_err 2 "unknown.tsn:2: unknown action 'jump'" -- "$host" render "$tmp/unknown.tsn" -o "$tmp/x.wav"
expect_err 2 "order.tsn:2: time 1 (1.000 s) is before the previous action (2.000 s)" -- \
  "$host" render "$tmp/order.tsn" -o "$tmp/x.wav"
expect_err 2 "rate.tsn:1: rate 1000 is out of range (8000 to 192000 Hz)" -- \
  "$host" render "$tmp/rate.tsn" -o "$tmp/x.wav"
expect_err 2 "nofile.tsn:1: cannot read '$tmp/missing.wav'" -- "$host" render "$tmp/nofile.tsn" -o "$tmp/x.wav"
expect_err 2 "is at 44100 Hz but the session runs at 48000 Hz" -- \
  "$host" render "$tmp/otherrate.tsn" -o "$tmp/x.wav"
expect_err 1 "cannot write '$tmp/no/such/dir.wav'" -- \
  "$host" render "$sessions/first-loop.tsn" -o "$tmp/no/such/dir.wav"
[ ! -e "$tmp/x.wav" ] && ok || bad "a failed render left an output file"
expect_err 2 "unknown option '--chorus'" -- "$host" fx "$tmp/in44.wav" "$tmp/x.wav" --chorus 1
expect_err 2 "bad --filter 'lp'" -- "$host" fx "$tmp/in44.wav" "$tmp/x.wav" --filter lp
expect_err 1 "cannot read '$tmp/none.wav'" -- "$host" fx "$tmp/none.wav" "$tmp/x.wav" --drive 0.5

# ---- map files read as session files are: a byte order mark skipped, a control byte refused ----
printf '\xef\xbb\xbfnote 60 recdub 0\n' > "$tmp/bom.map"
printf 'note 60\0 recdub 0\n' > "$tmp/nul.map"
# The map is read before any device: with none to open, a map taken ends at the device.
rc=0
timeout 60 "$host" live --map "$tmp/bom.map" --out nope > "$tmp/out" 2> "$tmp/err" < /dev/null || rc=$?
[ "$rc" -eq 1 ] && ! grep -q "bom.map" "$tmp/err" && ok || bad "a map with a byte order mark: exit $rc: $(cat "$tmp/err")"
expect_err 2 "nul.map:1: control byte 0x00 in the line (column 8)" -- "$host" live --map "$tmp/nul.map" --out nope

# ---- help ----
# A usage after a bad option comes as lines, not as one line of escapes.
jack=1
"$host" live --jack --help > /dev/null 2>&1 || jack=0  # built without libjack
for args in "--bogus" "--map" "--jack --bogus" "--jack --name"; do
  [ "$jack" = 1 ] || [ "${args#--jack}" = "$args" ] || continue
  rc=0
  timeout 60 "$host" live $args > "$tmp/out" 2> "$tmp/err" < /dev/null || rc=$?
  [ "$rc" -eq 2 ] && sed -n 2p "$tmp/err" | grep -q "^usage: tarvo-host live" && ! grep -qF '\x0a' "$tmp/err" && ok || \
    bad "live $args: exit $rc: $(head -c 300 "$tmp/err")"
done
"$host" help live --jack > "$tmp/help-jack" 2>&1 && grep -q "^usage: tarvo-host live --jack" "$tmp/help-jack" && ok || \
  bad "help live --jack: $(head -n 1 "$tmp/help-jack")"
expect_err 2 "tarvo-host live: --set: unknown parameter 'X'" -- "$host" live --set X=1
# The top-level usage names every option of every command.
"$host" help > "$tmp/usage"
for c in render fx live "live --jack"; do
  for o in $("$host" help $c | grep -o -- ' -[-a-z][-a-z]*' | sort -u); do
    [ "$o" = --help ] && continue
    grep -qF -- "$o" "$tmp/usage" && ok || bad "the usage lacks $c $o"
  done
done
# fx -q: the file and nothing on standard output.
sox -n -r 48000 -c 2 "$tmp/tone.wav" synth 0.3 sine 300
rc=0
"$host" fx "$tmp/tone.wav" "$tmp/tone-fx.wav" --drive 0.5 -q > "$tmp/out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && [ ! -s "$tmp/out" ] && [ -s "$tmp/tone-fx.wav" ] && ok || bad "fx -q: exit $rc: $(cat "$tmp/out")"

# ---- the timeline gives each case its reason ----
printf '0 rec 0\n0.1 rec 0\n0.5 end\n' > "$tmp/short.tsn"
printf 'rate 8000\n0 rec 1\n60.5 end\n' > "$tmp/full.tsn"
printf 'tempo 100\n0 rec 0\n2 rec 0\n2.5 set LP2_BPM 120\n2.6 set LP2_BPM 90\n3 end\n' > "$tmp/tempo.tsn"
"$host" render "$tmp/short.tsn" -o "$tmp/x.wav" --every 0 > "$tmp/short.log"
grep -q "track 0: recording -> empty: a take shorter than 0.2 s is not kept" "$tmp/short.log" && ok || \
  bad "a short take: $(cat "$tmp/short.log")"
"$host" render "$tmp/full.tsn" -o "$tmp/x.wav" --every 0 > "$tmp/full.log"
grep -q "track 1: recording -> playing, length 60.000 s .*: the take reached the track's limit of 60.000 s" \
  "$tmp/full.log" && ok || bad "a take at the limit: $(cat "$tmp/full.log")"
# The master loop is 2 s of 4 beats: 120 bpm already; 90 is a change the loop overrides.
"$host" render "$tmp/tempo.tsn" -o "$tmp/x.wav" --every 0 > "$tmp/tempo.log"
! grep -q "tempo 120 bpm has no effect" "$tmp/tempo.log" && grep -q "tempo 90 bpm has no effect" "$tmp/tempo.log" && \
  ok || bad "tempo notes: $(cat "$tmp/tempo.log")"

# ---- the example sessions render the same every time ----
for s in first-loop bar-sync effects-tour; do
  "$host" render "$sessions/$s.tsn" -o "$tmp/$s.wav" > "$tmp/$s.log"
  "$host" render "$sessions/$s.tsn" -o "$tmp/$s-again.wav" -q > /dev/null
  cmp -s "$tmp/$s.wav" "$tmp/$s-again.wav" && ok || bad "$s renders differently twice"
done

# ---- first loop: record, overdub, undo and redo are heard ----
f=$tmp/first-loop.wav
"$host" render "$sessions/first-loop.tsn" -o "$tmp/fl.wav" --loops "$tmp/fl" -q
[ "$(soxi -s "$tmp/fl-track0.wav")" = 96000 ] && ok || bad "the exported loop is not 96000 frames"
cmp -s "$f" "$tmp/fl.wav" && ok || bad "exporting the loops changed the output"
before=$(rms "$f" 0 0.45)        # nothing yet
loop=$(rms "$f" 3 3)             # the take alone, input silent
dub=$(rms "$f" 9 3)              # take and overdub
undone=$(rms "$f" 13 3)
redone=$(rms "$f" 17 3)
check "silence before the first take: $before" "$before < 0.0005"
check "the take plays back: $loop" "$loop > 0.03"
check "the overdub is heard: $dub vs $loop" "$dub > 1.15 * $loop"
check "undo removes it: $undone vs $loop" "$undone < 1.03 * $loop && $undone > 0.97 * $loop"
check "redo brings it back: $redone vs $dub" "$redone < 1.03 * $dub && $redone > 0.97 * $dub"
grep -q "master loop 2.000 s (96000 frames)" "$tmp/first-loop.log" && ok || bad "first-loop timeline lacks the master loop"
grep -q "track 0: undone (version" "$tmp/first-loop.log" && ok || bad "first-loop timeline lacks the undo"

# ---- bar sync: count-in with click, loops of whole bars ----
f=$tmp/bar-sync.wav
log=$tmp/bar-sync.log
countin=$(rms "$f" 2 1.9)        # bar 2: only the click
check "the click sounds in the count-in bar: $countin" "$countin > 0.005"
grep -q "track 0: empty -> recording, waiting for its start at 4.000 s" "$log" && ok || \
  bad "bar-sync: no count-in to bar 3 in the timeline"
grep -q "master loop 4.000 s (192000 frames, 2 bars)" "$log" && ok || bad "bar-sync: master is not 2 bars"
grep -q "track 1: recording -> playing, length 4.000 s (192000 frames, 2 bars)" "$log" && ok || \
  bad "bar-sync: track 1 is not one master length"
grep -q "loops restart from the top" "$log" && ok || bad "bar-sync: no restart"

# ---- effects tour: every stage changes the sound ----
# The loop repeats every 2 s from 0.2 s, so two stretches that start a whole
# number of loops apart hold the same loop audio: what differs between them
# is what the effects did. The second pass of each stage is compared with
# the second dry pass.
f=$tmp/effects-tour.wav
diffrms() {  # diffrms A B DURATION: RMS of (stretch at A) - (stretch at B)
  sox "$f" "$tmp/a.wav" trim "$1" "$3"
  sox "$f" "$tmp/b.wav" trim "$2" "$3"
  sox -m -v 1 "$tmp/a.wav" -v -1 "$tmp/b.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}'
}
dry=$(rms "$f" 4.2 2)
same=$(diffrms 4.3 2.3 1.9)       # dry against dry: the loop repeats exactly
check "the dry loop repeats: $same" "$same < 0.001"
for stage in "drive 8.2" "lowpass 12.2" "delay 16.2" "reverb 20.2"; do
  set -- $stage
  d=$(diffrms "$2" 4.2 2)
  check "$1 changes the loop: difference $d against $dry" "$d > 0.3 * $dry"
done
check "drive is louder" "$(rms "$f" 8.2 2) > 1.5 * $dry"
check "the low-pass is quieter" "$(rms "$f" 12.2 2) < 0.8 * $dry"
tail=$(rms "$f" 22.5 2)           # the loop has stopped; only the reverb rings
check "the reverb rings after the loop stops: $tail" "$tail > 0.005"

# ---- fx: the chain alone over a file ----
sox -n -r 48000 -c 2 "$tmp/pluck.wav" synth 1 pluck 220 gain -6
"$host" fx "$tmp/pluck.wav" "$tmp/rev.wav" --reverb 0.8,0.3,0.4 > "$tmp/fx.log"
grep -q "3.000 s out\|4.000 s out" "$tmp/fx.log" && ok || bad "fx: no reverb tail added: $(cat "$tmp/fx.log")"
check "fx reverb tail: $(rms "$tmp/rev.wav" 1.5 1)" "$(rms "$tmp/rev.wav" 1.5 1) > 0.002"
sox -n -r 48000 -c 2 "$tmp/noise.wav" synth 1 whitenoise gain -12
"$host" fx "$tmp/noise.wav" "$tmp/lp.wav" --filter lp,300 > /dev/null
check "fx low-pass on noise" "$(rms "$tmp/lp.wav" 0.1 0.8) < 0.4 * $(rms "$tmp/noise.wav" 0.1 0.8)"
"$host" fx "$tmp/pluck.wav" "$tmp/drv.wav" --drive 0.8,8 > /dev/null
check "fx drive" "$(rms "$tmp/drv.wav" 0 1) > 1.5 * $(rms "$tmp/pluck.wav" 0 1)"
"$host" fx "$tmp/pluck.wav" "$tmp/same.wav" > /dev/null
check "fx with no stage leaves the sound" "$(rms "$tmp/same.wav" 0 1) == $(rms "$tmp/pluck.wav" 0 1)"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
