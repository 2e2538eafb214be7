# What the benchmarks share: their arguments, the build's files, and time arithmetic. Sourced after
# tests/support/e2e_lib.sh, with E2E_NAME set to the benchmark's name.

# shellcheck shell=bash disable=SC2034 # it sets what the benchmark uses

# Sets build (absolute) and rounds from BUILD_DIR and ROUNDS, or exits 2 with a reason.
bench_arguments() { # default-rounds build-dir rounds
  local given=${2:-$root/build/windows}
  build=$(cd "$given" 2>/dev/null && pwd) || {
    echo "$E2E_NAME: no build folder $given" >&2
    exit 2
  }
  rounds=${3:-$1}
  [[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "$E2E_NAME: ROUNDS must be a positive number" >&2; exit 2; }
  program=$build/Kestrune.exe
  # The build says where the programs are (ui_driver, bench_driver, minimal_window).
  [[ -f $build/bench-programs.sh ]] || {
    echo "$E2E_NAME: $build/bench-programs.sh is missing; configure and build the tests first" >&2
    exit 2
  }
  # shellcheck source=/dev/null
  source "$build/bench-programs.sh"
}

bench_need() { # file...
  local file
  for file in "$@"; do
    [[ -f $file ]] || { echo "$E2E_NAME: $file is missing; build first" >&2; exit 2; }
  done
}

now() { date +%s.%N; }
ms() { python3 -c 'import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000))' "$1" "$2"; }
