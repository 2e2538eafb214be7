# Drives tests/support/link_relay.py, the relay that plays the network, from a test script: one
# relay per shell. Sourced, not run; needs wait.sh.
#
# relay_start LISTEN TARGET LOG [LIFETIME]
#   Starts the relay on LISTEN (ADDR:PORT; port 0 picks one) towards TARGET, its events going to
#   LOG, ending by itself after LIFETIME seconds (default $RELAY_LIFETIME, else 600). Then
#   RELAY_PID is its process, RELAY_ADDRESS the ADDR:PORT it listens on and RELAY_CONTROL its
#   control socket (LOG.control). False, with the reason on stderr, when it does not come up.
# relay_mode MODE   pass | freeze | refuse | forget (see link_relay.py); false when refused.
# relay_stats       prints the stats line: "mode=M connections=N forwarded=N open=N ...".
# relay_stat NAME   prints one value of it, e.g. relay_stat forwarded.
# relay_stop        ends the relay and waits until it is gone; nothing when none runs.

# shellcheck shell=bash
RELAY_SUPPORT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RELAY_PID='' RELAY_ADDRESS='' RELAY_CONTROL=''
# A unix socket's path holds at most 107 bytes.
RELAY_CONTROL_PATH_LIMIT=100

relay_ready_or_dead() { grep -q '^ready ' "$1" 2>/dev/null || ! kill -0 "$2" 2>/dev/null; }

relay_start() { # listen target log [lifetime]
  local listen=$1 target=$2 log=$3 lifetime=${4:-${RELAY_LIFETIME:-600}} out=$3.out
  [[ -z $RELAY_PID ]] || relay_stop
  RELAY_CONTROL=$log.control
  if ((${#RELAY_CONTROL} > RELAY_CONTROL_PATH_LIMIT)); then
    echo "relay: the control socket's path is too long: $RELAY_CONTROL" >&2
    return 1
  fi
  rm -f "$out"
  python3 "$RELAY_SUPPORT/link_relay.py" serve --listen "$listen" --target "$target" \
    --log "$log" --control "$RELAY_CONTROL" --lifetime "$lifetime" </dev/null >"$out" 2>&1 &
  RELAY_PID=$!
  # A relay that died while starting ends the wait at once.
  wait_until 10 relay_ready_or_dead "$out" "$RELAY_PID"
  RELAY_ADDRESS=$(sed -n 's/^ready //p' "$out")
  if [[ -z $RELAY_ADDRESS ]]; then
    echo "relay: does not listen on $listen: $(head -c 300 "$out")" >&2
    relay_stop
    return 1
  fi
}

relay_send() { # command
  local answer
  [[ -n $RELAY_PID ]] || {
    echo "relay: none runs" >&2
    return 1
  }
  answer=$(python3 "$RELAY_SUPPORT/link_relay.py" send "$RELAY_CONTROL" "$1") || {
    echo "relay: $1: ${answer:-no answer}" >&2
    return 1
  }
  printf '%s\n' "$answer"
}

relay_mode() { relay_send "$1" >/dev/null; } # mode

relay_stats() { relay_send stats; }

relay_stat() { # name
  local stats field
  stats=$(relay_stats) || return 1
  for field in $stats; do
    [[ $field == "$1="* ]] && {
      echo "${field#*=}"
      return 0
    }
  done
  echo "relay: no $1 in: $stats" >&2
  return 1
}

relay_stop() {
  [[ -n $RELAY_PID ]] || return 0
  kill "$RELAY_PID" 2>/dev/null
  if ! wait_until 10 process_gone "$RELAY_PID"; then
    kill -KILL "$RELAY_PID" 2>/dev/null
  fi
  wait "$RELAY_PID" 2>/dev/null
  RELAY_PID='' RELAY_ADDRESS=''
}
