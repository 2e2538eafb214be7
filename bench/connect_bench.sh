#!/usr/bin/env bash
# Measures how long Connect takes to bring the NAS page up, against the floor of a bare plink.
#
# Usage: bench/connect_bench.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR: a Windows build (default build/windows); ROUNDS: default 5. Needs root: it runs in
#   a network namespace of its own, set up like the end-to-end test's (tests/e2e/lib.sh): a private
#   sshd on 127.0.0.1:22, the NAS page on 192.168.42.2:80, an Xvfb display, a copy of the build's
#   Wine prefix with a fake browser that fetches the page and notes the time it arrived.
#
# Each round measures, alternating which goes first:
#   A  Kestrune.exe: from the Connect click (the moment the click driver posted it) to the page
#      having arrived at the browser; when the tunnel first answered and when the browser
#      started are shown as well, so the time splits into tunnel, hand-off and browser.
#   B  the floor: plink.exe -batch -L 9999:192.168.42.2:80 -N -pw ... started by hand under the
#      same Wine, and 127.0.0.1:9999 polled with curl every 10 ms until the page comes.
# Prints every round, the medians, A/B and A - B in ms. The goal is A within 50 ms of B; this only
# reports, it asserts nothing. A includes Wine's winebrowser hop (ShellExecute to the browser),
# which the program cannot avoid and B does not have; "browser start" shows how much that is.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
E2E_NAME=bench
# shellcheck source=tests/e2e/lib.sh disable=SC2034
source "$root/tests/e2e/lib.sh"

build=$(cd "${1:-$root/build/windows}" 2>/dev/null && pwd) || {
  echo "connect_bench: no build folder ${1:-$root/build/windows}" >&2
  exit 2
}
rounds=${2:-5}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "connect_bench: ROUNDS must be a positive number" >&2; exit 2; }
program=$build/Kestrune.exe
ui_driver=$build/tests/win32/tools/ui_driver.exe
# The copy the program embeds: the very same plink.
plink=$build/platform/win32/resources/plink.exe
for file in "$program" "$ui_driver" "$plink"; do
  [[ -f $file ]] || { echo "connect_bench: $file is missing; build first" >&2; exit 2; }
done

e2e_enter_namespace "${BASH_SOURCE[0]}" "$@"

user=kestbench
password='bench-Pass-7'
e2e_setup "$build/wineprefix" "$root/tools/xvfb.sh" "$user" "$password"
e2e_register_with_plink "$plink" || e2e_die "plink did not store the host key"

work=$E2E_DIR/app
mkdir -p "$work" "$E2E_DIR/values"
cp "$program" "$work/Kestrune.exe"

now() { date +%s.%N; }
ms() { python3 -c 'import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000))' "$1" "$2"; }
drive() { timeout 60 wine "$ui_driver" "$@" 2>>"$E2E_DIR/driver.log" | tr -d '\r'; }

port_free() {
  local i
  for ((i = 0; i < 100; i++)); do
    nc -z 127.0.0.1 "$E2E_TUNNEL_PORT" 2>/dev/null || return 0
    sleep 0.05
  done
  e2e_die "port $E2E_TUNNEL_PORT stays busy"
}

# A: the program, started and filled in beforehand, so that only Connect is timed.
measure_program() {
  local app t0 before i
  port_free
  (cd "$work" && exec wine "$work/Kestrune.exe" >"$E2E_DIR/program.log" 2>&1) &
  app=$!
  E2E_EXTRA_PIDS=("$app")
  drive wait-window 60000 >/dev/null || e2e_die "the window did not come up"
  for field in eIP:127.0.0.1 eUser:"$user" ePassword:"$password"; do
    printf '%s' "${field#*:}" >"$E2E_DIR/values/${field%%:*}"
    drive set-file "${field%%:*}" "$E2E_DIR/values/${field%%:*}" >/dev/null || e2e_die "cannot fill in"
  done
  e2e_reset_browser
  # Notes when the tunnel first answers, as the program's own check would see it.
  rm -f "$E2E_DIR/tunnel-up"
  (
    for ((i = 0; i < 3000; i++)); do
      if nc -z 127.0.0.1 "$E2E_TUNNEL_PORT" 2>/dev/null; then
        now >"$E2E_DIR/tunnel-up"
        exit 0
      fi
      sleep 0.005
    done
  ) &
  local poller=$!
  before=$(now)
  t0=$(drive click bConnect) || e2e_die "cannot click Connect"
  [[ $t0 =~ ^[0-9]+\.[0-9]+$ ]] || e2e_die "the click driver did not say when it clicked: $t0"
  click_ms=$(ms "$before" "$(now)")
  for ((i = 0; i < 3000; i++)); do
    [[ -f $E2E_BROWSER_DIR/arrived ]] && break
    sleep 0.01
  done
  [[ -f $E2E_BROWSER_DIR/arrived ]] || e2e_die "the page did not arrive at the browser"
  a_ms=$(ms "$t0" "$(cat "$E2E_BROWSER_DIR/arrived")")
  a_browser_ms=$(ms "$t0" "$(awk '{ print $1; exit }' "$E2E_BROWSER_DIR/calls")")
  wait "$poller" 2>/dev/null
  [[ -s $E2E_DIR/tunnel-up ]] || e2e_die "the tunnel was never seen answering"
  a_tunnel_ms=$(ms "$t0" "$(cat "$E2E_DIR/tunnel-up")")
  drive close >/dev/null
  e2e_wait_gone "$app" 30
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  E2E_EXTRA_PIDS=()
}

# B: the bare tool and a client that tries the port as fast as is sensible.
measure_floor() {
  local tool t0 t1 i
  port_free
  t0=$(now)
  wine "$plink" -batch -L "$E2E_TUNNEL_PORT:$E2E_NAS_IP:80" -N -pw "$password" "$user@127.0.0.1" \
    </dev/null >"$E2E_DIR/plink.log" 2>&1 &
  tool=$!
  E2E_EXTRA_PIDS=("$tool")
  for ((i = 0; i < 3000; i++)); do
    if curl --noproxy '*' -s --max-time 2 "http://127.0.0.1:$E2E_TUNNEL_PORT/" 2>/dev/null |
      grep -qF "$E2E_MARKER"; then
      t1=$(now)
      break
    fi
    kill -0 "$tool" 2>/dev/null || e2e_die "plink ended: $(tr -d '\r' <"$E2E_DIR/plink.log")"
    sleep 0.01
  done
  [[ -n ${t1:-} ]] || e2e_die "the page never came through the bare plink"
  b_ms=$(ms "$t0" "$t1")
  kill "$tool" 2>/dev/null
  e2e_wait_gone "$tool" 5
  kill -9 "$tool" 2>/dev/null
  wait "$tool" 2>/dev/null
  E2E_EXTRA_PIDS=()
}

# One unrecorded round of each: the first Wine start of a program file is slower.
e2e_log "warming up"
measure_program
measure_floor

results=$E2E_DIR/results
: >"$results"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    measure_program
    measure_floor
  else
    measure_floor
    measure_program
  fi
  printf 'round %d: A %5d ms (tunnel up at %d ms, browser started at %d ms)   B %5d ms\n' \
    "$r" "$a_ms" "$a_tunnel_ms" "$a_browser_ms" "$b_ms"
  printf '%s %s %s %s %s\n' "$a_ms" "$a_browser_ms" "$b_ms" "$click_ms" "$a_tunnel_ms" >>"$results"
done

python3 - "$results" <<'EOF'
import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
med = lambda i: statistics.median(r[i] for r in rows)
a, browser, b, tunnel = med(0), med(1), med(2), med(4)
print(f"median A (Connect click to page at the browser): {a:.0f} ms")
print(f"  click to tunnel answering:                     {tunnel:.0f} ms")
print(f"  tunnel answering to browser started:           {browser - tunnel:.0f} ms"
      " (the program's check, ShellExecute, Wine's winebrowser)")
print(f"  browser started to page arrived:               {a - browser:.0f} ms")
print(f"median B (bare plink to page):                   {b:.0f} ms")
print(f"A/B = {a / b:.2f}, overhead A - B = {a - b:.0f} ms (goal: within 50 ms)")
print(f"tunnel alone against B: {tunnel / b:.2f}, {tunnel - b:+.0f} ms")
EOF
