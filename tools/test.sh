#!/usr/bin/env bash
# Runs every Kestrune test: the native core with sanitizers, the Windows build under Wine, and the fuzz runs.
#
# Usage: tools/test.sh
# Every stage runs even when an earlier one failed; the exit code is non-zero if any failed and
# the last line reads "N passed, M failed, K skipped" over all stages. Above it, what each failed
# test printed last comes once more (tools/ctest_failures.py), and the Windows and release tests
# that passed only on a second try are named there. Each skipped test also gets
# a line "SKIPPED: <test>: <reason>", the reason being the test's own "SKIP: ..." line. The
# end-to-end run is one ctest test (a few namespaces side by side, each with its own Wine and
# display), but each of its scenarios counts here as a test of its own (see count_e2e_scenarios).
# Each stage's end says how long it took. The release stage and the fuzz build run beside the
# Windows tests, at a lower priority (see the stages at the end); their output follows the
# Windows stage's.
# Environment:
#   KESTRUNE_SKIP_FUZZ     set to skip the fuzz stage
#   KESTRUNE_TEST_TIMEOUT  default per-test timeout in seconds (tests may set their own)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

missing=()
for tool in cmake ctest c++ x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver \
  Xvfb xdpyinfo dpkg-source; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "test.sh: missing ${missing[*]}; install them with: sudo tools/install-deps.sh" >&2
  exit 1
fi

test_timeout=${KESTRUNE_TEST_TIMEOUT:-300}
passed=0
failed=0
skipped=0
skipped_tests=()
failed_stages=()
ctest_log=$(mktemp)
ctest_counted=0
# What each failed test printed last, over all stages (the background ones included), shown
# again at the very end: a CI log is often read only in part, and its end is in that part.
failure_tails=$(mktemp)
# Under Wine a program now and then fails for reasons of Wine's own: on the CI machine a test
# that never fails here ended once within 0.07 s, without a word. The Windows and release
# tests that fail are therefore run once more; one that then passes counts as passed, and the
# run's end names it with what its failed try printed, so that an intermittent fault of ours
# stays in sight.
second_try=(--repeat until-pass:2)

# Runs ctest, shows its output, and adds its counts to the totals. ctest counts a skipped test as
# passed; here it counts as skipped, named with its reason. A hung Wine child can keep ctest
# waiting on a pipe after the test itself timed out, hence the outer time limit too.
run_ctest() {
  local budget=$1 log junit rc=0 line name reason now_skipped=0
  shift
  ctest_counted=0
  log=$(mktemp)
  junit=$(mktemp --suffix=.xml)
  timeout --kill-after=30 "$budget" ctest --timeout "$test_timeout" --output-junit "$junit" "$@" 2>&1 |
    tee "$log" || rc=$?
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1 || true)
  while IFS=$'\t' read -r name reason; do
    echo "SKIPPED: $name: $reason"
    skipped_tests+=("$name ($reason)")
    now_skipped=$((now_skipped + 1))
  done < <(python3 tools/ctest_skipped.py "$log" "$junit")
  # Written whole, then appended in one go: the background stages append to the same file.
  python3 tools/ctest_failures.py "$log" "$junit" >"$log.failed" || true
  cat "$log.failed" >>"$failure_tails"
  rm -f "$log.failed"
  cp "$log" "$ctest_log"
  rm -f "$log" "$junit"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    skipped=$((skipped + now_skipped))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1] - now_skipped))
    ctest_counted=1
  elif ((rc == 0)); then
    rc=1 # ctest ended without its summary: treat it as a failure rather than as no tests
  fi
  return "$rc"
}

# A stage that breaks before ctest reports counts as one failure, so a broken build can never
# end in "0 failed".
stage() {
  local name=$1 before=$failed began=$SECONDS took
  shift
  printf '\n===== %s =====\n' "$name"
  if "$@"; then
    took=$((SECONDS - began))
    printf '===== %s: ok (%d min %02d s) =====\n' "$name" $((took / 60)) $((took % 60))
  else
    took=$((SECONDS - began))
    ((failed > before)) || failed=$((failed + 1))
    failed_stages+=("$name")
    printf '===== %s: FAILED (%d min %02d s) =====\n' "$name" $((took / 60)) $((took % 60))
  fi
}

# ---- stages side by side -------------------------------------------------------------------------

# A stage that runs in the background, niced: its output goes to a file that join_stages shows
# whole, and its counts come back through a file, so that the totals stay exact.
background_dir=
background_pid=

background_stages() { # name function [name function ...]
  background_dir=$(mktemp -d)
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    passed=0 failed=0 skipped=0 skipped_tests=() failed_stages=()
    ctest_log=$background_dir/ctest.log
    while (($#)); do
      stage "$1" "$2"
      shift 2
    done
    {
      echo "$passed $failed $skipped"
      printf 'stage\t%s\n' "${failed_stages[@]}"
      printf 'skipped\t%s\n' "${skipped_tests[@]}"
    } >"$background_dir/counts"
  ) </dev/null >"$background_dir/log" 2>&1 &
  background_pid=$!
}

join_stages() {
  local kind what counts
  [[ -n $background_pid ]] || return 0
  wait "$background_pid" || true
  background_pid=
  cat "$background_dir/log"
  if [[ -s $background_dir/counts ]]; then
    read -ra counts <"$background_dir/counts"
    passed=$((passed + counts[0]))
    failed=$((failed + counts[1]))
    skipped=$((skipped + counts[2]))
    while IFS=$'\t' read -r kind what; do
      [[ -n $what ]] || continue
      case $kind in
        stage) failed_stages+=("$what") ;;
        skipped) skipped_tests+=("$what") ;;
      esac
    done < <(tail -n +2 "$background_dir/counts")
  else
    echo "test.sh: the background stages ended without their counts" >&2
    failed=$((failed + 1))
    failed_stages+=("background stages")
  fi
  rm -rf -- "$background_dir"
}

# Ends the background stages and whatever they started (guard_descendants lists those).
# shellcheck source=tests/support/script_guard.sh
source "$root/tests/support/script_guard.sh"
stop_background() {
  local pids
  [[ -n $background_pid ]] || return 0
  pids=$(guard_descendants "$background_pid" 0)
  # shellcheck disable=SC2086 # a list of PIDs
  kill -TERM "$background_pid" $pids 2>/dev/null || true
  wait "$background_pid" 2>/dev/null || true
  background_pid=
}

# ---- native ------------------------------------------------------------------------------------

native() {
  cmake --preset native &&
    cmake --build --preset native -j2 &&
    run_ctest 20m --preset native --no-tests=error
}

# ---- windows under Wine ------------------------------------------------------------------------

win_build=$root/build/windows
win_prefix=$win_build/wineprefix
xvfb_pid=

stop_wine() {
  if [[ -d $win_prefix ]]; then
    WINEPREFIX=$win_prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$win_prefix wineserver -w 2>/dev/null || true
  fi
  if [[ -n $xvfb_pid ]]; then
    tools/xvfb.sh stop "$xvfb_pid"
    xvfb_pid=
  fi
}
trap 'stop_background; stop_wine; rm -f "$ctest_log" "$failure_tails"; [[ -z $background_dir ]] || rm -rf -- "$background_dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

windows() {
  local plink x
  if ! plink=$(tools/build-plink.sh | tail -n1) || [[ ! -f $plink ]]; then
    echo "test.sh: building plink.exe failed" >&2
    return 1
  fi
  cmake --preset windows -DKESTRUNE_PLINK_EXE="$plink" &&
    cmake --build --preset windows -j2 || return 1

  x=$(tools/xvfb.sh start) || return 1
  [[ $x =~ ^DISPLAY=(:[0-9]+)\ XVFB_PID=([0-9]+)$ ]] || { echo "test.sh: xvfb.sh said: $x" >&2; return 1; }
  export DISPLAY=${BASH_REMATCH[1]}
  xvfb_pid=${BASH_REMATCH[2]}
  echo "Xvfb on $DISPLAY (pid $xvfb_pid)"

  # A server left over from an earlier run would carry its desktop on an old display.
  WINEPREFIX=$win_prefix wineserver -k 2>/dev/null || true
  tools/wine-prefix.sh "$win_prefix" || return 1
  # Any trivial program brings up the wineserver, Wine's services and the desktop through
  # wine-run's keeper, away from ctest's output pipes; the tests then start warm.
  "$win_build/wine-run" cmd /c exit </dev/null >/dev/null 2>&1 || {
    echo "test.sh: Wine does not start in $win_prefix" >&2
    return 1
  }
  # The release stage needs this build and nothing of the Windows tests: it starts now. Not
  # before Wine is warm: its ctest, too, lists the GoogleTest cases of this build folder under
  # Wine first, and against a prefix still being made that listing ran out of time.
  start_background_stages

  local rc=0 began
  began=$(mktemp)
  run_ctest 30m --preset windows --no-tests=error -E '^e2e_tunnel$' "${second_try[@]}" || rc=$?
  # Not tried twice: the end-to-end run alone takes half the stage.
  run_ctest 30m --preset windows --no-tests=error -R '^e2e_tunnel$' || rc=$?
  count_e2e_scenarios "$began"
  rm -f "$began"
  stop_wine
  return "$rc"
}

# The end-to-end test (tests/e2e/run_e2e.sh) writes one line per scenario, "ok NAME" or
# "FAIL NAME", to build/windows/e2e-results. Its one ctest result is replaced by those lines: a
# pass by its scenarios, a failure by its failed scenarios. A failure without a failed scenario
# (the set-up or clean-up broke) stays one failure of its own.
count_e2e_scenarios() { # file that the results must be newer than
  local results=$win_build/e2e-results line ok fail
  ((ctest_counted)) || return 0
  line=$(grep -E 'Test +#[0-9]+: e2e_tunnel ' "$ctest_log" | tail -n1 || true)
  [[ -n $line && $line != *Skipped* && $line != *"Not Run"* ]] || return 0
  [[ -f $results && $results -nt $1 ]] || {
    echo "e2e: no scenario results from this run; e2e_tunnel counts as one test"
    return 0
  }
  # grep -c says 0 with exit code 1: not a failure here (set -e).
  ok=$(grep -c '^ok ' "$results" || true)
  fail=$(grep -c '^FAIL ' "$results" || true)
  if [[ $line == *Passed* ]]; then
    passed=$((passed - 1))
  elif ((fail > 0)); then
    failed=$((failed - 1))
  fi
  passed=$((passed + ok))
  failed=$((failed + fail))
  sed -n 's/^FAIL /FAILED e2e scenario: /p' "$results"
  echo "e2e: $ok scenarios passed, $fail failed, each counted as a test"
}

# ---- release -----------------------------------------------------------------------------------

# tools/release.sh's zip and installer, the installer and uninstaller under Wine, and a second
# build in another folder that must give the same bytes (tests/release).
release() {
  run_ctest 60m --preset release --no-tests=error "${second_try[@]}"
}

# ---- fuzz --------------------------------------------------------------------------------------

# Only the fuzz targets: the unit tests in that tree are the native stage's.
fuzz_build() {
  cmake --preset fuzz && cmake --build --preset fuzz -j2 --target fuzz_targets
}

# Each run fuzzes for its own time (tests/fuzz): side by side, one per core, they take the
# longest one's time instead of the sum.
fuzz_runs() {
  local count
  count=$(ctest --test-dir build/fuzz -N -L fuzz | sed -n 's/^Total Tests: //p')
  if [[ ${count:-0} == 0 ]]; then
    echo "no fuzz runs registered"
    return 0
  fi
  run_ctest 15m --test-dir build/fuzz -L fuzz --output-on-failure -j "$(nproc)"
}

fuzz_wanted() {
  [[ -z ${KESTRUNE_SKIP_FUZZ:-} ]] && cmake --list-presets=configure 2>/dev/null | grep -q '"fuzz"'
}

# ---- the order ------------------------------------------------------------------------------------

# The Windows tests and the end-to-end scenarios spend much of their time waiting (on Wine's
# start-up, the SSH host, the tunnel's clocks); the release stage, which builds Kestrune.exe
# four times, and the fuzz build are mostly compiling. So these two start as soon as the Windows
# build is done and run beside the Windows tests, at a lower priority, so that the scenarios
# get the CPU first. Should the Windows build fail, they run after it as before.
start_background_stages() {
  [[ -z $background_dir ]] || return 0
  if fuzz_wanted; then
    background_stages release release "fuzz build" fuzz_build
  else
    background_stages release release
  fi
}

stage native native
stage windows windows
start_background_stages
join_stages
if [[ -n ${KESTRUNE_SKIP_FUZZ:-} ]]; then
  printf '\n===== fuzz: skipped (KESTRUNE_SKIP_FUZZ) =====\n'
elif fuzz_wanted; then
  if [[ " ${failed_stages[*]} " == *" fuzz build "* ]]; then
    printf '\n===== fuzz: not run, its build failed =====\n'
  else
    stage fuzz fuzz_runs
  fi
fi

if [[ -s $failure_tails ]]; then
  printf '\n===== the tests that failed, even once, and what they printed last =====\n'
  cat "$failure_tails"
  # A test that failed without a word may have met the machine's limits: room, memory, the
  # kernel's out-of-memory killer.
  echo "---- the machine now"
  df -h "$root" /tmp 2>&1 | sed 's/^/  /' || true
  free -m 2>&1 | sed 's/^/  /' || true
  { dmesg 2>/dev/null | grep -iE 'out of memory|oom-kill|killed process|no space' | tail -n 5; } |
    sed 's/^/  kernel: /' || true
fi
echo
if ((${#failed_stages[@]})); then
  echo "failed stages: ${failed_stages[*]}"
fi
if ((${#skipped_tests[@]})); then
  printf 'skipped: %s\n' "${skipped_tests[@]}"
fi
echo "$passed passed, $failed failed, $skipped skipped"
((${#failed_stages[@]} == 0))
