# Scenarios: a real browser (headless Chromium) through the tunnel; sourced by run_e2e.sh. Also
# the helpers of redirects.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# The lines of a stand-in's request log that contain the text.
standin_lines() { grep -cF -- "$2" "$E2E_DIR/standin-$1.log" 2>/dev/null; }

# Chromium as the browser for this scenario, in place of the quick fetcher; the stand-ins take
# the web server's place on the NAS's port 80, and the scenario's end gives it back.
use_chromium() {
  undo use_fetcher
  kill "$E2E_HTTP_PID" 2>/dev/null && wait "$E2E_HTTP_PID" 2>/dev/null
  e2e_use_browser chromium || fail "cannot make Chromium the browser"
}

use_fetcher() {
  e2e_use_browser fake || fail "cannot make the fake browser the browser again"
  e2e_start_http
}

# Chromium rendered the stand-in's page through the tunnel: its scripts all came, in parallel,
# its WebSocket echoed and its cookie came back.
expect_browser_checks() { # stand-in name, marker
  expect_page "http://127.0.0.1:$E2E_TUNNEL_PORT/" "all-passed $2" || return
  local parallel
  parallel=$(sed -n 's/^max parallel //p' "$E2E_DIR/standin-$1.log" | sort -n | tail -n1)
  ((${parallel:-0} >= 2)) || fail "the page's scripts were not loaded in parallel (at most ${parallel:-0})"
  (($(standin_lines "$1" "websocket echo ") == 1)) || fail "no WebSocket message reached the NAS"
  # Kestrune's probe and the browser both asked with the Host the browser sends.
  (($(standin_lines "$1" "GET / Host: 127.0.0.1:$E2E_TUNNEL_PORT") >= 2)) ||
    fail "the NAS did not get both the probe and the browser with Host 127.0.0.1:$E2E_TUNNEL_PORT"
  local said
  said=$(grep -o 'id="result">[^<]*' "$E2E_BROWSER_DIR/page.html" 2>/dev/null)
  [[ $said != *'>failed'* ]] || fail "the page says ${said#*>}"
  local called
  called=$(awk -v from="$clicked_at" '{ printf "%.1f", $1 - from; exit }' "$E2E_BROWSER_DIR/calls")
  e2e_log "$scenario: the browser was called $called s after Connect; Chromium rendered" \
    "\"${said#*>}\" with up to $parallel scripts in parallel"
}

connect_default_user() {
  start_program || return 1
  fill 127.0.0.1 "$plain_user" "$plain_password"
  clicked_at=$(date +%s.%N)
  drive click bConnect >/dev/null || fail "could not click Connect"
}

# The default target, with the stand-in in the web server's place on the NAS's port 80.
chromium_happy_path() {
  local marker="kestrune-standin-$RANDOM$RANDOM"
  ensure_hostkey
  use_chromium
  start_standin nas-page "$E2E_NAS_IP" 80 page "$marker"
  connect_default_user || return
  expect_browser_checks nas-page "$marker"
  expect_no_connect_message
}

scenario browser/chromium-page \
  "Chromium opens the NAS page through the tunnel: 24 scripts in parallel, a WebSocket echo, a cookie" \
  chromium_happy_path
