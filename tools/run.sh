#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine on the current X display.
#
# Usage: tools/run.sh [program arguments...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [[ -z ${DISPLAY:-} ]]; then
  cat >&2 <<'MSG'
run.sh: DISPLAY is not set, so there is nowhere to show the window.
Run it from a desktop session, or start a virtual display first:
  eval "$(tools/xvfb.sh start)"; export DISPLAY
MSG
  exit 1
fi

plink=$(tools/build-plink.sh | tail -n1)
cmake --preset windows -DKESTRUNE_PLINK_EXE="$plink" >&2
# Only the program and what it needs: the tests are built by tools/test.sh when they run.
cmake --build --preset windows --target Kestrune -j2 >&2

# The same prefix as the tests: host keys and settings written by one are seen by the other.
tools/wine-prefix.sh "$root/build/windows/wineprefix"
for exe in "$root/build/windows/Kestrune.exe" "$root/build/windows/platform/win32/Kestrune.exe"; do
  [[ -f $exe ]] && exec "$root/build/windows/wine-run" "$exe" "$@"
done
echo "run.sh: the build produced no Kestrune.exe" >&2
exit 1
