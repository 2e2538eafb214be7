# Lets a long test script own what it starts even when it is killed: a watchdog, a work folder
# that names its owner, and a sweep of folders whose owner is gone. Sourced, not run.
#
# ctest ends a test that overruns its TIMEOUT with SIGKILL, which runs no trap. So:
# - guard_watchdog SECONDS sends TERM to the script (and to the command it waits on) after
#   SECONDS, which should be shorter than the test's TIMEOUT; the script's EXIT trap then runs.
# - guard_make_dir KIND makes ${TMPDIR:-/tmp}/kestrune-KIND.XXXXXX, notes the owning script in it
#   and exports KESTRUNE_RUN_DIR, so that every process the script starts from then on (servers
#   that detach themselves included) carries the folder's name in its environment.
# - guard_sweep KIND, at the start of a run, ends the processes of earlier runs of that kind whose
#   script is gone (found by that environment entry; Wine first, through wineserver -k for the
#   prefix the run owned: the folder's wineprefix, or the one named in its file owned-prefix)
#   and removes their folders. Runs that are still alive are left alone.
# Safe under set -e: the functions return 0 unless they say otherwise.

# shellcheck shell=bash
# shellcheck source=tests/support/wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

# "PID START": the start time tells a live owner from a later process that got the same PID.
guard_owner_line() { # pid
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # Cut "pid (name) ", as the name may hold blanks; the start time is field 22 of the whole line.
  read -ra fields <<<"${stat##*) }"
  echo "$1 ${fields[19]}"
}

guard_alive() { # "PID START"
  local pid=${1%% *} want=$1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [[ $(guard_owner_line "$pid" 2>/dev/null) == "$want" ]]
}

guard_make_dir() { # kind; sets GUARD_DIR
  GUARD_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-$1.XXXXXX") || return 1
  # Written whole under another name, then renamed: a run of the same kind that sweeps at this
  # moment (the end-to-end shards start together) never reads a half-written owner.
  guard_owner_line "$$" >"$GUARD_DIR/owner.new" && mv "$GUARD_DIR/owner.new" "$GUARD_DIR/owner" ||
    return 1
  export KESTRUNE_RUN_DIR=$GUARD_DIR
}

# Processes whose environment names the run folder.
guard_run_pids() { # dir
  local p pids=() tag="KESTRUNE_RUN_DIR=$1"
  for p in /proc/[0-9]*; do
    [[ ${p#/proc/} == "$$" || ${p#/proc/} == "${BASHPID:-}" ]] && continue
    # A wineserver is only ever ended through wineserver -k, never by a signal of ours.
    [[ $(cat "$p/comm" 2>/dev/null) == wineserver* ]] && continue
    # grep -z reads the NUL-separated entries, so only a whole entry matches.
    if grep -qzxF -- "$tag" "$p/environ" 2>/dev/null; then pids+=("${p#/proc/}"); fi
  done
  echo "${pids[*]}"
}

# This run folder's wineservers.
guard_wineservers() { # dir
  local p pids=() tag="KESTRUNE_RUN_DIR=$1"
  for p in /proc/[0-9]*; do
    [[ $(cat "$p/comm" 2>/dev/null) == wineserver* ]] || continue
    if grep -qzxF -- "$tag" "$p/environ" 2>/dev/null; then pids+=("${p#/proc/}"); fi
  done
  echo "${pids[*]}"
}

# Stops the Wine of a prefix this run owns. A Wine program that was still starting when the
# server went down brings up a new one (measured: one outlived its deleted prefix), so this
# checks and asks again.
guard_stop_wine() { # prefix
  local tries
  for ((tries = 0; tries < 3; tries++)); do
    WINEPREFIX=$1 wineserver -k 2>/dev/null || true
    WINEPREFIX=$1 timeout 30 wineserver -w 2>/dev/null || true
    [[ -z $(guard_wineservers "${KESTRUNE_RUN_DIR:-}") ]] && return 0
    sleep 0.5
  done
  echo "guard: a wineserver of $1 is still running" >&2
  return 0
}

# Processes named in the folder's pid files (*.pid, one level down too) that still name the
# folder on their command line: servers such as sshd rewrite their environment for their
# process title, so the environment entry cannot find them.
guard_pidfile_pids() { # dir
  local file pid pids=()
  for file in "$1"/*.pid "$1"/*/*.pid; do
    pid=$(cat "$file" 2>/dev/null) || continue
    [[ $pid =~ ^[0-9]+$ ]] || continue
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$1/"; then pids+=("$pid"); fi
  done
  echo "${pids[*]}"
}

guard_all_pids() { # dir
  local all
  all="$(guard_run_pids "$1") $(guard_pidfile_pids "$1")"
  # shellcheck disable=SC2086 # unquoted on purpose: folds the blanks
  echo $all
}

guard_none_left() { [[ -z $(guard_all_pids "$1") ]]; } # dir

# Ends everything of one run folder's and removes the folder; for a run whose script is gone.
guard_clear_run() { # dir
  local dir=$1 prefix='' pids
  if [[ -d $dir/wineprefix ]]; then
    prefix=$dir/wineprefix
  elif [[ -f $dir/owned-prefix ]]; then
    prefix=$(cat "$dir/owned-prefix")
  fi
  if [[ -n $prefix && -d $prefix ]]; then
    WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix timeout 30 wineserver -w 2>/dev/null || true
  fi
  pids=$(guard_all_pids "$dir")
  if [[ -n $pids ]]; then
    # shellcheck disable=SC2086 # a list of PIDs
    kill -TERM $pids 2>/dev/null || true
    wait_until 5 guard_none_left "$dir" || true
    pids=$(guard_all_pids "$dir")
    # shellcheck disable=SC2086
    if [[ -n $pids ]]; then kill -KILL $pids 2>/dev/null || true; fi
  fi
  [[ -d $dir/wineprefix ]] && guard_forget_wineserver_dir "$dir/wineprefix"
  chmod -R u+w "$dir" 2>/dev/null || true
  rm -rf -- "$dir"
}

# Wine keeps a folder per prefix, named after the prefix's device and inode, under /tmp/.wine-UID
# (Debian's Wine: /tmp/wine-XXXXXX); once the prefix's server has ended and the prefix goes, that
# folder is debris.
guard_forget_wineserver_dir() { # prefix
  local ids name dir
  ids=$(stat -c '%d %i' "$1" 2>/dev/null) || return 0
  # shellcheck disable=SC2086
  name=$(printf 'server-%x-%x' $ids)
  for dir in "/tmp/.wine-$(id -u)/$name" /tmp/wine-*/"$name"; do
    [[ -d $dir && -O $dir ]] && rm -rf -- "$dir"
  done
  return 0
}

guard_sweep() { # kind
  local dir owner
  for dir in "${TMPDIR:-/tmp}"/kestrune-"$1".*; do
    [[ -d $dir && ! -L $dir && -O $dir ]] || continue
    if owner=$(cat "$dir/owner" 2>/dev/null) && [[ -n $owner ]]; then
      guard_alive "$owner" && continue
    else
      # Made before folders named their owner, or killed before it was noted: only when old.
      [[ -n $(find "$dir" -maxdepth 0 -mmin +120) ]] || continue
    fi
    echo "guard: clearing $dir, left by a run that is gone" >&2
    guard_clear_run "$dir"
  done
  return 0
}

# The script's descendants, deepest last, leaving out the given PID (the watchdog) and its own.
# The kernel lists each thread's children; reading those lists is quick even on a busy machine,
# where a pass over every process's stat per level took minutes.
guard_descendants() { # pid leave-out
  local parent=$1 skip=$2 p children=()
  read -ra children <<<"$(cat /proc/"$parent"/task/*/children 2>/dev/null)"
  for p in "${children[@]}"; do
    [[ $p == "$skip" ]] && continue
    echo "$p"
    guard_descendants "$p" "$skip"
  done
}

guard_watchdog() { # seconds
  local limit=$1 owner=$$
  [[ $limit =~ ^[0-9]+$ ]] || return 1
  (
    self=$BASHPID
    nap=
    trap '[[ -n $nap ]] && kill "$nap" 2>/dev/null; exit 0' TERM
    end=$((SECONDS + limit))
    while ((SECONDS < end)); do
      kill -0 "$owner" 2>/dev/null || exit 0
      sleep 1 &
      nap=$!
      wait "$nap"
      nap=
    done
    echo "watchdog: still running after $limit s; ending it so that its clean-up runs" >&2
    kill -TERM "$owner" 2>/dev/null
    # bash runs a trap only once the command it waits on has ended: end that command as well.
    # shellcheck disable=SC2046
    kill -TERM $(guard_descendants "$owner" "$self") 2>/dev/null
    exit 0
  ) </dev/null >/dev/null &
  GUARD_WATCHDOG_PID=$!
}

guard_stop_watchdog() {
  [[ -n ${GUARD_WATCHDOG_PID:-} ]] || return 0
  kill "$GUARD_WATCHDOG_PID" 2>/dev/null || true
  wait "$GUARD_WATCHDOG_PID" 2>/dev/null || true
  GUARD_WATCHDOG_PID=
}

# The limit for guard_watchdog: KESTRUNE_WATCHDOG_SECONDS, which the tests' CMake sets a little
# below each test's TIMEOUT, else the given default.
guard_limit() { # default
  echo "${KESTRUNE_WATCHDOG_SECONDS:-$1}"
}
