#!/usr/bin/env bash
# Measures how long Connect takes to bring the NAS page up, against three floors made by hand.
#
# Usage: bench/connect_bench.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR: a Windows build (default build/windows); ROUNDS: default 5. Needs root: it runs in
#   a network namespace of its own, set up like the end-to-end test's (tests/support/e2e_lib.sh):
#   a private sshd on 127.0.0.1:22, the NAS page on 192.168.42.2:80, an Xvfb display, a copy of the
#   build's Wine prefix with a fake browser that fetches the page and notes the time it arrived.
#
# Each round measures, alternating which goes first:
#   A  Kestrune.exe: from the Connect click (the moment the click driver posted it) to the page
#      having arrived at the browser; when the tunnel first answered and when the browser
#      started are shown as well, so the time splits into tunnel, hand-off and browser.
#   B  the bare floor: plink.exe -batch -L 9999:192.168.42.2:80 -N -pw ... started by hand under
#      the same Wine, and 127.0.0.1:9999 polled with curl every 10 ms until the page comes.
#   C  the hand-off floor: the same plink, with the port polled from a small Win32 helper
#      (bench_driver open-when-up) at the program's pace, which then opens the same URL through the
#      same ShellExecuteW call, so the same fake browser fetches the page. The helper is started
#      before the clock, as the program is.
#   D  the launcher floor: as C, but the helper (bench_driver start-open-when-up), already running,
#      starts that plink itself with CreateProcessW when told to, as the program does; the clock
#      starts when it was told.
# Prints every round, the medians, A/B, A/C, A/D and the differences in ms. The goal is A within 5 %
# of C; this only reports, it asserts nothing. B has no browser hand-off at all, so A/B shows what
# the hand-off (Wine's winebrowser hop and the browser's own start) costs on top of the tunnel.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
E2E_NAME=bench
# shellcheck source=tests/support/e2e_lib.sh disable=SC2034
source "$root/tests/support/e2e_lib.sh"
# Far more than the default 5 rounds take; KESTRUNE_WATCHDOG_SECONDS sets another limit.
E2E_WATCHDOG_DEFAULT=1800

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_arguments 5 "$@"
# The copy the program embeds: the very same plink.
plink=$build/platform/win32/resources/plink.exe
bench_need "$program" "$ui_driver" "$bench_driver" "$plink"

e2e_enter_namespace "${BASH_SOURCE[0]}" "$@"

bench_setup "$plink"

# The shared helpers (drive, start_program, fill, close_program) report through fail.
fail() { e2e_die "$*"; }

tunnel_port_answers() { nc -z 127.0.0.1 "$E2E_TUNNEL_PORT" 2>/dev/null; }
tunnel_port_free() { ! tunnel_port_answers; }
page_arrived() { [[ -f $E2E_BROWSER_DIR/arrived ]]; }

port_free() {
  wait_until -i 0.05 5 tunnel_port_free || e2e_die "port $E2E_TUNNEL_PORT stays busy"
}

wait_for_page() {
  wait_until -i 0.01 30 page_arrived || e2e_die "the page did not arrive at the browser"
}

# Notes when the tunnel first answers, watched from outside every 5 ms.
watch_tunnel() {
  rm -f "$E2E_DIR/tunnel-up"
  (wait_until -i 0.005 15 tunnel_port_answers && now >"$E2E_DIR/tunnel-up") &
  tunnel_watch=$!
}

# Sets seen_ms to the ms from $1 until the tunnel was seen answering.
tunnel_seen() { # start
  wait "$tunnel_watch" 2>/dev/null
  [[ -s $E2E_DIR/tunnel-up ]] || e2e_die "the tunnel was never seen answering"
  seen_ms=$(ms "$1" "$(cat "$E2E_DIR/tunnel-up")")
}

# A: the program, started and filled in beforehand, so that only Connect is timed.
measure_program() {
  local t0 before i
  port_free
  start_program
  fill 127.0.0.1 "$user" "$password"
  e2e_reset_browser
  watch_tunnel
  before=$(now)
  t0=$(drive click bConnect) || e2e_die "cannot click Connect"
  [[ $t0 =~ ^[0-9]+\.[0-9]+$ ]] || e2e_die "the click driver did not say when it clicked: $t0"
  click_ms=$(ms "$before" "$(now)")
  wait_for_page
  a_ms=$(ms "$t0" "$(cat "$E2E_BROWSER_DIR/arrived")")
  a_browser_ms=$(ms "$t0" "$(awk '{ print $1; exit }' "$E2E_BROWSER_DIR/calls")")
  tunnel_seen "$t0"
  a_tunnel_ms=$seen_ms
  close_program
}

# The plink of both floors, started by hand; its PID goes to plink_pid.
start_plink() {
  wine "$plink" -batch -L "$E2E_TUNNEL_PORT:$E2E_NAS_IP:80" -N -pw "$password" "$user@127.0.0.1" \
    </dev/null >"$E2E_DIR/plink.log" 2>&1 &
  plink_pid=$!
  E2E_EXTRA_PIDS=("$plink_pid")
}

stop_plink() {
  kill "$plink_pid" 2>/dev/null
  e2e_wait_gone "$plink_pid" 5
  kill -9 "$plink_pid" 2>/dev/null
  wait "$plink_pid" 2>/dev/null
  E2E_EXTRA_PIDS=()
}

# C: plink, the port polled from inside Wine, and the program's way of opening the browser.
measure_handoff() {
  local opener t0
  port_free
  e2e_reset_browser
  : >"$E2E_DIR/opener.out"
  wine "$bench_driver" open-when-up "$E2E_TUNNEL_PORT" "http://127.0.0.1:$E2E_TUNNEL_PORT" 60000 \
    </dev/null >"$E2E_DIR/opener.out" 2>>"$E2E_DIR/driver.log" &
  opener=$!
  wait_until -i 0.05 30 grep -q polling "$E2E_DIR/opener.out" ||
    e2e_die "the hand-off helper did not start"
  watch_tunnel
  t0=$(now)
  start_plink
  wait_for_page
  c_ms=$(ms "$t0" "$(cat "$E2E_BROWSER_DIR/arrived")")
  c_browser_ms=$(ms "$t0" "$(awk '{ print $1; exit }' "$E2E_BROWSER_DIR/calls")")
  tunnel_seen "$t0"
  c_tunnel_ms=$seen_ms
  wait "$opener" || e2e_die "the hand-off helper failed: $(tail -n 3 "$E2E_DIR/driver.log")"
  stop_plink
}

# D: an already running Windows program starts plink with CreateProcessW, then hands off as C.
measure_launcher() {
  local launcher go t0
  port_free
  e2e_reset_browser
  rm -f "$E2E_DIR/go"
  mkfifo "$E2E_DIR/go"
  : >"$E2E_DIR/launcher.out"
  wine "$bench_driver" start-open-when-up "$E2E_TUNNEL_PORT" "http://127.0.0.1:$E2E_TUNNEL_PORT" 60000 \
    "\"$(winepath -w "$plink")\" -batch -L $E2E_TUNNEL_PORT:$E2E_NAS_IP:80 -N -pw $password $user@127.0.0.1" \
    <"$E2E_DIR/go" >"$E2E_DIR/launcher.out" 2>>"$E2E_DIR/driver.log" &
  launcher=$!
  exec {go}>"$E2E_DIR/go"
  wait_until -i 0.05 30 grep -q ready "$E2E_DIR/launcher.out" ||
    e2e_die "the launcher helper did not start"
  watch_tunnel
  printf 's' >&"$go"
  wait_for_page
  t0=$(sed -n 2p "$E2E_DIR/launcher.out" | tr -d '\r')
  [[ $t0 =~ ^[0-9]+\.[0-9]+$ ]] || e2e_die "the launcher helper did not say when it started: $t0"
  d_ms=$(ms "$t0" "$(cat "$E2E_BROWSER_DIR/arrived")")
  tunnel_seen "$t0"
  d_tunnel_ms=$seen_ms
  printf 'e' >&"$go"
  exec {go}>&-
  wait "$launcher" || e2e_die "the launcher helper failed: $(tail -n 3 "$E2E_DIR/driver.log")"
}

# True once the page came through the bare plink; a plink that ended ends the benchmark.
floor_page_came() {
  curl --noproxy '*' -s --max-time 2 "http://127.0.0.1:$E2E_TUNNEL_PORT/" 2>/dev/null |
    grep -qF "$E2E_MARKER" && return 0
  kill -0 "$plink_pid" 2>/dev/null || e2e_die "plink ended: $(tr -d '\r' <"$E2E_DIR/plink.log")"
  return 1
}

# B: the bare tool and a client that tries the port as fast as is sensible.
measure_floor() {
  local t0 t1
  port_free
  t0=$(now)
  start_plink
  wait_until -i 0.01 60 floor_page_came || e2e_die "the page never came through the bare plink"
  t1=$(now)
  b_ms=$(ms "$t0" "$t1")
  stop_plink
}

# One unrecorded round of each: the first Wine start of a program file is slower.
e2e_log "warming up"
measure_program
measure_floor
measure_handoff
measure_launcher

# Each round runs the four in another order, so that none always follows the same one.
orders=("measure_program measure_floor measure_handoff measure_launcher"
  "measure_floor measure_handoff measure_launcher measure_program"
  "measure_handoff measure_launcher measure_program measure_floor"
  "measure_launcher measure_program measure_floor measure_handoff")
results=$E2E_DIR/results
: >"$results"
for ((r = 1; r <= rounds; r++)); do
  for step in ${orders[(r - 1) % 4]}; do $step; done
  printf 'round %d: A %5d ms (tunnel %d, browser %d)  B %5d ms  C %5d ms (tunnel %d, browser %d)  D %5d ms (tunnel %d)\n' \
    "$r" "$a_ms" "$a_tunnel_ms" "$a_browser_ms" "$b_ms" "$c_ms" "$c_tunnel_ms" "$c_browser_ms" \
    "$d_ms" "$d_tunnel_ms"
  printf '%s %s %s %s %s %s %s %s %s %s\n' "$a_ms" "$a_browser_ms" "$b_ms" "$click_ms" "$a_tunnel_ms" \
    "$c_ms" "$c_browser_ms" "$c_tunnel_ms" "$d_ms" "$d_tunnel_ms" >>"$results"
done

python3 "$root/bench/connect_summary.py" "$results"
