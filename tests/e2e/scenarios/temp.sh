# Scenarios: the program's two files in TEMP, in odd, missing or emptied folders; sourced by
# run_e2e.sh.
# shellcheck shell=bash disable=SC2154,SC2034 # the harness defines and reads the values and helpers

# TEMP with blanks and "&": the files are written there, the script makes it its current folder
# and finds the tool, and closing removes them from there.
odd_temp_folder() {
  local odd="$E2E_TEMP/kestrune tmp & co" windows accepted
  mkdir -p "$odd"
  windows=$(winepath -w "$odd" 2>/dev/null)
  point_temp_at "$odd"
  E2E_TEMP=$odd
  ensure_hostkey
  accepted=$(sshd_lines "Accepted password for $plain_user from 127.0.0.1")
  start_program || return
  fill 127.0.0.1 "$plain_user" "$plain_password"
  register_host none || return
  (($(sshd_lines "Accepted password for $plain_user from 127.0.0.1") > accepted)) ||
    fail "the script did not run the tool from $(printf '%q' "$windows")"
}

# Another instance's close (or a temp cleaner) took both files while the window was open.
files_gone_before_connect() {
  ensure_hostkey
  start_program || return
  rm -f "$E2E_TEMP/plink_qv.exe" "$E2E_TEMP/plink_script.bat"
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_page
  [[ -f $E2E_TEMP/plink_qv.exe ]] || fail "the tool was not written again"
}

# TEMP names a folder that does not exist: the show sequence and then Connect say so.
missing_temp_folder() {
  point_temp_at "$E2E_TEMP/no such folder"
  e2e_reset_browser
  (cd "$work" && exec wine "$work/Kestrune.exe" >"$E2E_DIR/program.log" 2>&1) &
  app_pid=$!
  E2E_EXTRA_PIDS=("$app_pid")
  expect_message Error "Unable to create file*plink_qv.exe*"
  fill 127.0.0.1 "$plain_user" "$plain_password"
  drive click bConnect >/dev/null || fail "could not click Connect"
  expect_message Error "Unable to create file*plink_qv.exe*"
  expect_no_browser
  plink_runs && fail "a plink_qv.exe runs"
}

scenario temp/odd-folder-name \
  "a TEMP folder with blanks and \"&\": Register Host runs the tool from there" odd_temp_folder
scenario temp/files-deleted-while-open \
  "both files deleted while the window is open: Connect writes them again" \
  files_gone_before_connect
scenario temp/missing-folder "TEMP names a missing folder: the show and Connect say why" \
  missing_temp_folder
