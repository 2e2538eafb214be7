# Scenarios: the tunnel lasts through a dead link, a host that ends the session, a lost network
# and a sleep, without the user doing anything; sourced by run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# The network between plink and sshd is the tests' relay: the address field names the relay's
# 127.0.0.2:22, and the link check crosses it inside plink's connection, to port 1 on the SSH
# host's loopback, which nothing serves. plink knows our sshd's key for 127.0.0.1 only, so the
# settings file pins it.
lasting_relay_address=127.0.0.2

through_relay() {
  local pin
  pin=$(ssh-keygen -lf "$E2E_SSHD_PUBKEY" | awk '{ print $2 }')
  undo relay_stop
  relay_start "$lasting_relay_address:22" 127.0.0.1:22 "$E2E_DIR/relay.log" ||
    fail "the relay did not start"
  write_settings "hostkey=$pin"
}

# The one plink of the namespace: its process id, or nothing.
plink_pid() {
  local pids
  pids=$(e2e_pids_named '*plink_qv.exe*')
  [[ $pids != *' '* ]] && echo "$pids"
}

# A plink other than the one given runs.
new_plink_runs() { # old pid
  local now
  now=$(plink_pid)
  [[ -n $now && $now != "$1" ]]
}

# The NAS page comes through the tunnel now, as a browser's next request would get it.
page_answers() {
  curl --noproxy '*' -sS --max-time 3 "http://127.0.0.1:$E2E_TUNNEL_PORT/" 2>/dev/null |
    grep -qF "$E2E_MARKER"
}

browser_calls() { wc -l <"$E2E_BROWSER_DIR/calls" 2>/dev/null || echo 0; }

password_logins() { sshd_lines "Accepted password for $plain_user from 127.0.0.1"; }

# The link checks that reached the SSH host: sshd logs each forwarded connection it could not
# open, and nothing serves the check's port there.
link_checks() { sshd_lines "connect_to 127.0.0.1 port 1: failed"; }

# Connect with the test user, then the page; the plink that serves it goes to up_pid.
connect_and_page() { # address
  start_program || return 1
  fill "$1" "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page || return 1
  up_pid=$(plink_pid)
  [[ -n $up_pid ]] || fail "no single plink runs once the page came"
}

# The page answers again within the ceiling, and nobody was asked anything on the way.
expect_page_again() { # seconds
  if ! wait_until "$1" page_answers; then
    fail "the page did not answer again within $1 s"
    return 1
  fi
  expect_no_connect_message
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times for one Connect"
}

# Idle for three check periods: the checks cross the network, the same plink serves, no box.
idle_link_stays() {
  through_relay
  connect_and_page "$lasting_relay_address" || return
  local connections checks_before up_before
  connections=$(relay_stat connections)
  checks_before=$(link_checks)
  up_before=$(relay_stat up)
  # Three check periods are 45 s; the wait ends at the third check.
  wait_until 50 link_checks_above $((checks_before + 2)) ||
    fail "fewer than 3 link checks reached the SSH host in 50 s ($(($(link_checks) - checks_before)))"
  (($(relay_stat up) > up_before)) || fail "nothing crossed the network while idle"
  (($(relay_stat connections) == connections)) || fail "plink connected again: $(relay_stats)"
  [[ $(plink_pid) == "$up_pid" ]] || fail "plink $up_pid was replaced by $(plink_pid)"
  page_answers || fail "the page does not answer"
  expect_no_connect_message
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times"
}

# The SSH host ends the session (a reboot for an update): a new plink, the page, no box.
session_ends_after_page() {
  ensure_hostkey
  connect_and_page 127.0.0.1 || return
  local logins
  logins=$(password_logins)
  e2e_drop_sessions || fail "no sshd session to end"
  wait_until 30 new_plink_runs "$up_pid" || fail "no new plink within 30 s of the session's end"
  expect_page_again 30
  (($(password_logins) == logins + 1)) || fail "not one new login: $(password_logins) after $logins"
}

# A NAT forgets the connection while nobody uses the tunnel: a new plink runs before anyone asks,
# and the next request gets the page at once.
silent_death() {
  through_relay
  connect_and_page "$lasting_relay_address" || return
  relay_mode forget || fail "the relay did not forget"
  local forgot_at=$SECONDS
  # A check every 15 s that waits 5 s for its answer, then the start: well within 60 s.
  wait_until 60 new_plink_runs "$up_pid" || fail "no new plink within 60 s of the link's death"
  e2e_log "$scenario: a new plink ran $((SECONDS - forgot_at)) s after the link died"
  wait_until 20 tunnel_listens || fail "the new plink does not listen on $E2E_TUNNEL_PORT"
  # One request, as the user's next click: no retries of its own.
  sleep 3
  page_answers || fail "the next request did not get the page"
  expect_no_connect_message
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times"
}

tunnel_listens() { nc -z 127.0.0.1 "$E2E_TUNNEL_PORT" 2>/dev/null; }

# The network is gone for 20 s while the browser keeps asking; it answers again after the return.
network_gone() {
  through_relay
  connect_and_page "$lasting_relay_address" || return
  relay_mode refuse || fail "the relay did not go away"
  keep_asking
  sleep 20
  relay_mode pass || fail "the relay did not come back"
  local back_at=$SECONDS
  # Through the retries' longest wait, a check's and a start's time: 60 s is generous.
  wait_until 60 grep -q '^page' "$E2E_DIR/asking.log" ||
    fail "the browser's requests got no page within 60 s of the network's return"
  e2e_log "$scenario: the browser's requests got the page $((SECONDS - back_at)) s after the" \
    "network's return"
  expect_page_again 5
  new_plink_runs "$up_pid" || fail "the old plink still serves"
}

# A browser that asks for the page every second, whatever came of the last request.
keep_asking() {
  (while :; do
    if page_answers; then echo "page $(date +%s)"; else echo "none $(date +%s)"; fi
    sleep 1
  done) >>"$E2E_DIR/asking.log" 2>&1 &
  asking_pid=$!
  E2E_EXTRA_PIDS+=("$asking_pid")
  undo stop_asking
}

stop_asking() {
  kill "$asking_pid" 2>/dev/null
  wait "$asking_pid" 2>/dev/null
  rm -f "$E2E_DIR/asking.log"
}

# The link died while the computer slept; the wake-up broadcast checks it at once: the page comes
# sooner than the regular checks would notice the death.
resume_after_sleep() {
  through_relay
  connect_and_page "$lasting_relay_address" || return
  # Right after a regular check, the next one is 15 s away and would notice the death 20 s on.
  local checks
  checks=$(link_checks)
  wait_until 30 link_checks_above "$checks" || fail "no regular check within 30 s"
  local checked_at=$SECONDS
  relay_mode forget || fail "the relay did not forget"
  drive resume || fail "could not send the wake-up broadcast"
  wait_until 60 new_plink_runs "$up_pid" || fail "no new plink within 60 s of the wake-up"
  local after=$((SECONDS - checked_at))
  e2e_log "$scenario: a new plink ran $after s after the last regular check"
  # Without it, the next regular check, 15 s on, would wait 5 s for its answer before the restart.
  ((after < 20)) || fail "the new plink came $after s after the last regular check, as without the broadcast"
  expect_page_again 30
}

link_checks_above() { (($(link_checks) > $1)); }

# Connect again with the same values while the tunnel is up: the page, and no new login.
connect_while_up() {
  ensure_hostkey
  connect_and_page 127.0.0.1 || return
  local logins
  logins=$(password_logins)
  rm -f "$E2E_BROWSER_DIR/page.html"
  drive click bConnect >/dev/null || fail "could not click Connect again"
  wait_until 30 browser_page_arrived || fail "the second Connect did not open the page"
  (($(browser_calls) == 2)) || fail "the browser was called $(browser_calls) times for two Connects"
  (($(password_logins) == logins)) || fail "the second Connect logged in again"
  [[ $(plink_pid) == "$up_pid" ]] || fail "plink $up_pid was replaced by $(plink_pid)"
  expect_no_connect_message
}

# The password changes on the host, then the session ends: the first refused retry says so, and
# nothing tries again.
password_changed() {
  ensure_hostkey
  connect_and_page 127.0.0.1 || return
  undo set_password "$plain_user" "$plain_password"
  set_password "$plain_user" "changed-$RANDOM" || fail "could not change the password"
  local refused
  refused=$(sshd_lines "Failed password for $plain_user")
  e2e_drop_sessions || fail "no sshd session to end"
  expect_connect_message "*did not accept the user name or password*" 60000
  (($(sshd_lines "Failed password for $plain_user") == refused + 1)) ||
    fail "not one refused login: $(($(sshd_lines "Failed password for $plain_user") - refused))"
  sleep 15
  (($(sshd_lines "Failed password for $plain_user") == refused + 1)) ||
    fail "a login was tried again after the refusal"
  plink_runs && fail "plink still runs after the refusal"
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times"
}

# The shadow file is this namespace's own (e2e_add_users).
set_password() { # user password
  local hash
  hash=$(e2e_hash_password "$2") || return 1
  # Written in place: the file is a bind mount, which a rename would not reach.
  sed "s|^$1:[^:]*:|$1:$hash:|" /etc/shadow >"$E2E_DIR/shadow.new" &&
    cat "$E2E_DIR/shadow.new" >/etc/shadow
}

# The SSH host is gone for good: the message after the 2 minutes of retries, and no plink left.
host_gone() {
  through_relay
  connect_and_page "$lasting_relay_address" || return
  relay_mode refuse || fail "the relay did not go away"
  local gone_at=$SECONDS message
  # Nothing for the first 100 s (the driver's own limit is 120 s a call), then the message.
  if message=$(drive no-dialog Connect 100000); then :; else
    fail "a box came before the 2 minutes were up: $message"
  fi
  expect_connect_message "The tunnel to the NAS has closed.*tried for 2 minutes to open it again.*" 100000
  local after=$((SECONDS - gone_at))
  e2e_log "$scenario: the message came $after s after the host went"
  ((after >= 120)) || fail "the message came after $after s, before the 2 minutes"
  wait_until 10 no_plink_runs || fail "plink still runs after the message"
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times"
}

no_plink_runs() { ! plink_runs; }

# The NAS goes off while the SSH link works: nothing restarts, no box.
nas_off() {
  ensure_hostkey
  connect_and_page 127.0.0.1 || return
  undo e2e_start_http
  kill "$E2E_HTTP_PID" 2>/dev/null && wait "$E2E_HTTP_PID" 2>/dev/null
  local logins checks
  logins=$(password_logins)
  checks=$(link_checks)
  # Two check periods are 30 s; the wait ends at the second check.
  wait_until 35 link_checks_above $((checks + 1)) || fail "fewer than 2 link checks in 35 s"
  [[ $(plink_pid) == "$up_pid" ]] || fail "plink $up_pid was replaced by $(plink_pid)"
  (($(password_logins) == logins)) || fail "plink logged in again"
  expect_no_connect_message
}

# A key with a passphrase: the session ends, and the restart types the passphrase again at plink's
# own prompt, never on a command line.
key_passphrase_again() {
  forget_hostkeys
  write_settings "ip=127.0.0.1:$E2E_KEYS_PORT" "username=$key_user" "keyfile=keys\\locked.ppk" \
    "hostkey=$host_pin"
  watch_command_lines "$key_passphrase"
  start_program || return
  fill "127.0.0.1:$E2E_KEYS_PORT" "$key_user" "$key_passphrase"
  local logins
  logins=$(publickey_logins)
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page || return
  up_pid=$(plink_pid)
  e2e_drop_sessions || fail "no sshd session to end"
  wait_until 30 new_plink_runs "$up_pid" || fail "no new plink within 30 s of the session's end"
  expect_page_again 30
  (($(publickey_logins) == logins + 2)) ||
    fail "not two logins with the key: $(($(publickey_logins) - logins))"
  stop_watching_command_lines
}

# Chromium keeps a NAS page open that asks the NAS every second. The link dies silently; the
# asking goes on by itself afterwards, and the page itself was loaded once.
chromium_polling() {
  local marker="kestrune-poll-$RANDOM$RANDOM"
  through_relay
  use_polling_chromium
  start_standin nas-poll "$E2E_NAS_IP" 80 poll "$marker"
  connect_and_page_in_chromium || return
  wait_until 30 pings_above 3 || fail "the open page does not ask the NAS"
  relay_mode forget || fail "the relay did not forget"
  wait_until 60 new_plink_runs "$up_pid" || fail "no new plink within 60 s of the link's death"
  local pings
  pings=$(pings)
  wait_until 30 pings_above $((pings + 3)) || fail "the open page did not resume asking the NAS"
  (($(standin_lines nas-poll "GET / Host: 127.0.0.1:$E2E_TUNNEL_PORT agent=browser") == 1)) ||
    fail "the browser loaded the page $(standin_lines nas-poll "GET / Host: 127.0.0.1:$E2E_TUNNEL_PORT agent=browser") times"
  (($(browser_calls) == 1)) || fail "the browser was called $(browser_calls) times"
  expect_no_connect_message
}

pings() { standin_lines nas-poll "GET /ping"; }
pings_above() { (($(pings) > $1)); }

connect_and_page_in_chromium() {
  start_program || return 1
  fill "$lasting_relay_address" "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  wait_until 45 test -s "$E2E_BROWSER_DIR/calls" || {
    fail "the browser was not started"
    return 1
  }
  up_pid=$(plink_pid)
}

# Chromium as the browser, kept open on the page until the scenario's end.
use_polling_chromium() {
  local script=$E2E_DIR/browser-polling.sh
  cat >"$script" <<EOF
#!/bin/bash
# Stands in for the default browser with Chromium, which keeps the page open.
dir='$E2E_BROWSER_DIR'
printf '%s %s\n' "\$(date +%s.%N)" "\$*" >>"\$dir/calls"
profile=\$(mktemp -d '$E2E_DIR/chromium-profile.XXXXXX')
setsid chromium --headless=new --no-sandbox --disable-gpu --no-first-run \\
  --user-data-dir="\$profile" "\$1" </dev/null >>"\$dir/chromium.log" 2>&1 &
echo \$! >'$E2E_DIR/chromium.pid'
EOF
  chmod 755 "$script"
  undo stop_polling_chromium
  kill "$E2E_HTTP_PID" 2>/dev/null && wait "$E2E_HTTP_PID" 2>/dev/null
  wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$script" /f >/dev/null 2>&1 ||
    fail "cannot make Chromium the browser"
}

stop_polling_chromium() {
  local pid
  pid=$(cat "$E2E_DIR/chromium.pid" 2>/dev/null)
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && e2e_wait_gone "$pid" 10
  rm -rf "$E2E_DIR/chromium.pid" "$E2E_DIR"/chromium-profile.*
  use_fetcher
}

# The longest first: the harness's shards take them in this order (see run_e2e.sh).
scenario lasting/host-gone-for-good \
  "the SSH host is gone for good: the message after 2 minutes of retries, no plink left" \
  host_gone
scenario lasting/idle-link-stays \
  "a healthy link left idle: checks cross the network, the same plink serves, no box" \
  idle_link_stays
scenario lasting/session-ends-after-page \
  "the SSH host ends the session after the page came: a new plink, the page again, no box" \
  session_ends_after_page
scenario lasting/silent-death \
  "a NAT forgets the idle link: a new plink before anyone asks, the next request gets the page" \
  silent_death
scenario lasting/network-gone-20s \
  "the network is gone for 20 s while the browser keeps asking: the page after its return" \
  network_gone
scenario lasting/resume-after-sleep \
  "the link died in sleep; the wake-up broadcast replaces it sooner than the checks would" \
  resume_after_sleep
scenario lasting/connect-while-up \
  "Connect with the same values while up: the browser opens, no new login, the same plink" \
  connect_while_up
scenario lasting/password-changed \
  "the password changed on the host, then the session ends: the message at the first refusal" \
  password_changed
scenario lasting/nas-off "the NAS goes off while the SSH link works: nothing restarts, no box" \
  nas_off
scenario lasting/key-passphrase-again \
  "a key with a passphrase: the session ends, the restart types it again at plink's prompt" \
  key_passphrase_again
scenario lasting/chromium-polling \
  "Chromium keeps a polling page open: after a silent link death it asks again by itself" \
  chromium_polling
