# Gives a GUI test script an X display to run Wine on; sourced, not run.
#
# use_display XVFB_SH WINEPREFIX: keeps $DISPLAY when it is set; otherwise starts a private Xvfb
#   with XVFB_SH, exports DISPLAY, and restarts the prefix's Wine so its desktop opens there.
# release_display: stops what use_display started (that prefix's Wine and the Xvfb).

display_xvfb=
display_xvfb_pid=
display_prefix=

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
  # loses its Wine.
  WINEPREFIX=$display_prefix wineserver -k 2>/dev/null || true
}

release_display() {
  [[ -n $display_xvfb_pid ]] || return 0
  WINEPREFIX=$display_prefix wineserver -k 2>/dev/null || true
  "$display_xvfb" stop "$display_xvfb_pid"
  display_xvfb_pid=
}
