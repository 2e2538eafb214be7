# Scenarios: PuTTY's own saved settings in the registry must not change the tunnel; sourced by
# run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

putty_sessions='HKCU\Software\SimonTatham\PuTTY\Sessions'

# Only loopback listens on the tunnel's port: no one else on the network reaches the NAS page.
loopback_listeners_only() {
  local listeners address
  listeners=$(ss -Hltn "sport = :$E2E_TUNNEL_PORT" | awk '{ print $4 }')
  [[ -n $listeners ]] || fail "nothing listens on port $E2E_TUNNEL_PORT"
  for address in $listeners; do
    [[ $address == "127.0.0.1:$E2E_TUNNEL_PORT" || $address == "[::1]:$E2E_TUNNEL_PORT" ]] ||
      fail "port $E2E_TUNNEL_PORT listens on $address"
  done
}

# An SSH host at the saved session's address, which logs any connection.
listen_as_session_host() {
  undo e2e_stop_hostile session
  e2e_start_hostile session 127.0.0.5:22 --auth password || fail "$E2E_HOSTILE_ERROR"
}

session_host_untouched() {
  local log=$E2E_DIR/hostile-session.log
  [[ -f $log ]] || return 0
  ! grep -q '^connection' "$log" || fail "plink connected to the saved session's host 127.0.0.5"
}

registry_preset() { # session value type data before check
  ensure_hostkey
  undo forget_preset "$1"
  wine reg add "$putty_sessions\\$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1 ||
    { fail "could not write $2 into the session $1"; return; }
  $5
  connect_works "$plain_user" "$plain_password"
  $6
}

forget_preset() { # session
  wine reg delete "$putty_sessions\\$1" /f >/dev/null 2>&1
}

# name | title | session (escaped as PuTTY names its key) | value | type | data | before | check
preset_cases=(
  "putty-registry/accept-all-by-default|PuTTY's Default Settings say LocalPortAcceptAll=1: Connect opens the page, the tunnel listens on loopback only|Default%20Settings|LocalPortAcceptAll|REG_DWORD|1|:|loopback_listeners_only"
  "putty-registry/telnet-by-default|PuTTY's Default Settings say Protocol=telnet: Connect opens the page over SSH|Default%20Settings|Protocol|REG_SZ|telnet|:|:"
  "putty-registry/session-named-like-address|a saved PuTTY session named 127.0.0.1 points at 127.0.0.5: Connect reaches 127.0.0.1|127.0.0.1|HostName|REG_SZ|127.0.0.5|listen_as_session_host|session_host_untouched"
)
scenario_rows registry_preset "${preset_cases[@]}"
