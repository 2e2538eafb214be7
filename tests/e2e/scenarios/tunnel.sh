# Scenarios: the tunnel meets a changed host key or a stolen port; sourced by
# run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# sshd comes back with another host key: the user must hear "changed", not "not registered".
changed_host_key() {
  local other=$E2E_DIR/sshd/other_ed25519
  ensure_hostkey
  [[ -f $other ]] || ssh-keygen -q -t ed25519 -N '' -f "$other" || fail "ssh-keygen failed"
  undo e2e_restart_sshd "$E2E_DIR/sshd/host_ed25519"
  e2e_restart_sshd "$other"
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host's key has changed since it was registered.*"
  expect_no_browser
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

# Another program binds the port while plink logs in, after the check before the launch: it
# must not get the browser, and with it the NAS login the user would type there.
port_stolen_during_login() {
  ensure_hostkey
  python3 "$here/programs/port_holder.py" steal "$E2E_TUNNEL_PORT" >"$E2E_DIR/thief.log" 2>&1 &
  thief_pid=$!
  undo stop_thief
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
  kill "$thief_pid" 2>/dev/null
  wait "$thief_pid" 2>/dev/null
}

scenario tunnel/host-key-changed "sshd with a new host key: Connect says the key has changed" \
  changed_host_key
scenario tunnel/port-taken-during-login \
  "another program takes port $E2E_TUNNEL_PORT during the login: no browser, a message" \
  port_stolen_during_login
