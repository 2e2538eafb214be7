#!/usr/bin/env bash
# The settings file with the real program under Wine: read at start, written at close, named after
# the program file, and a read-only file reported and left as it was.
#
# Usage: settings_test.sh WINE_RUN WINEPREFIX KESTRUNE_EXE UI_DRIVER_EXE XVFB_SH
set -euo pipefail

# shellcheck source=tests/gui/program_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/program_test.sh"
program_test_begin settings "$@"

# 1. Values stored in the working folder's settings file are shown, the password gets the focus,
#    and closing saves them back in the program's own form.
run1="$work/run one"
mkdir -p "$run1"
printf '; hand-written\n[RASPI]\nIP = "10.0.0.7"\n[other]\nkey=value\n' >"$run1/Kestrune.ini"
start "$run1"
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
start "$run2" "$run2/Tunnel Launcher.exe"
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
start "$run3"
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
