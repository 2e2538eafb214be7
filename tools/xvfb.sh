#!/usr/bin/env bash
# Starts or stops a private Xvfb display for GUI tests under Wine.
#
# Usage: tools/xvfb.sh start        prints "DISPLAY=:N XVFB_PID=<pid>"
#        tools/xvfb.sh stop <pid>
set -euo pipefail

start() {
  local n=90 pid tries lock
  command -v Xvfb >/dev/null || { echo "xvfb.sh: Xvfb is not installed" >&2; return 1; }
  # Test runs side by side (the end-to-end shards, the release tests) start displays at the same
  # time: one at a time picks a number and waits for its server, or two would pick the same.
  exec {lock}>>/tmp/.kestrune-xvfb.lock
  flock "$lock"
  # Skip displays with a socket or lock file, even stale ones: another user's Xvfb may own them.
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  # setsid and closed stdio keep the server out of the caller's process group and pipes; nor
  # does it inherit the lock.
  setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 {lock}>&- &
  pid=$!
  for ((tries = 0; tries < 100; tries++)); do
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then
      echo "DISPLAY=:$n XVFB_PID=$pid"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  echo "xvfb.sh: Xvfb :$n did not come up" >&2
  return 1
}

stop() {
  local pid=$1 tries
  kill "$pid" 2>/dev/null || return 0
  for ((tries = 0; tries < 50; tries++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

case ${1:-} in
  start) start ;;
  stop)
    [[ $# -eq 2 && $2 =~ ^[0-9]+$ ]] || { echo "usage: $0 stop <pid>" >&2; exit 2; }
    stop "$2"
    ;;
  *)
    echo "usage: $0 start | stop <pid>" >&2
    exit 2
    ;;
esac
