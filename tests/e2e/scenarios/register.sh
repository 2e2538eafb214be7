# Scenarios: Register Host, plink's host-key question answered in its console; sourced by
# run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# The typical first use: register the host, answer "y", then connect.
register_then_connect() { # user password
  local value accepted
  forget_hostkeys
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
  forget_hostkeys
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

register_wrong_password() {
  ensure_hostkey
  start_program || return
  fill 127.0.0.1 "$plain_user" not-the-password
  register_host none || return
  [[ $console == *"The registration did not complete"* ]] ||
    fail "the console did not say that the registration failed"
}

# Register Host with a port stores the key under that port; Connect then uses the same entry.
register_other_port() {
  local name='ssh-ed25519@2222:127.0.0.1'
  undo restore_hostkeys
  wine reg delete "$E2E_HOSTKEYS" /v "$name" /f >/dev/null 2>&1
  start_program || return
  fill 127.0.0.1:2222 "$plain_user" "$plain_password"
  register_host y || return
  wine reg query "$E2E_HOSTKEYS" /v "$name" >/dev/null 2>&1 || fail "no host key stored as $name"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  grep -qF "Accepted password for $plain_user from 127.0.0.1" "$E2E_SSHD_LOG" || fail "no login"
}

scenario register/yes-then-connect \
  "Register Host answered y, then Connect opens the NAS page" \
  register_then_connect "$odd_user" "$odd_password"
scenario register/answered-no \
  "Register Host answered n: nothing stored, Connect asks for registration" register_refused
scenario register/odd-user-name-unaltered \
  "a user name with blanks, quotes and cmd's special characters reaches sshd unaltered" \
  odd_user_name
scenario register/wrong-password \
  "Register Host with a wrong password says the registration did not complete" \
  register_wrong_password
scenario register/other-ssh-port \
  "Register Host with 127.0.0.1:2222 stores that port's key, then Connect works" \
  register_other_port
