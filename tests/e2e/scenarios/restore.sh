# Scenarios: a tunnel put back after its link dropped uses what its Connect used, and stops for a
# stranger on the local port; a settings file that could not be read at the start; sourced by
# run_e2e.sh after lasting.sh, whose helpers (connect_and_page, plink_pid, new_plink_runs,
# page_answers, browser_calls, no_plink_runs, password_logins) these use.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# ---- the fields typed after the Connect ----------------------------------------------------------

# Another port of the same sshd: with the settings file's pin, a restart that took this address
# from the field would get as far as a password, and sshd's log would show where it went.
restore_other_address=127.0.0.1:2222

# Text typed into the fields once the tunnel is up; it must reach no one.
restore_type_other_values() { # address user password
  put eIP "$1" && put eUser "$2" && put ePassword "$3" || fail "could not type into the fields"
  # Which address the close saves is not what these scenarios look at.
  filled_ip=
}

# The session ends after the fields changed: the restart logs in as the Connect did, with the
# Connect's user and password, and nothing is tried with what was typed afterwards.
fields_changed_then_link_drops() {
  ensure_hostkey
  write_settings "hostkey=$host_pin"
  connect_and_page 127.0.0.1 || return
  local logins refused elsewhere others
  logins=$(password_logins)
  refused=$(sshd_lines "Failed password for")
  elsewhere=$(sshd_lines "on 127.0.0.1 port ${restore_other_address##*:} ")
  others=$(sshd_lines "Accepted password for $odd_user ")
  restore_type_other_values "$restore_other_address" "$odd_user" "typed-later-$RANDOM"
  e2e_drop_sessions || fail "no sshd session to end"
  wait_until 30 new_plink_runs "$up_pid" || fail "no new plink within 30 s of the session's end"
  wait_until 30 page_answers || fail "the page did not answer again within 30 s"
  wait_until 10 restore_count_above password_logins "$logins" ||
    fail "no new login of $plain_user with the Connect's password"
  (($(password_logins) == logins + 1)) ||
    fail "not one new login of $plain_user: $(($(password_logins) - logins))"
  (($(sshd_lines "Failed password for") == refused)) ||
    fail "a password was refused after the fields changed: $(grep -F "Failed password for" "$E2E_SSHD_LOG" | tail -n 1)"
  (($(sshd_lines "Accepted password for $odd_user ") == others)) ||
    fail "$odd_user, typed after the Connect, logged in"
  (($(sshd_lines "on 127.0.0.1 port ${restore_other_address##*:} ") == elsewhere)) ||
    fail "a connection went to $restore_other_address, typed after the Connect"
  expect_no_connect_message
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times for one Connect"
}

restore_count_above() { (($("$1") > $2)); } # counting-function number

# A host that takes a key or a password, as many do, on a port of its own, with the main sshd's
# host key (the pin holds) and an authorized_keys of its own that this scenario may empty. Its log
# is the evidence: a password sent to it shows as "Failed password" or "Accepted password".
restore_both_port=2224
restore_both_dir=
restore_both_lines() { grep -cF -- "$1" "$restore_both_dir/sshd.log"; }
restore_both_logins() { restore_both_lines "Accepted publickey for $key_user from 127.0.0.1"; }

restore_start_both_sshd() {
  restore_both_dir=$E2E_DIR/sshd-both
  undo restore_stop_both_sshd
  mkdir -p "$restore_both_dir"
  puttygen "$work/keys/plain.ppk" -L >"$restore_both_dir/authorized_keys" || {
    fail "puttygen could not read plain.ppk"
    return 1
  }
  cat >"$restore_both_dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$restore_both_port
HostKey $E2E_DIR/sshd/host_ed25519
PidFile $restore_both_dir/sshd.pid
PasswordAuthentication yes
PubkeyAuthentication yes
AuthorizedKeysFile $restore_both_dir/authorized_keys
$(e2e_sshd_shared_config)
EOF
  /usr/sbin/sshd -t -f "$restore_both_dir/sshd_config" &&
    /usr/sbin/sshd -f "$restore_both_dir/sshd_config" -E "$restore_both_dir/sshd.log" &&
    wait_until 10 restore_both_listens || {
    fail "the sshd for keys and passwords did not start: $(tail -n 3 "$restore_both_dir/sshd.log" 2>/dev/null)"
    return 1
  }
}

restore_both_listens() {
  [[ -s $restore_both_dir/sshd.pid ]] && nc -z 127.0.0.1 "$restore_both_port" 2>/dev/null
}

restore_drop_both_sessions() { e2e_drop_sessions "$restore_both_dir/sshd.pid"; }

restore_stop_both_sshd() {
  local pid
  pid=$(cat "$restore_both_dir/sshd.pid" 2>/dev/null)
  [[ $pid =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null && e2e_wait_gone "$pid" 10
  rm -rf -- "$restore_both_dir"
}

# A key without passphrase and an empty password field; text typed there later must not go to the
# host when the restart's key is refused: no password attempt, the refused key's box, no plink.
key_only_then_text_typed() {
  restore_start_both_sshd || return
  write_settings "ip=127.0.0.1:$restore_both_port" "username=$key_user" "keyfile=keys\\plain.ppk" \
    "hostkey=$host_pin"
  start_program || return
  fill "127.0.0.1:$restore_both_port" "$key_user" ""
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page || return
  up_pid=$(plink_pid)
  (($(restore_both_logins) == 1)) ||
    fail "the Connect did not log in with the key once: $(restore_both_logins) logins"
  restore_type_other_values "127.0.0.1:$restore_both_port" "$key_user" "typed-later-$RANDOM"
  # The host no longer takes the key: only a password could log in now.
  : >"$restore_both_dir/authorized_keys"
  restore_drop_both_sessions || fail "no sshd session to end"
  # The refused key's sentence, alone or after "The tunnel to the NAS has closed.".
  expect_connect_message "*The SSH host did not accept the key in the key file*plain.ppk*" 100000
  wait_until 10 no_plink_runs || fail "plink still runs after the box"
  (($(restore_both_lines "Failed publickey for $key_user") > 0)) ||
    fail "no restart offered the key (no \"Failed publickey\" in the host's log)"
  (($(restore_both_lines "password for") == 0)) ||
    fail "a password was sent: $(grep -F "password for" "$restore_both_dir/sshd.log" | head -n 1)"
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times"
}

# ---- another program on the local port ---------------------------------------------------------

# The old plink ends with its session, and another program takes the port: the restore stops at
# once with its box, and no plink is left. "seize" takes the port the moment the old plink has
# let it go, before any new plink could (the check after the old one's end finds it);
# "steal-next" takes it once the new plink connects to the SSH host, before its login ends (its
# own report that the forward failed finds it: one login after the session's end is the evidence).
port_listener_during_restore() { # seize | steal-next (port_holder.py's modes)
  ensure_hostkey
  connect_and_page 127.0.0.1 || return
  local logins
  logins=$(password_logins)
  undo restore_stop_port_taker
  python3 "$here/programs/port_holder.py" "$1" "$E2E_TUNNEL_PORT" >"$E2E_DIR/taker.log" 2>&1 &
  restore_taker_pid=$!
  E2E_EXTRA_PIDS+=("$restore_taker_pid")
  # It has started and found the port in use: from now on it acts within milliseconds.
  wait_until 30 grep -qx -e waiting -e listening -e stolen "$E2E_DIR/taker.log"
  grep -qx waiting "$E2E_DIR/taker.log" || {
    fail "the other program did not find port $E2E_TUNNEL_PORT in use: $(head -c 300 "$E2E_DIR/taker.log")"
    return
  }
  e2e_drop_sessions || fail "no sshd session to end"
  wait_until 30 grep -qx -e listening -e stolen "$E2E_DIR/taker.log" ||
    fail "the other program did not get port $E2E_TUNNEL_PORT within 30 s of the session's end"
  expect_connect_message "Another program is listening on local port $E2E_TUNNEL_PORT*" 60000
  wait_until 10 no_plink_runs || fail "plink still runs after the box: $(e2e_pids_named '*plink_qv.exe*')"
  local new_logins=$(($(password_logins) - logins))
  e2e_log "$scenario: $new_logins logins after the session's end"
  [[ $1 == seize ]] || ((new_logins == 1)) ||
    fail "not one login of the new plink before the box: $new_logins"
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times"
}

restore_stop_port_taker() {
  [[ -n ${restore_taker_pid:-} ]] || return 0
  kill "$restore_taker_pid" 2>/dev/null
  wait "$restore_taker_pid" 2>/dev/null
  restore_taker_pid=
}

# ---- the settings file held by another program at the start --------------------------------------

# tests/e2e/programs/hold_file.cpp, built beside the console driver.
restore_hold_file=$(dirname "$console_driver")/hold_file.exe
restore_holder_pid=

# Another Windows program holds the settings file open with no sharing.
restore_hold_settings() {
  local windows_file windows_release
  rm -f "$E2E_DIR/let-go" "$E2E_DIR/holder.out"
  windows_file=$(winepath -w "$work/Kestrune.ini" 2>/dev/null)
  windows_release=$(winepath -w "$E2E_DIR/let-go" 2>/dev/null)
  undo restore_let_settings_go
  wine "$restore_hold_file" "$windows_file" "$windows_release" >"$E2E_DIR/holder.out" 2>&1 &
  restore_holder_pid=$!
  wait_until 60 restore_holding_or_gone
  grep -q holding "$E2E_DIR/holder.out" || {
    fail "hold_file did not hold the settings file: $(tr -d '\r' <"$E2E_DIR/holder.out")"
    return 1
  }
}

restore_holding_or_gone() {
  grep -q holding "$E2E_DIR/holder.out" 2>/dev/null || process_gone "$restore_holder_pid"
}

restore_let_settings_go() {
  [[ -n $restore_holder_pid ]] || return 0
  touch "$E2E_DIR/let-go"
  e2e_wait_gone "$restore_holder_pid" 30 || {
    fail "hold_file did not let the settings file go"
    kill "$restore_holder_pid" 2>/dev/null
  }
  local code=0
  wait "$restore_holder_pid" || code=$?
  restore_holder_pid=
  ((code == 0)) || fail "hold_file ended with code $code: $(tr -d '\r' <"$E2E_DIR/holder.out")"
}

# The program starts while the file is held: the error box about it comes, and is answered OK.
restore_start_at_locked_settings() {
  e2e_reset_browser
  (cd "$work" && exec wine "$work/Kestrune.exe" >"$E2E_DIR/program.log" 2>&1) &
  app_pid=$!
  E2E_EXTRA_PIDS=("$app_pid" "$restore_holder_pid")
  expect_message Error "*Kestrune.ini*" 60000 || return 1
  drive wait-idle 30000 >/dev/null || {
    fail "the window did not come up after the box"
    return 1
  }
}

# Kestrune.ini names the host, the user and the host's key by pin; plink's cache does not know
# the key. The file is held when the program starts and let go afterwards. Then either Connect
# (the pin, read again, opens the tunnel) or only typing and closing; either way the file is, to
# the byte, as it was.
settings_locked_at_start() { # connect | close
  forget_hostkeys
  write_settings "ip=127.0.0.1" "username=$plain_user" "hostkey=$host_pin"
  local before after logins
  before=$(sha256sum <"$work/Kestrune.ini")
  logins=$(password_logins)
  restore_hold_settings || return
  restore_start_at_locked_settings || return
  restore_let_settings_go
  if [[ $1 == connect ]]; then
    # The same values as the file's: the save that follows a Connect changes nothing.
    fill 127.0.0.1 "$plain_user" "$plain_password"
    drive click bConnect >/dev/null || fail "could not click Connect"
    expect_page
    expect_no_connect_message
    (($(password_logins) == logins + 1)) || fail "not one login of $plain_user"
    [[ -z $(e2e_stored_hostkey) ]] || fail "a host key was stored although the pin was there"
  else
    restore_type_other_values "$restore_other_address" "$odd_user" ""
  fi
  close_program
  after=$(sha256sum <"$work/Kestrune.ini" 2>/dev/null)
  [[ $after == "$before" ]] ||
    fail "the settings file changed: $(tr -d '\r' <"$work/Kestrune.ini" 2>/dev/null | tr '\n' ' ')"
}

scenario restore/fields-changed-then-link-drops \
  "the fields change after the Connect, then the session ends: the restart logs in as the Connect did" \
  fields_changed_then_link_drops
scenario restore/key-only-then-text-typed \
  "a key and no password; text typed later, then the key is refused at the restart: no password sent" \
  key_only_then_text_typed

# name | title | how the other program takes the port
port_listener_cases=(
  "restore/port-listener-during-restore|another program listens on port $E2E_TUNNEL_PORT once the old plink ended: its box, no plink|seize"
  "restore/port-listener-at-restart-login|another program takes port $E2E_TUNNEL_PORT while the new plink logs in: its box, no plink|steal-next"
)
scenario_rows port_listener_during_restore "${port_listener_cases[@]}"

# name | title | after the file is let go
settings_locked_cases=(
  "restore/settings-locked-at-start|the settings file is held at the start: its box; then Connect uses its pin, and the file stays as it was|connect"
  "restore/settings-locked-then-closed|the settings file is held at the start: its box; typing and closing leaves the file as it was|close"
)
scenario_rows settings_locked_at_start "${settings_locked_cases[@]}"
