#!/usr/bin/env bash
# A logoff with the real program under Wine: the close sequence runs at WM_ENDSESSION, without a
# box even when the settings cannot be saved, and a later WM_CLOSE does not run it again.
#
# Usage: session_end_test.sh WINE_RUN WINEPREFIX KESTRUNE_EXE UI_DRIVER_EXE XVFB_SH
set -euo pipefail

# shellcheck source=tests/gui/program_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/program_test.sh"
program_test_begin session-end "$@"

# 1. A logoff as Windows does it: asked, told, then the process is ended. The settings are saved
#    in the program's own form, the tool and the script are gone, and no box came.
run1="$work/run one"
mkdir -p "$run1"
printf '[RASPI]\nIP = "10.0.0.7"\nusername = pi\n' >"$run1/Kestrune.ini"
start "$run1"
check "WM_QUERYENDSESSION and WM_ENDSESSION are answered without a box, the files are gone" \
  "$(drive_code end-session)" "0 "
ended_with 0
check "the settings file is saved at WM_ENDSESSION" \
  "$(od -An -c "$run1/Kestrune.ini" | tr -s ' \n' ' ')" \
  "$(printf '[RASPI]\r\nIP=10.0.0.7\r\nusername=pi\r\n' | od -An -c | tr -s ' \n' ' ')"

# 2. Settings that cannot be saved: still no box at WM_ENDSESSION. A WM_CLOSE after it (a logoff
#    that another program cancelled, then the user closes the window) does not run the close
#    sequence again, so the failed save is not reported then either.
run2="$work/run two"
mkdir -p "$run2"
printf '[raspi]\nip=10.0.0.9\nusername=admin\n' >"$run2/Kestrune.ini"
chmod a-w "$run2/Kestrune.ini"
before=$(sha256sum <"$run2/Kestrune.ini")
start "$run2"
check "a failed save shows no box at WM_ENDSESSION" "$(drive_code end-session keep)" "0 "
drive close >/dev/null
said=$(drive_code no-dialog Error 3000)
check "WM_CLOSE after the session's end shows no box" "$said" "0 "
[[ $said == "0 " ]] || drive answer-dialog Error OK >/dev/null || true
ended_with 0
check "the read-only file is unchanged" "$(sha256sum <"$run2/Kestrune.ini")" "$before"
check "no temporary file is left beside it" "$(ls -A "$run2")" "Kestrune.ini"

echo "session_end_test: $failures failure(s)"
((failures == 0))
