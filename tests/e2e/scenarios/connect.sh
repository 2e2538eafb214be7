# Scenarios: Connect with a password, when it works and when it must fail; sourced by run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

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
  forget_hostkeys
  e2e_register_with_plink "$plink" || {
    fail "plink did not store our sshd's host key: $(tr -d '\r' <"$E2E_DIR/plink-register.log" | tail -n 3)"
    return
  }
  connect_works "$@"
}

scenario connect/registered-beforehand \
  "host key registered beforehand: Connect opens the NAS page" \
  registered_beforehand "$plain_user" "$plain_password"
scenario connect/odd-password-by-return \
  "password with blanks, quotes, backslashes, cmd's special characters, ! and non-ASCII; Return connects" \
  connect_works "$odd_user" "$odd_password" return

# ---- Connect that fails: one row per cause -----------------------------------------------------

hold_port() {
  undo release_port
  python3 "$here/programs/port_holder.py" hold "$E2E_TUNNEL_PORT" >"$E2E_DIR/holder.log" 2>&1 &
  holder_pid=$!
  wait_until 5 grep -q listening "$E2E_DIR/holder.log" || fail "could not hold port $E2E_TUNNEL_PORT"
}

release_port() {
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null
}

connect_fails() { # address user password before message
  local address=$1 user=$2 password=$3 before=$4 message=$5 connections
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
}

# name | title | address | user | password | set-up (it notes its own undo) | the box's message (glob)
failure_cases=(
  "connect/wrong-password|wrong password|127.0.0.1|$plain_user|not-the-password|:|*user name or password*"
  "connect/host-key-not-registered|host key not registered|127.0.0.1|$plain_user|$plain_password|forget_hostkeys|*press Register Host first.*"
  "connect/port-already-held|port $E2E_TUNNEL_PORT already held|127.0.0.1|$plain_user|$plain_password|hold_port|Local port $E2E_TUNNEL_PORT is already in use by another program."
  "connect/no-ssh-server|no SSH server at the address|127.0.0.2|$plain_user|$plain_password|:|*refused the connection*"
)
scenario_rows connect_fails "${failure_cases[@]}"

# ---- who logs in, and over what ------------------------------------------------------------------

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

connect_ipv6() {
  ensure_hostkey
  undo restore_hostkeys
  printf 'y\n' | timeout 60 wine "$plink" -ssh -no-antispoof -l kestrune-probe -pw none ::1 exit \
    >"$E2E_DIR/plink-register6.log" 2>&1
  start_program || return
  fill '[::1]' "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  grep -qF "Accepted password for $plain_user from ::1" "$E2E_SSHD_LOG" || fail "no login over IPv6"
}

scenario connect/utf8-user-name \
  "a user named $utf8_user logs in through Connect and Register Host" utf8_user_name
scenario connect/ipv6 "Connect with [::1]" connect_ipv6
