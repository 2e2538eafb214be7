# The check helpers of the scripted tests: one "ok"/"FAIL" line per check, failures counted in
# $failures. Sourced, not run.
# shellcheck shell=bash

failures=${failures:-0}

check() { # what, got, want
  if [[ $2 == "$3" ]]; then
    echo "ok   $1"
  else
    echo "FAIL $1: got $(printf '%q' "$2"), want $(printf '%q' "$3")"
    failures=$((failures + 1))
  fi
}
