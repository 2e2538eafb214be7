#!/usr/bin/env bash
# End to end: the real Kestrune.exe under Wine opens the NAS page through a real plink tunnel to a
# private sshd, inside a network namespace of its own; the harness that runs the scenarios.
#
# Usage: run_e2e.sh KESTRUNE_EXE UI_DRIVER_EXE CONSOLE_DRIVER_EXE PLINK_EXE WINEPREFIX XVFB_SH
#                   ARTIFACT_DIR
#   WINEPREFIX is the tests' prefix (created if missing); a copy of it is used. XVFB_SH is
#   tools/xvfb.sh (tools/wine-prefix.sh sits beside it). Screenshots and sshd logs of failed
#   scenarios go to ARTIFACT_DIR. Needs root; exits 77 (skipped) when no namespace can be made.
#
# The scenarios run in shards side by side (KESTRUNE_E2E_SHARDS, 2 unless set): each shard is a
# network namespace of its own with its own sshd, Xvfb, wineserver and copy of the prefix, and
# takes the next scenario from one queue until none is left (run_shards). Within a shard, that
# one namespace, sshd, Xvfb and wineserver serve every scenario it takes. The scenarios live in
# scenarios/*.sh, one file per theme; each names itself "theme/what-it-tests" with
#   scenario NAME "what it shows" FUNCTION ARGS...
# and sets up what it needs and pushes the way back with `undo COMMAND ARGS...`: after the
# scenario (and the program's close) the harness runs those in reverse order, removes the
# program's settings file, and so hands the next scenario the starting state: our sshd's host key
# the only one stored, the prefix's TEMP, the quick fetcher as the browser, the NAS's web server
# up, no stand-in, no lying host, no Pageant. It checks that state afterwards and fails a scenario
# that left anything else (expect_starting_state). Any scenario therefore runs alone.
#
# To run only some scenarios: KESTRUNE_E2E_ONLY, a regular expression over the whole name, e.g.
#   KESTRUNE_E2E_ONLY='keys/wrong-passphrase' ctest --preset windows -R e2e_tunnel
#   KESTRUNE_E2E_ONLY='hostile/.*|redirects/in-a-circle' ctest --preset windows -R e2e_tunnel -V
# KESTRUNE_E2E_LIST=1 prints the names and exits (no root needed, nothing started).
#
# Output: one line per scenario, "ok   NAME: what it shows" or "FAIL: NAME: reasons", then the
# FAIL lines once more, then "N passed, M failed". ARTIFACT_DIR/e2e-results gets one line per scenario, "ok NAME" or
# "FAIL NAME": tools/test.sh counts each as a test of its own. A scenario whose shard ended
# before it finished counts as failed. ARTIFACT_DIR/e2e-times gets "NAME SECONDS SHARD" lines.
# shellcheck disable=SC2034 # the library's helpers and the scenarios read these
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_NAME=e2e
# shellcheck source=tests/support/e2e_lib.sh disable=SC2034
source "$here/../support/e2e_lib.sh"

if (($# != 7)); then
  echo "usage: $0 KESTRUNE_EXE UI_DRIVER_EXE CONSOLE_DRIVER_EXE PLINK_EXE WINEPREFIX XVFB_SH ARTIFACT_DIR" >&2
  exit 2
fi

program=$1 ui_driver=$2 console_driver=$3 plink=$4 tests_prefix=$5 xvfb=$6 artifacts=$7

# ---- registering scenarios -----------------------------------------------------------------------

scenario_names=()
scenario_titles=()
scenario_commands=()

scenario() { # name title function args...
  local name=$1 title=$2 quoted
  shift 2
  printf -v quoted '%q ' "$@"
  scenario_names+=("$name")
  scenario_titles+=("$title")
  scenario_commands+=("$quoted")
}

# A table of scenarios run by one function: each row "name|title|argument|..." registers one,
# which runs `function` with the row's arguments, empty ones included.
scenario_rows() { # function row...
  local function=$1 row fields
  shift
  for row in "$@"; do
    # The extra "|" keeps a last empty field, which read drops otherwise.
    IFS='|' read -r -a fields <<<"$row|"
    scenario "${fields[0]}" "${fields[1]}" "$function" "${fields[@]:2}"
  done
}

# The scenario files only define functions and register; nothing runs while they are read. They
# are read in this order, which is also the order in which the shards take them: the lasting
# tunnel's scenarios, which wait on the tunnel's own clocks, first, so that the short ones fill
# the shards up at the end rather than one shard running a long one alone.
scenario_files=(lasting restore connect register input temp tunnel settings nas keys hostile
  putty_registry browser redirects)
load_scenarios() {
  local file
  for file in "${scenario_files[@]}"; do
    # shellcheck source=/dev/null
    source "$here/scenarios/$file.sh" || e2e_die "cannot read scenarios/$file.sh"
  done
}

if [[ -n ${KESTRUNE_E2E_LIST:-} ]]; then
  # Only the names are wanted: the values the scenarios are registered with do not exist yet.
  set +u
  load_scenarios
  printf '%s\n' "${scenario_names[@]}"
  exit 0
fi

[[ -n ${KESTRUNE_E2E_INSIDE:-} ]] || e2e_need_namespace
for file in "$1" "$2" "$3" "$4" "$6"; do
  [[ -f $file ]] || { echo "run_e2e: $file does not exist" >&2; exit 2; }
done
results=$artifacts/e2e-results

# ---- the shards ----------------------------------------------------------------------------------

stop_shards() {
  local pid
  for pid in "${shard_pids[@]}"; do
    # shellcheck disable=SC2046 # a list of PIDs
    kill -TERM "$pid" $(guard_descendants "$pid" 0) 2>/dev/null
  done
}

# Runs the chosen scenarios in shards side by side and merges their verdicts into e2e-results;
# exits with the run's verdict. The queue is a folder beside the results: the names in run order
# and the index of the next one to take, which a shard advances under a lock.
run_shards() {
  local shards=${KESTRUNE_E2E_SHARDS:-2} queue=$artifacts/e2e-queue names=() name i rc=0
  local ok=0 bad=0 verdicts
  shard_pids=()
  [[ $shards =~ ^[1-9][0-9]*$ ]] || { echo "run_e2e: KESTRUNE_E2E_SHARDS=$shards is no count" >&2; exit 2; }
  mkdir -p "$artifacts"
  # Evidence of an earlier run must not pass for this one's.
  rm -rf -- "$artifacts"/e2e-*.png "$artifacts"/e2e-*sshd.log "$results" "$queue" \
    "$artifacts/e2e-times" "$artifacts/e2e-failures"
  # Only the names are wanted here; each shard registers the scenarios again with its values.
  set +u
  load_scenarios
  set -u
  for name in "${scenario_names[@]}"; do
    [[ -z ${KESTRUNE_E2E_ONLY:-} || $name =~ ^(${KESTRUNE_E2E_ONLY})$ ]] && names+=("$name")
  done
  if ((${#names[@]} == 0)); then
    echo "FAIL: set-up: KESTRUNE_E2E_ONLY=${KESTRUNE_E2E_ONLY:-} names no scenario"
    exit 1
  fi
  ((shards <= ${#names[@]})) || shards=${#names[@]}
  mkdir -p "$queue"
  printf '%s\n' "${names[@]}" >"$queue/names"
  echo 0 >"$queue/next"
  : >"$results"
  e2e_log "${#names[@]} scenarios in $shards shards"
  # A TERM or INT for the run goes on to the shards and, as their watchdogs do, to the commands
  # they wait on, so that their clean-up runs at once.
  trap 'stop_shards' TERM INT
  for ((i = 1; i <= shards; i++)); do
    KESTRUNE_E2E_INSIDE=1 KESTRUNE_E2E_QUEUE=$queue E2E_LOG_NAME="e2e[$i]" \
      unshare -n -m --propagation private bash "${BASH_SOURCE[0]}" "$@" &
    shard_pids+=("$!")
  done
  for i in "${!shard_pids[@]}"; do
    # wait returns early when a trapped signal arrives: wait again until the shard has ended.
    while kill -0 "${shard_pids[i]}" 2>/dev/null; do wait "${shard_pids[i]}"; done
    wait "${shard_pids[i]}" || { rc=1; e2e_log "shard $((i + 1)) ended with a failure"; }
  done
  trap - TERM INT
  # Each chosen scenario once, in run order; one that no shard finished failed.
  verdicts=$(cat "$results")
  : >"$results"
  for name in "${names[@]}"; do
    if ! awk -v name="$name" '$2 == name { print; found = 1; exit } END { exit !found }' \
      <<<"$verdicts" >>"$results"; then
      echo "FAIL: $name: not finished; its shard ended before it"
      echo "FAIL $name" >>"$results"
    fi
  done
  rm -rf -- "$queue"
  ok=$(grep -c '^ok ' "$results")
  bad=$(grep -c '^FAIL ' "$results")
  # The shards' logs come between: each failed scenario's reasons once more, at the end, where a
  # log read only in part still shows them.
  [[ ! -s $artifacts/e2e-failures ]] || cat "$artifacts/e2e-failures"
  echo "$ok passed, $bad failed"
  ((bad == 0 && rc == 0))
}

if [[ -z ${KESTRUNE_E2E_INSIDE:-} ]]; then
  run_shards "$@"
  exit
fi

# ---- one shard, inside its namespace ---------------------------------------------------------------

started_at=$SECONDS

# ---- values ------------------------------------------------------------------------------------

plain_user=kestplain
plain_password='nas-Pass-42'
odd_user=kestodd
# Blanks, quotes, backslashes, the characters cmd.exe treats specially, "!" and non-ASCII letters.
# The password reaches plink through a pipe, never through cmd.exe, so "!" is fine even for
# Register Host.
odd_password=$'a b "c" \'d\' \\e\\\\ & | < > ^ % !x! %PATH% Grüße ñandú €'
# A user name that does not exist on the host: sshd logs it, so the log shows what plink sent.
# It does pass through the Register Host script, so it holds no "!": Wine's cmd.exe wrongly
# expands "!" again inside a delayed-expansion value (Windows does not), which would be a Wine
# fault and not the program's.
odd_name=$'nas admin "q" o\'k & x^y %PATH% <z>|w'
# A name outside ASCII, which plink would send in the ANSI code page through user@host.
utf8_user=$'j\u00fcrgen'
# sshd logs bytes outside ASCII as octal escapes: this is the name above as UTF-8, unaltered.
utf8_user_logged='j\303\274rgen'
utf8_password='j-Pass-3'
# The hardened host's user: keys only. Its passphrase goes through plink's prompt, never a file or
# a command line; cmd's and the shell's special characters ride along.
key_user=kestkey
key_passphrase='k3y "pass" & | < > ^ % !x'

# Wine takes its ANSI code page from the locale: C.UTF-8 (present on every Debian) gives 1252,
# which the passphrase scenarios need and check, and UTF-8 file names.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

e2e_setup "$tests_prefix" "$xvfb" "$plain_user" "$plain_password" "$odd_user" "$odd_password" \
  "$utf8_user" "$utf8_password" "$key_user" "unused-$RANDOM$RANDOM"
e2e_log "set up in $((SECONDS - started_at)) s (Wine prefix copy, sshd, web server, Xvfb $DISPLAY)"

# Every scenario may rely on knowing our sshd's key.
e2e_register_with_plink "$plink" || e2e_die "plink did not store our sshd's host key"

work=$E2E_DIR/app
mkdir -p "$work" "$E2E_DIR/values"
cp "$program" "$work/Kestrune.exe"
app_pid=
normal_temp=$E2E_TEMP
declare -A saved_temp=()

# ---- what every scenario may use -----------------------------------------------------------------
# drive, put, fill, start_program and close_program are in tests/support/e2e_lib.sh, shared with
# the benchmarks.

scenario=
reasons=()
undo_steps=()
passed=0
failed=0

# The first failure of a scenario keeps a screenshot and the sshd log's end for later.
fail() {
  if ((${#reasons[@]} == 0)); then
    local tag=${scenario//\//-}
    import -display "$DISPLAY" -window root "$artifacts/e2e-$tag.png" 2>/dev/null
    tail -n 40 "$E2E_SSHD_LOG" >"$artifacts/e2e-$tag-sshd.log" 2>/dev/null
  fi
  reasons+=("$*")
}

# Notes how to put back what the scenario is changing; run after it, last noted first. The same
# step noted twice runs once.
undo() { # command args...
  local quoted step
  printf -v quoted '%q ' "$@"
  for step in "${undo_steps[@]}"; do [[ $step == "$quoted" ]] && return 0; done
  undo_steps+=("$quoted")
}

sshd_lines() { grep -cF -- "$1" "$E2E_SSHD_LOG"; }

browser_page_arrived() { [[ -f $E2E_BROWSER_DIR/page.html ]]; }

# The fake browser got the tunnel's address and fetched the NAS page through it.
expect_page() { # [url [marker]]
  local want_url=${1:-http://127.0.0.1:$E2E_TUNNEL_PORT/} marker=${2:-$E2E_MARKER}
  wait_until 45 browser_page_arrived
  if [[ ! -f $E2E_BROWSER_DIR/calls ]]; then
    fail "the browser was not started"
    return 1
  fi
  local url
  url=$(awk '{ print $2 }' "$E2E_BROWSER_DIR/calls")
  [[ $url == "$want_url" ]] || fail "the browser got $(printf '%q' "$url"), not $want_url"
  grep -qF "$marker" "$E2E_BROWSER_DIR/page.html" 2>/dev/null ||
    fail "the NAS page did not arrive through the tunnel ($(head -c 200 "$E2E_BROWSER_DIR/curl.log" 2>/dev/null))"
}

no_browser_runs() { [[ -z $(e2e_pids_named '*browser*') ]]; }

# Called once the program has decided (its box is up): a hand-off it made before that would be a
# winebrowser (or the browser it started) still running, or a browser call already recorded.
# Wait until no such process is left, then look for the call; no fixed pause.
expect_no_browser() {
  wait_until -i 0.05 10 no_browser_runs || fail "a browser hand-off still runs"
  [[ ! -e $E2E_BROWSER_DIR/calls ]] || fail "a browser was started: $(cat "$E2E_BROWSER_DIR/calls")"
}

# The box with a message matching the pattern; it is answered.
expect_message() { # caption glob [milliseconds to wait, 45000 unless given]
  local message
  if ! message=$(drive wait-dialog "$1" "${3:-45000}"); then
    fail "no \"$1\" box within ${3:-45000} ms"
    return 1
  fi
  # shellcheck disable=SC2053
  [[ $message == $2 ]] || fail "the \"$1\" box says $(printf '%q' "$message")"
  # A driver that Wine failed to run at all is tried once more; a box that stays fails both.
  drive answer-dialog "$1" OK >/dev/null || drive answer-dialog "$1" OK >/dev/null ||
    drive no-dialog "$1" 1000 >/dev/null || fail "the box did not close on OK"
}

expect_connect_message() { expect_message Connect "$@"; }

expect_no_connect_message() {
  local message
  if message=$(drive no-dialog Connect 500); then :; else fail "a \"Connect\" box appeared: $message"; fi
}

plink_runs() { [[ -n $(e2e_pids_named '*plink_qv.exe*') ]]; }

# The starting state's host keys: ours for 127.0.0.1:22, nothing else.
restore_hostkeys() {
  e2e_forget_hostkeys
  e2e_restore_hostkey || fail "could not store the host key again"
}

forget_hostkeys() {
  undo restore_hostkeys
  e2e_forget_hostkeys
}

ensure_hostkey() {
  [[ $(e2e_stored_hostkey) == "$E2E_HOSTKEY_VALUE" ]] && return 0
  e2e_restore_hostkey || fail "could not store the host key again"
}

write_settings() { # extra lines, CR LF added
  local line
  {
    printf '[raspi]\r\n'
    for line in "$@"; do printf '%s\r\n' "$line"; done
  } >"$work/Kestrune.ini"
}

reset_settings() { rm -f "$work/Kestrune.ini"; }

# A NAS or stand-in that lives as long as the scenario.
start_nas() { # name address port scheme
  undo e2e_stop_nas "$1"
  e2e_start_nas "$@"
}

start_standin() { # name address port mode argument
  undo e2e_stop_nas "$1"
  e2e_start_standin "$@"
}

# Points TEMP and TMP at a folder for the programs started from now on; the scenario's end puts
# them back. The program reads TEMP, the driver's GetTempPath reads TMP.
point_temp_at() { # unix path
  local name windows
  undo restore_temp_folder
  for name in TEMP TMP; do
    saved_temp[$name]=$(wine reg query 'HKCU\Environment' /v "$name" 2>/dev/null | tr -d '\r' |
      sed -n "s/^ *$name *REG_[A-Z_]* *//p")
  done
  windows=$(winepath -w "$1" 2>/dev/null)
  for name in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$windows" /f >/dev/null 2>&1 ||
      fail "could not set $name"
  done
}

# Puts TEMP and TMP back as the prefix had them.
restore_temp_folder() {
  local name
  for name in TEMP TMP; do
    [[ -n ${saved_temp[$name]:-} ]] &&
      wine reg add 'HKCU\Environment' /v "$name" /d "${saved_temp[$name]}" /f >/dev/null 2>&1
  done
  saved_temp=()
  E2E_TEMP=$normal_temp
}

# Clicks Register Host and lets the console driver answer; its output is kept in $console. An
# answer of y may store host keys, which the scenario's end forgets again.
register_host() { # answer
  [[ $1 == n || $1 == none ]] || undo restore_hostkeys
  drive click bTrust >/dev/null || fail "could not click Register Host"
  if ! console=$(timeout 150 wine "$console_driver" "$1" 60000 2>"$E2E_DIR/console.err"); then
    fail "console: $(tr -d '\r' <"$E2E_DIR/console.err" | tr '\n' ' ' | cut -c1-400)"
    return 1
  fi
  console=${console//$'\r'/}
  [[ $console == "console-window: visible"* ]] || fail "no visible console window (${console%%$'\n'*})"
  [[ $console == *"Done register host"* ]] || fail "the console did not show \"Done register host\""
}

# ---- keys, made once for the run -----------------------------------------------------------------

# Keys made now with PuTTY's own tools: two the host knows (one with a passphrase), one it does
# not, and the known plain one converted to OpenSSH's format. The pins come from ssh-keygen.
make_keys() {
  local keys=$work/keys
  mkdir -p "$keys"
  printf '%s\n' "$key_passphrase" >"$E2E_DIR/passphrase"
  puttygen -q -t ed25519 -C "kestrune plain" -o "$keys/plain.ppk" --new-passphrase /dev/null &&
    puttygen -q -t ed25519 -C "kestrune locked" -o "$keys/locked.ppk" \
      --new-passphrase "$E2E_DIR/passphrase" &&
    puttygen -q -t ed25519 -C "kestrune stranger" -o "$keys/stranger.ppk" \
      --new-passphrase /dev/null &&
    puttygen "$keys/plain.ppk" -O private-openssh-new -o "$keys/openssh_key" ||
    e2e_die "puttygen could not make the test keys"
  rm -f "$E2E_DIR/passphrase"
  {
    puttygen "$keys/plain.ppk" -L
    puttygen "$keys/locked.ppk" -L --old-passphrase <(printf '%s\n' "$key_passphrase")
  } >"$E2E_KEYS_AUTHORIZED" || e2e_die "puttygen could not write the public keys"
  host_pin=$(ssh-keygen -l -E sha256 -f "$E2E_SSHD_PUBKEY" | awk '{ print $2 }')
  ssh-keygen -q -t ed25519 -N '' -f "$E2E_DIR/sshd/impostor_ed25519" &&
    wrong_pin=$(ssh-keygen -l -E sha256 -f "$E2E_DIR/sshd/impostor_ed25519.pub" | awk '{ print $2 }')
  [[ $host_pin == SHA256:* && $wrong_pin == SHA256:* ]] || e2e_die "ssh-keygen gave no pins"
}

# Keys for the lies and for the passphrase's forms: one whose passphrase starts with "y" (the
# answer that stores a host key), and "été" saved as UTF-8 and as CP1252 bytes; the real sshd
# knows the last two.
yes_passphrase="yes-k3y-$RANDOM"
typed_accented=$'\u00e9t\u00e9'
make_more_keys() {
  local keys=$work/keys name
  printf '%s\n' "$yes_passphrase" >"$E2E_DIR/passphrase-yes"
  printf '\xc3\xa9t\xc3\xa9\n' >"$E2E_DIR/passphrase-utf8"
  printf '\xe9t\xe9\n' >"$E2E_DIR/passphrase-cp1252"
  for name in yes utf8 cp1252; do
    puttygen -q -t ed25519 -C "kestrune $name" -o "$keys/$name.ppk" \
      --new-passphrase "$E2E_DIR/passphrase-$name" || e2e_die "puttygen could not make $name.ppk"
  done
  for name in utf8 cp1252; do
    puttygen "$keys/$name.ppk" -L --old-passphrase "$E2E_DIR/passphrase-$name" \
      >>"$E2E_KEYS_AUTHORIZED" || e2e_die "puttygen could not read $name.ppk"
  done
  rm -f "$E2E_DIR"/passphrase-*
}

make_keys
make_more_keys

# ---- running them --------------------------------------------------------------------------------

# What every scenario must hand on as it found it; a leftover fails the scenario that left it, so
# that no scenario depends on the ones before it.
expect_starting_state() {
  local file keys
  for file in "$E2E_DIR"/nas-*.pid "$E2E_DIR"/hostile-*.pid; do
    [[ -e $file ]] && fail "left running: ${file##*/}"
  done
  [[ -z $pageant_pid ]] || fail "left Pageant running"
  [[ $E2E_TEMP == "$normal_temp" && ${#saved_temp[@]} == 0 ]] || fail "left TEMP at $E2E_TEMP"
  kill -0 "$E2E_HTTP_PID" 2>/dev/null || fail "left the NAS's web server stopped"
  keys=$(wine reg query "$E2E_HOSTKEYS" 2>/dev/null | tr -d '\r' |
    awk '$2 ~ /^REG_/ { print $1 "=" $3 }')
  [[ $keys == "$E2E_HOSTKEY_NAME=$E2E_HOSTKEY_VALUE" ]] ||
    fail "left the stored host keys as: ${keys//$'\n'/ }"
}

# Runs one scenario, puts back what it changed, and prints its verdict.
run_scenario() { # name title command
  scenario=$1
  reasons=()
  undo_steps=()
  filled_ip=
  local began=$SECONDS i
  eval "$3"
  close_program
  for ((i = ${#undo_steps[@]} - 1; i >= 0; i--)); do eval "${undo_steps[i]}"; done
  reset_settings
  expect_starting_state
  if ((${#reasons[@]} == 0)); then
    echo "ok   $scenario: $2"
    echo "ok $scenario" >>"$artifacts/e2e-results"
    passed=$((passed + 1))
  else
    local IFS=';'
    echo "FAIL: $scenario: ${reasons[*]}" | tee -a "$artifacts/e2e-failures"
    echo "FAIL $scenario" >>"$artifacts/e2e-results"
    failed=$((failed + 1))
    sed 's/^/  ui_driver: /' "$E2E_DIR/driver.log" >&2 2>/dev/null
    sed 's/^/  program: /' "$E2E_DIR/program.log" >&2 2>/dev/null
  fi
  : >"$E2E_DIR/driver.log"
  e2e_log "$scenario: $((SECONDS - began)) s"
  # Where the suite's time goes, kept after a passing run too (whose output ctest does not show).
  echo "$scenario $((SECONDS - began)) ${E2E_LOG_NAME:-e2e}" >>"$artifacts/e2e-times"
}

# The queue's next scenario name, taken under the queue's lock (released before anything else
# starts: a wineserver must not inherit it); nothing once all are taken.
take_next() {
  local lock next
  exec {lock}>>"$KESTRUNE_E2E_QUEUE/lock" || return 1
  flock "$lock"
  next=$(<"$KESTRUNE_E2E_QUEUE/next")
  echo $((next + 1)) >"$KESTRUNE_E2E_QUEUE/next"
  exec {lock}>&-
  sed -n "$((next + 1))p" "$KESTRUNE_E2E_QUEUE/names"
}

load_scenarios
declare -A scenario_index=()
for ((n = 0; n < ${#scenario_names[@]}; n++)); do scenario_index[${scenario_names[n]}]=$n; done
while next=$(take_next) && [[ -n $next ]]; do
  n=${scenario_index[$next]:-}
  [[ -n $n ]] || e2e_die "the queue names $next, which no scenario file registers"
  run_scenario "${scenario_names[n]}" "${scenario_titles[n]}" "${scenario_commands[n]}"
done

e2e_log "done in $((SECONDS - started_at)) s: $passed passed, $failed failed"
if ((failed)); then
  e2e_log "sshd log: last lines"
  tail -n 30 "$E2E_SSHD_LOG" >&2
  tail -n 200 "$E2E_SSHD_LOG" >"$artifacts/e2e-${E2E_LOG_NAME//[^a-z0-9]/}-sshd.log"
fi
((failed == 0))
