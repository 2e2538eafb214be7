#!/usr/bin/env bash
# The settings file with the real program under Wine: read at start, written at close, named after
# the program file, and a read-only file reported and left as it was.
#
# Usage: settings_test.sh WINE_RUN WINEPREFIX KESTRUNE_EXE UI_DRIVER_EXE XVFB_SH
set -euo pipefail

if (($# != 5)); then
  echo "usage: $0 WINE_RUN WINEPREFIX KESTRUNE_EXE UI_DRIVER_EXE XVFB_SH" >&2
  exit 2
fi
wine_run=$1 prefix=$2 program=$3 driver=$4 xvfb=$5

# shellcheck source=tests/gui/display.sh
source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
failures=0
gui_begin settings "$wine_run" "$prefix" "$xvfb"

# shellcheck source=tests/drivers/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../drivers/checks.sh"
drive() { timeout 60 "$wine_run" "$driver" "$@" 2>&1 | tr -d '\r'; }

# Starts the program file $1 in the working folder $2 and waits for its window.
start() {
  (cd "$2" && exec "$wine_run" "$1" >"$work/program.log" 2>&1) &
  app_pid=$!
  drive wait-window >/dev/null || { echo "FAIL the window of $1 did not come up"; failures=$((failures + 1)); }
}
# Closes the window and waits for the program to end with code 0.
finish() {
  drive close >/dev/null
  local code=0
  wait "$app_pid" || code=$?
  app_pid=
  check "the program exits with code 0" "$code" 0
}

# 1. Values stored in the working folder's settings file are shown, the password gets the focus,
#    and closing saves them back in the program's own form.
run1="$work/run one"
mkdir -p "$run1"
printf '; hand-written\n[RASPI]\nIP = "10.0.0.7"\n[other]\nkey=value\n' >"$run1/Kestrune.ini"
start "$program" "$run1"
check "eIP shows the stored address" "$(drive get eIP)" "10.0.0.7"
check "eUser shows the stored user name" "$(drive get eUser)" ""
check "eIP keeps the focus when the user name is missing" "$(drive focus)" 101
finish
check "the settings file is saved in place" "$(od -An -c "$run1/Kestrune.ini" | tr -s ' \n' ' ')" \
  "$(printf '; hand-written\r\n[RASPI]\r\nIP=10.0.0.7\r\nusername=\r\n\r\n[other]\r\nkey=value\r\n' | od -An -c | tr -s ' \n' ' ')"

# 2. A program file under another name keeps its settings under that name.
run2="$work/run two"
mkdir -p "$run2"
cp "$program" "$run2/Tunnel Launcher.exe"
printf '[raspi]\r\nip=192.0.2.1\r\nusername=pi\r\n' >"$run2/Tunnel Launcher.ini"
start "$run2/Tunnel Launcher.exe" "$run2"
check "the renamed program reads its own settings" "$(drive get eUser)" "pi"
check "the password has the focus when both values are known" "$(drive focus)" 103
finish
check "no Kestrune.ini appears beside it" "$(ls "$run2")" "$(printf 'Tunnel Launcher.exe\nTunnel Launcher.ini')"

# 3. A read-only settings file: the values are shown, closing reports the failure, the file stays.
run3="$work/run three"
mkdir -p "$run3"
printf '[raspi]\nip=10.0.0.9\nusername=admin\n' >"$run3/Kestrune.ini"
chmod a-w "$run3/Kestrune.ini"
before=$(sha256sum <"$run3/Kestrune.ini")
start "$program" "$run3"
check "a read-only file is still read" "$(drive get eIP)" "10.0.0.9"
drive close >/dev/null
message=$(drive wait-dialog Error 20000 || true)
case $message in
  'Unable to create file "Kestrune.ini": '?*) echo "ok   the message names the file and the reason" ;;
  *) echo "FAIL unexpected message: $message"; failures=$((failures + 1)) ;;
esac
drive answer-dialog Error OK >/dev/null
code=0
wait "$app_pid" || code=$?
app_pid=
check "the program ends after the report" "$code" 0
check "the read-only file is unchanged" "$(sha256sum <"$run3/Kestrune.ini")" "$before"
check "no temporary file is left" "$(ls -A "$run3")" "Kestrune.ini"

echo "settings_test: $failures failure(s)"
((failures == 0))
