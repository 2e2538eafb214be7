#!/usr/bin/env bash
# Runs Kestrune.exe under Wine on an X display, checks and screenshots its window, closes it.
#
# Usage: gui_test.sh WINE_RUN WINEPREFIX KESTRUNE_EXE WINDOW_DRIVER_EXE SCREENSHOT_PNG XVFB_SH
#   Uses $DISPLAY when set, else a private Xvfb started (and stopped) with XVFB_SH. WINEPREFIX
#   is the one WINE_RUN uses; with a private Xvfb, Wine is restarted there so that its desktop
#   opens on that display, and stopped again at the end.
set -euo pipefail

if (($# != 6)); then
  echo "usage: $0 WINE_RUN WINEPREFIX KESTRUNE_EXE WINDOW_DRIVER_EXE SCREENSHOT_PNG XVFB_SH" >&2
  exit 2
fi
wine_run=$1 prefix=$2 program=$3 driver=$4 screenshot=$5 xvfb=$6

log() { printf 'gui_test: %s\n' "$*" >&2; }

# shellcheck source=tests/gui/display.sh
source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
gui_begin gui "$wine_run" "$prefix" "$xvfb"

# An empty working directory: no settings file, so the window starts with empty fields.
cd "$work"
# Output to a file: Wine's desktop process, started by the first window, inherits it and would
# otherwise hold ctest's pipe open after the test.
"$wine_run" "$program" >"$work/kestrune.log" 2>&1 &
app_pid=$!

status=0
# Bounded even if Wine itself hangs, so that the cleanup still runs before ctest's timeout.
timeout 60 "$wine_run" "$driver" check || status=1

# The driver has seen the window drawn; give the controls a moment to finish painting.
sleep 0.5
if command -v import >/dev/null; then
  import -display "$DISPLAY" -window root "$screenshot" && log "screenshot: $screenshot" ||
    log "screenshot failed"
fi

timeout 60 "$wine_run" "$driver" close || status=1

# The program must end by itself once its window is closed, with exit code 0.
if ! wait_until 20 process_gone "$app_pid"; then
  echo "FAIL Kestrune.exe is still running 20 s after its window closed"
  status=1
else
  code=0
  wait "$app_pid" || code=$?
  app_pid=
  if ((code == 0)); then
    echo "ok   Kestrune.exe exited with code 0"
  else
    echo "FAIL Kestrune.exe exited with code $code"
    sed 's/^/  kestrune: /' "$work/kestrune.log" >&2
    status=1
  fi
fi
exit "$status"
