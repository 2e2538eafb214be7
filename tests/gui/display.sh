# What the GUI test scripts share: an X display to run Wine on, a work folder, the clean-up and a
# watchdog; sourced, not run.
#
# gui_begin KIND WINE_RUN WINEPREFIX XVFB_SH: clears what killed runs of the same KIND left, makes
#   the work folder $work (kestrune-KIND.XXXXXX under ${TMPDIR:-/tmp}), installs the clean-up as
#   the EXIT trap, starts the watchdog (KESTRUNE_WATCHDOG_SECONDS, else 100 s), takes a display
#   (use_display) and brings Wine up once so that the program's first start does not wait on it.
# The clean-up ends the program started into $app_pid, stops what use_display started and removes
# $work. A script may define gui_extra_cleanup to do more first.
#
# use_display XVFB_SH WINEPREFIX: keeps $DISPLAY when it is set; otherwise starts a private Xvfb
#   with XVFB_SH, exports DISPLAY, and restarts the prefix's Wine so its desktop opens there.
# release_display: stops what use_display started (that prefix's Wine and the Xvfb).

# shellcheck shell=bash
# shellcheck source=tests/support/script_guard.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_guard.sh"

display_xvfb=
display_xvfb_pid=
display_prefix=
app_pid=
work=

use_display() {
  display_xvfb=$1 display_prefix=$2
  [[ -z ${DISPLAY:-} ]] || return 0
  local started
  started=$("$display_xvfb" start) || return 1
  [[ $started =~ ^DISPLAY=(:[0-9]+)\ XVFB_PID=([0-9]+)$ ]] || {
    echo "display.sh: $display_xvfb said: $started" >&2
    return 1
  }
  export DISPLAY=${BASH_REMATCH[1]}
  display_xvfb_pid=${BASH_REMATCH[2]}
  # Wine's desktop keeps the display it was started on; one left over from an earlier run
  # would show the window somewhere else. GUI tests run alone (RUN_SERIAL), so no other test
  # loses its Wine. From here on this run owns the prefix's Wine, and a sweep may end it.
  WINEPREFIX=$display_prefix wineserver -k 2>/dev/null || true
  [[ -z $work ]] || echo "$display_prefix" >"$work/owned-prefix"
}

release_display() {
  [[ -n $display_xvfb_pid ]] || return 0
  WINEPREFIX=$display_prefix wineserver -k 2>/dev/null || true
  "$display_xvfb" stop "$display_xvfb_pid"
  display_xvfb_pid=
}

gui_cleanup() {
  set +e
  trap - EXIT
  guard_stop_watchdog
  declare -F gui_extra_cleanup >/dev/null && gui_extra_cleanup
  if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
    echo "$gui_kind: Kestrune.exe is still running; ending it" >&2
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  release_display
  if [[ -n $work ]]; then
    chmod -R u+w "$work" 2>/dev/null
    rm -rf -- "$work"
  fi
}

gui_on_exit() {
  local rc=$?
  gui_cleanup
  exit "$rc"
}

gui_begin() { # kind wine-run prefix xvfb.sh
  gui_kind=$1
  local wine_run=$2
  guard_sweep "$gui_kind"
  guard_make_dir "$gui_kind"
  work=$GUARD_DIR
  trap gui_on_exit EXIT
  # Lets a timeout's or the watchdog's SIGTERM run the clean-up too.
  trap 'exit 143' TERM INT
  guard_watchdog "$(guard_limit 100)"
  use_display "$4" "$3"
  echo "$gui_kind: X display $DISPLAY" >&2
  # Brings Wine up (prefix, server, desktop) before the program starts, so that nothing the test
  # times waits on Wine's own start-up.
  timeout 60 "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 ||
    echo "$gui_kind: warning: Wine start-up run failed" >&2
}
