#!/usr/bin/env bash
# Measures how long Kestrune.exe takes from its start to a visible window, against a bare window.
#
# Usage: bench/startup_bench.sh [BUILD_DIR] [ROUNDS] [OTHER_EXE]
#   BUILD_DIR: a Windows build (default build/windows); ROUNDS: default 9; OTHER_EXE: a second
#   Kestrune.exe (another build of it) to time in the same rounds, so that two builds are compared
#   side by side under one machine state. Runs on an Xvfb display of its own with a copy of the
#   build's Wine prefix (its own wineserver); needs no root and no network.
#
# Each round starts, in a rotating order:
#   K  Kestrune.exe, in an empty working folder, with its TEMP files absent (as at a first start
#      of the day: the tool is written out again);
#   W  Kestrune.exe again, with the TEMP files left from its last run, so that it only reads and
#      compares them: K - W is what writing them out costs;
#   F  the bare floor: bench/minimal_window.cpp, built with the same toolchain, static, which only
#      registers a class and shows a window of the same size;
#   G  the window floor: the same program showing the program's own window (its layout, font and
#      icon, from the program's sources) that does nothing else: what the program adds to it is its
#      own work before the window shows (the settings, the tool files, its other libraries).
# A stopwatch inside Wine (bench_driver wait-visible, started beforehand) notes when the window is
# visible and closes it; the time counts from just before "wine program.exe". With OTHER_EXE each
# round also runs O and P, that program as K and W (from a folder of its own, the same TEMP
# files). Prints every round, the medians, K/G, K/F and W/F (and O/G, O/F, P/F, O/K). The goal is
# K/G within 1.1; this only reports, it asserts nothing.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
E2E_NAME=startup
# shellcheck source=tests/support/e2e_lib.sh disable=SC2034
source "$root/tests/support/e2e_lib.sh"

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_arguments 9 "${@:1:2}"
floor=$minimal_window
other=
if [[ -n ${3:-} ]]; then
  other=$(realpath -e "$3" 2>/dev/null) || { echo "$E2E_NAME: $3 is missing; build first" >&2; exit 2; }
fi
bench_need "$program" "$ui_driver" "$bench_driver" "$floor"

trap e2e_cleanup EXIT
trap 'exit 143' TERM INT
guard_sweep "$E2E_NAME"
guard_make_dir "$E2E_NAME" || e2e_die "no temp dir"
E2E_DIR=$GUARD_DIR
guard_watchdog "$(guard_limit 1200)"
e2e_start_xvfb "$root/tools/xvfb.sh"
e2e_start_wine "$build/wineprefix" "$root/tools/wine-prefix.sh"

work=$E2E_DIR/app
mkdir -p "$work"
cp "$program" "$work/Kestrune.exe"
cp "$floor" "$work/minimal_window.exe"
# The other build keeps the program's file name (its settings file is named after it).
if [[ -n $other ]]; then
  mkdir -p "$work/other"
  cp "$other" "$work/other/Kestrune.exe"
fi


stopwatch_waiting_or_dead() { grep -q waiting "$E2E_DIR/watch.out" || process_gone "$1"; } # pid

# Starts the program file $1 (in $work) and times it until a window titled $2 is visible; the
# stopwatch then closes the window and the program must end. The time goes to shown_ms.
measure() { # exe title [keep] [argument]
  local watch app t0 shown tries
  rm -f "$work/Kestrune.ini" "$work/other/Kestrune.ini"
  [[ -n ${3:-} ]] || rm -f "$E2E_TEMP/plink_qv.exe" "$E2E_TEMP/plink_script.bat"
  # Under load a Wine start now and then stalls for a minute; such a stopwatch is replaced.
  for ((tries = 0; tries < 3; tries++)); do
    : >"$E2E_DIR/watch.out"
    wine "$bench_driver" wait-visible "$2" 60000 </dev/null >"$E2E_DIR/watch.out" \
      2>>"$E2E_DIR/watch.err" &
    watch=$!
    E2E_EXTRA_PIDS=("$watch")
    wait_until -i 0.05 20 stopwatch_waiting_or_dead "$watch"
    grep -q waiting "$E2E_DIR/watch.out" && break
    e2e_log "the stopwatch did not start within 20 s; starting another"
    kill "$watch" 2>/dev/null
    wait "$watch" 2>/dev/null
  done
  grep -q waiting "$E2E_DIR/watch.out" || e2e_die "the stopwatch did not start"
  t0=$(now)
  (cd "$work" && exec wine "$work/$1" ${4:+"$4"} >>"$E2E_DIR/program.log" 2>&1) &
  app=$!
  E2E_EXTRA_PIDS=("$app" "$watch")
  wait "$watch" || e2e_die "$1: $(tail -n 2 "$E2E_DIR/watch.err")"
  shown=$(tr -d '\r' <"$E2E_DIR/watch.out" | sed -n 2p)
  [[ $shown =~ ^[0-9]+\.[0-9]+$ ]] || e2e_die "the stopwatch said: $shown"
  shown_ms=$(ms "$t0" "$shown")
  e2e_wait_gone "$app" 30 || e2e_die "$1 did not end after its window was closed"
  wait "$app" 2>/dev/null
  E2E_EXTRA_PIDS=()
}

measure_program() { measure Kestrune.exe Kestrune && k_ms=$shown_ms; }
# Kestrune removes its TEMP files when it closes; copies put back in place stand in for files
# left by a run that did not close (the program compares and keeps them).
measure_program_warm() {
  cp "$E2E_DIR/plink_qv.exe" "$E2E_DIR/plink_script.bat" "$E2E_TEMP/"
  measure Kestrune.exe Kestrune keep && w_ms=$shown_ms
}
measure_floor() { measure minimal_window.exe "Kestrune start-up floor" && f_ms=$shown_ms; }
measure_window_floor() {
  measure minimal_window.exe "Kestrune window floor" "" window && g_ms=$shown_ms
}
measure_other() { measure other/Kestrune.exe Kestrune && o_ms=$shown_ms; }
measure_other_warm() {
  cp "$E2E_DIR/plink_qv.exe" "$E2E_DIR/plink_script.bat" "$E2E_TEMP/"
  measure other/Kestrune.exe Kestrune keep && p_ms=$shown_ms
}

# One unrecorded round of each: the first Wine start of a program file is slower. The program's
# TEMP files are kept from the first run, for W.
e2e_log "warming up"
(cd "$work" && exec wine "$work/Kestrune.exe" >>"$E2E_DIR/program.log" 2>&1) &
warm_app=$!
timeout 120 wine "$ui_driver" wait-window 60000 >/dev/null 2>&1 || e2e_die "Kestrune did not come up"
cp "$E2E_TEMP/plink_qv.exe" "$E2E_TEMP/plink_script.bat" "$E2E_DIR/" || e2e_die "no TEMP files"
timeout 60 wine "$ui_driver" close >/dev/null 2>&1
e2e_wait_gone "$warm_app" 30 || e2e_die "Kestrune did not end"
steps=(measure_program measure_program_warm measure_floor measure_window_floor)
[[ -z $other ]] || steps+=(measure_other measure_other_warm)
for step in "${steps[@]}"; do "$step"; done

results=$E2E_DIR/results
: >"$results"
n=${#steps[@]}
for ((r = 1; r <= rounds; r++)); do
  # A rotating order, so that no build always follows the same one.
  first=$(((n - (r - 1) % n) % n))
  for ((i = 0; i < n; i++)); do "${steps[(first + i) % n]}"; done
  printf 'round %d: Kestrune %5d ms   with its files in TEMP %5d ms   floor %5d ms   window floor %5d ms' \
    "$r" "$k_ms" "$w_ms" "$f_ms" "$g_ms"
  if [[ -n $other ]]; then
    printf '   other %5d ms   other with its files %5d ms\n' "$o_ms" "$p_ms"
    printf '%s %s %s %s %s %s\n' "$k_ms" "$f_ms" "$w_ms" "$g_ms" "$o_ms" "$p_ms" >>"$results"
  else
    printf '\n'
    printf '%s %s %s %s\n' "$k_ms" "$f_ms" "$w_ms" "$g_ms" >>"$results"
  fi
done

python3 "$root/bench/startup_summary.py" "$results"
