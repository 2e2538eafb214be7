# Scenarios: values that cannot reach plink as they are; sourced by run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# Nothing starts, nothing reaches sshd.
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

scenario input/password-line-break \
  "a password with a line break: refused before anything starts" \
  refused_before_start 127.0.0.1 $'line\nbreak' "The password contains a line break*"
scenario input/address-as-option \
  "the address -oProxyCommand=calc: refused before anything starts" \
  refused_before_start "-oProxyCommand=calc" "$plain_password" "The IP address field must hold*"
scenario input/address-port-out-of-range \
  "the address host:99999: refused before anything starts" \
  refused_before_start "127.0.0.1:99999" "$plain_password" "The IP address field must hold*"
