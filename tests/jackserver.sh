# A JACK server of the test's own, for the test scripts that source this
# file: the dummy backend, no realtime, under a name no other test uses, so
# tests running side by side never meet, and a test that wants no server
# finds none. The name starts with tarvo- (scripts/test.sh clears what
# killed servers of that prefix leave in /dev/shm) and is the script's name
# and process id: jack_test.sh is tarvo-jack-PID.
#   . "$(dirname "$0")/../jackserver.sh"   # exports JACK_DEFAULT_SERVER
#   jackserver_start JACKD RATE PERIOD SECONDS LOG [SERVER OPTION...]
#   jackserver_stop                        # also from the script's cleanup
jackserver_name=${0##*/}
jackserver_name=${jackserver_name%.sh}
export JACK_DEFAULT_SERVER=tarvo-${jackserver_name%_test}-$$
# The dummy backend has no sound card to reserve over D-Bus.
export JACK_NO_AUDIO_RESERVATION=1
jackserver_pid=""

# Starts the server for at most SECONDS, its output in LOG, and waits until
# it answers. One that ends first or does not answer within 20 seconds ends
# the script (status 1, through the script's own EXIT trap) with its log.
jackserver_start() {
  local jackd=$1 rate=$2 period=$3 seconds=$4 log=$5 until=$((SECONDS + 20))
  shift 5
  # -k: a server that ignores the stop signal is killed 10 s later, whether
  # the signal came from the time limit or from jackserver_stop.
  timeout -k 10 "$seconds" "$jackd" --no-realtime "$@" -t 5000 -n "$JACK_DEFAULT_SERVER" \
    -d dummy -r "$rate" -p "$period" > "$log" 2>&1 &
  jackserver_pid=$!
  until timeout 5 jack_lsp > /dev/null 2>&1; do
    if [ "$SECONDS" -ge "$until" ] || ! kill -0 "$jackserver_pid" 2> /dev/null; then
      echo "FAIL: the JACK server $JACK_DEFAULT_SERVER did not start; its log:"
      cat "$log"
      exit 1
    fi
    sleep 0.1
  done
}

# Stops the server (a bounded wait, then SIGKILL) and removes the semaphores
# of clients it did not see leave. Safe to call twice and with no server.
jackserver_stop() {
  if [ -n "$jackserver_pid" ]; then
    kill "$jackserver_pid" 2> /dev/null
    timeout 15 tail --pid="$jackserver_pid" -f /dev/null || kill -9 "$jackserver_pid" 2> /dev/null
    wait "$jackserver_pid" 2> /dev/null
    jackserver_pid=""
  fi
  rm -f /dev/shm/jack_sem.*"_$JACK_DEFAULT_SERVER"_* 2> /dev/null
}
