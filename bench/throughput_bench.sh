#!/usr/bin/env bash
# Measures a bulk download through Kestrune's tunnel against the same plink started by hand.
#
# Usage: bench/throughput_bench.sh [BUILD_DIR] [ROUNDS] [SIZE_MB]
#   BUILD_DIR: a Windows build (default build/windows); ROUNDS: default 3; SIZE_MB: the file's
#   size in MiB, default 256. Needs root: it runs in a network namespace of its own, set up like
#   the end-to-end test's (tests/support/e2e_lib.sh): a private sshd on 127.0.0.1:22, the NAS on
#   192.168.42.2:80, an Xvfb display, a copy of the build's Wine prefix with the fake browser.
#   The NAS serves a file of SIZE_MB random bytes (made once per run), so no compression on the
#   way could flatter either side (plink asks for none unless given -C).
#
# Each round, in a rotating order:
#   K  Kestrune.exe connected through its Connect, as connect_bench.sh does, then curl fetches the
#      file through 127.0.0.1:9999 to /dev/null.
#   P  the same plink.exe the build embeds, started by hand under the same Wine with the very
#      arguments Kestrune gave its plink (read from that process in the warm-up), except that the
#      password comes from a file through -pwfile instead of the program's pipe; its output goes
#      to a file. The same download.
# THROUGHPUT_VARIANTS adds others to every round (space-separated), to find what K pays for:
#   quiet  P without -v;        one   P without the link check's second forward;
#   more   P with a third forward of the check's kind (9997 to port 1 on the SSH host): two more
#          listening sockets (plink listens on 127.0.0.1 and ::1 for each forward);
#   nul    plink started by a small Win32 helper (bench_driver run-tool) as the program starts it
#          (Launch, in a kill-on-close job), with NUL for its standard handles;
#   pipe   as nul, with pipes for its output, emptied every 250 ms as the program's watcher does
#          while the tunnel stands;  busy  the same, emptied every 10 ms (its pace while the tunnel
#          comes up or a link check is under way);
#   stock  another plink.exe, named by THROUGHPUT_STOCK_PLINK (say, one built from the same source
#          without tools/plink-patches), with P's arguments;  stock-one  the same, as "one".
# THROUGHPUT_TRACE=1 adds, before the rounds, a count of plink's per-socket polls (Wine's winsock
# trace of a short download) for K, P, one and more.
# Per download it notes curl's speed and the CPU seconds spent meanwhile by each process of the
# namespace, summed by role (the program or the helper, plink, wineserver, sshd, the NAS server,
# Xvfb, Wine's other processes, curl). Prints every round, the medians, each kind against P, and
# the load average at the start and the end. It asserts nothing.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
E2E_NAME=throughput-bench
# shellcheck source=tests/support/e2e_lib.sh disable=SC2034
source "$root/tests/support/e2e_lib.sh"
# A 256 MB download takes about 20 s a kind; KESTRUNE_WATCHDOG_SECONDS sets another limit.
E2E_WATCHDOG_DEFAULT=3600

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_arguments 3 "${@:1:2}"
size_mb=${3:-256}
[[ $size_mb =~ ^[1-9][0-9]*$ ]] || { echo "$E2E_NAME: SIZE_MB must be a positive number" >&2; exit 2; }
# The copy the program embeds: the very same plink.
plink=$build/platform/win32/resources/plink.exe
bench_need "$program" "$ui_driver" "$bench_driver" "$plink"
kinds=(K P)
for variant in ${THROUGHPUT_VARIANTS:-}; do
  case $variant in
    quiet | one | more | nul | pipe | busy) kinds+=("$variant") ;;
    stock | stock-one)
      [[ -f ${THROUGHPUT_STOCK_PLINK:-} ]] ||
        { echo "$E2E_NAME: $variant needs THROUGHPUT_STOCK_PLINK, another plink.exe" >&2; exit 2; }
      kinds+=("$variant")
      ;;
    *)
      echo "$E2E_NAME: unknown variant $variant (quiet, one, more, nul, pipe, busy, stock, stock-one)" >&2
      exit 2
      ;;
  esac
done

e2e_enter_namespace "${BASH_SOURCE[0]}" "$@"

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
bench_setup "$plink"
# Served by the set-up's web server, beside the NAS page.
head -c "$((size_mb * 1048576))" /dev/urandom >"$E2E_DIR/www/bulk.bin" || e2e_die "cannot make the file"
url=http://127.0.0.1:$E2E_TUNNEL_PORT/bulk.bin
# P's password, by file: plink reads its first line.
printf '%s\n' "$password" >"$E2E_DIR/password"
password_file=$(winepath -w "$E2E_DIR/password")
plink_windows=$(winepath -w "$plink")

# The shared helpers (drive, start_program, fill, close_program) report through fail.
fail() { e2e_die "$* ($(tail -n 3 "$E2E_DIR/driver.log" 2>/dev/null | tr '\n' ' '))"; }

tunnel_port_answers() { nc -z 127.0.0.1 "$E2E_TUNNEL_PORT" 2>/dev/null; }
tunnel_port_free() { ! tunnel_port_answers; }
page_arrived() { [[ -f $E2E_BROWSER_DIR/arrived ]]; }
page_through_tunnel() {
  curl --noproxy '*' -s --max-time 2 "http://127.0.0.1:$E2E_TUNNEL_PORT/" 2>/dev/null |
    grep -qF "$E2E_MARKER"
}

port_free() {
  wait_until -i 0.05 10 tunnel_port_free || e2e_die "port $E2E_TUNNEL_PORT stays busy"
}

# The download, with the CPU each role spent meanwhile; sets mibps and cpu (seconds by role, as
# throughput_cpu.py prints them, then curl's own). max_time cuts it short (the warm-up).
download() { # [max-time]
  local said got
  python3 "$root/bench/throughput_cpu.py" snapshot "$E2E_DIR/cpu.before"
  said=$(/usr/bin/time -f '%U %S' -o "$E2E_DIR/curl.time" curl --noproxy '*' -sS \
    --max-time "${1:-900}" -o /dev/null -w '%{speed_download} %{size_download}' "$url" \
    2>>"$E2E_DIR/curl.log")
  python3 "$root/bench/throughput_cpu.py" snapshot "$E2E_DIR/cpu.after"
  [[ -n ${1:-} ]] && return 0
  read -r speed got <<<"$said"
  ((got == size_mb * 1048576)) || e2e_die "the download got $got bytes: $(tail -n 2 "$E2E_DIR/curl.log")"
  mibps=$(python3 -c 'import sys; print(f"{float(sys.argv[1]) / 1048576:.2f}")' "$speed")
  cpu="$(python3 "$root/bench/throughput_cpu.py" diff "$E2E_DIR/cpu.before" "$E2E_DIR/cpu.after") $(
    awk '{ printf "%.2f", $1 + $2 }' "$E2E_DIR/curl.time")"
}

# What plink listens on, as each kind runs it: all listeners of the namespace but sshd's and the
# NAS's. plink looks at each of its sockets whenever any of them has news.
declare -A listening
note_listeners() { # kind
  listening[$1]=$(ss -Hltn | awk '{ print $4 }' | grep -Ev ':(22|2222|2223|80|8080|8443)$' |
    sort | tr '\n' ' ')
}

# K: the program's Connect, its tunnel checked by the page at the fake browser, then the download.
# With "record", the arguments of the program's plink go to $E2E_DIR/arguments, one a line.
measure_K() { # [record] [max-time]
  local pid
  port_free
  start_program
  fill 127.0.0.1 "$user" "$password"
  drive click bConnect >/dev/null || e2e_die "cannot click Connect"
  wait_until -i 0.01 30 page_arrived || e2e_die "the page did not arrive at the browser"
  if [[ ${1:-} == record ]]; then
    pid=$(e2e_pids_named '*plink_qv.exe*')
    [[ $pid =~ ^[0-9]+$ ]] || e2e_die "not one plink of the program's: '$pid'"
    # Wine shows a Windows process's command line split into words, quotes taken off.
    tr '\0' '\n' <"/proc/$pid/cmdline" | sed '/^$/d' | tail -n +2 >"$E2E_DIR/arguments"
    e2e_log "the program's plink: $(tr '\n' ' ' <"$E2E_DIR/arguments" | sed 's/-pwfile [^ ]*/-pwfile <pipe>/')"
    shift
  fi
  note_listeners K
  download "$@"
  close_program
}

# The program's plink arguments for the given kind: the password from our file, and for "quiet"
# without -v, for "one" without the link check's forward (the -L to port 1 on the SSH host), for
# "more" with a third forward, to port 1 as the check's.
arguments_for() { # kind
  local kind=${1#stock-}
  [[ $kind == stock ]] && kind=P
  # Through the environment: awk -v would take the path's backslashes for escapes.
  FILE=$password_file awk -v kind="$kind" '
    pw { print ENVIRON["FILE"]; pw = 0; next }
    $0 == "-pwfile" { pw = 1 }
    kind == "quiet" && $0 == "-v" { next }
    $0 == "-L" {
      getline forward
      if (kind == "one" && forward ~ /:127\.0\.0\.1:1$/) next
      print; print forward
      if (kind == "more" && forward ~ /:127\.0\.0\.1:1$/) { print; print "9997:127.0.0.1:1" }
      next
    }
    { print }' "$E2E_DIR/arguments"
}

# A Windows command line of the plink and the arguments; each quoted when it holds a blank.
command_line_for() { # kind
  local argument line="\"$plink_windows\""
  while IFS= read -r argument; do
    [[ $argument == *' '* ]] && argument="\"$argument\""
    line+=" $argument"
  done < <(arguments_for "$1")
  printf '%s' "$line"
}

tunnel_ready() { # launcher-pid
  page_through_tunnel && return 0
  kill -0 "$1" 2>/dev/null || e2e_die "plink ended: $(tr -d '\r' <"$E2E_DIR/plink.log" | tail -n 3)"
  return 1
}

# The Unix processes of the plink.exe that P and its variants run (not the program's plink_qv.exe).
plink_pids() {
  local p pids=()
  for p in /proc/[0-9]*; do
    [[ $p/ns/net -ef /proc/$$/ns/net && $(cat "$p/comm" 2>/dev/null) == plink.exe ]] &&
      pids+=("${p#/proc/}")
  done
  echo "${pids[*]}"
}

# P and its variants: plink by hand (P, quiet, one, more), or through the helper (nul, pipe, busy).
measure_by_hand() { # kind [max-time]
  local kind=$1 starter arguments pid
  shift
  port_free
  case $kind in
    nul | pipe | busy)
      local output=nul
      [[ $kind == pipe ]] && output=250
      [[ $kind == busy ]] && output=10
      wine "$bench_driver" run-tool "$output" "$(command_line_for P)" \
        </dev/null >"$E2E_DIR/plink.log" 2>>"$E2E_DIR/driver.log" &
      ;;
    *)
      local exe=$plink
      [[ $kind == stock* ]] && exe=$THROUGHPUT_STOCK_PLINK
      mapfile -t arguments < <(arguments_for "$kind")
      wine "$exe" "${arguments[@]}" </dev/null >"$E2E_DIR/plink.log" 2>&1 &
      ;;
  esac
  starter=$!
  E2E_EXTRA_PIDS=("$starter")
  wait_until -i 0.05 60 tunnel_ready "$starter" || e2e_die "no tunnel through plink ($kind)"
  note_listeners "$kind"
  download "$@"
  # The helper's plink first, so that the helper sees it end and leaves by itself.
  for pid in $(plink_pids); do kill "$pid" 2>/dev/null; done
  e2e_wait_gone "$starter" 10 || kill "$starter" 2>/dev/null
  e2e_wait_gone "$starter" 10 || kill -9 "$starter" 2>/dev/null
  wait "$starter" 2>/dev/null
  E2E_EXTRA_PIDS=()
}

# How often plink asks Wine for a socket's news while data flows, socket by socket, from Wine's
# winsock trace of a short download (the trace slows it, so only the counts mean anything).
# For K the program runs traced, and its plink with it (the trace then holds the program's few
# calls as well).
trace_enumeration() { # kind
  local arguments starter before got log=$E2E_DIR/plink.log
  port_free
  if [[ $1 == K ]]; then
    log=$E2E_DIR/program.log
    WINEDEBUG=trace+winsock start_program
    fill 127.0.0.1 "$user" "$password"
    drive click bConnect >/dev/null || e2e_die "cannot click Connect"
    wait_until -i 0.01 30 page_arrived || e2e_die "the page did not arrive at the browser"
  else
    mapfile -t arguments < <(arguments_for "$1")
    WINEDEBUG=trace+winsock wine "$plink" "${arguments[@]}" </dev/null >"$log" 2>&1 &
    starter=$!
    E2E_EXTRA_PIDS=("$starter")
    wait_until -i 0.05 60 tunnel_ready "$starter" || e2e_die "no tunnel through the traced plink"
  fi
  before=$(wc -l <"$log")
  got=$(curl --noproxy '*' -s --max-time 10 -o /dev/null -w '%{size_download}' "$url")
  tail -n +"$((before + 1))" "$log" >"$E2E_DIR/trace"
  if [[ $1 == K ]]; then
    close_program
  else
    kill "$starter" 2>/dev/null
    e2e_wait_gone "$starter" 10 || kill -9 "$starter" 2>/dev/null
    wait "$starter" 2>/dev/null
    E2E_EXTRA_PIDS=()
  fi
  python3 - "$E2E_DIR/trace" "$got" "$1" <<'PY'
import collections, re, sys
calls = collections.Counter(re.findall(r"WSAEnumNetworkEvents socket (\w+)", open(sys.argv[1], errors="replace").read()))
mib = int(sys.argv[2]) / 1048576
print(f"{sys.argv[3]}: {sum(calls.values()) / mib:.0f} WSAEnumNetworkEvents a MiB over {mib:.1f} MiB, "
      f"on {len(calls)} sockets: " + ", ".join(f"{s} {n / mib:.0f}" for s, n in sorted(calls.items())))
PY
}

measure() { # kind
  if [[ $1 == K ]]; then measure_K; else measure_by_hand "$1"; fi
}

# One unrecorded, shortened download of each way to start plink: a program's first Wine start is
# slower. The program's goes first: it gives the arguments for all others.
e2e_log "warming up"
measure_K record 3
measure_by_hand P 3
for kind in "${kinds[@]}"; do
  case $kind in nul | pipe | busy) measure_by_hand "$kind" 3 ;; esac
done

if [[ -n ${THROUGHPUT_TRACE:-} ]]; then
  for kind in K P one more; do trace_enumeration "$kind"; done
fi

results=$E2E_DIR/results
: >"$results"
count=${#kinds[@]}
for ((r = 1; r <= rounds; r++)); do
  line="round $r:"
  for ((i = 0; i < count; i++)); do
    kind=${kinds[(i + r - 1) % count]}
    measure "$kind"
    line+="  $kind $mibps"
    printf '%d %s %s %s\n' "$r" "$kind" "$mibps" "$cpu" >>"$results"
  done
  echo "$line MiB/s"
done

for kind in "${kinds[@]}"; do echo "$kind: plink listens on ${listening[$kind]}"; done
echo "load average at the start: $load_start, at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/throughput_summary.py" "$results" "${kinds[@]}"
