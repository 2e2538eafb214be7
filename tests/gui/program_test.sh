# The set-up shared by the GUI tests that start the real program in folders of their own
# (settings_test.sh, session_end_test.sh); sourced, not run.
#
# program_test_begin KIND "$@": takes the script's arguments WINE_RUN WINEPREFIX KESTRUNE_EXE
#   UI_DRIVER_EXE XVFB_SH (exits 2 with the usage otherwise), then sets wine_run, prefix, program
#   and driver, and begins as display.sh's gui_begin does (work folder $work, clean-up, watchdog,
#   display, Wine up). The checks of tests/support/checks.sh count into $failures.
# drive STEP...: the window driver's output without Windows line ends, its complaints included.
# drive_code STEP...: the driver's exit code and what it said, on one line.
# start FOLDER [EXE]: starts EXE (the program unless given) in the working folder FOLDER and
#   waits for its window; its process goes to app_pid.
# ended_with CODE: waits for the program to end and checks its exit code.
# finish: closes the window, then ended_with 0.

# shellcheck shell=bash
# shellcheck source=tests/gui/display.sh
source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

program_test_begin() { # kind wine-run prefix program driver xvfb.sh
  local kind=$1
  shift
  if (($# != 5)); then
    echo "usage: $0 WINE_RUN WINEPREFIX KESTRUNE_EXE UI_DRIVER_EXE XVFB_SH" >&2
    exit 2
  fi
  wine_run=$1 prefix=$2 program=$3 driver=$4
  failures=0
  gui_begin "$kind" "$wine_run" "$prefix" "$5"
}

drive() { timeout 60 "$wine_run" "$driver" "$@" 2>&1 | tr -d '\r'; }

drive_code() {
  local said code=0
  said=$(timeout 60 "$wine_run" "$driver" "$@" 2>&1 | tr -d '\r') || code=$?
  echo "$code $said"
}

start() { # folder [exe]
  local exe=${2:-$program}
  (cd "$1" && exec "$wine_run" "$exe" >"$work/program.log" 2>&1) &
  app_pid=$!
  drive wait-window >/dev/null || {
    echo "FAIL the window of $exe did not come up"
    failures=$((failures + 1))
  }
}

ended_with() { # code
  local code=0
  wait "$app_pid" || code=$?
  app_pid=
  check "the program ends with code $1" "$code" "$1"
}

finish() {
  drive close >/dev/null
  ended_with 0
}
