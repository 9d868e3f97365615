#!/usr/bin/env bash
# What an OSC flood does to the JACK cycle: tarvo-host live --jack --osc
# under a JACK server of its own (dummy backend, 48000 Hz, 256 frames), run
# twice for the same time, once quiet and once while a script sends 10,000
# messages a second (entry sets that all reach the engine, gets, pings and
# bad paths). Prints each run's callback mean, 99.9th percentile and worst.
# A measurement, not a test: the figures depend on the machine and its load.
#
# usage: bench/host/osc_flood.sh BUILD_DIR [SECONDS]   (needs jackd, python3-liblo)
set -uo pipefail
build=${1:?usage: osc_flood.sh BUILD_DIR [SECONDS]}
secs=${2:-10}
host=$build/host/tarvo-host
python=/usr/bin/python3
tmp=$(mktemp -d)
export JACK_DEFAULT_SERVER=tarvo-flood-$$
export JACK_NO_AUDIO_RESERVATION=1
port=$((20000 + $$ % 20000))
jackd_pid=""
cleanup() {
  [ -n "$jackd_pid" ] && kill "$jackd_pid" 2> /dev/null && wait "$jackd_pid" 2> /dev/null
  rm -f /dev/shm/jack_sem.*"_$JACK_DEFAULT_SERVER"_* 2> /dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
timeout $((4 * secs + 60)) jackd --no-realtime -S -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 \
  > "$tmp/jackd.log" 2>&1 &
jackd_pid=$!
up=0
for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && { up=1; break; }; sleep 0.1; done
if [ "$up" -ne 1 ]; then echo "the JACK server did not start: $(cat "$tmp/jackd.log")"; exit 1; fi

cat > "$tmp/flood.py" <<'PY'
import sys, time, liblo
port, secs, rate = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
t = liblo.Address("127.0.0.1", port)
s = liblo.Server()
sent, start = 0, time.monotonic()
while True:
    now = time.monotonic() - start
    if now >= secs:
        break
    due = int(now * rate)
    while sent < due:
        k = sent % 10
        if k < 7:
            s.send(t, "/tarvo/set", "LP2_V2", (sent % 100) / 100.0)
        elif k == 7:
            s.send(t, "/tarvo/get", "LP2_V2")
        elif k == 8:
            s.send(t, "/tarvo/ping")
        else:
            s.send(t, "/tarvo/nope")
        sent += 1
    s.recv(0)
    time.sleep(0.0005)
print(f"flood: {sent} messages in {time.monotonic() - start:.1f} s")
PY

run() {  # run NAME FLOOD(0/1)
  "$host" live --jack --name "fl$2" --seconds $((secs + 2)) --osc "$port" < /dev/null > "$tmp/$1.out" 2>&1 &
  local hp=$!
  sleep 1
  if [ "$2" -eq 1 ]; then timeout $((secs + 10)) "$python" "$tmp/flood.py" "$port" "$secs" 10000; fi
  wait "$hp"
  echo "== $1 (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  grep -E "^live: |^callback 99.9th|^osc [0-9]" "$tmp/$1.out" || tail -n 5 "$tmp/$1.out"
}
run quiet 0
run flood 1
