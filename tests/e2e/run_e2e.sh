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

e2e_setup "$tests_prefix" "$xvfb" "$plain_user" "$plain_password" "$odd_user" "$odd_password"
e2e_log "set up in $((SECONDS - started_at)) s (Wine prefix copy, sshd, web server, Xvfb $DISPLAY)"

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
expect_page() {
  local i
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
  [[ $url == "http://127.0.0.1:$E2E_TUNNEL_PORT/" ]] || fail "the browser got $(printf '%q' "$url")"
  grep -qF "$E2E_MARKER" "$E2E_BROWSER_DIR/page.html" 2>/dev/null ||
    fail "the NAS page did not arrive through the tunnel ($(head -c 200 "$E2E_BROWSER_DIR/curl.log" 2>/dev/null))"
}

expect_no_browser() {
  # winebrowser starts the browser about 300 ms after the program asked for it.
  sleep 1
  [[ ! -e $E2E_BROWSER_DIR/calls ]] || fail "a browser was started: $(cat "$E2E_BROWSER_DIR/calls")"
}

# The Connect box with a message matching the pattern; it is answered.
expect_connect_message() { # glob
  local message
  if ! message=$(drive wait-dialog Connect 45000); then
    fail "no \"Connect\" box"
    return 1
  fi
  # shellcheck disable=SC2053
  [[ $message == $1 ]] || fail "the box says $(printf '%q' "$message")"
  drive answer-dialog Connect OK >/dev/null || fail "the box did not close on OK"
}

ensure_hostkey() {
  [[ $(e2e_stored_hostkey) == "$E2E_HOSTKEY_VALUE" ]] && return 0
  e2e_restore_hostkey || fail "could not store the host key again"
}

# Runs a scenario function and prints its verdict.
run() { # title function args...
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

connect_works() { # user password
  local accepted
  accepted=$(sshd_lines "Accepted password for $1 from 127.0.0.1")
  start_program || return
  fill 127.0.0.1 "$1" "$2"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  local message
  if message=$(drive no-dialog Connect 500); then :; else fail "a \"Connect\" box appeared: $message"; fi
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
  local message
  if message=$(drive no-dialog Connect 500); then :; else fail "a \"Connect\" box appeared: $message"; fi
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
odd_temp_folder() {
  local odd="$E2E_TEMP/kestrune tmp & co" windows accepted name
  for name in TEMP TMP; do
    saved_temp[$name]=$(wine reg query 'HKCU\Environment' /v "$name" 2>/dev/null | tr -d '\r' |
      sed -n "s/^ *$name *REG_[A-Z_]* *//p")
  done
  mkdir -p "$odd"
  windows=$(winepath -w "$odd" 2>/dev/null)
  # The program reads TEMP, the driver's GetTempPath reads TMP: both point at the odd folder.
  for name in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$windows" /f >/dev/null 2>&1 ||
      fail "could not set $name"
  done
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

# ---- the run -----------------------------------------------------------------------------------

run "a. host key registered beforehand: Connect opens the NAS page" \
  registered_beforehand "$plain_user" "$plain_password"
run "b. password with blanks, quotes, backslashes, cmd's special characters, ! and non-ASCII" \
  connect_works "$odd_user" "$odd_password"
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

e2e_log "done in $((SECONDS - started_at)) s"
if ((failed)); then
  e2e_log "sshd log: last lines"
  tail -n 30 "$E2E_SSHD_LOG" >&2
  tail -n 200 "$E2E_SSHD_LOG" >"$artifacts/e2e-sshd.log"
fi
echo "$passed passed, $failed failed"
((failed == 0))
