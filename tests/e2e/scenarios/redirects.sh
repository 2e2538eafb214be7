# Scenarios: a NAS whose port 80 sends the browser elsewhere; sourced by run_e2e.sh after
# browser.sh, whose helpers it uses.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# Port 80 only redirects to port 5000 of the Host the browser sent: the tunnel goes there.
redirect_followed() {
  local marker="kestrune-port5000-$RANDOM$RANDOM"
  ensure_hostkey
  use_chromium
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=$E2E_NAS3_IP"
  start_standin nas3-80 "$E2E_NAS3_IP" 80 redirect 'http://{host}:5000/'
  start_standin nas3-5000 "$E2E_NAS3_IP" 5000 page "$marker"
  connect_default_user || return
  expect_browser_checks nas3-5000 "$marker"
  expect_no_connect_message
  (($(standin_lines nas3-80 "GET / Host: 127.0.0.1:$E2E_TUNNEL_PORT") == 1)) ||
    fail "port 80 was not asked once, with the browser's Host"
  plink_runs || fail "no plink_qv.exe runs while the tunnel is up"
}

# The NAS sends the browser where the tunnel does not go: a message, no browser, the tunnel stays.
# A port named as followed must have been asked by the tunnel on the way.
redirect_refused() { # port, message glob, followed port or "", stand-ins as "port location" pairs...
  local port=$1 message=$2 followed=$3
  shift 3
  ensure_hostkey
  write_settings "ip=127.0.0.1" "username=$plain_user" "nasip=$E2E_NAS3_IP" "nasport=$port"
  while (($#)); do
    start_standin "nas3-$1" "$E2E_NAS3_IP" "$1" redirect "$2"
    shift 2
  done
  connect_default_user || return
  expect_connect_message "$message"
  expect_no_browser
  plink_runs || fail "the tunnel did not stay up"
  if [[ -n $followed ]]; then
    (($(standin_lines "nas3-$followed" "GET / Host: 127.0.0.1:$E2E_TUNNEL_PORT") == 1)) ||
      fail "the redirect to port $followed was not followed once"
  fi
}

scenario redirects/followed-to-port-5000 \
  "the NAS on 80 redirects to :5000: the tunnel follows, Chromium shows the page from 5000" \
  redirect_followed
scenario redirects/to-another-host \
  "the NAS redirects to another host: a message, no browser, the tunnel stays" \
  redirect_refused 82 \
  "The NAS sends the browser on to http://$E2E_NAS2_IP:$E2E_NAS2_HTTP_PORT/, which this tunnel does not reach.*nasip*The tunnel stays open." "" \
  82 "http://$E2E_NAS2_IP:$E2E_NAS2_HTTP_PORT/"
scenario redirects/in-a-circle \
  "the NAS's redirects go round in a circle: a message, no browser, the tunnel stays" \
  redirect_refused 83 \
  "The NAS sends the browser on to http://127.0.0.1:83/, which this tunnel does not reach. Its redirects go round in a circle*" 84 \
  83 'http://{host}:84/' 84 'http://{host}:83/'
