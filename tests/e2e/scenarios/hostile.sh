# Scenarios: SSH hosts that lie to plink to get the passphrase or to let anyone in; sourced by
# run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# tests/support/hostile_ssh.py, one at a time, on a port of its own; its log of login attempts.
hostile_port=2224
hostile_address=127.0.0.1:$hostile_port
hostile_log=$E2E_DIR/hostile-lie.log

start_hostile() { # hostile_ssh.py options...
  undo e2e_stop_hostile lie
  e2e_stop_hostile lie
  if ! e2e_start_hostile lie "$hostile_address" "$@"; then
    fail "$E2E_HOSTILE_ERROR"
    return 1
  fi
  hostile_pin=$E2E_HOSTILE_PIN
}

# plink's own prompt for a key's passphrase, trailing blank included, as a host imitates it.
spoofed_prompt() { printf 'Passphrase for key "%s": ' "$1"; }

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
  forget_hostkeys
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
  forget_hostkeys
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

spoof_elsewhere() { # login methods, option
  forget_hostkeys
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
  forget_hostkeys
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

scenario hostile/prompt-in-version-pinned \
  "a pinned host imitates the passphrase prompt in its identification string and wants a password: nothing sent, a message within 10 s" \
  spoof_in_version_pinned
scenario hostile/prompt-in-version-unknown-host \
  "an unknown host imitates the passphrase prompt, the passphrase starts with y: no host key stored, no browser" \
  spoof_in_version_unpinned

# Our own sshd sends a banner whose long lines plink wraps, so that a host-key warning begins a
# line of the wrapped rest ("> "), whatever column plink wraps at; the password is wrong. The
# user must hear about the password, never that the host key changed.
marker_in_wrapped_banner() {
  ensure_hostkey
  local banner=$E2E_DIR/wrapped-banner.txt pad
  : >"$banner"
  for pad in $(seq 60 90); do
    printf '%s WARNING - POTENTIAL SECURITY BREACH!\n' "$(head -c "$pad" /dev/zero | tr '\0' x)" >>"$banner"
  done
  undo e2e_restart_sshd "$E2E_DIR/sshd/host_ed25519"
  E2E_SSHD_BANNER=$banner e2e_restart_sshd "$E2E_DIR/sshd/host_ed25519"
  local failed_before
  failed_before=$(sshd_lines "Failed password for $plain_user")
  start_program || return
  fill 127.0.0.1 "$plain_user" not-the-password
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host did not accept the user name or password."
  expect_no_browser
  (($(sshd_lines "Failed password for $plain_user") > failed_before)) ||
    fail "sshd saw no password attempt: plink never got past the banner"
  plink_runs && fail "plink_qv.exe still runs after the failure was shown"
}

scenario hostile/marker-in-wrapped-banner \
  "a banner whose wrapped lines carry a host-key warning, a wrong password: the password message" \
  marker_in_wrapped_banner

# name | title | login methods offered | the option that carries the imitated prompt
spoof_cases=(
  "hostile/prompt-in-banner|a pinned host imitates the passphrase prompt in its banner: the passphrase stays here|password|--banner"
  "hostile/prompt-in-debug-message|a pinned host imitates the passphrase prompt in an SSH_MSG_DEBUG: the passphrase stays here|password|--debug-message"
  "hostile/prompt-as-keyboard-interactive|a pinned host asks a keyboard-interactive question that reads like the passphrase prompt: the passphrase stays here|keyboard-interactive|--kbd-prompt"
)
scenario_rows spoof_elsewhere "${spoof_cases[@]}"

scenario hostile/password-login-without-check \
  "a host lets a password login in without a check: no browser, a message" \
  trivial_login "$plain_user" "$plain_password" ""
scenario hostile/key-login-without-check \
  "a host lets a key login in without a check: no browser, a message" \
  trivial_login "$key_user" "$key_passphrase" locked.ppk
