#!/usr/bin/env bash
# tarvo-host live --osc on the test card of the sound-card tests: a Python
# client (python3-liblo) subscribes, records and closes a take over OSC and
# sees the states pushed; a bundle with a timetag half a second ahead acts on
# arrival, as the sound card has no clock to place it by. The host is
# bounded in time and always stopped.
set -uo pipefail
host=$1 plugin=$2 python=$3
tmp=$(mktemp -d)
port=$((20000 + ($$ + 7919) % 20000))
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2> /dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fails=0 passes=0
ok() { passes=$((passes + 1)); }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

cat > "$tmp/asound.conf" <<CONF
pcm_type.paced { lib "$plugin" }
pcm.card { type paced outfile "$tmp/out.raw" infile "$tmp/in.raw" log "$tmp/card.log" }
CONF
sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw "$tmp/in.raw" synth 1 sine 440 gain -6
export ALSA_CONFIG_PATH=$tmp/asound.conf

timeout 60 "$host" live --out card --in card --seconds 40 --osc "$port" < /dev/null > "$tmp/live.out" 2> "$tmp/live.err" &
pid=$!
for _ in $(seq 100); do
  grep -q "OSC: listening on 127.0.0.1:$port" "$tmp/live.out" && break
  sleep 0.1
done

cat > "$tmp/client.py" <<'PY'
import sys, time, liblo
port = int(sys.argv[1])
got = []
s = liblo.Server()
s.add_method(None, None, lambda path, args: got.append((time.monotonic(), path, args)))
t = liblo.Address("127.0.0.1", port)
def wait(cond, secs):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        s.recv(10)
        hit = [g for g in got if cond(g)]
        if hit:
            return hit[0]
    return None
def state(name):
    return lambda g: g[1] == "/tarvo/track/0/state" and g[2][0] == name
fails = 0
def check(ok, what):
    global fails
    if not ok:
        fails += 1
        print("FAIL:", what)
s.send(t, "/tarvo/subscribe", 20)
check(wait(state("empty"), 5), "the whole state first: track 0 empty")
s.send(t, "/tarvo/track/0/record")
check(wait(state("recording"), 5), "record over OSC: track 0 recording")
time.sleep(0.5)
sent = time.monotonic()
s.send(t, liblo.Bundle(liblo.time() + 0.5, liblo.Message("/tarvo/track/0/record")))
hit = wait(state("playing"), 5)
check(hit and hit[0] - sent < 0.3, "a bundle timed half a second ahead acts on arrival on the sound card: after %s s" % (hit and round(hit[0] - sent, 3)))
s.send(t, "/tarvo/track/9/record")
e = wait(lambda g: g[1] == "/tarvo/error", 5)
check(e and e[2][0] == "/tarvo/track/9/record" and "out of range" in e[2][1], "bad input answered: %s" % (e and e[2]))
s.send(t, "/tarvo/unsubscribe")
print("client:", "ok" if fails == 0 else "%d failed" % fails)
sys.exit(1 if fails else 0)
PY
timeout 30 "$python" "$tmp/client.py" "$port" > "$tmp/client.out" 2>&1
crc=$?
cat "$tmp/client.out"
[ "$crc" -eq 0 ] && ok || bad "the client found faults (exit $crc)"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
[ "$rc" -eq 0 ] && ok || bad "live exited $rc: $(cat "$tmp/live.err")"
[ "$(grep -c "^osc client [0-9]*: record/overdub on track 0$" "$tmp/live.out")" -eq 2 ] && ok ||
  bad "the host's log lacks the two OSC commands"
grep -q "^osc 127.0.0.1:$port: .* 1 errors (0 not sent), 0 malformed" "$tmp/live.out" && ok ||
  bad "no OSC summary with the one error: $(grep '^osc 127' "$tmp/live.out")"
if [ "$fails" -ne 0 ]; then
  echo "--- output"; tail -n 20 "$tmp/live.out"; echo "--- stderr"; cat "$tmp/live.err"
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
