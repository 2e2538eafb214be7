#!/usr/bin/env bash
# Builds a Kestrune release from a clean tree: the zip, the per-user installer and SHA256SUMS in dist/.
#
# Usage: tools/release.sh [--check-repro] [--allow-dirty] [--dist DIR] [--work DIR]
#   --check-repro  then build the same commit again in another folder and fail unless
#                  Kestrune.exe, the zip and the installer come out byte for byte the same
#   --allow-dirty  build the working tree with its uncommitted changes (tests do; a release
#                  must not), instead of refusing
#   --dist DIR     where the release files go (default: dist/)
#   --work DIR     build folder, emptied first (default: build/release)
# Environment:
#   KESTRUNE_PLINK_EXE  plink.exe to embed, with PuTTY's LICENCE beside it (default: the one
#                       tools/build-plink.sh builds)
# The last line of stdout is the dist folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec 3>&1 1>&2

log() { printf 'release: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

check_repro=0 allow_dirty=0
dist=$root/dist
work=$root/build/release
while (($#)); do
  case $1 in
    --check-repro) check_repro=1 ;;
    --allow-dirty) allow_dirty=1 ;;
    --dist) dist=${2:?--dist needs a folder}; shift ;;
    --work) work=${2:?--work needs a folder}; shift ;;
    *) sed -n '3,14s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$dist" "$work"
dist=$(cd "$dist" && pwd)
work=$(cd "$work" && pwd)
[[ $work != "$root" && $work != "$dist" ]] || die "--work must be a folder of its own, not $work"

for tool in git cmake python3 makensis sha256sum x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || die "$tool is missing; install it with: sudo tools/install-deps.sh"
done

cd "$root"
dirty=$(git status --porcelain)
if [[ -n $dirty ]]; then
  ((allow_dirty)) || die "the working tree has uncommitted changes; commit them first:
$dirty"
  log "building the working tree with its uncommitted changes (--allow-dirty): not a release"
fi

# Every date that ends up in a file is the commit's, so the same commit gives the same files.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
commit=$(git rev-parse --short HEAD)

plink=${KESTRUNE_PLINK_EXE:-}
if [[ -z $plink ]]; then
  plink=$(tools/build-plink.sh | tail -n1) || die "building plink.exe failed"
fi
[[ -f $plink ]] || die "no plink.exe at $plink"
[[ -f $(dirname "$plink")/LICENCE ]] || die "PuTTY's LICENCE is not beside $plink"

# The committed tree, or with --allow-dirty the working tree's tracked and new files.
export_tree() {
  local dest=$1
  mkdir -p "$dest"
  if [[ -z $dirty ]]; then
    git archive --format=tar HEAD | tar -x -C "$dest"
  else
    git ls-files -z --cached --others --exclude-standard |
      tar --null -T - --ignore-failed-read -c 2>/dev/null | tar -x -C "$dest"
  fi
}

# Builds Kestrune.exe in $1 (emptied first) and writes the release files to $2. Sets $version.
build_release() {
  local dir=$1 out=$2 src build stage
  src=$dir/src build=$dir/build stage=$dir/stage
  # Only what this script makes there goes: --work may name a folder that holds more.
  rm -rf -- "$src" "$build" "$stage"
  mkdir -p "$dir" "$out"
  log "exporting $commit to $src"
  export_tree "$src"

  log "building Kestrune.exe in $build"
  cmake -S "$src" -B "$build" --toolchain "$src/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_PLINK_EXE="$plink" >/dev/null
  cmake --build "$build" --target Kestrune -j2
  version=$(<"$build/kestrune-version.txt")
  [[ $version =~ ^[0-9]+(\.[0-9]+){1,3}$ ]] || die "odd version '$version'"
  local quad=$version
  while [[ $quad =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; do quad+=.0; done

  mkdir "$stage"
  cp "$build/Kestrune.exe" "$stage/Kestrune.exe"
  python3 "$src/packaging/package.py" text "$src/LICENSE" "$stage/LICENSE.txt"
  python3 "$src/packaging/package.py" text "$(dirname "$plink")/LICENCE" "$stage/PUTTY-LICENCE.txt"
  python3 "$src/packaging/package.py" readme "$src/packaging/README.txt" "$src/README.md" \
    "$version" "$stage/README.txt"
  # The installer keeps each file's time; the commit's time makes it the same on every build.
  touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*

  local zip=Kestrune-$version-win64.zip setup=Kestrune-$version-setup.exe
  rm -f "$out/$zip" "$out/$setup" "$out/SHA256SUMS"
  python3 "$src/packaging/package.py" zip "$SOURCE_DATE_EPOCH" "$out/$zip" \
    "$stage/Kestrune.exe" "$stage/README.txt" "$stage/LICENSE.txt" "$stage/PUTTY-LICENCE.txt"
  log "making the installer"
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION_QUAD="$quad" -DSTAGE="$stage" \
    -DOUTFILE="$out/$setup" "$src/packaging/kestrune.nsi"
  (cd "$out" && sha256sum "$zip" "$setup" >SHA256SUMS)
}

started=$SECONDS
build_release "$work" "$dist"
log "Kestrune $version ($commit) in $dist after $((SECONDS - started)) s:"
(cd "$dist" && cat SHA256SUMS) >&2

if ((check_repro)); then
  # Another folder, another path length and a blank in it: nothing may depend on where.
  second=$work-repro/second\ build
  log "building again in $second"
  build_release "$second" "$second/dist"
  differ=0
  cmp "$work/stage/Kestrune.exe" "$second/stage/Kestrune.exe" || differ=1
  for file in "Kestrune-$version-win64.zip" "Kestrune-$version-setup.exe"; do
    cmp "$dist/$file" "$second/dist/$file" || differ=1
  done
  ((differ == 0)) || die "the two builds differ"
  log "reproducible: Kestrune.exe, the zip and the installer are the same from both folders"
  rm -rf -- "$second"
  rmdir "$work-repro" 2>/dev/null || true
fi

printf '%s\n' "$dist" >&3
