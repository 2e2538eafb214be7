#!/usr/bin/env bash
# Measures how fast a lasting tunnel comes back after the network returns, and what a Connect costs
# while the tunnel is already up.
#
# Usage: bench/reconnect_bench.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR: a Windows build (default build/windows); ROUNDS: default 5. Needs root: it runs in
#   a network namespace of its own, set up like the end-to-end test's (tests/support/e2e_lib.sh).
#   plink reaches the private sshd through the tests' relay (tests/support/link_relay.py), which
#   listens on 127.0.0.2:22: the program's address field says 127.0.0.2, so only plink's SSH link
#   crosses the relay, while the link check's forward (127.0.0.1:22 as the SSH host sees it) goes
#   straight to sshd. The host key's pin is in the settings file, since plink's store knows
#   127.0.0.1 only.
#
# Each round, on a fresh program each time:
#   R  the network's return: tunnel up and the page loaded once, then the relay freezes every
#      link silently for FREEZE_SECONDS (long enough for a check every 15 s and its 5 s wait to
#      find it dead), then lets traffic pass at T0; from T0 curl asks 127.0.0.1:9999 every 100 ms
#      until the NAS page comes (T1). Reported: T1 - T0, and when the program noticed (its first
#      new connection to the relay after the freeze). The freeze starts 1, 4, 7, 10 or 13 s after
#      the page came, round by round, since when it falls between two checks decides how late it
#      is noticed.
#   W  as R, but the freeze lasts 3 s and the wake-from-sleep broadcast (ui_driver resume) is sent
#      at T0, as a computer waking on a network that came back.
#   F  a first Connect: from the click (the moment the click driver posted it) to the page at the
#      fake browser, no tunnel before;
#   S  then, with the tunnel up and the values unchanged, a second Connect click 2 s after the
#      page came: to the page again.
# Per round it prints whether the figures can be trusted: R and W must have ended the frozen plink
# and started another (its process id changed) without opening the browser again; S must not have
# started a plink (same process id) and the browser must have been called once per click. The goal
# is the page within 10 s of the network's return; this only reports, it asserts nothing.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
E2E_NAME=reconnect-bench
# shellcheck source=tests/support/e2e_lib.sh disable=SC2034
source "$root/tests/support/e2e_lib.sh"
# A round takes up to two minutes; KESTRUNE_WATCHDOG_SECONDS sets another limit.
E2E_WATCHDOG_DEFAULT=3600

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_arguments 5 "$@"
bench_need "$program" "$ui_driver"

e2e_enter_namespace "${BASH_SOURCE[0]}" "$@"

# The program checks the link every 15 s and waits 5 s for an answer (sshtool/keep_limits.h).
FREEZE_SECONDS=25
WAKE_FREEZE_SECONDS=3
# How long the page may take to come back before the round counts it as missed; a try that hung
# on the frozen link lasts up to 10 s (a restart's try_wait), the give-up comes at 2 minutes.
RETURN_LIMIT=130
RELAY_IP=127.0.0.2

bench_setup
relay_start "$RELAY_IP:22" 127.0.0.1:22 "$E2E_DIR/relay.log" 7200 || e2e_die "the relay did not start"
pin=$(ssh-keygen -lf "$E2E_SSHD_PUBKEY" | awk '{ print $2 }')
[[ $pin == SHA256:* ]] || e2e_die "no fingerprint for the sshd's host key: $pin"

# The shared helpers (drive, start_program, fill, close_program) report through fail.
fail() { e2e_die "$* ($(tail -n 3 "$E2E_DIR/driver.log" 2>/dev/null | tr '\n' ' '))"; }

tunnel_port_answers() { nc -z 127.0.0.1 "$E2E_TUNNEL_PORT" 2>/dev/null; }
tunnel_port_free() { ! tunnel_port_answers; }
page_arrived() { [[ -f $E2E_BROWSER_DIR/arrived ]]; }
page_through_tunnel() {
  curl --noproxy '*' -sS --max-time 2 "http://127.0.0.1:$E2E_TUNNEL_PORT/" 2>/dev/null |
    grep -qF "$E2E_MARKER"
}
browser_calls() { wc -l <"$E2E_BROWSER_DIR/calls" 2>/dev/null || echo 0; }
plink_pids() { e2e_pids_named '*plink_qv.exe*'; }

port_free() {
  wait_until -i 0.05 10 tunnel_port_free || e2e_die "port $E2E_TUNNEL_PORT stays busy"
}

wait_for_page() {
  wait_until -i 0.01 30 page_arrived || e2e_die "the page did not arrive at the browser"
}

# A fresh program, its settings file holding only the host key's pin, then Connect; clicked_at
# is when the click was posted, once the page has arrived at the browser.
start_connected() {
  port_free
  relay_mode pass || e2e_die "the relay does not pass"
  printf '[raspi]\r\nhostkey=%s\r\n' "$pin" >"$work/Kestrune.ini"
  start_program
  fill "$RELAY_IP" "$user" "$password"
  clicked_at=$(drive click bConnect) || e2e_die "cannot click Connect"
  [[ $clicked_at =~ ^[0-9]+\.[0-9]+$ ]] ||
    e2e_die "the click driver did not say when it clicked: $clicked_at"
  wait_for_page
}

# The relay log's first new connection after byte offset $1, as Unix time; nothing if none.
first_connection_after() { # offset
  local stamp
  stamp=$(tail -c +"$(($1 + 1))" "$E2E_DIR/relay.log" | awk '$2 ~ /^open/ { print $1; exit }')
  [[ -n $stamp ]] && date -d "$stamp" +%s.%N
}

# R and W: freeze the link for the given seconds, the given seconds after the page came, let it
# pass at T0 (and send the wake-up when asked), then time the page through the tunnel. Sets ret_ms
# (- when missed), frozen_after (ms from the page to the freeze), noticed_ms (- when the program
# started no new connection during the freeze), pid_ok and calls_ok.
measure_return() { # settle-seconds freeze-seconds wake|no
  local settle=$1 freeze=$2 wake=$3 before after offset frozen_at t0 t1 seen
  start_connected
  before=$(plink_pids)
  sleep "$settle"
  offset=$(stat -c %s "$E2E_DIR/relay.log")
  frozen_at=$(now)
  relay_mode freeze || e2e_die "the relay does not freeze"
  frozen_after=$(ms "$(cat "$E2E_BROWSER_DIR/arrived")" "$frozen_at")
  sleep "$freeze"
  relay_mode pass || e2e_die "the relay does not pass"
  t0=$(now)
  if [[ $wake == wake ]]; then
    drive resume >/dev/null || e2e_die "cannot send the wake-up"
  fi
  ret_ms=-
  if wait_until -i 0.1 "$RETURN_LIMIT" page_through_tunnel; then
    t1=$(now)
    ret_ms=$(ms "$t0" "$t1")
  fi
  noticed_ms=-
  seen=$(first_connection_after "$offset")
  if [[ -n $seen ]] && (($(ms "$seen" "$t0") >= 0)); then noticed_ms=$(ms "$frozen_at" "$seen"); fi
  after=$(plink_pids)
  pid_ok=no
  [[ -n $before && -n $after && $before != "$after" ]] && pid_ok=yes
  calls_ok=no
  (($(browser_calls) == 1)) && calls_ok=yes
  pids_said="plink $before -> $after"
  close_program
}

# F and S in one program: a first Connect, then a second click while the tunnel is up.
measure_connects() {
  local before after calls
  start_connected
  first_ms=$(ms "$clicked_at" "$(cat "$E2E_BROWSER_DIR/arrived")")
  calls=$(browser_calls)
  before=$(plink_pids)
  sleep 2
  rm -f "$E2E_BROWSER_DIR/arrived"
  clicked_at=$(drive click bConnect) || e2e_die "cannot click Connect again"
  [[ $clicked_at =~ ^[0-9]+\.[0-9]+$ ]] ||
    e2e_die "the click driver did not say when it clicked: $clicked_at"
  wait_for_page
  second_ms=$(ms "$clicked_at" "$(cat "$E2E_BROWSER_DIR/arrived")")
  after=$(plink_pids)
  same_ok=no
  [[ -n $before && $before == "$after" ]] && same_ok=yes
  twice_ok=no
  ((calls == 1 && $(browser_calls) == 2)) && twice_ok=yes
  connect_pids_said="plink $before -> $after"
  close_program
}

# One unrecorded round: the first Wine start of a program file is slower.
e2e_log "warming up"
measure_connects

results=$E2E_DIR/results
: >"$results"
for ((r = 1; r <= rounds; r++)); do
  settle=$((1 + (r - 1) % 5 * 3))
  # R's long freeze goes first, then last, so that neither W nor F/S always follows it.
  if ((r % 2)); then
    measure_return "$settle" "$FREEZE_SECONDS" no
    r_ms=$ret_ms r_after=$frozen_after r_noticed=$noticed_ms r_pid=$pid_ok r_calls=$calls_ok r_said=$pids_said
    measure_return 1 "$WAKE_FREEZE_SECONDS" wake
    w_ms=$ret_ms w_pid=$pid_ok w_calls=$calls_ok w_said=$pids_said
    measure_connects
  else
    measure_connects
    measure_return 1 "$WAKE_FREEZE_SECONDS" wake
    w_ms=$ret_ms w_pid=$pid_ok w_calls=$calls_ok w_said=$pids_said
    measure_return "$settle" "$FREEZE_SECONDS" no
    r_ms=$ret_ms r_after=$frozen_after r_noticed=$noticed_ms r_pid=$pid_ok r_calls=$calls_ok r_said=$pids_said
  fi
  printf 'round %d: R %s ms (frozen %d ms after the page, noticed %s ms later)  W %s ms  F %d ms  S %d ms\n' \
    "$r" "$r_ms" "$r_after" "$r_noticed" "$w_ms" "$first_ms" "$second_ms"
  printf '  R: new plink %s (%s), browser once %s;  W: new plink %s (%s), browser once %s\n' \
    "$r_pid" "$r_said" "$r_calls" "$w_pid" "$w_said" "$w_calls"
  printf '  S: same plink %s (%s), browser once per click %s\n' \
    "$same_ok" "$connect_pids_said" "$twice_ok"
  printf '%s %s %s %s %s %s %s %s %s %s %s\n' "$r_ms" "$r_noticed" "$w_ms" "$first_ms" \
    "$second_ms" "$r_pid" "$r_calls" "$w_pid" "$w_calls" "$same_ok" "$twice_ok" >>"$results"
done

echo "relay: $(relay_stats)"
python3 "$root/bench/reconnect_summary.py" "$results"
