# Scenarios: the tunnel is up but the NAS behind it is down or out of reach; sourced by run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# The NAS is down: the message names the link that failed, the tunnel stays, no browser; once
# the NAS is back, Connect brings the page.
nas_down_then_up() { # scheme port name
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=$E2E_NAS2_IP" "nasport=$2" \
    "nasscheme=$1" "localport=19999"
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host could not reach the NAS at $E2E_NAS2_IP:$2*press Connect to try again."
  expect_no_browser
  plink_runs || fail "the tunnel did not stay up"
  start_nas "$3" "$E2E_NAS2_IP" "$2" "$1"
  drive click bConnect >/dev/null || fail "could not click Connect again"
  expect_page "$1://127.0.0.1:19999/" "$(e2e_nas_marker "$3")"
}

nas_unroutable() {
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=192.168.42.9"
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_connect_message "The SSH host could not reach the NAS at 192.168.42.9:80*"
  expect_no_browser
  plink_runs || fail "the tunnel did not stay up"
}

scenario nas/http-down-then-up \
  "the http NAS is down: the tunnel stays, no browser; back up, Connect brings the page" \
  nas_down_then_up http "$E2E_NAS2_HTTP_PORT" nas2-http
scenario nas/https-down-then-up \
  "the https NAS is down: the tunnel stays, no browser; back up, Connect brings the page" \
  nas_down_then_up https "$E2E_NAS2_HTTPS_PORT" nas2-https
scenario nas/unreachable-address "a NAS address the SSH host cannot reach" nas_unroutable
