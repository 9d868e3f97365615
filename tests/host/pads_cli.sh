#!/usr/bin/env bash
# tarvo-host's pads and loop sets from the outside: the example pad session
# and what it sounds like, and every new error with its message and exit
# status.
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
# session NAME TEXT: a session file in the temporary folder.
session() { printf "$2" > "$tmp/$1.tsn"; }
rms() { sox "$1" -n trim "$2" "$3" stat 2>&1 | awk '/^RMS +amplitude/ {print $3}'; }
peak() { sox "$1" -n trim "$2" "$3" stat 2>&1 | awk '/^Maximum amplitude/ {print $3}'; }
check() { if awk "BEGIN { exit !($2) }"; then ok; else bad "$1 ($2)"; fi; }

# ---- the example pad session ----
"$host" render "$sessions/pads.tsn" -o "$tmp/pads.wav" > "$tmp/pads.log"
"$host" render "$sessions/pads.tsn" -o "$tmp/pads2.wav" -q
cmp -s "$tmp/pads.wav" "$tmp/pads2.wav" && ok || bad "pads.tsn renders differently twice"
check "the beat sounds: $(rms "$tmp/pads.wav" 0 4)" "$(rms "$tmp/pads.wav" 0 4) > 0.05"
check "the open hats ring: $(rms "$tmp/pads.wav" 4 4)" "$(rms "$tmp/pads.wav" 4 4) > 0.05"
# All notes off at 11 s: a 4 ms fade, then only the idle engine's keep-alive.
check "silent after all-off: $(peak "$tmp/pads.wav" 11.01 0.9)" "$(peak "$tmp/pads.wav" 11.01 0.9) < 0.001"
grep -q "> slot 4 kit/4-openhat.flac" "$tmp/pads.log" && ok || bad "pads.tsn: the timeline lacks the slot lines"

# ---- bad pad and load lines: exit status 2 and FILE:LINE ----
sox -n -r 44100 -c 2 -e float -b 32 "$tmp/l44.wav" synth 1 sine 300
sox -n -r 48000 -c 2 -e float -b 32 "$tmp/l1s.wav" synth 1 sine 300
sox -n -r 48000 -c 2 -e float -b 32 "$tmp/l15.wav" synth 1.5 sine 300
echo "not sound" > "$tmp/text.wav"
mkfifo "$tmp/fifo.wav"
session missing 'slot 0 none.wav\n'
session range 'slot 17 l1s.wav\n'
session param 'slot 1 l1s.wav wobble 3\n'
session voices 'voices 9\n'
session bend 'bendrange 99\n'
session kit 'kit 120\n'
session late '1 say x\nkit 36\n'
session text 'slot 0 text.wav\n'
session fifo 'slot 0 fifo.wav\n'
session rate 'load 0 l44.wav\n'
session multiple 'load 0 l1s.wav\n1 load 1 l15.wav\n'
session kit2 'kit\nkit 40\n'
session voices2 'voices 4\nvoices 5\n'
session bend2 'bendrange 2\nbendrange 12\n'
session gain 'slot 1 l1s.wav gain -5\n'
session xfade 'slot 1 l1s.wav xfade 1.5\n'
r() { echo "$host" render "$tmp/$1.tsn" -o "$tmp/x.wav"; }
expect_err 2 "missing.tsn:1: cannot read '$tmp/none.wav': No such file or directory" -- $(r missing)
expect_err 2 "range.tsn:1: slot 17 is out of range (0 melodic, 1 to 16 kit pads)" -- $(r range)
expect_err 2 "param.tsn:1: unknown slot parameter 'wobble'" -- $(r param)
expect_err 2 "voices.tsn:1: voices 9 is out of range (1 to 8)" -- $(r voices)
expect_err 2 "bend.tsn:1: bendrange 99 is out of range (0 to 48 semitones)" -- $(r bend)
expect_err 2 "kit.tsn:1: kit base note 120 is out of range (0 to 112" -- $(r kit)
expect_err 2 "late.tsn:2: kit must come before the first action" -- $(r late)
expect_err 2 "text.tsn:1: cannot read '$tmp/text.wav'" -- $(r text)
expect_err 2 "fifo.tsn:1: cannot read '$tmp/fifo.wav': not a regular file" -- $(r fifo)
expect_err 2 "rate.tsn:1: '$tmp/l44.wav' is at 44100 Hz but the session runs at 48000 Hz" -- $(r rate)
# A load that does not fit the master loop is refused in the timeline, and
# the render goes on.
rc=0
$(r multiple) > "$tmp/multiple.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && grep -qF "> load 1 l15.wav refused: 72000 frames, not a whole number of master loops (48000 frames)" \
  "$tmp/multiple.log" && ok || bad "load of 1.5 master loops (exit $rc): $(cat "$tmp/multiple.log")"
# A setting given twice is a mistake, not a change; a slot value the pads
# would clamp or ignore is refused.
expect_err 2 "kit2.tsn:2: kit is given twice" -- $(r kit2)
expect_err 2 "voices2.tsn:2: voices is given twice" -- $(r voices2)
expect_err 2 "bend2.tsn:2: bendrange is given twice" -- $(r bend2)
expect_err 2 "gain.tsn:1: SP_GAIN -5 is out of range (0 to 16)" -- $(r gain)
expect_err 2 "xfade.tsn:1: SP_XFADE 1.5 is out of range (0 to 1)" -- $(r xfade)

# ---- one check of values: render and live refuse the same values in the same words ----
# Each row: a session line, the live options giving the same value, and what
# each must say (the value named as the user named it).
jack=1
"$host" live --jack --help > /dev/null 2>&1 || jack=0  # built without libjack
while IFS='|' read -r line opts file_says live_says; do
  [ "$jack" = 1 ] || [ "${opts#--jack}" = "$opts" ] || continue
  printf '%s\n' "$line" > "$tmp/same.tsn"
  expect_err 2 "same.tsn:1: $file_says" -- "$host" render "$tmp/same.tsn" -o "$tmp/x.wav"
  expect_err 2 "tarvo-host live: $live_says" -- "$host" live $opts
done <<'ROWS'
voices 9|--voices 9|voices 9 is out of range (1 to 8)|--voices 9 is out of range (1 to 8)
voices 2.5|--jack --voices 2.5|voices 2.5 is not a whole number (1 to 8)|--voices 2.5 is not a whole number (1 to 8)
bendrange nan|--bend-range nan|bad bendrange 'nan' (0 to 48 semitones)|bad --bend-range 'nan' (0 to 48 semitones)
kit 113|--kit-base 113|kit base note 113 is out of range (0 to 112|--kit-base 113 is out of range (0 to 112
rate 1000|--rate 1000|rate 1000 is out of range (8000 to 192000 Hz)|--rate 1000 is out of range (8000 to 192000 Hz)
0 set LP2_BPM 1e9|--jack --set LP2_BPM=1e9|LP2_BPM 1e9 is out of range (-1000000 to 1000000)|--set: LP2_BPM 1e9 is out of range (-1000000 to 1000000)
0 set P_DMIX inf|--jack --set dmix=inf|bad value 'inf' for P_DMIX|--set: bad value 'inf' for P_DMIX
ROWS

# ---- saving a set: a folder that cannot be one, a take still running ----
session take '0.5 input sine 300 0.4\n0.5 recdub 0\n2 end\n'
expect_err 1 "cannot save into '$tmp/text.wav': not a folder" -- \
  "$host" render "$sessions/first-loop.tsn" -o "$tmp/x.wav" --save "$tmp/text.wav"
expect_err 1 "not saved: track 0 is still recording its take" -- \
  "$host" render "$tmp/take.tsn" -o "$tmp/x.wav" --save "$tmp/set0"
[ ! -e "$tmp/set0" ] && ok || bad "a failed save left the folder $tmp/set0"

# ---- a saved set restored by a session ----
"$host" render "$sessions/first-loop.tsn" -o "$tmp/fl.wav" --save "$tmp/set" -q
[ "$(soxi -t "$tmp/set/track0.wav" 2> /dev/null)" = wav ] && [ "$(soxi -b "$tmp/set/track0.wav" 2> /dev/null)" = 32 ] && \
  [ "$(soxi -e "$tmp/set/track0.wav" 2> /dev/null)" = "Floating Point PCM" ] && ok || bad "track0.wav is not 32-bit float"
grep -q "^master 96000$" "$tmp/set/set.txt" && grep -q "^track 0 96000 track0.wav$" "$tmp/set/set.txt" && ok || \
  bad "set.txt: $(cat "$tmp/set/set.txt")"
session back 'load 0 set/track0.wav\n0.5 all\n2.5 end\n'
"$host" render "$tmp/back.tsn" -o "$tmp/back.wav" > "$tmp/back.log"
grep -q "track 0: empty -> stopped" "$tmp/back.log" && grep -q "track 0: stopped -> playing" "$tmp/back.log" && ok || \
  bad "load: $(cat "$tmp/back.log")"
check "the loaded loop plays: $(rms "$tmp/back.wav" 0.6 1.8)" "$(rms "$tmp/back.wav" 0.6 1.8) > 0.03"

# ---- live: sets and kits are checked before any sound device ----
mkdir "$tmp/empty"
sed 's/^rate 48000$/rate 44100/' "$tmp/set/set.txt" > "$tmp/set44.txt"
mkdir "$tmp/set44" && cp "$tmp/set44.txt" "$tmp/set44/set.txt" && cp "$tmp/set/track0.wav" "$tmp/set44/"
expect_err 1 "tarvo-host live: no saved set in '$tmp/none'" -- "$host" live --load "$tmp/none" --out nope
expect_err 1 "tarvo-host live: the set in '$tmp/set' was saved at 48000 Hz but the engine runs at 44100 Hz" -- \
  "$host" live --rate 44100 --load "$tmp/set" --out nope
expect_err 1 "'$tmp/set44/track0.wav' is at 48000 Hz, the set at 44100 Hz" -- \
  "$host" live --rate 44100 --load "$tmp/set44" --out nope
expect_err 1 "tarvo-host live: the kit folder '$tmp/empty' holds no sound file that can be read" -- \
  "$host" live --kit "$tmp/empty" --out nope
expect_err 1 "tarvo-host live: cannot read the kit folder '$tmp/none'" -- "$host" live --kit "$tmp/none" --out nope
expect_err 1 "tarvo-host live: cannot save into '$tmp/text.wav': not a folder" -- \
  "$host" live --save "$tmp/text.wav" --out nope
# The example kit loads (the script beside the sounds is passed over), then
# the missing device ends the run.
rc=0
timeout 60 "$host" live --kit "$sessions/kit" --out nope > "$tmp/kit.out" 2> "$tmp/kit.err" < /dev/null || rc=$?
[ "$rc" -eq 1 ] && ok || bad "live --kit with no device exited $rc"
grep -qF "kit: 1-kick.flac, 2-snare.flac, 3-hat.flac, 4-openhat.flac on notes 36 to 39" "$tmp/kit.out" && ok || \
  bad "live --kit: $(cat "$tmp/kit.out" "$tmp/kit.err")"

# Kit files in natural order, and every file that gets no pad named with
# its reason, since it moves the later sounds to other notes.
mkdir "$tmp/kit"
for n in 1-a 2-b 10-c; do cp "$tmp/l1s.wav" "$tmp/kit/$n.wav"; done
: > "$tmp/kit/9-empty.wav"
echo "a note" > "$tmp/kit/notes.txt"
rc=0
timeout 60 "$host" live --kit "$tmp/kit" --out nope > "$tmp/kit2.out" 2> "$tmp/kit2.err" < /dev/null || rc=$?
[ "$rc" -eq 1 ] && ok || bad "live --kit with no device exited $rc"
grep -qF "kit: 1-a.wav, 2-b.wav, 10-c.wav on notes 36 to 38" "$tmp/kit2.out" && ok || \
  bad "kit order: $(cat "$tmp/kit2.out")"
grep -q "^kit: left out .*9-empty.wav" "$tmp/kit2.out" && grep -q "^kit: left out .*notes.txt" "$tmp/kit2.out" && ok || \
  bad "kit: the files left out are not named: $(cat "$tmp/kit2.out")"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
