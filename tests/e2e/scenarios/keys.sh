# Scenarios: logging in with keys, passphrases, pinned host keys and Pageant, on the sshd port that
# takes keys only; sourced by run_e2e.sh. The keys and pins are made once by the harness.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

key_hostkey_name="ssh-ed25519@$E2E_KEYS_PORT:127.0.0.1"
key_hostkey_stored() { wine reg query "$E2E_HOSTKEYS" /v "$key_hostkey_name" >/dev/null 2>&1; }
publickey_logins() { sshd_lines "Accepted publickey for $key_user from 127.0.0.1"; }

# Records the first process of this namespace whose command line holds the text, until stopped.
watch_command_lines() { # text
  # The text goes in the environment: on the watcher's own command line it would find itself.
  WATCHED_TEXT=$1 python3 "$here/programs/cmdline_watch.py" "$E2E_NETNS" \
    >"$E2E_DIR/cmdline-watch" 2>/dev/null &
  watcher_pid=$!
  undo stop_watcher
  E2E_EXTRA_PIDS+=("$watcher_pid")
}

stop_watcher() {
  kill "$watcher_pid" 2>/dev/null
  wait "$watcher_pid" 2>/dev/null
}

stop_watching_command_lines() {
  stop_watcher
  [[ ! -s $E2E_DIR/cmdline-watch ]] ||
    fail "the passphrase was on the command line of pid $(head -n1 "$E2E_DIR/cmdline-watch")"
}

# Connect with a key: the page comes, sshd logged a login with the key, and the pin kept plink
# away from its host-key cache: nothing is stored there.
key_connect_works() { # keyfile password
  forget_hostkeys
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
  forget_hostkeys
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
  forget_hostkeys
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

# Pageant is ready once plink can log in with its key: its window and pipe are then up.
pageant_serves() {
  timeout 30 wine "$plink" -batch -P "$E2E_KEYS_PORT" -l "$key_user" -hostkey "$host_pin" \
    127.0.0.1 exit </dev/null >"$E2E_DIR/pageant-ready.log" 2>&1
}

start_pageant() {
  [[ -f $pageant ]] || { fail "no pageant.exe beside $plink"; return 1; }
  undo stop_pageant
  (cd "$work/keys" && exec wine "$pageant" plain.ppk >"$E2E_DIR/pageant.log" 2>&1) &
  pageant_pid=$!
  E2E_EXTRA_PIDS+=("$pageant_pid")
  wait_until -i 0.5 60 pageant_serves && return 0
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
  forget_hostkeys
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
  forget_hostkeys
  write_settings "ip=127.0.0.1:$E2E_KEYS_PORT" "username=$key_user" "hostkey=$host_pin"
  start_program || return
  fill "127.0.0.1:$E2E_KEYS_PORT" "$key_user" ""
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host did not accept the user name or password."
  expect_no_browser
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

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

scenario keys/plain-key-pinned-host \
  "a key without passphrase and a pinned host key, empty password and host-key cache: the page" \
  key_connect_works plain.ppk ""
scenario keys/passphrase-at-prompt \
  "a key with a passphrase: typed at plink's prompt, never on a command line; the page" \
  key_connect_works locked.ppk "$key_passphrase"
scenario keys/wrong-passphrase "a wrong passphrase: its own message, no browser" \
  key_connect_fails locked.ppk "not the passphrase" "$host_pin" \
  "The passphrase of the key file*locked.ppk* was not accepted."
scenario keys/openssh-format "an OpenSSH key: convert it with PuTTYgen, nothing started" \
  key_connect_fails openssh_key "" "$host_pin" "*openssh_key*OpenSSH*PuTTYgen*Nothing was started."
scenario keys/unknown-key "a key the host does not know: the host did not accept the key" \
  key_connect_fails stranger.ppk "" "$host_pin" "The SSH host did not accept the key*stranger.ppk*"
scenario keys/wrong-pin "a pin that does not match: do not connect, nothing stored" \
  key_connect_fails plain.ppk "" "$wrong_pin" \
  "The SSH host's key is not the one in the settings file (hostkey=$wrong_pin). Do not connect; ask the person who set up the SSH host."
scenario keys/register-with-pin \
  "Register Host with a key and a pin: the passphrase is typed in the console" \
  key_register locked.ppk "$host_pin" "pass:$key_passphrase"
scenario keys/register-without-pin \
  "Register Host with a key, no pin: the key is stored, then Connect logs in with the key" \
  key_register plain.ppk "" y
scenario keys/pageant "Pageant holds the key: no key file, an empty password field, the page" \
  pageant_logs_in
scenario keys/nothing-logs-in "no key file, no Pageant, no password: the host's refusal, no hang" \
  nothing_logs_in

# name | title | key file
passphrase_cases=(
  "keys/passphrase-saved-as-utf8|a key whose passphrase été was saved as UTF-8 bytes: typed été, the page|utf8.ppk"
  "keys/passphrase-saved-as-cp1252|a key whose passphrase été was saved as CP1252 bytes (Windows' ANSI code page): typed été, the page|cp1252.ppk"
)
scenario_rows passphrase_form "${passphrase_cases[@]}"
