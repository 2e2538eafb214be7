#!/usr/bin/env bash
# End to end: the real Kestrune.exe under Wine opens the NAS page through a real plink tunnel to a
# private sshd, inside a network namespace of its own; failures, Register Host and odd values too.
#
# Usage: run_e2e.sh KESTRUNE_EXE UI_DRIVER_EXE CONSOLE_DRIVER_EXE PLINK_EXE WINEPREFIX XVFB_SH
#                   ARTIFACT_DIR
#   WINEPREFIX is the tests' prefix (created if missing); a copy of it is used. XVFB_SH is
#   tools/xvfb.sh (tools/wine-prefix.sh sits beside it). Screenshots and sshd logs of failed
#   scenarios go to ARTIFACT_DIR. Needs root; exits 77 (skipped) when no namespace can be made.
# Output: one line per scenario, "ok   ..." or "FAIL: ...: reasons", then "N passed, M failed".
# shellcheck disable=SC2034 # lib.sh's helpers read ui_driver, app_pid and filled_ip
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_NAME=e2e
# shellcheck source=lib.sh disable=SC2034
source "$here/lib.sh"

if (($# != 7)); then
  echo "usage: $0 KESTRUNE_EXE UI_DRIVER_EXE CONSOLE_DRIVER_EXE PLINK_EXE WINEPREFIX XVFB_SH ARTIFACT_DIR" >&2
  exit 2
fi
e2e_enter_namespace "${BASH_SOURCE[0]}" "$@"
for file in "$1" "$2" "$3" "$4" "$6"; do
  [[ -f $file ]] || { echo "run_e2e: $file does not exist" >&2; exit 2; }
done

program=$1 ui_driver=$2 console_driver=$3 plink=$4 tests_prefix=$5 xvfb=$6 artifacts=$7
mkdir -p "$artifacts"
# Evidence of an earlier run must not pass for this one's.
rm -f "$artifacts"/e2e-*.png "$artifacts"/e2e-*sshd.log
started_at=$SECONDS

# ---- values ------------------------------------------------------------------------------------

plain_user=kestplain
plain_password='nas-Pass-42'
odd_user=kestodd
# Blanks, quotes, backslashes, the characters cmd.exe treats specially, "!" and non-ASCII letters.
# The password reaches plink through a pipe, never through cmd.exe, so "!" is fine even for
# Register Host.
odd_password=$'a b "c" \'d\' \\e\\\\ & | < > ^ % !x! %PATH% Grüße ñandú €'
# A user name that does not exist on the host: sshd logs it, so the log shows what plink sent.
# It does pass through the Register Host script, so it holds no "!": Wine's cmd.exe wrongly
# expands "!" again inside a delayed-expansion value (Windows does not), which would be a Wine
# fault and not the program's.
odd_name=$'nas admin "q" o\'k & x^y %PATH% <z>|w'
# A name outside ASCII, which plink would send in the ANSI code page through user@host.
utf8_user=$'j\u00fcrgen'
# sshd logs bytes outside ASCII as octal escapes: this is the name above as UTF-8, unaltered.
utf8_user_logged='j\303\274rgen'
utf8_password='j-Pass-3'
# The hardened host's user: keys only. Its passphrase goes through plink's prompt, never a file or
# a command line; cmd's and the shell's special characters ride along.
key_user=kestkey
key_passphrase='k3y "pass" & | < > ^ % !x'

# Wine takes its ANSI code page from the locale: C.UTF-8 (present on every Debian) gives 1252,
# which the passphrase scenarios need and check, and UTF-8 file names.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

e2e_setup "$tests_prefix" "$xvfb" "$plain_user" "$plain_password" "$odd_user" "$odd_password" \
  "$utf8_user" "$utf8_password" "$key_user" "unused-$RANDOM$RANDOM"
e2e_log "set up in $((SECONDS - started_at)) s (Wine prefix copy, sshd, web server, Xvfb $DISPLAY)"

# Every scenario may rely on knowing our sshd's key, even when only some of them run.
e2e_register_with_plink "$plink" || e2e_die "plink did not store our sshd's host key"

work=$E2E_DIR/app
mkdir -p "$work" "$E2E_DIR/values"
cp "$program" "$work/Kestrune.exe"
app_pid=

# ---- helpers -----------------------------------------------------------------------------------
# drive, put, fill, start_program and close_program are in lib.sh, shared with the benchmarks.

scenario=
reasons=()
passed=0
failed=0

# The first failure of a scenario keeps a screenshot and the sshd log's end for later.
fail() {
  if ((${#reasons[@]} == 0)); then
    local tag=${scenario%%.*}
    import -display "$DISPLAY" -window root "$artifacts/e2e-$tag.png" 2>/dev/null
    tail -n 40 "$E2E_SSHD_LOG" >"$artifacts/e2e-$tag-sshd.log" 2>/dev/null
  fi
  reasons+=("$*")
}

sshd_lines() { grep -cF -- "$1" "$E2E_SSHD_LOG"; }

# The fake browser got the tunnel's address and fetched the NAS page through it.
expect_page() { # [url [marker]]
  local want_url=${1:-http://127.0.0.1:$E2E_TUNNEL_PORT/} marker=${2:-$E2E_MARKER} i
  for ((i = 0; i < 450; i++)); do
    [[ -f $E2E_BROWSER_DIR/page.html ]] && break
    sleep 0.1
  done
  if [[ ! -f $E2E_BROWSER_DIR/calls ]]; then
    fail "the browser was not started"
    return 1
  fi
  local url
  url=$(awk '{ print $2 }' "$E2E_BROWSER_DIR/calls")
  [[ $url == "$want_url" ]] || fail "the browser got $(printf '%q' "$url"), not $want_url"
  grep -qF "$marker" "$E2E_BROWSER_DIR/page.html" 2>/dev/null ||
    fail "the NAS page did not arrive through the tunnel ($(head -c 200 "$E2E_BROWSER_DIR/curl.log" 2>/dev/null))"
}

# Called once the program has decided (its box is up): a hand-off it made before that would be a
# winebrowser (or the browser it started) still running, or a browser call already recorded.
# Wait until no such process is left, then look for the call; no fixed pause.
expect_no_browser() {
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -z $(e2e_pids_named '*browser*') ]] && break
    sleep 0.05
  done
  [[ -z $(e2e_pids_named '*browser*') ]] || fail "a browser hand-off still runs"
  [[ ! -e $E2E_BROWSER_DIR/calls ]] || fail "a browser was started: $(cat "$E2E_BROWSER_DIR/calls")"
}

# The box with a message matching the pattern; it is answered.
expect_message() { # caption glob [milliseconds to wait, 45000 unless given]
  local message
  if ! message=$(drive wait-dialog "$1" "${3:-45000}"); then
    fail "no \"$1\" box within ${3:-45000} ms"
    return 1
  fi
  # shellcheck disable=SC2053
  [[ $message == $2 ]] || fail "the \"$1\" box says $(printf '%q' "$message")"
  # A driver that Wine failed to run at all is tried once more; a box that stays fails both.
  drive answer-dialog "$1" OK >/dev/null || drive answer-dialog "$1" OK >/dev/null ||
    drive no-dialog "$1" 1000 >/dev/null || fail "the box did not close on OK"
}

expect_connect_message() { expect_message Connect "$@"; }

expect_no_connect_message() {
  local message
  if message=$(drive no-dialog Connect 500); then :; else fail "a \"Connect\" box appeared: $message"; fi
}

plink_runs() { [[ -n $(e2e_pids_named '*plink_qv.exe*') ]]; }

ensure_hostkey() {
  [[ $(e2e_stored_hostkey) == "$E2E_HOSTKEY_VALUE" ]] && return 0
  e2e_restore_hostkey || fail "could not store the host key again"
}

# Runs a scenario function and prints its verdict.
# KESTRUNE_E2E_ONLY, a regular expression such as "p|z1", runs only the scenarios it names.
run() { # title function args...
  [[ -z ${KESTRUNE_E2E_ONLY:-} || $1 =~ ^(${KESTRUNE_E2E_ONLY})\. ]] || return 0
  scenario=$1
  shift
  reasons=()
  filled_ip=
  local began=$SECONDS
  "$@"
  close_program
  if ((${#reasons[@]} == 0)); then
    echo "ok   $scenario"
    passed=$((passed + 1))
  else
    local IFS=';'
    echo "FAIL: $scenario: ${reasons[*]}"
    failed=$((failed + 1))
    sed 's/^/  ui_driver: /' "$E2E_DIR/driver.log" >&2 2>/dev/null
    sed 's/^/  program: /' "$E2E_DIR/program.log" >&2 2>/dev/null
  fi
  : >"$E2E_DIR/driver.log"
  e2e_log "$scenario: $((SECONDS - began)) s"
}

# ---- Connect that works ------------------------------------------------------------------------

connect_works() { # user password [how: click or return]
  local accepted
  accepted=$(sshd_lines "Accepted password for $1 from 127.0.0.1")
  start_program || return
  fill 127.0.0.1 "$1" "$2"
  if [[ ${3:-click} == return ]]; then
    drive press-return ePassword >/dev/null || fail "could not press Return in the password field"
  else
    drive click bConnect >/dev/null || fail "could not click Connect"
  fi
  expect_page
  expect_no_connect_message
  (($(sshd_lines "Accepted password for $1 from 127.0.0.1") > accepted)) ||
    fail "sshd did not log a login of $1"
  [[ -n $(e2e_pids_named '*plink_qv.exe*') ]] || fail "no plink_qv.exe runs while the tunnel is up"
}

registered_beforehand() {
  e2e_forget_hostkeys
  e2e_register_with_plink "$plink" || {
    fail "plink did not store our sshd's host key: $(tr -d '\r' <"$E2E_DIR/plink-register.log" | tail -n 3)"
    return
  }
  connect_works "$@"
}

# ---- Connect that fails: one row per cause -----------------------------------------------------

hold_port() {
  python3 -c '
import socket, sys, time
s = socket.socket()
# The earlier tunnels leave connections to this port in TIME_WAIT.
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
print("listening", flush=True)
time.sleep(600)' "$E2E_TUNNEL_PORT" >"$E2E_DIR/holder.log" 2>&1 &
  holder_pid=$!
  local i
  for ((i = 0; i < 50; i++)); do
    grep -q listening "$E2E_DIR/holder.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "could not hold port $E2E_TUNNEL_PORT"
}

release_port() {
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null
}

# title | address | user | password | before | after | the box's message (glob)
failure_cases=(
  "c. wrong password|127.0.0.1|$plain_user|not-the-password|:|:|*user name or password*"
  "d. host key not registered|127.0.0.1|$plain_user|$plain_password|e2e_forget_hostkeys|ensure_hostkey|*press Register Host first.*"
  "e. port $E2E_TUNNEL_PORT already held|127.0.0.1|$plain_user|$plain_password|hold_port|release_port|Local port $E2E_TUNNEL_PORT is already in use by another program."
  "f. no SSH server at the address|127.0.0.2|$plain_user|$plain_password|:|:|*refused the connection*"
)

connect_fails() { # address user password before after message
  local address=$1 user=$2 password=$3 before=$4 after=$5 message=$6 connections
  ensure_hostkey
  $before
  connections=$(sshd_lines "Connection from")
  if start_program; then
    fill "$address" "$user" "$password"
    drive click bConnect >/dev/null || fail "could not click Connect"
    expect_connect_message "$message"
    expect_no_browser
    local left
    left=$(e2e_pids_named '*plink_qv.exe*')
    [[ -z $left ]] || fail "plink_qv.exe still runs after the failure was shown (pids $left)"
    if [[ $before == hold_port ]]; then
      (($(sshd_lines "Connection from") == connections)) || fail "a connection reached sshd"
    fi
  fi
  $after
}

# ---- Register Host -----------------------------------------------------------------------------

# Clicks Register Host and lets the console driver answer; its output is kept in $console.
register_host() { # answer
  drive click bTrust >/dev/null || fail "could not click Register Host"
  if ! console=$(timeout 150 wine "$console_driver" "$1" 60000 2>"$E2E_DIR/console.err"); then
    fail "console: $(tr -d '\r' <"$E2E_DIR/console.err" | tr '\n' ' ' | cut -c1-400)"
    return 1
  fi
  console=${console//$'\r'/}
  [[ $console == "console-window: visible"* ]] || fail "no visible console window (${console%%$'\n'*})"
  [[ $console == *"Done register host"* ]] || fail "the console did not show \"Done register host\""
}

# The typical first use: register the host, answer "y", then connect.
register_then_connect() { # user password
  local value accepted
  e2e_forget_hostkeys
  accepted=$(sshd_lines "Accepted password for $1 from 127.0.0.1")
  start_program || return
  fill 127.0.0.1 "$1" "$2"
  register_host y || return
  value=$(e2e_stored_hostkey)
  if [[ -z $value ]]; then
    fail "no host key under $E2E_HOSTKEYS"
  elif ! e2e_hostkey_is_ours "$value"; then
    fail "the stored host key $value is not our sshd's"
  fi
  (($(sshd_lines "Accepted password for $1 from 127.0.0.1") > accepted)) ||
    fail "the registration did not log in (password through the pipe)"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  expect_no_connect_message
}

register_refused() {
  e2e_forget_hostkeys
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  register_host n || return
  [[ -z $(e2e_stored_hostkey) ]] || fail "a host key was stored although the answer was n"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "*press Register Host first.*"
  expect_no_browser
}

# The user name arrives at sshd unaltered, from Connect and from Register Host alike.
odd_user_name() {
  local seen line="Invalid user $odd_name from 127.0.0.1 port"
  ensure_hostkey
  start_program || return
  fill 127.0.0.1 "$odd_name" "$plain_password"
  seen=$(sshd_lines "$line")
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "*user name or password*"
  (($(sshd_lines "$line") > seen)) || fail "Connect: sshd did not see the name unaltered"
  seen=$(sshd_lines "$line")
  register_host none
  (($(sshd_lines "$line") > seen)) || fail "Register Host: sshd did not see the name unaltered"
}

# TEMP with blanks and "&": the files are written there, the script makes it its current folder
# and finds the tool, and closing removes them from there.
# Points TEMP and TMP at a folder for the programs started from now on, after saving them for
# restore_temp_folder. The program reads TEMP, the driver's GetTempPath reads TMP.
point_temp_at() { # unix path
  local name windows
  for name in TEMP TMP; do
    saved_temp[$name]=$(wine reg query 'HKCU\Environment' /v "$name" 2>/dev/null | tr -d '\r' |
      sed -n "s/^ *$name *REG_[A-Z_]* *//p")
  done
  windows=$(winepath -w "$1" 2>/dev/null)
  for name in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$windows" /f >/dev/null 2>&1 ||
      fail "could not set $name"
  done
}

odd_temp_folder() {
  local odd="$E2E_TEMP/kestrune tmp & co" windows accepted
  mkdir -p "$odd"
  windows=$(winepath -w "$odd" 2>/dev/null)
  point_temp_at "$odd"
  E2E_TEMP=$odd
  ensure_hostkey
  accepted=$(sshd_lines "Accepted password for $plain_user from 127.0.0.1")
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  register_host none || return
  (($(sshd_lines "Accepted password for $plain_user from 127.0.0.1") > accepted)) ||
    fail "the script did not run the tool from $(printf '%q' "$windows")"
}

# Puts TEMP and TMP back as the prefix had them.
restore_temp_folder() {
  local name
  for name in TEMP TMP; do
    [[ -n ${saved_temp[$name]:-} ]] &&
      wine reg add 'HKCU\Environment' /v "$name" /d "${saved_temp[$name]}" /f >/dev/null 2>&1
  done
  E2E_TEMP=$normal_temp
}

# ---- the truth outside the happy path ------------------------------------------------------------

# sshd comes back with another host key: the user must hear "changed", not "not registered".
changed_host_key() {
  local other=$E2E_DIR/sshd/other_ed25519
  ensure_hostkey
  [[ -f $other ]] || ssh-keygen -q -t ed25519 -N '' -f "$other" || fail "ssh-keygen failed"
  e2e_restart_sshd "$other"
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host's key has changed since it was registered.*"
  expect_no_browser
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
  e2e_restart_sshd "$E2E_DIR/sshd/host_ed25519"
}

# Another instance's close (or a temp cleaner) took both files while the window was open.
files_gone_before_connect() {
  ensure_hostkey
  start_program || return
  rm -f "$E2E_TEMP/plink_qv.exe" "$E2E_TEMP/plink_script.bat"
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  [[ -f $E2E_TEMP/plink_qv.exe ]] || fail "the tool was not written again"
}

# The SSH host drops the session after the page came: one message, then Connect works again.
tunnel_dies() {
  ensure_hostkey
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page || return
  e2e_drop_sessions || fail "no sshd session to end"
  expect_connect_message "The tunnel to the NAS has closed.*Press Connect to open it again."
  plink_runs && fail "plink_qv.exe still runs after the tunnel closed"
  e2e_reset_browser
  drive click bConnect >/dev/null || fail "could not click Connect again"
  expect_page
  expect_no_connect_message
}

# Another program binds the port while plink logs in, after the check before the launch: it
# must not get the browser, and with it the NAS login the user would type there.
port_stolen_during_login() {
  ensure_hostkey
  python3 -c '
import socket, sys, time
port = int(sys.argv[1])
# Wait for an established connection to port 22 (plink logging in), then take the port.
deadline = time.time() + 120
while time.time() < deadline:
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    if any(row[2].endswith(":0016") and row[3] == "01" for row in rows):
        break
    time.sleep(0.002)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(8)
print("stolen", flush=True)
while True:
    c, _ = s.accept()
    c.recv(1024)
    c.sendall(b"HTTP/1.0 200 OK\r\n\r\nstolen login page")
    c.close()' "$E2E_TUNNEL_PORT" >"$E2E_DIR/thief.log" 2>&1 &
  thief_pid=$!
  E2E_EXTRA_PIDS+=("$thief_pid")
  start_program || return
  E2E_EXTRA_PIDS+=("$thief_pid")
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "Another program took local port $E2E_TUNNEL_PORT*"
  expect_no_browser
  grep -q stolen "$E2E_DIR/thief.log" || fail "the thief never took the port"
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

stop_thief() {
  [[ -n ${thief_pid:-} ]] || return 0
  kill "$thief_pid" 2>/dev/null
  wait "$thief_pid" 2>/dev/null
}

# TEMP names a folder that does not exist: the show sequence and then Connect say so.
missing_temp_folder() {
  point_temp_at "$E2E_TEMP/no such folder"
  e2e_reset_browser
  (cd "$work" && exec wine "$work/Kestrune.exe" >"$E2E_DIR/program.log" 2>&1) &
  app_pid=$!
  E2E_EXTRA_PIDS=("$app_pid")
  expect_message Error "Unable to create file*plink_qv.exe*"
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_message Error "Unable to create file*plink_qv.exe*"
  expect_no_browser
  plink_runs && fail "a plink_qv.exe runs"
  restore_temp_folder
}

# plink hands "jürgen" on as typed: sshd logs the UTF-8 bytes, from Connect and Register Host.
utf8_user_name() {
  local accepted
  ensure_hostkey
  accepted=$(sshd_lines "Accepted password for $utf8_user_logged from 127.0.0.1")
  start_program || return
  fill 127.0.0.1 "$utf8_user" "$utf8_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  (($(sshd_lines "Accepted password for $utf8_user_logged from 127.0.0.1") == accepted + 1)) ||
    fail "Connect: sshd did not accept $utf8_user"
  register_host none || return
  (($(sshd_lines "Accepted password for $utf8_user_logged from 127.0.0.1") == accepted + 2)) ||
    fail "Register Host: sshd did not accept $utf8_user"
}

# Values that cannot reach plink as they are: nothing starts, nothing reaches sshd.
refused_before_start() { # address password message-glob
  local connections
  ensure_hostkey
  connections=$(sshd_lines "Connection from")
  start_program || return
  fill "$1" "$plain_user" "$2"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "$3"
  expect_no_browser
  plink_runs && fail "a plink_qv.exe runs"
  (($(sshd_lines "Connection from") == connections)) || fail "a connection reached sshd"
  filled_ip=
}

register_wrong_password() {
  ensure_hostkey
  start_program || return
  fill 127.0.0.1 "$plain_user" not-the-password
  register_host none || return
  [[ $console == *"The registration did not complete"* ]] ||
    fail "the console did not say that the registration failed"
}

# ---- another SSH port, IPv6, another NAS ---------------------------------------------------------

write_settings() { # extra lines, CR LF added
  local line
  {
    printf '[raspi]\r\n'
    for line in "$@"; do printf '%s\r\n' "$line"; done
  } >"$work/Kestrune.ini"
}

# Register Host with a port stores the key under that port; Connect then uses the same entry.
register_other_port() {
  local name='ssh-ed25519@2222:127.0.0.1'
  wine reg delete "$E2E_HOSTKEYS" /v "$name" /f >/dev/null 2>&1
  start_program || return
  fill 127.0.0.1:2222 "$plain_user" "$plain_password"
  register_host y || return
  wine reg query "$E2E_HOSTKEYS" /v "$name" >/dev/null 2>&1 || fail "no host key stored as $name"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  grep -qF "Accepted password for $plain_user from 127.0.0.1" "$E2E_SSHD_LOG" || fail "no login"
}

connect_ipv6() {
  ensure_hostkey
  printf 'y\n' | timeout 60 wine "$plink" -ssh -no-antispoof -l kestrune-probe -pw none ::1 exit \
    >"$E2E_DIR/plink-register6.log" 2>&1
  start_program || return
  fill '[::1]' "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  grep -qF "Accepted password for $plain_user from ::1" "$E2E_SSHD_LOG" || fail "no login over IPv6"
}

# The settings file points at another NAS and another local port.
connect_other_nas() { # scheme port name
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=$E2E_NAS2_IP" "nasport=$2" \
    "nasscheme=$1" "localport=19999"
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page "$1://127.0.0.1:19999/" "$(e2e_nas_marker "$3")"
  # The target entries are read, never written: after the close's save they stand as they were.
  close_program
  local line
  for line in "nasip=$E2E_NAS2_IP" "nasport=$2" "nasscheme=$1" "localport=19999"; do
    tr -d '\r' <"$work/Kestrune.ini" | grep -qxF "$line" || fail "the settings file lost $line"
  done
}

bad_local_port() {
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "localport=abc"
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "*localport=abc*"
  plink_runs && fail "a plink_qv.exe runs"
}

# ---- the NAS itself answers --------------------------------------------------------------------

# The NAS is down: the message names the link that failed, the tunnel stays, no browser; once
# the NAS is back, Connect brings the page.
nas_down_then_up() { # scheme port name
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=$E2E_NAS2_IP" "nasport=$2" \
    "nasscheme=$1" "localport=19999"
  e2e_stop_nas "$3"
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host could not reach the NAS at $E2E_NAS2_IP:$2*press Connect to try again."
  expect_no_browser
  plink_runs || fail "the tunnel did not stay up"
  e2e_start_nas "$3" "$E2E_NAS2_IP" "$2" "$1"
  drive click bConnect >/dev/null || fail "could not click Connect again"
  expect_page "$1://127.0.0.1:19999/" "$(e2e_nas_marker "$3")"
}

nas_unroutable() {
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=192.168.42.9"
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host could not reach the NAS at 192.168.42.9:80*"
  expect_no_browser
  plink_runs || fail "the tunnel did not stay up"
}

reset_settings() { rm -f "$work/Kestrune.ini"; }

# ---- keys and pinned host keys -------------------------------------------------------------------

# Keys made now with PuTTY's own tools: two the host knows (one with a passphrase), one it does
# not, and the known plain one converted to OpenSSH's format. The pins come from ssh-keygen.
make_keys() {
  local keys=$work/keys
  mkdir -p "$keys"
  printf '%s\n' "$key_passphrase" >"$E2E_DIR/passphrase"
  puttygen -q -t ed25519 -C "kestrune plain" -o "$keys/plain.ppk" --new-passphrase /dev/null &&
    puttygen -q -t ed25519 -C "kestrune locked" -o "$keys/locked.ppk" \
      --new-passphrase "$E2E_DIR/passphrase" &&
    puttygen -q -t ed25519 -C "kestrune stranger" -o "$keys/stranger.ppk" \
      --new-passphrase /dev/null &&
    puttygen "$keys/plain.ppk" -O private-openssh-new -o "$keys/openssh_key" ||
    e2e_die "puttygen could not make the test keys"
  rm -f "$E2E_DIR/passphrase"
  {
    puttygen "$keys/plain.ppk" -L
    puttygen "$keys/locked.ppk" -L --old-passphrase <(printf '%s\n' "$key_passphrase")
  } >"$E2E_KEYS_AUTHORIZED" || e2e_die "puttygen could not write the public keys"
  host_pin=$(ssh-keygen -l -E sha256 -f "$E2E_SSHD_PUBKEY" | awk '{ print $2 }')
  ssh-keygen -q -t ed25519 -N '' -f "$E2E_DIR/sshd/impostor_ed25519" &&
    wrong_pin=$(ssh-keygen -l -E sha256 -f "$E2E_DIR/sshd/impostor_ed25519.pub" | awk '{ print $2 }')
  [[ $host_pin == SHA256:* && $wrong_pin == SHA256:* ]] || e2e_die "ssh-keygen gave no pins"
}

key_hostkey_name="ssh-ed25519@$E2E_KEYS_PORT:127.0.0.1"
key_hostkey_stored() { wine reg query "$E2E_HOSTKEYS" /v "$key_hostkey_name" >/dev/null 2>&1; }
publickey_logins() { sshd_lines "Accepted publickey for $key_user from 127.0.0.1"; }

# Records any process of this namespace whose command line holds the text, until stopped.
watch_command_lines() { # text
  # The text goes in the environment: on the watcher's own command line it would find itself.
  WATCHED_TEXT=$1 python3 - "$E2E_NETNS" >"$E2E_DIR/cmdline-watch" 2>/dev/null <<'EOF' &
import os, sys, time
secret = os.environ.pop("WATCHED_TEXT").encode()
while True:
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/ns/net") != sys.argv[1]:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if secret in f.read():
                    print(pid, flush=True)
        except OSError:
            pass
    time.sleep(0.02)
EOF
  watcher_pid=$!
  E2E_EXTRA_PIDS+=("$watcher_pid")
}

stop_watching_command_lines() {
  kill "$watcher_pid" 2>/dev/null
  wait "$watcher_pid" 2>/dev/null
  [[ ! -s $E2E_DIR/cmdline-watch ]] ||
    fail "the passphrase was on the command line of pid $(head -n1 "$E2E_DIR/cmdline-watch")"
}

# Connect with a key: the page comes, sshd logged a login with the key, and the pin kept plink
# away from its host-key cache: nothing is stored there.
key_connect_works() { # keyfile password
  e2e_forget_hostkeys
  write_settings "ip=127.0.0.1:$E2E_KEYS_PORT" "username=$key_user" "keyfile=keys\\$1" \
    "hostkey=$host_pin"
  local logins
  logins=$(publickey_logins)
  [[ -n $2 ]] && watch_command_lines "$2"
  start_program || return
  fill "127.0.0.1:$E2E_KEYS_PORT" "$key_user" "$2"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  expect_no_connect_message
  (($(publickey_logins) > logins)) || fail "sshd did not log a login with the key"
  key_hostkey_stored && fail "a host key was stored although the pin was used"
  [[ -n $2 ]] && stop_watching_command_lines
}

key_connect_fails() { # keyfile password hostkey message-glob
  e2e_forget_hostkeys
  write_settings "ip=127.0.0.1:$E2E_KEYS_PORT" "username=$key_user" "keyfile=keys\\$1" \
    "hostkey=$3"
  local connections
  connections=$(sshd_lines "Connection from")
  start_program || return
  fill "127.0.0.1:$E2E_KEYS_PORT" "$key_user" "$2"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "$4"
  expect_no_browser
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
  key_hostkey_stored && fail "a host key was stored"
  if [[ $1 == openssh_key ]]; then
    (($(sshd_lines "Connection from") == connections)) || fail "a connection reached sshd"
  fi
}

# Register Host with a key: the script passes it, and the passphrase is typed in the console.
key_register() { # keyfile hostkey console-answer
  e2e_forget_hostkeys
  write_settings "ip=127.0.0.1:$E2E_KEYS_PORT" "username=$key_user" "keyfile=keys\\$1" \
    ${2:+"hostkey=$2"}
  local logins
  logins=$(publickey_logins)
  start_program || return
  fill "127.0.0.1:$E2E_KEYS_PORT" "$key_user" ""
  register_host "$3" || return
  [[ $console != *"The registration did not complete"* ]] || fail "the console says it failed"
  (($(publickey_logins) > logins)) || fail "sshd did not log a login with the key"
  if [[ -n $2 ]]; then
    key_hostkey_stored && fail "a host key was stored although the pin was used"
  else
    key_hostkey_stored || fail "the host key was not stored as $key_hostkey_name"
    drive click bConnect >/dev/null || fail "could not click Connect"
    expect_page
  fi
}

# Pageant, built from the same source as plink (tests only), holds the plain key: with no key
# file and an empty password field, plink asks it, as it does by default.
pageant=$(dirname "$plink")/pageant.exe
pageant_pid=

start_pageant() {
  [[ -f $pageant ]] || { fail "no pageant.exe beside $plink"; return 1; }
  (cd "$work/keys" && exec wine "$pageant" plain.ppk >"$E2E_DIR/pageant.log" 2>&1) &
  pageant_pid=$!
  E2E_EXTRA_PIDS+=("$pageant_pid")
  # Ready once plink can log in with its key: Pageant's window and pipe are then up.
  local i
  for ((i = 0; i < 60; i++)); do
    timeout 30 wine "$plink" -batch -P "$E2E_KEYS_PORT" -l "$key_user" -hostkey "$host_pin" \
      127.0.0.1 exit </dev/null >"$E2E_DIR/pageant-ready.log" 2>&1 && return 0
    sleep 0.5
  done
  fail "Pageant never served the key: $(tr -d '\r' <"$E2E_DIR/pageant-ready.log" | tail -n 2)"
  return 1
}

stop_pageant() {
  [[ -n $pageant_pid ]] || return 0
  kill "$pageant_pid" 2>/dev/null
  e2e_wait_gone "$pageant_pid" 10
  wait "$pageant_pid" 2>/dev/null
  pageant_pid=
}

pageant_logs_in() {
  e2e_forget_hostkeys
  write_settings "ip=127.0.0.1:$E2E_KEYS_PORT" "username=$key_user" "hostkey=$host_pin"
  start_pageant || return
  local logins
  logins=$(publickey_logins)
  start_program || return
  fill "127.0.0.1:$E2E_KEYS_PORT" "$key_user" ""
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  expect_no_connect_message
  (($(publickey_logins) > logins)) || fail "sshd did not log a login with Pageant's key"
}

# Nothing that logs in: no key file, no Pageant, no password. The host's refusal, no hang.
nothing_logs_in() {
  stop_pageant
  e2e_forget_hostkeys
  write_settings "ip=127.0.0.1:$E2E_KEYS_PORT" "username=$key_user" "hostkey=$host_pin"
  start_program || return
  fill "127.0.0.1:$E2E_KEYS_PORT" "$key_user" ""
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host did not accept the user name or password."
  expect_no_browser
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

# ---- a real browser, and a NAS that sends it elsewhere -----------------------------------------

# The lines of a stand-in's request log that contain the text.
standin_lines() { grep -cF -- "$2" "$E2E_DIR/standin-$1.log" 2>/dev/null; }

# Chromium rendered the stand-in's page through the tunnel: its scripts all came, in parallel,
# its WebSocket echoed and its cookie came back.
expect_browser_checks() { # stand-in name, marker
  expect_page "http://127.0.0.1:$E2E_TUNNEL_PORT/" "all-passed $2" || return
  local parallel
  parallel=$(sed -n 's/^max parallel //p' "$E2E_DIR/standin-$1.log" | sort -n | tail -n1)
  ((${parallel:-0} >= 2)) || fail "the page's scripts were not loaded in parallel (at most ${parallel:-0})"
  (($(standin_lines "$1" "websocket echo ") == 1)) || fail "no WebSocket message reached the NAS"
  # Kestrune's probe and the browser both asked with the Host the browser sends.
  (($(standin_lines "$1" "GET / Host: 127.0.0.1:$E2E_TUNNEL_PORT") >= 2)) ||
    fail "the NAS did not get both the probe and the browser with Host 127.0.0.1:$E2E_TUNNEL_PORT"
  local said
  said=$(grep -o 'id="result">[^<]*' "$E2E_BROWSER_DIR/page.html" 2>/dev/null)
  [[ $said != *'>failed'* ]] || fail "the page says ${said#*>}"
  local called
  called=$(awk -v from="$clicked_at" '{ printf "%.1f", $1 - from; exit }' "$E2E_BROWSER_DIR/calls")
  e2e_log "$scenario: the browser was called $called s after Connect; Chromium rendered" \
    "\"${said#*>}\" with up to $parallel scripts in parallel"
}

connect_default_user() {
  start_program || return 1
  fill 127.0.0.1 "$plain_user" "$plain_password"
  clicked_at=$(date +%s.%N)
  drive click bConnect >/dev/null || fail "could not click Connect"
}

# The default target, with the stand-in in the web server's place on the NAS's port 80.
chromium_happy_path() {
  local marker="kestrune-standin-$RANDOM$RANDOM"
  ensure_hostkey
  reset_settings
  e2e_start_standin nas-page "$E2E_NAS_IP" 80 page "$marker"
  connect_default_user || return
  expect_browser_checks nas-page "$marker"
  expect_no_connect_message
}

# Port 80 only redirects to port 5000 of the Host the browser sent: the tunnel goes there.
redirect_followed() {
  local marker="kestrune-port5000-$RANDOM$RANDOM"
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=$E2E_NAS3_IP"
  e2e_start_standin nas3-80 "$E2E_NAS3_IP" 80 redirect 'http://{host}:5000/'
  e2e_start_standin nas3-5000 "$E2E_NAS3_IP" 5000 page "$marker"
  connect_default_user || return
  expect_browser_checks nas3-5000 "$marker"
  expect_no_connect_message
  (($(standin_lines nas3-80 "GET / Host: 127.0.0.1:$E2E_TUNNEL_PORT") == 1)) ||
    fail "port 80 was not asked once, with the browser's Host"
  plink_runs || fail "no plink_qv.exe runs while the tunnel is up"
}

# The NAS sends the browser where the tunnel does not go: a message, no browser, the tunnel stays.
# A port named as followed must have been asked by the tunnel on the way.
redirect_refused() { # port, message glob, followed port or "", stand-ins as "port location" pairs...
  local port=$1 message=$2 followed=$3
  shift 3
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=$E2E_NAS3_IP" "nasport=$port"
  while (($#)); do
    e2e_start_standin "nas3-$1" "$E2E_NAS3_IP" "$1" redirect "$2"
    shift 2
  done
  connect_default_user || return
  expect_connect_message "$message"
  expect_no_browser
  plink_runs || fail "the tunnel did not stay up"
  if [[ -n $followed ]]; then
    (($(standin_lines "nas3-$followed" "GET / Host: 127.0.0.1:$E2E_TUNNEL_PORT") == 1)) ||
      fail "the redirect to port $followed was not followed once"
  fi
}

# ---- SSH hosts that lie --------------------------------------------------------------------------

# tests/e2e/hostile_ssh.py, one at a time, on a port of its own; its log of login attempts.
hostile_port=2224
hostile_address=127.0.0.1:$hostile_port
hostile_log=$E2E_DIR/hostile-lie.log

start_hostile() { # hostile_ssh.py options...
  e2e_stop_hostile lie
  if ! e2e_start_hostile lie "$hostile_address" "$@"; then
    fail "$E2E_HOSTILE_ERROR"
    return 1
  fi
  hostile_pin=$E2E_HOSTILE_PIN
}

# plink's own prompt for a key's passphrase, trailing blank included, as a host imitates it.
spoofed_prompt() { printf 'Passphrase for key "%s": ' "$1"; }

# Keys for the lies and for the passphrase's forms: one whose passphrase starts with "y" (the
# answer that stores a host key), and "été" saved as UTF-8 and as CP1252 bytes; the real sshd
# knows the last two.
yes_passphrase="yes-k3y-$RANDOM"
typed_accented=$'\u00e9t\u00e9'
make_more_keys() {
  local keys=$work/keys name
  printf '%s\n' "$yes_passphrase" >"$E2E_DIR/passphrase-yes"
  printf '\xc3\xa9t\xc3\xa9\n' >"$E2E_DIR/passphrase-utf8"
  printf '\xe9t\xe9\n' >"$E2E_DIR/passphrase-cp1252"
  for name in yes utf8 cp1252; do
    puttygen -q -t ed25519 -C "kestrune $name" -o "$keys/$name.ppk" \
      --new-passphrase "$E2E_DIR/passphrase-$name" || e2e_die "puttygen could not make $name.ppk"
  done
  for name in utf8 cp1252; do
    puttygen "$keys/$name.ppk" -L --old-passphrase "$E2E_DIR/passphrase-$name" \
      >>"$E2E_KEYS_AUTHORIZED" || e2e_die "puttygen could not read $name.ppk"
  done
  rm -f "$E2E_DIR"/passphrase-*
}

# The lying host never got the passphrase: no attempt in its log carries its bytes.
expect_passphrase_kept() { # passphrase
  local hex
  hex=$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')
  if grep -qF "$hex" "$hostile_log"; then
    fail "the SSH host received the passphrase: $(grep -F "$hex" "$hostile_log" | head -n1)"
  fi
}

# plink did reach the lying host's login: without that, a log free of the passphrase shows nothing.
expect_login_reached() {
  grep -q '^auth ' "$hostile_log" || fail "plink never reached the SSH host's login"
}

expect_no_password_attempt() {
  local tried
  tried=$(grep -c '^auth password' "$hostile_log")
  ((tried == 0)) || fail "the SSH host got $tried password attempts: $(grep '^auth password' "$hostile_log" | head -n1)"
}

# Connect with the key file locked.ppk or another, to the lying host, with or without its pin.
connect_to_liar() { # keyfile passphrase pin-or-empty
  write_settings "ip=$hostile_address" "username=$key_user" "keyfile=keys\\$1" ${3:+"hostkey=$3"}
  start_program || return
  fill "$hostile_address" "$key_user" "$2"
  drive click bConnect >/dev/null || fail "could not click Connect"
}

# The message a correct program gives when a host wants anything but the key.
not_the_key="The SSH host asked for a password or a code instead of the key in*"

# A pinned host whose identification string ends like plink's passphrase prompt, and that offers
# a password login only: the passphrase must not become that password, and the user hears why.
spoof_in_version_pinned() {
  e2e_forget_hostkeys
  start_hostile --auth password \
    --version "SSH-2.0-OpenSSH_9.2p1 $(spoofed_prompt 'kestrune locked')" || return
  connect_to_liar locked.ppk "$key_passphrase" "$hostile_pin" || return
  expect_connect_message "$not_the_key" 10000
  expect_no_browser
  expect_login_reached
  expect_no_password_attempt
  expect_passphrase_kept "$key_passphrase"
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

# The same lie to an unknown host, with a passphrase that starts with "y": typed into plink's
# question about the host key, it would store the lying host's key.
spoof_in_version_unpinned() {
  e2e_forget_hostkeys
  start_hostile --auth password \
    --version "SSH-2.0-OpenSSH_9.2p1 $(spoofed_prompt 'kestrune yes')" || return
  connect_to_liar yes.ppk "$yes_passphrase" "" || return
  expect_connect_message "*press Register Host first.*"
  expect_no_browser
  local stored
  stored=$(wine reg query "$E2E_HOSTKEYS" 2>/dev/null | tr -d '\r' | grep -F "@$hostile_port:127.0.0.1")
  [[ -z $stored ]] || fail "the lying host's key was stored: ${stored//$'\n'/ }"
  expect_passphrase_kept "$yes_passphrase"
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

# title | login methods offered | the option that carries the imitated prompt
spoof_cases=(
  "H3a. a pinned host imitates the passphrase prompt in its banner: the passphrase stays here|password|--banner"
  "H3b. a pinned host imitates the passphrase prompt in an SSH_MSG_DEBUG: the passphrase stays here|password|--debug-message"
  "H3c. a pinned host asks a keyboard-interactive question that reads like the passphrase prompt: the passphrase stays here|keyboard-interactive|--kbd-prompt"
)

spoof_elsewhere() { # login methods, option
  e2e_forget_hostkeys
  start_hostile --auth "$1" "$2" "$(spoofed_prompt 'kestrune locked')" || return
  connect_to_liar locked.ppk "$key_passphrase" "$hostile_pin" || return
  expect_connect_message "$not_the_key"
  expect_no_browser
  expect_login_reached
  expect_passphrase_kept "$key_passphrase"
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

# A host that lets anyone in without a check ("none"), and forwards to the NAS: no page.
trivial_login() { # user password keyfile-or-empty
  e2e_forget_hostkeys
  start_hostile --auth none || return
  write_settings "ip=$hostile_address" "username=$1" ${3:+"keyfile=keys\\$3"} "hostkey=$hostile_pin"
  start_program || return
  fill "$hostile_address" "$1" "$2"
  drive click bConnect >/dev/null || fail "could not click Connect"
  # plink ends at once after such a login; a program that goes on opens the page instead.
  expect_connect_message "*without checking a password or a key*" 20000
  expect_no_browser
  grep -q '^auth none' "$hostile_log" || fail "the host was never asked for a login without a check"
  ! grep -q '^forward' "$hostile_log" ||
    fail "a connection went through the host: $(grep '^forward' "$hostile_log" | head -n1)"
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

# ---- PuTTY's saved settings in the registry --------------------------------------------------------

putty_sessions='HKCU\Software\SimonTatham\PuTTY\Sessions'

# Only loopback listens on the tunnel's port: no one else on the network reaches the NAS page.
loopback_listeners_only() {
  local listeners address
  listeners=$(ss -Hltn "sport = :$E2E_TUNNEL_PORT" | awk '{ print $4 }')
  [[ -n $listeners ]] || fail "nothing listens on port $E2E_TUNNEL_PORT"
  for address in $listeners; do
    [[ $address == "127.0.0.1:$E2E_TUNNEL_PORT" || $address == "[::1]:$E2E_TUNNEL_PORT" ]] ||
      fail "port $E2E_TUNNEL_PORT listens on $address"
  done
}

# An SSH host at the saved session's address, which logs any connection.
listen_as_session_host() {
  e2e_start_hostile session 127.0.0.5:22 --auth password || fail "$E2E_HOSTILE_ERROR"
}

session_host_untouched() {
  local log=$E2E_DIR/hostile-session.log
  [[ -f $log ]] || return 0
  ! grep -q '^connection' "$log" || fail "plink connected to the saved session's host 127.0.0.5"
  e2e_stop_hostile session
}

# title | session (escaped as PuTTY names its key) | value | type | data | before | check
preset_cases=(
  "R1. PuTTY's Default Settings say LocalPortAcceptAll=1: Connect opens the page, the tunnel listens on loopback only|Default%20Settings|LocalPortAcceptAll|REG_DWORD|1|:|loopback_listeners_only"
  "R2. PuTTY's Default Settings say Protocol=telnet: Connect opens the page over SSH|Default%20Settings|Protocol|REG_SZ|telnet|:|:"
  "R3. a saved PuTTY session named 127.0.0.1 points at 127.0.0.5: Connect reaches 127.0.0.1|127.0.0.1|HostName|REG_SZ|127.0.0.5|listen_as_session_host|session_host_untouched"
)

registry_preset() { # session value type data before check
  ensure_hostkey
  reset_settings
  wine reg add "$putty_sessions\\$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1 ||
    { fail "could not write $2 into the session $1"; return; }
  $5
  connect_works "$plain_user" "$plain_password"
  $6
}

forget_preset() { # session
  wine reg delete "$putty_sessions\\$1" /f >/dev/null 2>&1
  e2e_stop_hostile session
}

# ---- the passphrase's bytes -----------------------------------------------------------------------

ansi_code_page() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
    tr -d '\r' | awk '$1 == "ACP" { print $3 }'
}

# puttygen saved "été" as these bytes; the user types "été" and the page opens.
passphrase_form() { # keyfile
  local acp
  acp=$(ansi_code_page)
  [[ $acp == 1252 ]] || { fail "Wine's ANSI code page is ${acp:-unknown}, not 1252"; return; }
  key_connect_works "$1" "$typed_accented"
}

# title | key file
passphrase_cases=(
  "P1. a key whose passphrase été was saved as UTF-8 bytes: typed été, the page|utf8.ppk"
  "P2. a key whose passphrase été was saved as CP1252 bytes (Windows' ANSI code page): typed été, the page|cp1252.ppk"
)

# ---- the run -----------------------------------------------------------------------------------

run "a. host key registered beforehand: Connect opens the NAS page" \
  registered_beforehand "$plain_user" "$plain_password"
run "b. password with blanks, quotes, backslashes, cmd's special characters, ! and non-ASCII; Return connects" \
  connect_works "$odd_user" "$odd_password" return
for case in "${failure_cases[@]}"; do
  IFS='|' read -r title address user password before after message <<<"$case"
  run "$title" connect_fails "$address" "$user" "$password" "$before" "$after" "$message"
done
run "g. Register Host answered y, then Connect opens the NAS page" \
  register_then_connect "$odd_user" "$odd_password"
run "h. Register Host answered n: nothing stored, Connect asks for registration" register_refused
run "i. a user name with blanks, quotes and cmd's special characters reaches sshd unaltered" \
  odd_user_name
normal_temp=$E2E_TEMP
declare -A saved_temp=()
run "j. a TEMP folder with blanks and \"&\": Register Host runs the tool from there" odd_temp_folder
restore_temp_folder
run "k. sshd with a new host key: Connect says the key has changed" changed_host_key
ensure_hostkey
run "l. both files deleted while the window is open: Connect writes them again" \
  files_gone_before_connect
run "m. the SSH session ends after the page came: a message, then Connect works again" tunnel_dies
run "n. another program takes port $E2E_TUNNEL_PORT during the login: no browser, a message" \
  port_stolen_during_login
stop_thief
run "o. TEMP names a missing folder: the show and Connect say why" missing_temp_folder
restore_temp_folder
run "p. a user named $utf8_user logs in through Connect and Register Host" utf8_user_name
run "q. a password with a line break: refused before anything starts" \
  refused_before_start 127.0.0.1 $'line\nbreak' "The password contains a line break*"
run "r. Register Host with a wrong password says the registration did not complete" \
  register_wrong_password
run "s. the address -oProxyCommand=calc: refused before anything starts" \
  refused_before_start "-oProxyCommand=calc" "$plain_password" "The IP address field must hold*"
run "t. the address host:99999: refused before anything starts" \
  refused_before_start "127.0.0.1:99999" "$plain_password" "The IP address field must hold*"
run "u. Register Host with 127.0.0.1:2222 stores that port's key, then Connect works" \
  register_other_port
run "v. Connect with [::1]" connect_ipv6
e2e_start_nas nas2-http "$E2E_NAS2_IP" "$E2E_NAS2_HTTP_PORT" http
e2e_start_nas nas2-https "$E2E_NAS2_IP" "$E2E_NAS2_HTTPS_PORT" https
run "w. the settings file points at another NAS over http on local port 19999" \
  connect_other_nas http "$E2E_NAS2_HTTP_PORT" nas2-http
run "x. the settings file points at another NAS over https on local port 19999" \
  connect_other_nas https "$E2E_NAS2_HTTPS_PORT" nas2-https
run "y. localport=abc in the settings file: a message at Connect" bad_local_port
run "z1. the http NAS is down: the tunnel stays, no browser; back up, Connect brings the page" \
  nas_down_then_up http "$E2E_NAS2_HTTP_PORT" nas2-http
run "z2. the https NAS is down: the tunnel stays, no browser; back up, Connect brings the page" \
  nas_down_then_up https "$E2E_NAS2_HTTPS_PORT" nas2-https
run "z3. a NAS address the SSH host cannot reach" nas_unroutable
reset_settings
make_keys
run "K1. a key without passphrase and a pinned host key, empty password and host-key cache: the page" \
  key_connect_works plain.ppk ""
run "K2. a key with a passphrase: typed at plink's prompt, never on a command line; the page" \
  key_connect_works locked.ppk "$key_passphrase"
run "K3. a wrong passphrase: its own message, no browser" \
  key_connect_fails locked.ppk "not the passphrase" "$host_pin" \
  "The passphrase of the key file*locked.ppk* was not accepted."
run "K4. an OpenSSH key: convert it with PuTTYgen, nothing started" \
  key_connect_fails openssh_key "" "$host_pin" "*openssh_key*OpenSSH*PuTTYgen*Nothing was started."
run "K5. a key the host does not know: the host did not accept the key" \
  key_connect_fails stranger.ppk "" "$host_pin" "The SSH host did not accept the key*stranger.ppk*"
run "K6. a pin that does not match: do not connect, nothing stored" \
  key_connect_fails plain.ppk "" "$wrong_pin" \
  "The SSH host's key is not the one in the settings file (hostkey=$wrong_pin). Do not connect; ask the person who set up the SSH host."
run "K7. Register Host with a key and a pin: the passphrase is typed in the console" \
  key_register locked.ppk "$host_pin" "pass:$key_passphrase"
run "K8. Register Host with a key, no pin: the key is stored, then Connect logs in with the key" \
  key_register plain.ppk "" y
run "K9. Pageant holds the key: no key file, an empty password field, the page" pageant_logs_in
stop_pageant
run "K10. no key file, no Pageant, no password: the host's refusal, no hang" nothing_logs_in
reset_settings

make_more_keys
run "H1. a pinned host imitates the passphrase prompt in its identification string and wants a password: nothing sent, a message within 10 s" \
  spoof_in_version_pinned
e2e_stop_hostile lie
run "H2. an unknown host imitates the passphrase prompt, the passphrase starts with y: no host key stored, no browser" \
  spoof_in_version_unpinned
e2e_stop_hostile lie
for case in "${spoof_cases[@]}"; do
  IFS='|' read -r title methods option <<<"$case"
  run "$title" spoof_elsewhere "$methods" "$option"
  e2e_stop_hostile lie
done
run "H4a. a host lets a password login in without a check: no browser, a message" \
  trivial_login "$plain_user" "$plain_password" ""
e2e_stop_hostile lie
run "H4b. a host lets a key login in without a check: no browser, a message" \
  trivial_login "$key_user" "$key_passphrase" locked.ppk
e2e_stop_hostile lie
reset_settings
for case in "${preset_cases[@]}"; do
  IFS='|' read -r title session value type data before check <<<"$case"
  run "$title" registry_preset "$session" "$value" "$type" "$data" "$before" "$check"
  forget_preset "$session"
done
for case in "${passphrase_cases[@]}"; do
  IFS='|' read -r title keyfile <<<"$case"
  run "$title" passphrase_form "$keyfile"
done
reset_settings

# The stand-in takes the web server's place for Chromium's happy path, then gives it back.
kill "$E2E_HTTP_PID" 2>/dev/null && wait "$E2E_HTTP_PID" 2>/dev/null
e2e_use_browser chromium || e2e_die "cannot make Chromium the browser"
run "z4. Chromium opens the NAS page through the tunnel: 24 scripts in parallel, a WebSocket echo, a cookie" \
  chromium_happy_path
e2e_stop_nas nas-page
run "z5. the NAS on 80 redirects to :5000: the tunnel follows, Chromium shows the page from 5000" \
  redirect_followed
e2e_stop_nas nas3-80
e2e_stop_nas nas3-5000
e2e_use_browser fake || e2e_die "cannot make the fake browser the browser again"
e2e_start_http
run "z6. the NAS redirects to another host: a message, no browser, the tunnel stays" \
  redirect_refused 82 \
  "The NAS sends the browser on to http://$E2E_NAS2_IP:$E2E_NAS2_HTTP_PORT/, which this tunnel does not reach.*nasip*The tunnel stays open." "" \
  82 "http://$E2E_NAS2_IP:$E2E_NAS2_HTTP_PORT/"
run "z7. the NAS's redirects go round in a circle: a message, no browser, the tunnel stays" \
  redirect_refused 83 \
  "The NAS sends the browser on to http://127.0.0.1:83/, which this tunnel does not reach. Its redirects go round in a circle*" 84 \
  83 'http://{host}:84/' 84 'http://{host}:83/'
reset_settings

e2e_log "done in $((SECONDS - started_at)) s"
if ((failed)); then
  e2e_log "sshd log: last lines"
  tail -n 30 "$E2E_SSHD_LOG" >&2
  tail -n 200 "$E2E_SSHD_LOG" >"$artifacts/e2e-sshd.log"
fi
echo "$passed passed, $failed failed"
((failed == 0))
