#!/usr/bin/env bash
# Creates the 64-bit Wine prefix the Windows tests run in; returns at once when it already exists.
#
# Usage: tools/wine-prefix.sh PREFIX
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 PREFIX" >&2
  exit 2
fi
prefix=$1
[[ $prefix == /* ]] || prefix=$PWD/$prefix
stamp=$prefix/.kestrune-prefix-ready

# Fast path without the lock: the stamp is written last, so its presence means a finished prefix.
[[ -f $stamp ]] && exit 0

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[[ -f $stamp ]] && exit 0

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Nothing here needs a display; without one Wine cannot hang on an X server that went away.
unset DISPLAY WAYLAND_DISPLAY

started=$SECONDS
echo "wine-prefix: creating $prefix" >&2
wineboot -u
wineserver -w

# Debian's Wine looks for its own fonts at a path that does not exist; without these copies
# dialogs get DejaVu metrics and the caption buttons turn into letters.
mkdir -p "$prefix/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/"

# A virtual desktop stands in for a window manager: without one, every hide or close of a
# top-level window stalls for about two seconds.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null
wineserver -w

touch "$stamp"
echo "wine-prefix: ready in $((SECONDS - started)) s" >&2
