#!/usr/bin/env bash
# Tests tools/release.sh's files: their contents, the installer under Wine, and a second build elsewhere.
#
# Usage: release_test.sh package      SOURCE_DIR TEST_DIR VERSION [PLINK_EXE]
#        release_test.sh signed       SOURCE_DIR TEST_DIR VERSION [PLINK_EXE]
#        release_test.sh install      SOURCE_DIR TEST_DIR VERSION UI_DRIVER_EXE DIALOG_DRIVER_EXE
#        release_test.sh reproducible SOURCE_DIR TEST_DIR VERSION [PLINK_EXE]
#   "package" builds the release into TEST_DIR/dist; the others use what it left there.
#   "signed" builds a release signed with a certificate made for the run into TEST_DIR/signed.
#   "install" runs the installer, the installed program and the uninstaller in a Wine prefix of
#   its own under TEST_DIR, on a private Xvfb, then the signed installer with a prepared
#   settings file beside it.
set -euo pipefail

mode=${1:-} source_dir=${2:-} test_dir=${3:-} version=${4:-}
if [[ -z $mode || -z $source_dir || -z $test_dir || -z $version ]]; then
  sed -n '3,13s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Wine wants an absolute WINEPREFIX.
test_dir=$(mkdir -p "$test_dir" && cd "$test_dir" && pwd)
dist=$test_dir/dist
zip=$dist/Kestrune-$version-win64.zip
setup=$dist/Kestrune-$version-setup.exe
failures=0
# shellcheck source=tests/support/checks.sh
source "$here/../support/checks.sh"
# shellcheck source=tests/support/wait.sh
source "$here/../support/wait.sh"
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
verify() { # what, command...: ok when the command succeeds
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else fail "$what"; fi
}
# The names in a folder, sorted, on one line; nothing when there is no such folder.
listing() { [[ -d $1 ]] && find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' '; }
finish() { echo "release_test $mode: $failures failure(s)"; ((failures == 0)); }

release() { # work folder, dist folder, more options
  local work=$1 out=$2
  shift 2
  KESTRUNE_PLINK_EXE=$plink_exe "$source_dir/tools/release.sh" --allow-dirty --work "$work" \
    --dist "$out" "$@" >/dev/null
}

# ---- package: build the release, check the files --------------------------------------------------

test_package() {
  plink_exe=${5:-}
  rm -rf -- "$dist"
  release "$test_dir/work" "$dist" || { fail "tools/release.sh failed"; finish; return; }
  /usr/bin/python3 "$here/check_release.py" package "$dist" "$version" \
    "$(git -C "$source_dir" log -1 --format=%ct)" "$source_dir/docs/user-guide.md" || failures=$((failures + 1))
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

# ---- signed: a release signed with a certificate made for this run ------------------------------

# The signed release's files, for the install test too; the key stays in a private folder.
signed=$test_dir/signed

# A self-signed code-signing certificate (PEM) and a .p12 of it with its key, under a password
# with blanks and shell characters in it, in the folder given. It is valid from 2000 on, so also
# at the signing time, which is the commit's.
make_certificate() { # folder, common name
  local dir=$1
  mkdir -p "$dir"
  printf '%s\n' '[ca]' default_ca=test '[test]' "database=$dir/index.txt" "new_certs_dir=$dir" \
    "serial=$dir/serial" default_md=sha256 policy=any unique_subject=no '[any]' commonName=supplied \
    '[ext]' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=codeSigning subjectKeyIdentifier=hash >"$dir/openssl.cnf"
  : >"$dir/index.txt"
  echo 01 >"$dir/serial"
  printf '%s\n' "pass word; \$HOME \"& 'x'" >"$dir/pass"
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$dir/key.pem" -out "$dir/req.pem" \
    2>/dev/null &&
    openssl ca -batch -selfsign -notext -config "$dir/openssl.cnf" -extensions ext \
      -keyfile "$dir/key.pem" -startdate 20000101000000Z -enddate 20991231000000Z \
      -in "$dir/req.pem" -out "$dir/cert.pem" 2>/dev/null &&
    openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/cert.p12" \
      -passout "file:$dir/pass"
}

# A time-stamping server's certificate and openssl's configuration for it, in the folder given.
make_tsa() { # folder
  local dir=$1
  mkdir -p "$dir"
  printf '%s\n' '[req]' distinguished_name=dn prompt=no x509_extensions=ext '[dn]' 'CN=Test TSA' \
    '[ext]' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=critical,timeStamping '[tsa]' default_tsa=test '[test]' "serial=$dir/serial" \
    crypto_device=builtin "signer_cert=$dir/cert.pem" "signer_key=$dir/key.pem" signer_digest=sha256 \
    default_policy=1.2.3.4.1 digests=sha256 accuracy=secs:1 ess_cert_id_alg=sha256 >"$dir/openssl.cnf"
  echo 01 >"$dir/serial"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -config "$dir/openssl.cnf" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
}

# osslsigncode accepts the file's signature against the certificate, and its digest is SHA-256.
signature_ok() { # file, certificate
  local out
  out=$(osslsigncode verify -in "$1" -CAfile "$2" 2>&1) || { printf '%s\n' "$out" | tail -n 5; return 1; }
  printf '== %s\n%s\n' "$1" "$out" >>"$signed/osslsigncode-verify.log"
  grep -Eq '^Message digest algorithm *: SHA256' <<<"$out"
}

flip_byte() { # file, offset
  /usr/bin/python3 -c 'import sys
path, offset = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
data[offset] ^= 0x01
open(path, "wb").write(data)' "$1" "$2"
}

# A copy of the signed release with another Kestrune.exe in its zip and SHA256SUMS made anew, so
# that only the signature can tell.
release_with_exe() { # copy folder, Kestrune.exe
  local copy=$1 exe=$2 unpacked=$1.zip
  rm -rf -- "$copy" "$unpacked"
  mkdir -p "$copy" "$unpacked"
  cp "$signed/dist/"* "$copy/"
  unzip -q "$copy/${zip##*/}" -d "$unpacked"
  cp "$exe" "$unpacked/Kestrune.exe"
  python3 "$source_dir/packaging/package.py" zip "$(git -C "$source_dir" log -1 --format=%ct)" \
    "$copy/${zip##*/}" "$unpacked/Kestrune.exe" "$unpacked/README.txt" "$unpacked/LICENSE.txt" \
    "$unpacked/PUTTY-LICENCE.txt"
  (cd "$copy" && sha256sum "${zip##*/}" "${setup##*/}" >SHA256SUMS)
}

# Sets test_signed's port once the time-stamping server has written it; a server that died ends
# the wait as well.
tsa_port_or_gone() {
  read -r port <"$keys/tsa/port" || true
  [[ -n $port ]] || process_gone "$tsa_pid"
}

test_signed() {
  plink_exe=${5:-}
  local keys name file
  [[ -f $zip ]] || { fail "no release from the package test in $dist"; finish; return; }
  rm -rf -- "$signed" "$test_dir/tampered" "$test_dir/signed-again"
  mkdir -p "$signed/tmp"
  keys=$(umask 077 && mktemp -d)
  tsa_pid=''
  # shellcheck disable=SC2064 # the folder is known now
  trap "[[ -z \$tsa_pid ]] || kill \$tsa_pid 2>/dev/null; rm -rf -- '$keys'" EXIT
  if ! make_certificate "$keys/release" "Kestrune test signer" >/dev/null ||
    ! make_certificate "$keys/other" "Someone else" >/dev/null; then
    fail "openssl made no certificate"
    finish
    return
  fi
  cp "$keys/release/cert.pem" "$signed/cert.pem"

  # A wrong password stops the release at the first file it signs, before anything is built.
  printf 'not the password\n' >"$keys/wrong"
  if release "$signed/work" "$signed/dist" --sign "$keys/release/cert.p12" \
    --sign-pass-file "$keys/wrong" 2>"$signed/wrong-password.log"; then
    fail "tools/release.sh signed with a wrong password"
  else
    check "a wrong password leaves no release" "$(listing "$signed/dist")" ""
    verify "a wrong password names the file it could not sign" \
      grep -q 'sign-exe: .*plink.exe: osslsigncode could not sign it' "$signed/wrong-password.log"
  fi

  # --timestamp reaches every signing: a time-stamping server (on loopback) that refuses stops the
  # release at the first file, and one that answers puts its time stamp into the signature.
  local port=''
  if make_tsa "$keys/tsa"; then
    /usr/bin/python3 "$here/tsa_server.py" "$keys/tsa/openssl.cnf" >"$keys/tsa/port" 2>"$signed/tsa.log" &
    tsa_pid=$!
    wait_until 10 tsa_port_or_gone || true
  fi
  if [[ -z $port ]]; then
    fail "the time-stamping server did not start: $(cat "$signed/tsa.log" 2>/dev/null)"
  else
    if release "$test_dir/timestamp/work" "$test_dir/timestamp/dist" --sign "$keys/release/cert.p12" \
      --sign-pass-file "$keys/release/pass" --timestamp "http://127.0.0.1:$port/refuses" \
      2>"$signed/timestamp-refused.log"; then
      fail "tools/release.sh went on when the time-stamping server refused"
    else
      verify "a refused time stamp stops the release at plink.exe" \
        grep -q 'sign-exe: .*plink.exe: osslsigncode could not sign it' "$signed/timestamp-refused.log"
    fi
    local stamped=$signed/timestamped.exe out
    cp "$test_dir/work/stage/Kestrune.exe" "$stamped"
    KESTRUNE_SIGN_P12=$keys/release/cert.p12 KESTRUNE_SIGN_PASS_FILE=$keys/release/pass \
      SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct) \
      KESTRUNE_SIGN_TIMESTAMP=http://127.0.0.1:$port/ "$source_dir/tools/sign-exe.sh" "$stamped" ||
      fail "sign-exe.sh could not sign with a time stamp"
    out=$(osslsigncode verify -in "$stamped" -CAfile "$signed/cert.pem" -TSA-CAfile "$keys/tsa/cert.pem" 2>&1) ||
      fail "the time-stamped signature does not verify: $(tail -n 3 <<<"$out")"
    verify "the signature carries the server's time stamp" grep -q 'Timestamp Server Signature verification: ok' <<<"$out"
    kill "$tsa_pid" 2>/dev/null || true
    wait "$tsa_pid" 2>/dev/null || true
    tsa_pid=''
  fi
  rm -rf -- "$test_dir/timestamp"

  # The password from the environment: its private file is gone afterwards.
  KESTRUNE_SIGN_PASS=$(<"$keys/release/pass") TMPDIR=$signed/tmp \
    release "$signed/work" "$signed/dist" --sign "$keys/release/cert.p12" ||
    { fail "the signed tools/release.sh failed"; finish; return; }
  check "nothing of the signing is left in TMPDIR" "$(listing "$signed/tmp")" ""

  # The five files that are signed, each against the certificate.
  7z x -y -o"$signed/unpacked" "$signed/dist/${setup##*/}" >/dev/null || fail "7z could not unpack the installer"
  for file in "$signed/dist/${setup##*/}" "$signed/work/stage/Kestrune.exe" "$signed/unpacked/Uninstall.exe" \
    "$signed/work/plink/plink.exe" "$signed/work/installer-only/settings_preview.exe"; do
    verify "osslsigncode verifies ${file#"$signed/"}, signed with SHA-256" signature_ok "$file" "$signed/cert.pem"
  done
  verify "the zip holds the signed Kestrune.exe" \
    cmp -s <(unzip -p "$signed/dist/${zip##*/}" Kestrune.exe) "$signed/work/stage/Kestrune.exe"
  verify "the installer holds the signed Kestrune.exe" \
    cmp -s "$signed/unpacked/Kestrune.exe" "$signed/work/stage/Kestrune.exe"
  verify "the installer holds the signed settings reader" \
    cmp -s "$signed/unpacked/\$PLUGINSDIR/settings_preview.exe" "$signed/work/installer-only/settings_preview.exe"

  # --verify as a user runs it: what passes, and what each kind of damage is reported as.
  local tampered=$test_dir/tampered other_exe=$test_dir/tampered/other-signer.exe
  mkdir -p "$tampered"
  cp "$signed/work/stage/Kestrune.exe" "$tampered/flipped.exe"
  flip_byte "$tampered/flipped.exe" 4096
  release_with_exe "$tampered/exe-byte" "$tampered/flipped.exe"
  osslsigncode remove-signature -in "$signed/work/stage/Kestrune.exe" -out "$tampered/unsigned.exe" >/dev/null
  release_with_exe "$tampered/exe-unsigned" "$tampered/unsigned.exe"
  osslsigncode sign -pkcs12 "$keys/other/cert.p12" -readpass "$keys/other/pass" -h sha256 \
    -in "$tampered/unsigned.exe" -out "$other_exe" >/dev/null
  release_with_exe "$tampered/exe-other-signer" "$other_exe"
  mkdir -p "$tampered/setup-byte" "$tampered/setup-byte-sums"
  cp "$signed/dist/"* "$tampered/setup-byte/"
  flip_byte "$tampered/setup-byte/${setup##*/}" 4096
  cp "$tampered/setup-byte/"* "$tampered/setup-byte-sums/"
  (cd "$tampered/setup-byte-sums" && sha256sum "${zip##*/}" "${setup##*/}" >SHA256SUMS)
  local cases=(
    # what | release folder | --ca | "ok" or what the first FAIL line says
    "the signed release|$signed/dist||ok"
    "the signed release with its certificate as --ca|$signed/dist|$signed/cert.pem|ok"
    "another certificate as --ca|$signed/dist|$keys/other/cert.pem|FAIL ${setup##*/}: its signature does not verify"
    "the unsigned release|$dist||FAIL ${setup##*/}: is not signed"
    "a changed byte in the signed Kestrune.exe|$tampered/exe-byte||FAIL ${zip##*/}: Kestrune.exe: its signature does not verify"
    "Kestrune.exe without its signature|$tampered/exe-unsigned||FAIL ${zip##*/}: Kestrune.exe: is not signed"
    "Kestrune.exe signed by someone else|$tampered/exe-other-signer||FAIL ${zip##*/}: Kestrune.exe: its signature does not verify: signed by another certificate"
    "a changed byte in the installer|$tampered/setup-byte||FAIL ${setup##*/}: its SHA-256 is"
    "a changed byte in the installer, SHA256SUMS made anew|$tampered/setup-byte-sums||FAIL ${setup##*/}: its signature does not verify"
  )
  local row what folder ca want out code first
  for row in "${cases[@]}"; do
    IFS='|' read -r what folder ca want <<<"$row"
    code=0
    out=$("$source_dir/tools/release.sh" --verify "$folder" ${ca:+--ca "$ca"} 2>&1) || code=$?
    first=$(grep -m1 '^FAIL' <<<"$out" || true)
    if [[ $want == ok ]]; then
      check "--verify accepts $what" "$code|$first|$(tail -n1 <<<"$out" | cut -d' ' -f1-9)" \
        "0||verify: 9 programs, all signed by CN=Kestrune test signer"
    else
      check "--verify refuses $what" "$code|${first:0:${#want}}" "1|$want"
    fi
  done
  "$source_dir/tools/release.sh" --verify "$signed/dist" --ca "$signed/cert.pem" >"$signed/verify.log" 2>&1 || true

  # Another build of the same commit with the same certificate, elsewhere, the password from a
  # file this time: the same bytes.
  local other="$test_dir/signed-again/second build"
  release "$other/work" "$other/dist" --sign "$keys/release/cert.p12" --sign-pass-file "$keys/release/pass" ||
    { fail "the second signed tools/release.sh failed"; finish; return; }
  verify "the signed plink.exe is the same byte for byte" cmp "$signed/work/plink/plink.exe" "$other/work/plink/plink.exe"
  verify "the signed Kestrune.exe is the same byte for byte" \
    cmp "$signed/work/stage/Kestrune.exe" "$other/work/stage/Kestrune.exe"
  for name in "${zip##*/}" "${setup##*/}" SHA256SUMS; do
    verify "signed, $name is the same byte for byte" cmp "$signed/dist/$name" "$other/dist/$name"
  done
  rm -rf -- "$test_dir/signed-again" "$tampered"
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

  # 4. Installed again over the kept settings, from a folder where a prepared Kestrune.ini lies
  #    beside the installer and /INI= names it: the user's own settings stay as they were.
  #    Uninstalled by hand, with "Yes" to the question whether to remove them too: then nothing
  #    is left.
  local settings prepared=$test_dir/prepared
  rm -rf -- "$prepared"
  mkdir -p "$prepared/unsigned" "$prepared/signed"
  printf '; Prepared for you by the SSH host'"'"'s administrator\r\n[raspi]\r\nip=192.0.2.44\r\nusername=prepared-user\r\n' \
    >"$prepared/Kestrune.ini"
  cp "$setup" "$prepared/Kestrune.ini" "$prepared/unsigned/"
  # Should the file be gone (reported above), one of the test's own stands in for it.
  [[ -f $inst/Kestrune.ini ]] || { mkdir -p "$inst" && printf '[raspi]\r\nip=192.0.2.7\r\n' >"$inst/Kestrune.ini"; }
  settings=$(sha256sum <"$inst/Kestrune.ini")
  wine "$prepared/unsigned/${setup##*/}" /S "/INI=$(winepath -w "$prepared/unsigned/Kestrune.ini")" \
    </dev/null >/dev/null 2>&1 || fail "the second installation failed"
  check "installing again keeps the settings file, though /INI= names a prepared one" \
    "$(sha256sum <"$inst/Kestrune.ini")" "$settings"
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

  # 5. The signed release, installed silently with /INI= naming the prepared Kestrune.ini beside
  #    it, where none is installed: the prepared file becomes the settings file, and the program
  #    shows its address and user name and writes the signed plink.exe to TEMP as plink_qv.exe.
  local signed_setup=$signed/dist/${setup##*/} temp
  [[ -f $signed_setup ]] || { fail "no signed installer from the signed test in $signed/dist"; finish; return; }
  cp "$signed_setup" "$prepared/Kestrune.ini" "$prepared/signed/"
  temp=$(winepath -u "$(win cmd /c echo %TEMP%)" 2>/dev/null)
  temp=${temp%/}
  rm -f -- "$temp/plink_qv.exe"
  code=0
  wine "$prepared/signed/${setup##*/}" /S "/INI=$(winepath -w "$prepared/signed/Kestrune.ini")" \
    </dev/null >/dev/null 2>&1 || code=$?
  check "the signed installer ends with code 0" "$code" 0
  verify "the prepared Kestrune.ini is the installed settings file" cmp -s "$prepared/Kestrune.ini" "$inst/Kestrune.ini"
  verify "the installed Kestrune.exe is the signed one" cmp -s "$signed/work/stage/Kestrune.exe" "$inst/Kestrune.exe"
  verify "the installed uninstaller's signature verifies" signature_ok "$inst/Uninstall.exe" "$signed/cert.pem"
  wine start /unix "$lnk" </dev/null >/dev/null 2>&1 &
  app_pid=$!
  if wine "$driver" wait-window 60000 </dev/null >/dev/null 2>&1; then
    check "the installed program shows the prepared address" "$(win "$driver" get eIP)" "192.0.2.44"
    check "the installed program shows the prepared user name" "$(win "$driver" get eUser)" "prepared-user"
    verify "plink_qv.exe in TEMP is the signed plink.exe" cmp -s "$signed/work/plink/plink.exe" "$temp/plink_qv.exe"
    verify "plink_qv.exe's signature verifies" signature_ok "$temp/plink_qv.exe" "$signed/cert.pem"
    wine "$driver" close </dev/null >/dev/null 2>&1 || fail "the window did not take WM_CLOSE"
    wine "$driver" wait-gone 60000 </dev/null >/dev/null 2>&1 || fail "the window did not close"
  else
    fail "the signed program's window did not come up"
  fi
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  wineserver -w
  code=0
  wine "$inst/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || code=$?
  check "the signed uninstaller ends with code 0" "$code" 0
  wineserver -w
  check "the signed uninstaller leaves only the settings file" "$(listing "$inst")" "Kestrune.ini "
  rm -rf -- "$prepared"

  # 6. and 7. A prepared settings file: when it is adopted, and what the question shows.
  prepared_adoption
  prepared_question
  finish
}

# ---- the prepared settings file: when it is adopted, what the question shows ------------------

# Runs the installer interactively and walks its windows: the folder page's Install, then each
# step ("box>BUTTON" for a message box of the installer, "PAGE>BUTTON" for a page), then the
# last page's Close. What the message boxes say goes to the transcript. Returns non-zero, with
# the windows shown in the transcript, when a step's window did not come.
walk_setup() { # transcript, steps (";"-separated, may be empty), installer, arguments...
  local transcript=$1 exe=$3 pid step caption out missing=0 list
  IFS=';' read -ra list <<<"Installation Folder>&Install${2:+;$2};Completed>&Close"
  shift 3
  : >"$transcript"
  wine "$exe" "$@" </dev/null >/dev/null 2>&1 &
  pid=$!
  for step in "${list[@]}"; do
    caption="Kestrune $version Setup"
    [[ ${step%>*} == box ]] || caption+=": ${step%>*}"
    if ! out=$(wine "$dialog_driver" press "$caption" "${step#*>}" 60000 </dev/null 2>/dev/null); then
      printf 'no window "%s" with a button %s; there were:\n' "$caption" "${step#*>}" >>"$transcript"
      wine "$dialog_driver" list </dev/null 2>/dev/null | tr -d '\r' | sed 's/^/    /' >>"$transcript"
      missing=1
      break
    fi
    [[ ${step%>*} != box ]] || tr -d '\r' <<<"$out" >>"$transcript"
  done
  # A window that did not come leaves the installer waiting: it goes with the prefix's server.
  ((missing == 0)) || wineserver -k
  wait "$pid" 2>/dev/null || true
  return "$missing"
}

# The values that the question shows, one per line.
shown_lines() { # transcript
  awk 'f == 2 && /^$/ { exit } f == 2 { print } f == 1 { f = 2 }
       /^What Kestrune will use of it, read as Kestrune reads it:$/ { f = 1 }' "$1"
}

# Makes Windows refuse to start the installer's settings reader (a DLL it needs cannot be
# loaded), as a policy against programs in TEMP would; "runs" undoes it.
settings_reader() { # blocked | runs
  local key='HKCU\Software\Wine\AppDefaults\settings_preview.exe'
  if [[ $1 == blocked ]]; then
    wine reg add "$key\DllOverrides" /v msvcrt /d '' /f </dev/null >/dev/null 2>&1
  else
    wine reg delete "$key" /f </dev/null >/dev/null 2>&1 || true
  fi
}

# The file's owner may write it: Wine shows a read-only file as one without write permission.
writable() { [[ -n $(find "$1" -maxdepth 0 -perm -u=w 2>/dev/null) ]]; }

# The question's lines for the target entries a file leaves out.
target_defaults=$(printf '%s\n' 'nasip=192.168.42.2 [default]' 'nasport=80 [default]' \
  'nasscheme=http [default]' 'localport=9999 [default]')

# When a prepared settings file becomes the settings file, and its relative key file with it.
prepared_adoption() {
  local cases=$test_dir/prepared-cases
  rm -rf -- "$cases"
  local rows=(
    # what | run | offered | steps after Install | installed before | read-only | keyfile | settings reader | settings file then | key file then
    "silent, a Kestrune.ini beside the installer|silent|beside||no|no|present|runs|none|none"
    "silent, /INI= names a read-only file and its key lies beside it|silent|switch||no|yes|present|runs|prepared|installed"
    "silent, /INI= names a file, but a settings file is installed|silent|switch||yes|no|present|runs|kept|none"
    "silent, /INI= names a file whose keyfile leads out of the install folder|silent|switch||no|no|outside|runs|prepared|none"
    "silent, /INI= names a file whose keyfile is a program library|silent|switch||no|no|library|runs|prepared|none"
    "silent, /INI= names a file, but the settings reader cannot run|silent|switch||no|no|present|blocked|none|none"
    "asked, Yes, a read-only Kestrune.ini beside the installer|ask|beside|box>&Yes|no|yes|present|runs|prepared|installed"
    "asked, No, a Kestrune.ini beside the installer|ask|beside|box>&No|no|no|present|runs|none|none"
    "asked, Yes, /INI= names a file whose key is missing|ask|switch|box>&Yes;box>OK|no|no|missing|runs|prepared|none"
    "not asked, a Kestrune.ini beside the installer, a settings file installed|ask|beside||yes|no|present|runs|kept|none"
    "not asked, the settings reader cannot run|ask|beside|box>OK|no|no|present|blocked|none|none"
  )
  local row n=0 what run offered steps before readonly key reader want_ini want_key
  local dir dl from ini target target_win own args transcript logged
  for row in "${rows[@]}"; do
    n=$((n + 1))
    IFS='|' read -r what run offered steps before readonly key reader want_ini want_key <<<"$row"
    dir=$cases/$n dl=$cases/$n/Downloads from="$cases/$n/from the admin"
    target_win="C:\\prepared\\$n"
    target=$(winepath -u "$target_win" 2>/dev/null)
    target=${target%/}
    mkdir -p "$dl" "$from"
    cp "$setup" "$dl/"
    if [[ $offered == beside ]]; then ini=$dl/Kestrune.ini; else ini=$from/site.ini; fi
    {
      printf '; From the SSH host'"'"'s administrator\r\n[raspi]\r\nip=192.0.2.44\r\nusername=prepared-user\r\n'
      case $key in
        outside) printf 'keyfile=..\\escaped.ppk\r\n' ;;
        library) printf 'keyfile=keys\\version.dll\r\n' ;;
        *) printf 'keyfile=keys\\pi.ppk\r\n' ;;
      esac
    } >"$ini"
    mkdir -p "$(dirname "$ini")/keys"
    [[ $key != present ]] || printf 'PuTTY-User-Key-File-3: ssh-ed25519\r\n' >"$(dirname "$ini")/keys/pi.ppk"
    [[ $key != library ]] || printf 'MZ\r\n' >"$(dirname "$ini")/keys/version.dll"
    printf 'escaped\r\n' >"$(dirname "$ini")/../escaped.ppk"
    [[ $readonly == no ]] || chmod a-w "$ini"
    rm -rf -- "$target"
    own=''
    if [[ $before == yes ]]; then
      mkdir -p "$target"
      own=$(printf '[raspi]\r\nip=192.0.2.7\r\n' | tee "$target/Kestrune.ini")
    fi
    args=("/D=$target_win")
    [[ $offered == beside ]] || args=("/INI=$(winepath -w "$ini")" "${args[@]}")
    transcript=$dir/transcript.txt
    settings_reader "$reader"
    if [[ $run == silent ]]; then
      : >"$transcript"
      wine "$dl/${setup##*/}" /S "${args[@]}" </dev/null >/dev/null 2>&1 || fail "$what: the installer failed"
    elif ! walk_setup "$transcript" "$steps" "$dl/${setup##*/}" "${args[@]}"; then
      settings_reader runs
      fail "$what: $(cat "$transcript")"
      continue
    fi
    settings_reader runs
    case $want_ini in
      prepared)
        verify "$what: the prepared file is the settings file" cmp -s "$ini" "$target/Kestrune.ini"
        verify "$what: the settings file can be written" writable "$target/Kestrune.ini" ;;
      kept) check "$what: the installed settings file stays" "$(cat "$target/Kestrune.ini" 2>/dev/null)" "$own" ;;
      none) verify "$what: no settings file is installed" test ! -e "$target/Kestrune.ini" ;;
    esac
    if [[ $want_key == installed ]]; then
      verify "$what: the key file is installed beside it" cmp -s "$(dirname "$ini")/keys/pi.ppk" "$target/keys/pi.ppk"
      verify "$what: the key file can be written" writable "$target/keys/pi.ppk"
    else
      verify "$what: no key file is installed" \
        test ! -e "$target/keys/pi.ppk" -a ! -e "$target/../escaped.ppk" -a ! -e "$target/keys/version.dll"
    fi
    # A silent run shows no details: what became of the file named by /INI= is in install.log.
    if [[ $run == silent ]]; then
      logged=$(iconv -f UTF-16 -t UTF-8 "$target/install.log" 2>/dev/null | tr -d '\r' || true)
      if [[ $offered == beside ]]; then
        verify "$what: no install.log" test ! -e "$target/install.log"
      elif [[ $reader == blocked ]]; then
        verify "$what: install.log says that the settings reader could not run" \
          grep -qF "was not used: the installer could not run its settings reader" <<<"$logged"
      elif [[ $want_ini == kept ]]; then
        verify "$what: install.log says that the installed settings file stays" \
          grep -qF "Kept the settings file in" <<<"$logged"
      else
        verify "$what: install.log says that the settings file was installed" \
          grep -qF "Installed the settings file" <<<"$logged"
      fi
    fi
    if [[ $run == ask && $reader == blocked ]]; then
      verify "$what: the installer says that it could not run its settings reader" \
        grep -q "was not used: the installer could not run its settings reader" "$transcript"
    elif [[ $run == ask && $steps == *box* ]]; then
      check "$what: the question shows the values Kestrune will use" "$(shown_lines "$transcript")" \
        "$(printf 'ip=192.0.2.44\nusername=prepared-user\n%s\nkeyfile=keys\\pi.ppk\nhostkey= [default: none]' \
          "$target_defaults")"
    fi
    if [[ $key == missing ]]; then
      verify "$what: the installer says that the key file is missing" \
        grep -q "The key file keys\\\\pi.ppk that the settings file names is missing" "$transcript"
    fi
    # The uninstaller keeps the settings file and the key file it installed.
    if [[ $want_key == installed && $run == silent ]]; then
      wine "$target/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "$what: the uninstaller failed"
      wineserver -w
      check "$what: the uninstaller keeps the settings file and the key file" \
        "$(listing "$target")|$(listing "$target/keys")" "Kestrune.ini keys |pi.ppk "
    fi
  done
  chmod -R u+w "$cases"
  rm -rf -- "$cases"
}

# What the question shows of hostile or unusual files, read as Kestrune reads them; each is
# answered No, and then nothing is installed.
prepared_question() {
  local cases=$test_dir/prepared-question
  rm -rf -- "$cases"
  local long i pin_a pin_b pins='' decoys='' blanks
  long=$(printf 'x%.0s' {1..200})
  blanks=$(printf ' %.0s' {1..200})
  pin_a=SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc
  pin_b=SHA256:AAAAbbbbCCCCddddEEEEffffGGGGhhhhIIIIjjjj+/0
  # Lines that the old question showed first, and that Kestrune does not read.
  for i in {1..30}; do decoys+="; ip=192.0.2.66\r\nnote$i=hostkey=$pin_b\r\n"; done
  # The question's lines (printf formats) for entries that a file leaves out, and refuses.
  local d='nasip=192.168.42.2 [default]\nnasport=80 [default]\nnasscheme=http [default]\nlocalport=9999 [default]'
  local no_ip='ip= [default: none]' no_user='username= [default: none]' no_key='keyfile= [default: none]'
  local no_pin='hostkey= [default: none]' refused='[not valid: Kestrune refuses it]'
  # 30 pins: 7 values and 17 of them fill the 24 lines, 13 are counted.
  local many_want="$no_ip\nusername=${long:0:120} [value cut here]\n$d\n$no_key"
  for i in {1..30}; do
    pins+="SHA256:$(printf '%043d' "$i"), "
    ((i > 17)) || many_want+="\nhostkey=SHA256:$(printf '%043d' "$i")"
  done
  many_want+='\n[13 more values not shown]'
  local rows=(
    # what | encoding | the file (printf format) | the lines shown (printf format), or "refused: <text>"
    "the section header as Kestrune matches it, and only the first [raspi] section|utf8|[raspi ]\r\nip=not-this\r\n[ RASPI]\r\nip=nor-this\r\n\t [RasPi] \t\r\n ip = 192.0.2.5 \r\n\r\n;comment\r\nuser\r\n[other]\r\nip=not-after\r\n[raspi]\r\nip=second\r\n|ip=192.0.2.5\n$no_user\n$d\n$no_key\n$no_pin"
    "control and direction characters removed|utf8bom|[raspi]\r\nip=192.0.2.6\a\033[2J\r\nusername=\xe2\x80\xaeresu\xe2\x80\x8b\r\nhostkey=a\x00b\x7fc\xc2\x85d\r\n|ip=192.0.2.6[2J $refused\nusername=resu\n$d\n$no_key\nhostkey=abcd $refused"
    "UTF-16 LE, lines ended by CR alone|utf16le|[raspi]\rip=192.0.2.7\rusername=j\xc3\xbcrgen\r|ip=192.0.2.7\nusername=j\xc3\xbcrgen\n$d\n$no_key\n$no_pin"
    "UTF-16 BE, lines ended by LF|utf16be|[other]\nip=1\n[RASPI]\nip=192.0.2.8\n|ip=192.0.2.8\n$no_user\n$d\n$no_key\n$no_pin"
    "target entries that Kestrune refuses, each marked|utf8|[raspi]\r\nnasport=0\r\nnasscheme=ftp\r\nnasport=8080\r\n|$no_ip\n$no_user\nnasip=192.168.42.2 [default]\nnasport=0 $refused\nnasscheme=ftp $refused\nlocalport=9999 [default]\n$no_key\n$no_pin"
    "a long value cut and many pins counted, with marks|utf8|[raspi]\r\nusername=$long\r\nhostkey=$pins\r\n|$many_want"
    "decoy lines before the real entries|utf8|; Prepared for you\r\n[raspi]\r\n$decoys\r\nip=192.0.2.10\r\nhostkey=$pin_a\r\n|ip=192.0.2.10\n$no_user\n$d\n$no_key\nhostkey=$pin_a"
    "a second pin far out on a long line|utf8|[raspi]\r\nip=192.0.2.11\r\nhostkey=$pin_a,$blanks$pin_b\r\n|ip=192.0.2.11\n$no_user\n$d\n$no_key\nhostkey=$pin_a\nhostkey=$pin_b"
    "a tab between two pins|utf8|[raspi]\r\nip=192.0.2.12\r\nhostkey=$pin_a\t$pin_b\r\n|ip=192.0.2.12\n$no_user\n$d\n$no_key\nhostkey=$pin_a\nhostkey=$pin_b"
    "a file too large to show|utf8|[raspi]\r\nip=192.0.2.9\r\n;$(printf 'z%.0s' {1..70000})\r\n|refused: it is larger than a settings file can be (64 KB), too large to show"
  )
  local row n=0 what encoding content want dir ini transcript target target_win steps
  for row in "${rows[@]}"; do
    n=$((n + 1))
    IFS='|' read -r what encoding content want <<<"$row"
    dir=$cases/$n
    mkdir -p "$dir"
    cp "$setup" "$dir/"
    ini=$dir/Kestrune.ini
    case $encoding in
      utf8) printf "$content" >"$ini" ;;
      utf8bom) { printf '\xef\xbb\xbf'; printf "$content"; } >"$ini" ;;
      utf16le) { printf '\xff\xfe'; printf "$content" | iconv -f UTF-8 -t UTF-16LE; } >"$ini" ;;
      utf16be) { printf '\xfe\xff'; printf "$content" | iconv -f UTF-8 -t UTF-16BE; } >"$ini" ;;
    esac
    target_win="C:\\question\\$n"
    target=$(winepath -u "$target_win" 2>/dev/null)
    target=${target%/}
    rm -rf -- "$target"
    transcript=$dir/transcript.txt
    if [[ $want == refused:* ]]; then steps='box>OK'; else steps='box>&No'; fi
    if ! walk_setup "$transcript" "$steps" "$dir/${setup##*/}" "/D=$target_win"; then
      fail "$what: $(cat "$transcript")"
      continue
    fi
    if [[ $want == refused:* ]]; then
      verify "$what: the installer says why it does not use the file" grep -qF "${want#refused: }" "$transcript"
    else
      # shellcheck disable=SC2059 # the table's expectations are printf formats
      check "$what: the lines shown" "$(shown_lines "$transcript")" "$(printf "$want")"
    fi
    verify "$what: no settings file is installed" test ! -e "$target/Kestrune.ini"
  done
  rm -rf -- "$cases"
}


case $mode in
  package | signed | reproducible | install) "test_$mode" "$@" ;;
  *) echo "release_test.sh: unknown mode $mode" >&2; exit 2 ;;
esac
