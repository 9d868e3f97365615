#!/usr/bin/env bash
# MIDI clock and JACK transport of `tarvo-host live --jack` against a JACK
# server of its own (dummy backend, synchronous, bounded in time and always
# stopped). Leading: jack_midi_dump on clock_out sees song position, Start on
# the bar line after the count-in, pulses spaced exactly by the grid in
# frames (from the events' frame times), Stop, song position and Continue;
# the test peer reads bar, beat and tempo of the transport the host masters.
# Following: the peer sends clock at 97.3 bpm and Start; the host shows 97.3
# and a take started later lands on the peer's bars within one block (the
# grid starts at the start of the block the bar line falls in; 64 frames,
# and a frame of rounding). Following the transport: a peer is timebase
# master at 97.3 bpm and rolls; the host shows it, hands each bar line on
# once, a take lands on the transport's bars within a block, a tempo jump is
# followed with no loop and only shown under a master loop, and the
# transport's stop stops the loops with --follow-stop only.
set -uo pipefail
host=$1 peer=$2 jackd=$3 dump=$4
tmp=$(mktemp -d)
. "$(dirname "$0")/../jackserver.sh"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2> /dev/null; done
  jackserver_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
fails=0 passes=0
ok() { passes=$((passes + 1)); }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }
port_up() {  # waits for a port to exist
  for _ in $(seq 100); do
    timeout 5 jack_lsp 2> /dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  return 1
}

expect() {  # expect CODE MESSAGE -- COMMAND...: exit status and the whole stderr
  local code=$1 msg=$2 rc=0
  shift 3
  "$@" < /dev/null > "$tmp/x.out" 2> "$tmp/x.err" || rc=$?
  [ "$rc" -eq "$code" ] && [ "$(cat "$tmp/x.err")" = "$msg" ] && ok ||
    bad "$*: exit $rc, stderr '$(cat "$tmp/x.err")'; want $code, '$msg'"
}

# On the sound card the clock follows MIDI only: --timebase and --follow
# jack are refused before any device opens; --follow midi and --follow-stop
# pass the options (no device opens here: the error is the device's).
expect 2 "tarvo-host live: --timebase applies only with --jack" -- "$host" live --timebase
expect 2 "tarvo-host live: --follow jack needs --jack: the sound card has no transport (--follow midi takes a MIDI clock there)" \
  -- "$host" live --follow jack
timeout 20 "$host" live --follow midi --follow-stop --out tarvo-no-such-device --seconds 1 < /dev/null > /dev/null 2> "$tmp/x.err"
rc=$?
[ "$rc" -eq 1 ] && ! grep -q -- "--follow\|--timebase" "$tmp/x.err" && ok ||
  bad "live --follow midi on the sound card: exit $rc, '$(cat "$tmp/x.err")'; want the device's error"
expect 2 "tarvo-host live: bad --follow 'both' (midi or jack)" -- "$host" live --jack --follow both

jackserver_start "$jackd" 48000 64 200 "$tmp/jackd.log" -S

# --- Leading, at 150 bpm in 4 (a beat of 19200 frames, a pulse every 800),
# with the count-in, as timebase master. The peer presses the map's notes at
# its frames: record (a count-in bar, then the take), close (a master loop of
# two bars), stop (nothing plays: Stop), record on the stopped track (the
# loops again: song position, Continue).
mkfifo "$tmp/keys"
timeout 90 "$host" live --jack --name tv --timebase --seconds 80 --set LP2_MET=1 --set LP2_BPM=150 \
  --set LP2_COUNTIN=1 < "$tmp/keys" > "$tmp/host.out" 2> "$tmp/host.err" &
pids+=($!)
hpid=$!
exec 3> "$tmp/keys"
port_up tv:clock_out || bad "no clock_out port"
timeout 90 "$dump" -a mon > "$tmp/dump.txt" 2> /dev/null &
dpid=$!
pids+=($dpid)
timeout 90 "$peer" pa 500000 0 0 24000=60 260000=60 380000=65 440000=60 > "$tmp/pa.txt" 2> "$tmp/pa.err" &
pids+=($!)
papid=$!
port_up mon:input && port_up pa:in || bad "the listeners did not come up"
timeout 5 jack_connect tv:clock_out mon:input
timeout 5 jack_connect pa:out tv:midi_in
timeout 5 jack_connect tv:clock_out pa:in
timeout 80 tail --pid="$papid" -f /dev/null
kill -INT "$dpid" 2> /dev/null
wait "$dpid" 2> /dev/null
printf q >&3
exec 3>&-
timeout 20 tail --pid="$hpid" -f /dev/null
wait "$hpid"
rc=$?
[ "$rc" -eq 0 ] && ok || bad "live --jack --timebase exited $rc: $(cat "$tmp/host.err")"

# Messages other than pulses, in order; song position, Start and Continue
# each on a pulse's frame.
others=$(grep -v ': f8$' "$tmp/dump.txt" | sed 's/^ *[0-9]*: //' | tr '\n' '|')
[ "$others" = "f2 00 00|fa|fc|f2 00 00|fb|" ] && ok || bad "transport messages: '$others'"
awk '{t=$1+0} $2=="fa"||$2=="fb"||$2=="f2"{want[t]=1} $2=="f8"{pulse[t]=1} END{n=0; for (t in want) if (!(t in pulse)) n++; exit n>0}' \
  "$tmp/dump.txt" && ok || bad "a transport message off the pulses' frames"
# From Start to Stop every pulse is 800 frames after the one before (the
# count-in's grid became the master loop's); a run of that length counts.
read -r s0 s1 np < <(awk '$2=="fa"{s=$1+0} $2=="fc"{e=$1+0} $2=="f8"{t=$1+0; if (s && !e) {if (p && t-p!=800) bad++; p=t; n++}}
  END{print s, e, n + 0 (bad ? "x" : "")}' "$tmp/dump.txt")
[ -n "$s1" ] && [ "$np" = "$(((s1 - s0 + 799) / 800))" ] && ok ||
  bad "pulses from Start ($s0) to Stop ($s1): $np, want one every 800 frames"
echo "pulses from Start to Stop: $np over $((s1 - s0)) frames"
# Every pulse spacing in the run: 800, but at the count-in and the restart
# (the grid moved there).
odd=$(awk '$2=="f8"{t=$1+0; if (p && t-p!=800) n++; p=t} END{print n+0}' "$tmp/dump.txt")
[ "$odd" -le 2 ] && ok || bad "$odd pulse spacings other than 800 frames"
# The transport while the loops played: rolling, at 150 bpm, bar and beat
# from the take's bar line (the peer's Start on its own frames).
ps=$(awk '$1=="in" && $3=="fa"{print $2; exit}' "$tmp/pa.txt")
ok_bbt=$(awk -v s="$ps" '$1=="bbt" && $3==1 && $2 > s + 1000 && $2 < s + 96000 {
    b = ($4 - 1) * 4 + ($5 - 1) + $6 / 1920; want = ($2 - s) / 19200
    if (b - want < 0.03 && want - b < 0.03 && $7 == "150.000") good++; else badn++ }
  END{print good + 0, badn + 0}' "$tmp/pa.txt")
set -- $ok_bbt
[ -n "$ps" ] && [ "$1" -ge 15 ] && [ "$2" -eq 0 ] && ok ||
  bad "transport bar/beat/tempo: $1 right, $2 wrong (Start at $ps): $(grep '^bbt' "$tmp/pa.txt" | head -n 40 | tail -n 5)"
grep -q "^bbt [0-9]* 0 " "$tmp/pa.txt" && ok || bad "the transport never stood still"
grep -q "clock: leads (clock_out running, timebase master)" "$tmp/host.out" && ok ||
  bad "the host's log does not show it leads: $(grep clock: "$tmp/host.out")"

# --- Following a clock at 97.3 bpm that starts at frame 96000 of the peer;
# a take from frame 200000.
mkfifo "$tmp/keys2"
timeout 90 "$host" live --jack --name tf --follow midi --seconds 80 --set LP2_MET=1 \
  < "$tmp/keys2" > "$tmp/host2.out" 2> "$tmp/host2.err" &
pids+=($!)
h2pid=$!
exec 4> "$tmp/keys2"
port_up tf:clock_in || bad "no clock_in port: $(cat "$tmp/host2.err")"
timeout 90 "$peer" pb 330000 97.3 96000 200000=60 > "$tmp/pb.txt" 2> "$tmp/pb.err" &
pids+=($!)
pbpid=$!
port_up pb:out || bad "the peer did not come up"
timeout 5 jack_connect pb:out tf:clock_in
timeout 5 jack_connect pb:out tf:midi_in
timeout 5 jack_connect tf:clock_out pb:in
timeout 80 tail --pid="$pbpid" -f /dev/null
printf q >&4
exec 4>&-
timeout 20 tail --pid="$h2pid" -f /dev/null
wait "$h2pid"
rc=$?
[ "$rc" -eq 0 ] && ok || bad "live --jack --follow midi exited $rc: $(cat "$tmp/host2.err")"
grep -q "follows midi at 97.3 bpm, running" "$tmp/host2.out" && ok ||
  bad "the host does not show 97.3: $(grep clock: "$tmp/host2.out")"
grep -q "clock in: LP2_BPM 97.3" "$tmp/host2.out" && ok ||
  bad "the metronome did not take 97.3: $(grep LP2_BPM "$tmp/host2.out" | head -n 3)"
# The host's Start (or, for a take that began just after its bar line, its
# song position and Continue) against the peer's bars: within a block.
read -r snap how < <(awk 'function hex(h) { return (index("0123456789abcdef", substr(h, 1, 1)) - 1) * 16 + index("0123456789abcdef", substr(h, 2, 1)) - 1 }
  $1=="start"{s0=$2}
  $1=="in" && $3=="f2"{spp=hex($4) + 128 * hex($5)}
  $1=="in" && ($3=="fa" || $3=="fb") && !done {
    bar = 4 * 48000 * 60 / 97.3; d = $2 - s0 - spp * bar / 16
    d -= bar * int(d / bar + (d >= 0 ? 0.5 : -0.5)); if (d < 0) d = -d
    print int(d + 0.5), $3; done = 1 }' "$tmp/pb.txt")
[ -n "$snap" ] && [ "$snap" -le 65 ] && ok ||
  bad "the take's bar line is ${snap:-nowhere} frames off the incoming bars ($how): $(grep -v '^in [0-9]* f8' "$tmp/pb.txt" | head)"
echo "take's bar line to the incoming bar: $snap frames ($how)"
# Its pulses at the followed tempo once its grid starts on the incoming bars.
spread=$(awk '$1=="in" && $3=="fa"{on=1} $1=="in" && $3=="fb"{on=1}
  on && $1=="in" && $3=="f8"{t=$2; if (p) {d=t-p; if (d<lo||!lo) lo=d; if (d>hi) hi=d}; p=t} END{print lo, hi}' "$tmp/pb.txt")
[ "$spread" = "1233 1234" ] && ok || bad "pulse spacings after the take's Start: $spread, want 1233 and 1234"

# --- Following the JACK transport. The peer is timebase master in 4 at 97.3
# bpm (a bar of 118397.7 frames) and rolls from its frame 24000; the host
# follows it with --follow jack. follow_jack NAME TICKS FRAMES [HOST OPTIONS] --
# [PEER ACTIONS] runs the pair; the files are $tmp/NAME.{out,err,peer,clk}.
# TICKS (tb or tbf) says whether the master gives whole ticks or fractions.
# The host's clock is read by a second peer that only listens (NAME.clk),
# downstream of the host only, as the master is upstream only: in a loop
# through both, one side would get the other's messages a cycle late. The
# two peers' frames meet on the server's frame time.
follow_jack() {
  local name=$1 ticks=$2 frames=$3 hopts=() rc=0 hp pp dp
  shift 3
  while [ "$1" != "--" ]; do hopts+=("$1"); shift; done
  shift
  mkfifo "$tmp/$name.keys"
  timeout 90 "$host" live --jack --name "$name" --follow jack "${hopts[@]}" --seconds 80 --set LP2_MET=1 \
    < "$tmp/$name.keys" > "$tmp/$name.out" 2> "$tmp/$name.err" &
  hp=$!
  pids+=($hp)
  exec 5> "$tmp/$name.keys"
  port_up "$name:clock_out" || bad "$name: no clock_out port: $(cat "$tmp/$name.err")"
  timeout 90 "$peer" "p$name" "$frames" "$ticks:97.3" 24000 "$@" > "$tmp/$name.peer" 2> "$tmp/$name.perr" &
  pp=$!
  pids+=($pp)
  timeout 90 "$peer" "m$name" "$frames" 0 0 > "$tmp/$name.clk" 2> /dev/null &
  dp=$!
  pids+=($dp)
  port_up "p$name:out" && port_up "m$name:in" || bad "$name: the peers did not come up: $(cat "$tmp/$name.perr")"
  timeout 5 jack_connect "$name:clock_out" "m$name:in"
  timeout 5 jack_connect "p$name:out" "$name:midi_in"
  timeout 80 tail --pid="$pp" -f /dev/null
  timeout 20 tail --pid="$dp" -f /dev/null
  printf q >&5
  exec 5>&-
  timeout 20 tail --pid="$hp" -f /dev/null
  wait "$hp" || rc=$?
  [ "$rc" -eq 0 ] && ok || bad "live --jack --follow jack ${hopts[*]} exited $rc: $(cat "$tmp/$name.err")"
}
# What the listener got, as "FRAME: HEX.." on the server's frame time.
clk_abs() { awk '$1=="base"{b=$2} $1=="in"{printf "%d", $2 + b; for (i = 3; i <= NF; i++) printf " %s", $i; print ""}' "$tmp/$1.clk"; }
# The host's first Start or Continue (less its song position) against the
# transport's bar lines, in frames, with its message; the bar lines come from
# where the transport rolled and where its tempo changed (snap_jack NAME).
snap_jack() {
  awk 'function hex(h) { return (index("0123456789abcdef", substr(h, 1, 1)) - 1) * 16 + index("0123456789abcdef", substr(h, 2, 1)) - 1 }
    FNR==NR && $1=="base"{base=$2} FNR==NR && $1=="roll"{off=$2-$3} FNR==NR && $1=="jump"{jt=$2; b2=4*48000*60/$3}
    FNR==NR {next}
    {t=$1+0; m=$2}
    m=="f2"{spp=hex($3) + 128 * hex($4)}
    (m=="fa" || m=="fb") && !done {
      bar = 4 * 48000 * 60 / 97.3; x = t - base - off
      if (jt != "" && x >= jt) { bar = b2; x -= jt }
      d = x - spp * bar / 16; d -= bar * int(d / bar + (d >= 0 ? 0.5 : -0.5))
      printf "%+d %s\n", (d >= 0 ? int(d + 0.5) : -int(-d + 0.5)), m; done = 1 }' "$tmp/$1.peer" <(clk_abs "$1")
}
# Spacings of the host's pulses from its Start or Continue on, to peer frame
# $2, with the number of spacings out of [$3, $4] (spacing NAME END LO HI).
spacing() {
  awk -v end="$2" -v a="$3" -v b="$4" 'FNR==NR && $1=="base"{base=$2} FNR==NR {next}
    {t=$1+0} $2=="fa" || $2=="fb"{on=1}
    on && $2=="f8" && t - base < end {if (p) {d=t-p; if (d<lo||!lo) lo=d; if (d>hi) hi=d; if (d<a||d>b) out++}; p=t}
    END{print lo, hi, out+0}' "$tmp/$1.peer" <(clk_abs "$1")
}

# A take from frame 250000 (the bar line after it: 260795), closed two bars
# later: a master loop. Then the tempo jumps to 120 (shown, the loop keeps
# its own) and the transport stops at 700000: without --follow-stop the
# loops play on, and so does the clock.
follow_jack fj tb 820000 -- 250000=60 487000=60 560000=bpm120 700000=stop
grep -q "follows jack at 97.3 bpm, running$" "$tmp/fj.out" && ok ||
  bad "the host does not show it follows 97.3: $(grep clock: "$tmp/fj.out")"
# The tempo once while the transport stands, then on each of its two bar
# lines before the take: each handed on once.
n=$(grep -c "^clock in: LP2_BPM 97.3$" "$tmp/fj.out")
[ "$n" -eq 3 ] && ok || bad "the tempo handed on $n times before the take, want 3: $(grep LP2_BPM "$tmp/fj.out" | head -n 6)"
# The grid starts at the start of the block the bar line falls in, never a
# block before; in whole ticks (15.4 frames) the line may be seen a tick late.
read -r snap how < <(snap_jack fj)
[ -n "$snap" ] && [ "$snap" -ge -64 ] && [ "$snap" -le 16 ] && ok ||
  bad "the take's bar line is ${snap:-nowhere} frames off the transport's bars ($how): $(grep -v '^in [0-9]* f8' "$tmp/fj.peer" | grep -v ^bbt | head)"
echo "take's bar line to the transport's bar: $snap frames ($how)"
grep -q "follows jack at 120.0 bpm, running (shown only" "$tmp/fj.out" && ok ||
  bad "the tempo jump under a master loop is not shown as shown only: $(grep clock: "$tmp/fj.out")"
grep -q "clock in: LP2_BPM 120" "$tmp/fj.out" && bad "the master loop took the transport's 120 bpm" || ok
grep -q "follows jack at 120.0 bpm, stopped (shown only" "$tmp/fj.out" && ok ||
  bad "the transport's stop is not shown: $(grep clock: "$tmp/fj.out")"
grep -q '^in [0-9]* fc' "$tmp/fj.clk" && bad "the loops stopped with the transport: $(grep ' fc' "$tmp/fj.clk")" || ok
# The clock at the loop's 97.3 bpm from the take to the end, over the jump
# and the transport's stop; where the metronome's grid becomes the master
# loop's (a whole number of frames) one spacing may differ by a frame.
last=$(awk 'FNR==NR && $1=="base"{base=$2} FNR==NR {next} $2=="f8"{t=$1} END{print t - base}' "$tmp/fj.peer" <(clk_abs fj))
read -r lo hi out < <(spacing fj 1e9 1233 1234)
[ "$lo" -ge 1232 ] && [ "$hi" -le 1235 ] && [ "$out" -le 1 ] && [ "$last" -gt 800000 ] && ok ||
  bad "pulse spacings from the take's Start: $lo to $hi, $out not 1233 or 1234; last pulse at $last"
echo "pulse spacing at 97.3 bpm: $lo to $hi frames ($out off 1233/1234)"

# With --follow-stop. The tempo jumps to 120 at the transport's first bar
# line after frame 100000 (transport frame 118398) while no loop exists: the
# grid follows. A take from 330000 lands on the 120 bpm bars (the bar line
# after it: 334398); the transport's stop at 600000 stops the loops.
follow_jack fs tbf 700000 --follow-stop -- 100000=bpm120 330000=60 522000=60 600000=stop
# 97.3 while it stands, on bar 1 and on bar 2 (the jump's line: the new
# tempo shows only after it), then 120 on bar 3; the take's line is bar 4.
bpms=$(grep "^clock in: LP2_BPM" "$tmp/fs.out" | sed 's/.*LP2_BPM //' | tr '\n' ' ')
[ "$bpms" = "97.3 97.3 97.3 120 " ] && ok || bad "tempi handed on: '$bpms', want 97.3 three times, then 120"
grep -q "follows jack at 120.0 bpm, running$" "$tmp/fs.out" && ok ||
  bad "the host does not show it follows 120: $(grep clock: "$tmp/fs.out")"
# With ticks to a fraction: never after the line.
read -r snap how < <(snap_jack fs)
[ -n "$snap" ] && [ "$snap" -ge -64 ] && [ "$snap" -le 1 ] && ok ||
  bad "after the jump the take's bar line is ${snap:-nowhere} frames off the transport's bars ($how): $(grep -v '^in [0-9]* f8' "$tmp/fs.peer" | grep -v ^bbt | head)"
echo "after a tempo jump, take's bar line to the transport's bar: $snap frames ($how)"
read -r lo hi out < <(spacing fs 600000 1000 1000)
[ "$lo $hi $out" = "1000 1000 0" ] && ok || bad "pulse spacings at 120 bpm from the take's Start: $lo to $hi, want 1000"
# The transport stops at the cycle after it is asked to; the loops and the
# clock stop in the cycle the host sees it stopped.
read -r stop_at fc_at < <(awk 'FNR==NR && $1=="base"{base=$2} FNR==NR && $1=="stop"{s=$2} FNR==NR {next}
  $2=="fc" && !f {f=$1 - base} END{print s, f}' "$tmp/fs.peer" <(clk_abs fs))
[ -n "$fc_at" ] && [ "$fc_at" -ge "$stop_at" ] && [ "$fc_at" -le $((stop_at + 256)) ] && ok ||
  bad "the loops' Stop at ${fc_at:-never}, the transport asked to stop at $stop_at"
echo "transport asked to stop at $stop_at, the host's Stop at $fc_at"

if [ "$fails" -ne 0 ]; then
  for f in host.out host.err host2.out host2.err fj.out fj.err fs.out fs.err; do echo "--- $f"; tail -n 30 "$tmp/$f"; done
  echo "--- dump"; grep -v ': f8$' "$tmp/dump.txt" | head -n 20
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
