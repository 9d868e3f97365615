#!/usr/bin/env bash
# tarvo-host used carelessly or unluckily, one row per case: the command, its
# exit status, the first line of its standard error, and what must be true of
# the files afterwards. Every row also checks that no unfinished output was
# left behind. Signals are sent to the real process.
#
#   host_files.sh TARVO-HOST [SANITIZERS]
#
# With sanitizers the rows that limit address space are skipped: a sanitizer
# runtime reserves terabytes of it and cannot start under such a limit.
set -uo pipefail
host=$1 sanitize=${2:-}
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
fails=0 passes=0
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Runs a command with the file size limited to KB kilobytes (bash counts
# ulimit -f in kilobytes, some other shells in 512-byte blocks). A write past
# the limit sends the real SIGXFSZ, which would kill a program that does not
# expect it.
cat > fsize <<'EOF'
#!/bin/bash
ulimit -f "$1"
shift
exec "$@"
EOF
# Runs a command in KB kilobytes of address space.
cat > vmem <<'EOF'
#!/bin/bash
ulimit -v "$1"
shift
exec "$@"
EOF
chmod +x fsize vmem

# first_is NAME WANT: the first line of NAME.err is WANT, where '*' stands
# for any text ('' means nothing on standard error).
first_is() {
  local got pat=$2
  got=$(head -n 1 "$1.err")
  pat=${pat//\\/\\\\}
  pat=${pat//\[/\\[}
  pat=${pat//]/\\]}
  pat=${pat//\?/\\?}
  [[ "$got" == $pat ]] || { bad "$1: standard error begins '$got', not '$2'"; return 1; }
}

# no_raw HEX FILE: the byte 0xHEX does not occur in FILE.
no_raw() { ! LC_ALL=C grep -q "$(printf "\\x$1")" "$2"; }

# no_leftovers NAME: no temporary output anywhere under the test folder.
no_leftovers() {
  local left
  left=$(find . -name '.*.part-*')
  [ -z "$left" ] || { bad "$1: left behind: $left"; rm -f $left; return 1; }
}

# row NAME STATUS FIRST CHECK -- COMMAND...: runs COMMAND (killed after 60 s)
# and checks its status, its first line of standard error, the shell
# condition CHECK ('' for none) and that nothing unfinished is left.
row() {
  local name=$1 want=$2 first=$3 check=$4
  shift 5
  local rc=0
  timeout -s KILL 60 "$@" > "$name.out" 2> "$name.err" < /dev/null || rc=$?
  if [ "$rc" != "$want" ]; then
    bad "$name: exit status $rc, not $want: $(head -n 3 "$name.err")"
    return
  fi
  first_is "$name" "$first" || return
  if [ -n "$check" ] && ! eval "$check"; then
    bad "$name: afterwards not true: $check"
    return
  fi
  no_leftovers "$name" || return
  passes=$((passes + 1))
}

# grows_to PID GLOB BYTES: waits up to 60 s, while PID runs, for a file
# matching GLOB (hidden names included) to hold BYTES.
grows_to() {
  local i f
  for i in $(seq 600); do
    for f in $2; do
      [ -f "$f" ] && [ "$(stat -c %s "$f")" -ge "$3" ] && return 0
    done
    kill -0 "$1" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}

# sigrow NAME SIGNAL STATUS WAIT-GLOB WAIT-BYTES FIRST CHECK -- COMMAND...:
# starts COMMAND, sends SIGNAL once a file matching WAIT-GLOB holds
# WAIT-BYTES, then checks as row does.
sigrow() {
  local name=$1 sig=$2 want=$3 glob=$4 bytes=$5 first=$6 check=$7
  shift 8
  # Job control keeps the background job's SIGINT as it is: a shell
  # script's background jobs otherwise start with it ignored.
  set -m
  "$@" > "$name.out" 2> "$name.err" < /dev/null &
  local pid=$!
  set +m
  pids+=("$pid")
  if ! grows_to "$pid" "$glob" "$bytes"; then
    bad "$name: $glob never reached $bytes bytes"
    kill -KILL "$pid" 2> /dev/null
    return
  fi
  kill "-$sig" "$pid"
  local rc=0 i
  for i in $(seq 600); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2> /dev/null && { bad "$name: still running 60 s after SIG$sig"; kill -KILL "$pid"; }
  wait "$pid" || rc=$?
  if [ "$rc" != "$want" ]; then
    bad "$name: exit status $rc, not $want: $(head -n 3 "$name.err")"
    return
  fi
  first_is "$name" "$first" || return
  if [ -n "$check" ] && ! eval "$check"; then
    bad "$name: afterwards not true: $check"
    return
  fi
  no_leftovers "$name" || return
  passes=$((passes + 1))
}

# The frames an interrupted run says it wrote.
said_frames() { sed -n 's/.*(\([0-9]*\) frames).*/\1/p' "$1.err"; }
# A file sox reads in full, without complaint, holding FRAMES frames.
reads_as() {  # reads_as FILE FRAMES
  [ "$(soxi -s "$1")" = "$2" ] && [ "$2" -gt 0 ] &&
    [ "$(sox "$1" -n stat 2>&1 | awk '/^Samples read/ {print $3}')" = "$(($2 * 2))" ]
}
rms() { sox "$1" -n trim "$2" "$3" stat 2>&1 | awk '/^RMS +amplitude/ {print $3}'; }
lt() { awk "BEGIN { exit !($1 < $2) }"; }

# ---- fixtures ----
sox -n -r 48000 -c 1 g.wav synth 1 sine 440
cp g.wav g.orig
printf 'input sine 300 0.5\n0.5 recdub 0\n1.5 recdub 0\n3 end\n' > s.tsn
cp s.tsn s.orig
printf '0 input file g.wav\n1 end\n' > uses-g.tsn
printf 'input sine 300 0.5\n0.5 recdub 0\n1.5 recdub 0\n3600 end\n' > hour.tsn
printf 'rate 192000\nblock 8192\ninput sine 440 0.5\n3600 end\n' > big.tsn
printf 'input sine 300 0.5\n0.5 recdub 0\n1.5 recdub 0\n2 recdub 0\n3600 end\n' > dub-hour.tsn
mkfifo fifo.wav
printf '0 input file fifo.wav\n1 end\n' > fifo.tsn
mkdir folder
printf '\xef\xbb\xbfrate 44100\n1 end\n' > bom.tsn
printf 'rate 48000\n1 say a\0b\n2 end\n' > nul.tsn
printf '1 say caf\xe9 \x9b31m\n2 end\n' > latin.tsn
# A float WAV whose left channel is 3.4e38 throughout: 4096 frames of
# (3.4e38, 0.1), written byte by byte.
printf 'RIFF\x24\x80\x00\x00WAVEfmt \x10\x00\x00\x00\x03\x00\x02\x00\x80\xbb\x00\x00\x00\xdc\x05\x00\x08\x00\x20\x00data\x00\x80\x00\x00' > huge.wav
printf '\x9e\xc9\x7f\x7f\xcd\xcc\xcc\x3d' > frame.raw
for i in $(seq 12); do cat frame.raw frame.raw > f2.raw && mv f2.raw frame.raw; done
cat frame.raw >> huge.wav
printf '0 input file huge.wav\n1.5 end\n' > huge.tsn
# The same with (+inf, 0.1) in every frame.
head -c 44 huge.wav > inf.wav
printf '\x00\x00\x80\x7f\xcd\xcc\xcc\x3d' > frame.raw
for i in $(seq 12); do cat frame.raw frame.raw > f2.raw && mv f2.raw frame.raw; done
cat frame.raw >> inf.wav
printf '0 input file inf.wav\n0.5 end\n' > inf.tsn
printf '0.5 end\n' > half.tsn
printf 'slot 0 huge.wav\n0.1 note 60\n0.5 end\n' > huge-slot.tsn
{ printf 'input sine 300 0.5\n'; for i in $(seq 600); do echo "0.5 cc 1 $((i % 128))"; done
  printf '0.5 recdub 0\n2.5 recdub 0\n3 end\n'; } > queue.tsn
printf 'rate 48000\nblock 240\n0.5 input sine 480 0.8\n0.5 recdub 0\n1.5 recdub 0\n1.5 input silence\n2.5 input sine 480 0.8\n2.5 recdub 0\n3.5 recdub 0\n3.5 input silence\n4 end\n' > loud.tsn
printf 'rate 48000\nblock 240\ninput sine 300 0.5\n0.2 recdub 0\n2.2 recdub 0\n2.6 end\n' > loop2s.tsn
sox -n -r 48000 -c 1 sine1k.wav synth 1 sine 1000 gain -6
sox -n -r 48000 -c 1 half.wav trim 0 0.5
sox half.wav sine1k.wav late1k.wav
sox -n -r 8000 -c 2 hour.flac trim 0 3600
sox -n -r 8000 -c 2 twenty.flac trim 0 1200
sox -n -r 48000 -c 2 tenmin.flac trim 0 600
cp sine1k.wav keep.wav
cp sine1k.wav keep.orig

# ---- 1. an output past 4 GiB: RF64, chosen up front ----
# 192 kHz float for an hour is 5.5 GB; stopped after a few seconds' worth, it
# is a real RF64 file of that length that sox reads.
sigrow rf64 INT 130 '.big.wav.part-*' 3000000 \
  "tarvo-host render: interrupted (SIGINT) at *" \
  'grep -q "to big.wav (RF64: the data passes the 4 GiB of a WAV file)" rf64.out &&
   [ "$(head -c 4 big.wav)" = RF64 ] && reads_as big.wav "$(said_frames rf64)"' \
  -- "$host" render big.tsn -o big.wav --float

# ---- 2. interrupts: the files hold what was rendered ----
for s in "INT 130" "TERM 143" "HUP 129"; do
  set -- $s
  sigrow "sig$1" "$1" "$2" ".sig$1.wav.part-*" 700000 \
    "tarvo-host render: interrupted (SIG$1) at * of 3600.000 s (*"' frames); '"'sig$1.wav' holds what was rendered" \
    "reads_as sig$1.wav \"\$(said_frames sig$1)\" && [ \"\$(soxi -s sig$1-l-track0.wav)\" = 48000 ] &&
     grep -q '^track 0 loop: 48000 frames' sig$1.out && grep -q '^wrote sig$1.wav' sig$1.out" \
    -- "$host" render hour.tsn -o "sig$1.wav" --loops "sig$1-l"
done
# The loop set is saved with what was rendered, or, in the middle of an
# overdub, not at all with a warning, and the status stays the signal's.
sigrow sig-save INT 130 '.sigsave.wav.part-*' 700000 \
  "tarvo-host render: interrupted (SIGINT) at *" \
  'reads_as sigsave.wav "$(said_frames sig-save)" && [ "$(soxi -s sigset/track0.wav)" = 48000 ] &&
   grep -q "^track 0 48000 track0.wav$" sigset/set.txt' \
  -- "$host" render hour.tsn -o sigsave.wav --save sigset
sigrow sig-dub INT 130 '.sigdub.wav.part-*' 700000 \
  "tarvo-host render: warning: not saved: track 0 is still overdubbing" \
  'grep -q "interrupted (SIGINT)" sig-dub.err && reads_as sigdub.wav "$(said_frames sig-dub)" &&
   [ ! -e dubset ]' \
  -- "$host" render dub-hour.tsn -o sigdub.wav --save dubset
sigrow fx-term TERM 143 '.fxint.wav.part-*' 500000 \
  "tarvo-host fx: interrupted (SIGTERM) at * of 600.000 s (*" \
  'reads_as fxint.wav "$(said_frames fx-term)"' \
  -- "$host" fx tenmin.flac fxint.wav --reverb 0.8,0.3,0.3 --tail 0

# ---- 3. inputs that are not regular files: an error, not a hang ----
row fifo-input 2 "tarvo-host render: fifo.tsn:1: cannot read 'fifo.wav': not a regular file" \
  '[ ! -e out.wav ]' -- "$host" render fifo.tsn -o out.wav
row fifo-session 2 "tarvo-host render: cannot read session file 'fifo.wav': not a regular file" '' \
  -- "$host" render fifo.wav -o out.wav
row fifo-fx 1 "tarvo-host fx: cannot read 'fifo.wav': not a regular file" '[ ! -e out.wav ]' \
  -- "$host" fx fifo.wav out.wav

# ---- 4. memory: one line; fx holds blocks, not the file ----
if [ -z "$sanitize" ]; then
  printf 'rate 8000\nblock 64\n0 input file hour.flac\n1 end\n' > oom.tsn
  row oom 1 "tarvo-host: out of memory" '[ ! -e oom.wav ]' -- ./vmem 150000 "$host" render oom.tsn -o oom.wav
  # Twenty minutes at 8 kHz are 77 MB as floats, held three times over
  # when fx read the whole file; streamed, it needs a few.
  row fx-flat 0 "" '[ "$(soxi -s flat.wav)" = 9600000 ]' \
    -- ./vmem 150000 "$host" fx twenty.flac flat.wav --filter lp,1000 --tail 0
else
  echo "skipped under $sanitize: out of memory, fx in bounded memory"
fi

# ---- 5. more events on one block than the engine's queue holds ----
# Controllers go through the pads, 256 a block: 256, 256, then 88 and the recdub.
row queue 0 "" 'grep -q "more events at this block than the engine.s queue takes (511 a block, at most 256 of them notes and controllers): the rest follow in the next blocks, in order" queue.out &&
   grep -q "^    0.510  > recdub 0" queue.out && [ "$(grep -c "> controller 1 =" queue.out)" = 600 ] &&
   [ "$(soxi -s queue-track0.wav)" = 95520 ]' \
  -- "$host" render queue.tsn -o queue.wav --loops queue

# ---- 6. no file destroyed ----
row out-is-session 2 "tarvo-host render: output 's.tsn' is the session file" 'cmp -s s.tsn s.orig' \
  -- "$host" render s.tsn -o s.tsn
ln -s s.tsn s-link.wav
row out-links-session 2 "tarvo-host render: output 's-link.wav' is the session file" 'cmp -s s.tsn s.orig' \
  -- "$host" render s.tsn -o s-link.wav
row out-is-input 2 "tarvo-host render: output 'g.wav' is an input of the session (line 1)" 'cmp -s g.wav g.orig' \
  -- "$host" render uses-g.tsn -o g.wav
mkdir set && cp g.orig set/track0.wav
row save-is-out 2 "tarvo-host render: loop set file 'set/track0.wav' is also the output (-o)" \
  'cmp -s set/track0.wav g.orig' -- "$host" render s.tsn -o set/track0.wav --save set
row save-nowhere 1 "tarvo-host render: cannot save into 'g.wav': not a folder" \
  '[ ! -e early.wav ] && cmp -s g.wav g.orig' -- "$host" render s.tsn -o early.wav --save g.wav
cp g.orig x-track0.wav
row loops-is-out 2 "tarvo-host render: loop file 'x-track0.wav' is also the output (-o)" 'cmp -s x-track0.wav g.orig' \
  -- "$host" render s.tsn -o x-track0.wav --loops x
row fx-in-is-out 2 "tarvo-host fx: output './g.wav' is the input file" 'cmp -s g.wav g.orig' \
  -- "$host" fx g.wav ./g.wav --drive 0.5
row fx-short 1 "tarvo-host fx: writing 'keep.wav' failed: *" 'cmp -s keep.wav keep.orig' \
  -- ./fsize 100 "$host" fx tenmin.flac keep.wav --drive 0.5
row render-short 1 "tarvo-host render: writing 'keep.wav' failed: *" 'cmp -s keep.wav keep.orig' \
  -- ./fsize 100 "$host" render hour.tsn -o keep.wav
# The output fits in 600 kB, the 2 s float loop does not.
row loops-short 1 "tarvo-host render: writing 'short-track0.wav' failed: *" '[ ! -e short-track0.wav ]' \
  -- ./fsize 600 "$host" render loop2s.tsn -o short.wav --loops short

# ---- 7. outputs checked before the render; text; absurd numbers ----
row loops-nowhere 1 "tarvo-host render: cannot write 'g.wav/l-track0.wav': 'g.wav' is not a folder" \
  '[ ! -e early.wav ] && ! grep -q "status:" loops-nowhere.out' \
  -- "$host" render hour.tsn -o early.wav --loops g.wav/l
row out-folder 1 "tarvo-host render: cannot write 'folder': not a regular file" '[ -d folder ]' \
  -- "$host" render s.tsn -o folder
row every 0 "tarvo-host render: warning: --every 1e+18 s is beyond the render's length (3.000 s): one status line, at the end" \
  '[ "$(grep -c "status:" every.out)" = 1 ]' -- "$host" render s.tsn -o every.wav --every 1e18
# The default interval is no choice of the user's, and -q prints no status.
row every-default 0 "" 'grep -q "status:" every-default.out' -- "$host" render half.tsn -o half.wav
row every-quiet 0 "" '[ ! -s every-quiet.out ]' -- "$host" render half.tsn -o half.wav --every 5 -q
row bom 0 "" '[ "$(soxi -r bom.wav)" = 44100 ]' -- "$host" render bom.tsn -o bom.wav
row nul 2 "tarvo-host render: nul.tsn:2: control byte 0x00 in the line (column 8)" '' \
  -- "$host" render nul.tsn -o nul.wav
row escaped-name 2 "tarvo-host render: cannot open session file 'x\\x1b[2J.tsn': No such file or directory" \
  'no_raw 1b escaped-name.err' -- "$host" render $'x\x1b[2J.tsn' -o x.wav
row escaped-say 0 "" 'grep -qF -- "-- caf\\xe9 \\x9b31m" escaped-say.out && no_raw 9b escaped-say.out' \
  -- "$host" render latin.tsn -o latin.wav
row huge-slot 0 "tarvo-host render: warning: huge-slot.tsn:1: 'huge.wav': 4096 samples beyond +-16 clamped" \
  '' -- "$host" render huge-slot.tsn -o huge-slot.wav
row inf-samples 0 "tarvo-host render: warning: inf.tsn:1: 'inf.wav': 4096 infinite samples read as 0" \
  '' -- "$host" render inf.tsn -o inf-out.wav
row huge-samples 0 "tarvo-host render: warning: huge.tsn:1: 'huge.wav': 4096 samples beyond +-16 clamped" \
  'grep -q "| in 16.00 out" huge-samples.out' -- "$host" render huge.tsn -o huge-out.wav

# ---- 8. honest files ----
row loops-float 0 "" 'soxi loud-track0.wav | grep -q "Floating Point" &&
   grep -q "^track 0 loop: 48000 frames (1.000 s) written to loud-track0.wav$" loops-float.out' \
  -- "$host" render loud.tsn -o loud.wav --loops loud
row loops-pcm16 0 "" '[ "$(soxi -b loud16-track0.wav)" = 16 ] &&
   grep -Eq "written to loud16-track0.wav \(16-bit, [1-9][0-9]* samples clipped\)$" loops-pcm16.out' \
  -- "$host" render loud.tsn -o loud16.wav --loops loud16 --pcm16
# fx starts with its stages fully on: a 1 kHz sine through a 200 Hz
# low-pass is as far down in its first 10 ms as in the middle, and the output
# is what the same chain gives after half a second of silence, sample for
# sample.
row fx-primed 0 "" 'lt "$(rms lp.wav 0 0.01)" "2 * $(rms lp.wav 0.5 0.2)" &&
   lt "$(rms lp.wav 0 0.01)" "0.1 * $(rms sine1k.wav 0 0.01)"' \
  -- "$host" fx sine1k.wav lp.wav --filter lp,200 --float
row fx-primed-late 0 "" 'sox lp-late.wav lp-late-cut.wav trim 0.5 &&
   [ "$(sox -m -v 1 lp.wav -v -1 lp-late-cut.wav -n stat 2>&1 | awk "/^Maximum amplitude/ {print \$3}")" = 0.000000 ]' \
  -- "$host" fx late1k.wav lp-late.wav --filter lp,200 --float

# ---- 9. output names ----
row out-dash 1 "tarvo-host render: cannot write '-': a sound file cannot go to standard output; give a file name" \
  '[ ! -e ./- ]' -- "$host" render s.tsn -o -
row out-flac 0 "" '[ "$(soxi -t o.flac)" = flac ] && [ "$(soxi -s o.flac)" = 144000 ]' -- "$host" render s.tsn -o o.flac
row out-aiff 0 "" '[ "$(soxi -t o.aiff)" = aifc ] && [ "$(soxi -e o.aiff)" = "Floating Point PCM" ]' \
  -- "$host" render s.tsn -o o.aiff --float
row fx-ogg 0 "" '[ "$(soxi -t o.ogg)" = vorbis ]' -- "$host" fx g.wav o.ogg --drive 0.5
row out-mp4 1 "tarvo-host render: cannot write 'o.mp4': '.mp4' is not a sound file type tarvo-host writes (.wav, *)" \
  '[ ! -e o.mp4 ]' -- "$host" render s.tsn -o o.mp4
row flac-float 1 "tarvo-host render: cannot write 'f.flac': .flac files hold no 32-bit float samples; *" \
  '[ ! -e f.flac ]' -- "$host" render s.tsn -o f.flac --float
ln -s nowhere/t.wav dangling.wav
row out-dangling 1 "tarvo-host render: cannot write 'dangling.wav': a symbolic link to a file that does not exist" \
  '[ -L dangling.wav ] && [ ! -e nowhere ]' -- "$host" render s.tsn -o dangling.wav
row loops-dir 0 "" '[ "$(soxi -s takes/track0.wav)" = 48000 ] && [ ! -e takes/-track0.wav ] &&
   grep -q "written to takes/track0.wav$" loops-dir.out' -- "$host" render s.tsn -o t.wav --loops takes/
row loops-deep 0 "" '[ "$(soxi -s l1/l2/x-track0.wav)" = 48000 ]' -- "$host" render s.tsn -o t.wav --loops l1/l2/x
# A render that fails leaves no folder it would have made.
row loops-unmade 1 "tarvo-host render: writing 'keep.wav' failed: *" '[ ! -e l3 ] && cmp -s keep.wav keep.orig' \
  -- ./fsize 100 "$host" render hour.tsn -o keep.wav --loops l3/x

# ---- 10. sizes in units that fit ----
if unshare -r -m true 2> /dev/null; then
  # A 1 MB file system of its own for the command.
  cat > small <<'EOF'
#!/bin/bash
mkdir -p tiny && exec unshare -r -m sh -c 'mount -t tmpfs -o size=1m none tiny && exec "$@"' sh "$@"
EOF
  chmod +x small
  printf 'input sine 300 0.5\n20 end\n' > s20.tsn
  row disk-room 1 "tarvo-host render: cannot write 'tiny/x.wav': it needs 3.8 MB and its folder has 1.0 MB free" '' \
    -- ./small "$host" render s20.tsn -o tiny/x.wav
  row disk-full 1 "tarvo-host fx: writing 'tiny/x.wav' failed: *" '' \
    -- ./small "$host" fx tenmin.flac tiny/x.wav --drive 0.5
else
  echo "skipped: no user namespace for a small file system"
fi

# ---- 11. loop sets: whole, restorable, never damaged ----
sox -n -r 48000 -c 1 loop1s.wav synth 1 sine 440
printf '0 input sine 220\n0 recdub 0\n0.5 load 1 loop1s.wav\n1.5 recdub 0\n5 end\n' > first-take.tsn
printf '0 input sine 300 0.5\n0.2 recdub 0\n1.2 recdub 0\n1.2 recdub 1\n2.2 recdub 1\n2.5 end\n' > two.tsn
printf '0 input sine 300 0.5\n0.2 recdub 0\n1.2 recdub 0\n1.5 end\n' > one.tsn
printf '1 end\n' > none.tsn
printf '0 input sine 300 0.5\n0.5 recdub 0\n2 end\n' > take.tsn
printf '0 input sine 300 0.5\n0.2 recdub 0\n1.2 recdub 0\n1.5 recdub 1\n2 load 1 loop1s.wav\n2.5 end\n' > onto-take.tsn
printf '0 input sine 300 0.5\n0 recdub 0\n1 recdub 0\n1 say at the end\n1 set P_REVON 1\n1 end\n' > at-end.tsn
{ printf '0 input sine 300 0.5\n0 recdub 0\n'; for i in $(seq 600); do echo "1 cc 1 $((i % 128))"; done
  printf '1 recdub 0\n1 end\n'; } > end-queue.tsn
# restores DIR: live --load takes the set and goes on as far as the missing
# sound card.
restores() {
  "$host" live --load "$1" --out nope > restores.out 2>&1
  grep -q "no playback device\|playback could not start" restores.out
}
row load-first-take 0 "" 'grep -q "> load 1 loop1s.wav refused: track 0 is recording the first take" load-first-take.out &&
   grep -q "^master 72000$" setA/set.txt && ! grep -q "^track 1" setA/set.txt && restores setA' \
  -- "$host" render first-take.tsn -o a.wav --save setA
row load-onto-take 0 "" 'grep -q "> load 1 loop1s.wav: the take track 1 was recording is discarded: the file takes its place" load-onto-take.out &&
   ! grep -q "track 1: take finished" load-onto-take.out && grep -q "^track 1 48000 track1.wav$" setT/set.txt && restores setT' \
  -- "$host" render onto-take.tsn -o a.wav --save setT
"$host" render two.tsn -o a.wav --save over -q
mkdir over/notes && echo mine > over/notes.txt
row save-over 0 "" '[ ! -e over/track1.wav ] && [ "$(grep -c "^track" over/set.txt)" = 1 ] &&
   [ "$(cat over/notes.txt)" = mine ] && [ -d over/notes ] && restores over' \
  -- "$host" render one.tsn -o a.wav --save over
cp over/set.txt over.set
row save-empty 1 "tarvo-host render: nothing saved: no track holds a loop; 'over' is left as it was" \
  'cmp -s over/set.txt over.set && [ -e over/track0.wav ]' -- "$host" render none.tsn -o a.wav --save over
# The output, compressed, fits in 300 kB; a 1 s float track does not.
row save-short 1 "tarvo-host render: writing 'over/track*.wav' failed: *" \
  'cmp -s over/set.txt over.set && [ "$(soxi -s over/track0.wav)" = 48000 ] && [ ! -e over/track1.wav ]' \
  -- ./fsize 300 "$host" render two.tsn -o a.flac --save over
row save-deep 0 "" 'restores d1/d2/set' -- "$host" render one.tsn -o a.wav --save d1/d2/set
row save-unmade 1 "tarvo-host render: not saved: track 0 is still recording its take" '[ ! -e u1 ]' \
  -- "$host" render take.tsn -o a.wav --save u1/u2
# A session saves back into the set it loads: read whole before the first
# block, replaced whole at the end.
"$host" render two.tsn -o a.wav --save again -q
printf 'load 0 again/track0.wav\nload 1 again/track1.wav\n0.5 all\n1 clear 1\n2 end\n' > again.tsn
row save-again 0 "" 'restores again && [ "$(grep -c "^track" again/set.txt)" = 1 ] && [ ! -e again/track1.wav ]' \
  -- "$host" render again.tsn -o a.wav --save again
row at-end 0 "" 'grep -q "^ *1.000  -- at the end$" at-end.out && grep -Eq " P_REVON 1( |$)" atend/set.txt &&
   grep -q "^track 0 48000 track0.wav$" atend/set.txt && [ "$(soxi -s at-end.wav)" = 48000 ]' \
  -- "$host" render at-end.tsn -o at-end.wav --save atend
row end-queue 0 "" '[ "$(soxi -s end-queue.wav)" = 48000 ] && grep -q "^track 0 4[89][0-9]* track0.wav$" endq/set.txt' \
  -- "$host" render end-queue.tsn -o end-queue.wav --save endq
mkdir -p badset/track0.wav
row live-save-deep 1 "*" '! grep -q "folder" live-save-deep.err && [ ! -e new1 ]' \
  -- "$host" live --save new1/new2 --out nope
row live-save-file 1 "tarvo-host live: cannot make the folder 'g.wav/x': 'g.wav' is not a folder" '' \
  -- "$host" live --save g.wav/x --out nope
row live-save-track 1 "tarvo-host live: cannot write 'badset/track0.wav': not a regular file" '' \
  -- "$host" live --save badset --out nope

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
