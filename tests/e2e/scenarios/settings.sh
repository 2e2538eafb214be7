# Scenarios: the settings file names another NAS, scheme and local port, or a bad one; sourced by
# run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# The settings file points at another NAS and another local port.
connect_other_nas() { # scheme port name
  ensure_hostkey
  start_nas "$3" "$E2E_NAS2_IP" "$2" "$1"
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

scenario settings/other-nas-http \
  "the settings file points at another NAS over http on local port 19999" \
  connect_other_nas http "$E2E_NAS2_HTTP_PORT" nas2-http
scenario settings/other-nas-https \
  "the settings file points at another NAS over https on local port 19999" \
  connect_other_nas https "$E2E_NAS2_HTTPS_PORT" nas2-https
scenario settings/bad-local-port "localport=abc in the settings file: a message at Connect" \
  bad_local_port
