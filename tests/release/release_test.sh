#!/usr/bin/env bash
# Tests tools/release.sh's files: their contents, the installer under Wine, and a second build elsewhere.
#
# Usage: release_test.sh package      SOURCE_DIR TEST_DIR VERSION [PLINK_EXE]
#        release_test.sh install      SOURCE_DIR TEST_DIR VERSION UI_DRIVER_EXE DIALOG_DRIVER_EXE
#        release_test.sh reproducible SOURCE_DIR TEST_DIR VERSION [PLINK_EXE]
#   "package" builds the release into TEST_DIR/dist; the other two use what it left there.
#   "install" runs the installer, the installed program and the uninstaller in a Wine prefix of
#   its own under TEST_DIR, on a private Xvfb.
set -euo pipefail

mode=${1:-} source_dir=${2:-} test_dir=${3:-} version=${4:-}
if [[ -z $mode || -z $source_dir || -z $test_dir || -z $version ]]; then
  sed -n '3,9s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Wine wants an absolute WINEPREFIX.
test_dir=$(mkdir -p "$test_dir" && cd "$test_dir" && pwd)
dist=$test_dir/dist
zip=$dist/Kestrune-$version-win64.zip
setup=$dist/Kestrune-$version-setup.exe
failures=0
# shellcheck source=tests/tools/checks.sh
source "$here/../tools/checks.sh"
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
verify() { # what, command...: ok when the command succeeds
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else fail "$what"; fi
}
# The names in a folder, sorted, on one line; nothing when there is no such folder.
listing() { [[ -d $1 ]] && find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' '; }
finish() { echo "release_test $mode: $failures failure(s)"; ((failures == 0)); }

release() { # work folder, dist folder
  KESTRUNE_PLINK_EXE=$plink_exe "$source_dir/tools/release.sh" --allow-dirty --work "$1" --dist "$2" \
    >/dev/null
}

# ---- package: build the release, check the files --------------------------------------------------

test_package() {
  plink_exe=${5:-}
  rm -rf -- "$dist"
  release "$test_dir/work" "$dist" || { fail "tools/release.sh failed"; finish; return; }
  /usr/bin/python3 "$here/check_release.py" package "$dist" "$version" \
    "$(git -C "$source_dir" log -1 --format=%ct)" "$source_dir/README.md" || failures=$((failures + 1))
  finish
}

# ---- reproducible: a second build in another folder gives the same bytes ------------------------

test_reproducible() {
  plink_exe=${5:-}
  [[ -f $zip ]] || { fail "no release from the package test in $dist"; finish; return; }
  # Another path, of another length, with a blank in it.
  local other="$test_dir/elsewhere/second build"
  rm -rf -- "$test_dir/elsewhere"
  release "$other/work" "$other/dist" || { fail "the second tools/release.sh failed"; finish; return; }
  verify "Kestrune.exe is the same byte for byte" \
    cmp "$test_dir/work/stage/Kestrune.exe" "$other/work/stage/Kestrune.exe"
  local name
  for name in "${zip##*/}" "${setup##*/}" SHA256SUMS; do
    verify "$name is the same byte for byte" cmp "$dist/$name" "$other/dist/$name"
  done
  rm -rf -- "$test_dir/elsewhere"
  finish
}

# ---- install: installer, installed program and uninstaller under Wine -------------------------

xvfb_pid='' app_pid=''
no_registry_key() { ! wine reg query "$1" </dev/null >/dev/null 2>&1; }
stop_install_test() {
  if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  [[ -z $xvfb_pid ]] || "$source_dir/tools/xvfb.sh" stop "$xvfb_pid"
}

test_install() {
  local driver=$5 dialog_driver=$6 prefix=$test_dir/wineprefix started
  [[ -f $setup ]] || { fail "no installer from the package test in $dist"; finish; return; }

  export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap stop_install_test EXIT
  trap 'exit 143' TERM INT

  # A prefix with no trace of an earlier installation: the test starts as on a new machine.
  wineserver -k 2>/dev/null || true
  rm -rf -- "$prefix" "$prefix.lock"
  started=$("$source_dir/tools/xvfb.sh" start) || { fail "no Xvfb"; finish; return; }
  [[ $started =~ ^DISPLAY=(:[0-9]+)\ XVFB_PID=([0-9]+)$ ]] || { fail "xvfb.sh said $started"; finish; return; }
  export DISPLAY=${BASH_REMATCH[1]}
  xvfb_pid=${BASH_REMATCH[2]}
  "$source_dir/tools/wine-prefix.sh" "$prefix" 2>/dev/null

  win() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
  local local_appdata programs inst_win inst lnk key
  local_appdata=$(win cmd /c echo %LOCALAPPDATA%)
  programs=$(win cmd /c echo %APPDATA%)'\Microsoft\Windows\Start Menu\Programs'
  inst_win=$local_appdata'\Programs\Kestrune'
  inst=$(winepath -u "$inst_win" 2>/dev/null)
  lnk=$(winepath -u "$programs\\Kestrune.lnk" 2>/dev/null)
  key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune'
  inst=${inst%/}

  # 1. Silent installation.
  local code=0
  wine "$setup" /S </dev/null >/dev/null 2>&1 || code=$?
  check "the installer ends with code 0" "$code" 0
  check "the install folder holds the program, its texts and the uninstaller" \
    "$(listing "$inst")" \
    "Kestrune.exe LICENSE.txt PUTTY-LICENCE.txt README.txt Uninstall.exe "
  verify "the installed Kestrune.exe is the zip's" cmp -s <(unzip -p "$zip" Kestrune.exe) "$inst/Kestrune.exe"

  if [[ -f $lnk ]]; then
    local shortcut
    shortcut=$(/usr/bin/python3 "$here/check_release.py" shortcut "$lnk" | tr '\n' '|')
    check "the Start-menu shortcut starts the program in the install folder" \
      "${shortcut,,}" "${inst_win,,}\\kestrune.exe|${inst_win,,}|"
  else
    fail "no Start-menu shortcut at $lnk"
  fi

  local values
  values=$(win reg query "$key" | sed -n -E 's/^ +([A-Za-z]+) +REG_[A-Z]+ +(.*)$/\1=\2/p' | sort || true)
  local want
  want=$(sort <<EOF
DisplayIcon=$inst_win\\Kestrune.exe,0
DisplayName=Kestrune
DisplayVersion=$version
InstallLocation=$inst_win
NoModify=0x1
NoRepair=0x1
Publisher=The Kestrune developers
UninstallString="$inst_win\\Uninstall.exe"
EOF
  )
  check "the uninstall entry" "$(grep -E '^(Display|Install|No|Publisher|UninstallString)' <<<"$values" || true)" "$want"

  # 2. The installed program, started through its shortcut as the user would, shows its window
  #    and keeps its settings in the install folder.
  wine start /unix "$lnk" </dev/null >/dev/null 2>&1 &
  app_pid=$!
  if wine "$driver" wait-window 60000 </dev/null >/dev/null 2>&1; then
    echo "ok   the installed program's window comes up"
    wine "$driver" close </dev/null >/dev/null 2>&1 || fail "the window did not take WM_CLOSE"
    wine "$driver" wait-gone 60000 </dev/null >/dev/null 2>&1 || fail "the window did not close"
  else
    fail "the installed program's window did not come up"
  fi
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  # The program saves its settings when it ends; wineserver -w waits for every Wine process.
  wineserver -w
  verify "the program saved Kestrune.ini in the install folder (it holds: $(listing "$inst"))" \
    test -f "$inst/Kestrune.ini"

  # 3. Silent uninstallation: everything of ours goes but the settings file.
  code=0
  wine "$inst/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || code=$?
  check "the uninstaller ends with code 0" "$code" 0
  # The uninstaller runs on from a copy of itself in %TEMP%; its end is the end of Wine's work.
  wineserver -w
  check "only the settings file is left in the install folder" \
    "$(listing "$inst")" "Kestrune.ini "
  verify "the shortcut is gone" test ! -e "$lnk"
  verify "the uninstall entry is gone" no_registry_key "$key"

  # 4. Installed again over the kept settings, which stay as they were; uninstalled by hand,
  #    with "Yes" to the question whether to remove them too: then nothing is left.
  local settings
  # Should the file be gone (reported above), one of the test's own stands in for it.
  [[ -f $inst/Kestrune.ini ]] || { mkdir -p "$inst" && printf '[raspi]\r\nip=192.0.2.7\r\n' >"$inst/Kestrune.ini"; }
  settings=$(sha256sum <"$inst/Kestrune.ini")
  wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the second installation failed"
  check "installing again keeps the settings file" "$(sha256sum <"$inst/Kestrune.ini")" "$settings"
  wine "$inst/Uninstall.exe" </dev/null >/dev/null 2>&1 &
  local step
  # Window caption and button: the confirmation page, the settings question, the last page.
  for step in 'Kestrune Uninstall: Confirmation|&Uninstall' 'Kestrune Uninstall|&Yes' \
    'Kestrune Uninstall: Completed|&Close'; do
    wine "$dialog_driver" press "${step%|*}" "${step#*|}" 60000 </dev/null >/dev/null 2>&1 || {
      fail "the uninstaller showed no window \"${step%|*}\" with a button ${step#*|}; it showed:"
      wine "$dialog_driver" list </dev/null 2>/dev/null | tr -d '\r' | sed 's/^/    /'
      wineserver -k
      break
    }
  done
  wineserver -w
  verify "with Yes, the uninstaller removes the settings and the folder (left: $(listing "$inst"))" \
    test ! -e "$inst"
  finish
}

case $mode in
  package | reproducible | install) "test_$mode" "$@" ;;
  *) echo "release_test.sh: unknown mode $mode" >&2; exit 2 ;;
esac
