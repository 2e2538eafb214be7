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

# The namespace's SSH host, NAS and display for the benchmarks' user ($user, $password), and a copy
# of the program in a folder of its own ($work). Given a plink.exe, that plink stores the SSH
# host's key first.
bench_setup() { # [plink.exe]
  user=kestbench
  password='bench-Pass-7'
  e2e_setup "$build/wineprefix" "$root/tools/xvfb.sh" "$user" "$password"
  [[ -z ${1:-} ]] || e2e_register_with_plink "$1" || e2e_die "plink did not store the host key"
  work=$E2E_DIR/app
  mkdir -p "$work" "$E2E_DIR/values"
  cp "$program" "$work/Kestrune.exe"
}
