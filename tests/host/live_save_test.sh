#!/usr/bin/env bash
# tarvo-host live on the test card: record a take from the card's capture
# side, save it with the key w and again on quitting, then start again with
# --load and play the restored loop.
set -euo pipefail
trap '' PIPE
host=$1 plugin=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0 passes=0
ok() { passes=$((passes + 1)); }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

cat > "$tmp/asound.conf" <<CONF
pcm_type.paced { lib "$plugin" }
pcm.card { type paced outfile "$tmp/out.raw" infile "$tmp/in.raw" log "$tmp/card.log" }
CONF
sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw "$tmp/in.raw" synth 1 sine 440 gain -6
export ALSA_CONFIG_PATH=$tmp/asound.conf

pid=
wait_for() {  # wait_for TEXT: until the output shows TEXT
  for _ in $(seq 300); do
    grep -q "$1" "$tmp/live.out" 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}
give_up() {
  bad "$1"
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  echo "--- output"; cat "$tmp/live.out"; echo "--- stderr"; cat "$tmp/live.err"
  echo "$passes passed, $fails failed"
  exit 1
}
# start ARGS...: live with keys from a pipe on descriptor 3
start() {
  rm -f "$tmp/keys" "$tmp/live.out"
  mkfifo "$tmp/keys"
  "$host" live --out card --seconds 120 "$@" < "$tmp/keys" > "$tmp/live.out" 2> "$tmp/live.err" &
  pid=$!
  exec 3> "$tmp/keys"
  wait_for "s  load" || give_up "live did not start"
}
finish() {
  printf q >&3
  exec 3>&-
  local rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] && ok || bad "live exited $rc: $(cat "$tmp/live.err")"
}

start --in card --save "$tmp/set"
printf r >&3
wait_for "T0 recording" || give_up "track 0 never showed recording"
sleep 0.5
printf r >&3
wait_for "T0 playing" || give_up "track 0 never played its take"
sleep 0.5
printf w >&3
wait_for "key 'w': saved 1 track and set.txt in $tmp/set" || give_up "the key w did not save"
finish
grep -q "^saved 1 track and set.txt in $tmp/set$" "$tmp/live.out" && ok || bad "no save on quitting"
len=$(awk '/^track 0 / {print $3}' "$tmp/set/set.txt")
[ -n "$len" ] && [ "$(soxi -s "$tmp/set/track0.wav" 2> /dev/null)" = "$len" ] && ok || \
  bad "track0.wav does not have the length set.txt gives: $(cat "$tmp/set/set.txt")"

start --load "$tmp/set"
grep -q "loaded 1 track from $tmp/set" "$tmp/live.out" && ok || bad "no word of the loaded set"
wait_for "T0 stopped" || give_up "the loaded track is not there, stopped"
printf a >&3
wait_for "T0 playing" || give_up "the loaded track does not play"
sleep 1
finish
tail -n 3 "$tmp/live.out" | grep -q "T0 playing .* pk 0\.[1-9]" && ok || \
  bad "the restored loop is not heard: $(tail -n 3 "$tmp/live.out")"

# Saving back into the set it was loaded from, as often as asked: the set
# stays whole, and a file that belongs to no set stays.
echo mine > "$tmp/set/notes.txt"
start --load "$tmp/set" --save "$tmp/set"
for n in 1 2; do
  printf w >&3
  for _ in $(seq 100); do
    [ "$(grep -c "^key 'w': saved 1 track and set.txt in $tmp/set$" "$tmp/live.out")" -ge "$n" ] && break
    sleep 0.1
  done
done
[ "$(grep -c "^key 'w': saved 1 track and set.txt in $tmp/set$" "$tmp/live.out")" = 2 ] && ok || \
  bad "w twice into the loaded set: $(grep "^key 'w'" "$tmp/live.out")"
finish
[ "$(soxi -s "$tmp/set/track0.wav" 2> /dev/null)" = "$len" ] && grep -q "^track 0 $len track0.wav$" "$tmp/set/set.txt" &&
  [ "$(cat "$tmp/set/notes.txt")" = mine ] && [ -z "$(find "$tmp" -name '.*.part-*')" ] && ok || \
  bad "the set saved back: $(ls -a "$tmp/set") $(cat "$tmp/set/set.txt")"

# Nothing recorded: quitting says nothing was saved, exits 0, and the set
# there stays as it was.
cp "$tmp/set/set.txt" "$tmp/set.before"
start --save "$tmp/set"
finish
grep -q "^nothing saved: no track holds a loop; '$tmp/set' is left as it was$" "$tmp/live.out" &&
  cmp -s "$tmp/set/set.txt" "$tmp/set.before" && [ -e "$tmp/set/track0.wav" ] && ok || \
  bad "an empty looper saved over the set: $(tail -n 2 "$tmp/live.out")"

if [ "$fails" -ne 0 ]; then
  echo "--- output"; cat "$tmp/live.out"; echo "--- stderr"; cat "$tmp/live.err"
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
