#!/usr/bin/env bash
# tarvo-host live locks its memory: where the system refuses (a lock limit
# below what live maps) it says so once with the way to raise the limit and
# plays on; --no-lock leaves the memory alone; and where it may lock, a
# running live has its tracks in locked memory. The limit is lowered with
# prlimit; root passes any limit with CAP_IPC_LOCK, so as root that
# capability is dropped with setpriv first.
# usage: lock_test.sh HOST PACED_PLUGIN SANITIZERS
set -uo pipefail
trap '' PIPE  # a key sent after live has gone is an error to report, not a kill
host=$1 plugin=$2 sanitize=${3:-}
tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fails=0 passes=0
ok() { passes=$((passes + 1)); }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

cat > "$tmp/asound.conf" <<CONF
pcm.null { type null }
pcm_type.paced { lib "$plugin" }
pcm.card { type paced outfile "$tmp/out.raw" log "$tmp/card.log" }
CONF
export ALSA_CONFIG_PATH=$tmp/asound.conf
locking='^memory: locking all [0-9]+ MB the process maps \(the 5 tracks of 60 s and their undo layers take 230 MB\) so that no page fault reaches the audio thread; --no-lock leaves it$'

# A device that does not open ends live after the lock: enough for the notices.
without_lock() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --bounding-set -ipc_lock --inh-caps -ipc_lock -- prlimit --memlock=1000000 "$@"
  else
    prlimit --memlock=1000000 "$@"
  fi
}
if without_lock true 2> /dev/null; then
  rc=0
  without_lock "$host" live --out nope < /dev/null > "$tmp/low.out" 2> "$tmp/low.err" || rc=$?
  [ "$rc" -eq 1 ] && ok || bad "low limit: exit $rc, not 1 (no device)"
  [ "$(grep -cE "$locking" "$tmp/low.out")" -eq 1 ] && ok || bad "low limit: no line saying what it locks: $(cat "$tmp/low.out")"
  want="^tarvo-host live: memory not locked: this user may lock 1 MB \(RLIMIT_MEMLOCK\) and live needs about [0-9]+ MB; to raise it, put the line '@audio - memlock unlimited' in a file in /etc/security/limits.d/, add the user to the audio group and log in again; playing on unlocked$"
  [ "$(grep -c "memory" "$tmp/low.err")" -eq 1 ] && grep -qE "$want" "$tmp/low.err" && ok ||
    bad "low limit: not one line saying why and how to raise it: $(cat "$tmp/low.err")"
  # It went on to the device.
  grep -q "^tarvo-host live: no playback device opened (tried: nope)" "$tmp/low.err" && ok ||
    bad "low limit: live did not go on: $(cat "$tmp/low.err")"
else
  echo "note: cannot lower the lock limit here (prlimit or setpriv refused); the refusal is not checked"
fi

rc=0
"$host" live --out nope --no-lock < /dev/null > "$tmp/no.out" 2> "$tmp/no.err" || rc=$?
[ "$rc" -eq 1 ] && ok || bad "--no-lock: exit $rc, not 1 (no device)"
if grep -q "memory" "$tmp/no.out" "$tmp/no.err"; then bad "--no-lock still locks: $(cat "$tmp/no.out" "$tmp/no.err")"; else ok; fi

# Where it may lock, it does: a running live has its tracks in locked memory.
limit=$(ulimit -l)
if [ -n "$sanitize" ]; then
  echo "note: sanitizer build ($sanitize): live does not lock, its shadow memory is terabytes"
elif [ "$(id -u)" -ne 0 ] && [ "$limit" != unlimited ]; then
  echo "note: this user may lock $limit kB only; the lock itself is not checked"
else
  mkfifo "$tmp/keys"
  "$host" live --out card --seconds 60 < "$tmp/keys" > "$tmp/live.out" 2> "$tmp/live.err" &
  pid=$!
  exec 3> "$tmp/keys"
  for _ in $(seq 300); do
    grep -q "ready" "$tmp/live.out" 2> /dev/null && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  locked_kb=$(awk '/^VmLck:/ {print $2}' "/proc/$pid/status" 2> /dev/null || echo 0)
  printf q >&3
  exec 3>&-
  wait "$pid" 2> /dev/null
  pid=""
  grep -qE "$locking" "$tmp/live.out" && grep -qE "^memory: locked in [0-9]+\.[0-9]{2} s$" "$tmp/live.out" && ok ||
    bad "no lines saying what it locks and that it did: $(cat "$tmp/live.out" "$tmp/live.err")"
  [ "${locked_kb:-0}" -ge 230000 ] && ok || bad "live runs with ${locked_kb:-0} kB locked, less than its tracks"
fi

if [ "$fails" -ne 0 ]; then
  for f in "$tmp"/*.out "$tmp"/*.err; do echo "--- $f"; cat "$f"; done
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
