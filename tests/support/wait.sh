# The one way the scripted tests and the benchmarks wait for something: a command tried again and
# again until it succeeds or a time limit passes. Sourced, not run.
#
# wait_until [-i SECONDS] TIMEOUT COMMAND [ARGS...]
#   Runs COMMAND every 0.1 s (every -i SECONDS when given) until it succeeds; true then, false
#   once TIMEOUT seconds (fractions allowed) have passed. COMMAND is always tried at least once.
# process_gone PID: true when the process no longer exists (a condition for wait_until).

# shellcheck shell=bash

# Seconds with up to six decimals as microseconds.
wait_microseconds() { # seconds
  local whole=${1%%.*} fraction=
  [[ $1 == *.* ]] && fraction=${1#*.}
  fraction=${fraction}000000
  echo $((10#${whole:-0} * 1000000 + 10#${fraction:0:6}))
}

wait_until() {
  local interval=0.1 deadline
  if [[ $1 == -i ]]; then
    interval=$2
    shift 2
  fi
  # EPOCHREALTIME without its decimal point: microseconds, read without starting a process.
  deadline=$((${EPOCHREALTIME//[!0-9]/} + $(wait_microseconds "$1")))
  shift
  until "$@"; do
    ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
    sleep "$interval"
  done
}

process_gone() { ! kill -0 "$1" 2>/dev/null; }
