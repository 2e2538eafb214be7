#!/usr/bin/env bash
# Cross-compiles PuTTY's plink.exe for Windows x64 from Debian's source and caches it; prints its path last.
#
# Usage: tools/build-plink.sh
#   Logs go to stderr; the last line of stdout is the absolute path of plink.exe.
# Environment:
#   KESTRUNE_CACHE             cache root (default: $HOME/.cache/kestrune)
#   KESTRUNE_PLINK_SOURCE_DIR  an already unpacked putty source tree; skips the download
#   KESTRUNE_PLINK_SUITE       Debian suite to take the source from (default: trixie)
# The changes in tools/plink-patches/*.patch are applied to the source, in name order.
set -euo pipefail

# Everything a child prints goes to stderr; only the final path reaches the caller's stdout.
exec 3>&1 1>&2

log() { printf 'build-plink: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

cache=${KESTRUNE_CACHE:-$HOME/.cache/kestrune}
suite=${KESTRUNE_PLINK_SUITE:-trixie}
target=x86_64-w64-mingw32
mkdir -p "$cache/tmp"

# One lock for the private apt state and the build: a second run waits and then finds the
# finished exe in the cache instead of building it again.
exec 9>"$cache/build-plink.lock"
flock 9
# Holding the lock, anything left in tmp/ belongs to a run that was killed before its cleanup.
find "$cache/tmp" -mindepth 1 -maxdepth 1 -name 'plink-*' -exec rm -rf -- {} +

work=
wine_prefix=
cleanup() {
  if [[ -n $wine_prefix && -d $wine_prefix ]]; then
    WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
  fi
  if [[ -n $work ]]; then
    rm -rf -- "$work"
  fi
}
trap cleanup EXIT

# ---- which source, which version -------------------------------------------------------------

# The mirror the machine already uses; the private source list must not point anywhere new.
debian_mirror() {
  local f uri
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -r $f ]] || continue
    while read -r uri; do
      if [[ $uri =~ ^https?://[^/]+(/[^[:space:]]*)?/debian/?$ ]]; then
        printf '%s\n' "${uri%/}"
        return
      fi
    done < <(sed -n -E \
      -e 's/^[[:space:]]*deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/p' \
      -e 's/^[[:space:]]*URIs:[[:space:]]*//p' "$f" | tr -s '[:blank:]' '\n')
  done
  printf '%s\n' http://deb.debian.org/debian
}

apt_dir=$cache/apt
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists"
  # Keeps apt's package caches for this source list away from the machine's own.
  -o "Dir::Cache=$apt_dir/cache"
)
# The private folders are root's; letting apt drop to _apt would only add warnings.
((EUID == 0)) && apt_opts+=(-o APT::Sandbox::User=root)

apt_prepare() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  printf 'deb-src %s %s main\n' "$(debian_mirror)" "$suite" >"$apt_dir/sources.list.new"
  if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list"; then
    mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
    rm -f "$apt_dir/lists/"*_Sources* "$apt_dir/lists/"*Release*
  else
    rm -f "$apt_dir/sources.list.new"
  fi
}

# Newest putty source version in the private index, or nothing when the index has none.
indexed_version() {
  local v best=
  while read -r v; do
    if [[ -z $best ]] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(apt-cache "${apt_opts[@]}" showsrc --only-source putty 2>/dev/null |
    sed -n 's/^Version: //p')
  printf '%s' "$best"
}

# The build's recipe is part of the cache key: an exe built with other flags or other changes is
# another exe. "r": reproducible (no build paths, no link time, the changelog's date); then the
# start of a hash of the changes applied to PuTTY's source.
patches=("$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"/plink-patches/*.patch)
[[ -f ${patches[0]} ]] || die "no changes to apply in tools/plink-patches"
recipe=r.$(cat "${patches[@]}" | sha256sum | cut -c1-12)
cached_exe() {
  local dir=$cache/plink-$1-$recipe
  [[ -f $dir/plink.exe && -f $dir/LICENCE && -f $dir/pageant.exe ]]
}

given_src=
if [[ -n ${KESTRUNE_PLINK_SOURCE_DIR:-} ]]; then
  src=$(cd "$KESTRUNE_PLINK_SOURCE_DIR" && pwd)
  [[ -f $src/cmake/toolchain-mingw.cmake ]] || die "$src does not look like a PuTTY source tree"
  given_src=$src
  if [[ -f $src/debian/changelog ]]; then
    version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
  else
    # A plain upstream tree: key the cache by its release number.
    release=$(sed -n -E 's/^#define RELEASE ([0-9.]+).*/\1/p' "$src/version.h" 2>/dev/null || true)
    [[ -n $release ]] || die "cannot tell the version of $src (no debian/changelog, no RELEASE in version.h)"
    version=$release-upstream
  fi
else
  src=
  apt_prepare
  # A cache hit needs no network: the index kept from the last run names the version.
  version=$(indexed_version)
  if [[ -z $version ]] || ! cached_exe "$version"; then
    log "updating the $suite source index from $(debian_mirror)"
    apt-get "${apt_opts[@]}" update
    version=$(indexed_version)
    [[ -n $version ]] || die "no putty source package in $suite"
  fi
fi

out_dir=$cache/plink-$version-$recipe
if cached_exe "$version"; then
  log "cached: putty $version"
  printf '%s\n' "$out_dir/plink.exe" >&3
  exit 0
fi

# ---- fetch and unpack --------------------------------------------------------------------------

started=$SECONDS
work=$(mktemp -d "$cache/tmp/plink-$version.XXXXXX")

# Checks every file named in the .dsc against its Checksums-Sha256 entry. The upstream
# signature (.asc) may be absent because the mirror does not carry it; nothing else may be.
verify_dsc() {
  local dsc=$1 dir line sha size name actual in_block=0 asc_missing=0 checked=0 lines
  dir=$(dirname "$dsc")
  mapfile -t lines <"$dsc"
  for line in "${lines[@]}"; do
    if [[ $line == Checksums-Sha256:* ]]; then in_block=1; continue; fi
    if ((in_block)); then
      [[ $line == ' '* ]] || break
      read -r sha size name <<<"$line"
      if [[ ! -f $dir/$name ]]; then
        if [[ $name == *.asc ]]; then
          log "note: $name is not on the mirror; unpacking without the upstream signature"
          asc_missing=1
          continue
        fi
        die "$name is listed in $(basename "$dsc") but was not downloaded"
      fi
      actual=$(sha256sum "$dir/$name" | cut -d' ' -f1)
      [[ $actual == "$sha" ]] || die "$name: sha256 $actual, expected $sha"
      [[ $(stat -c %s "$dir/$name") == "$size" ]] || die "$name: size differs from $(basename "$dsc")"
      checked=$((checked + 1))
    fi
  done
  ((checked > 0)) || die "$(basename "$dsc") lists no Checksums-Sha256"
  log "verified $checked file(s) against $(basename "$dsc")"
  return "$asc_missing"
}

if [[ -z $src ]]; then
  mkdir "$work/dl"
  log "downloading putty $version source"
  # apt-get exits non-zero when the .asc is missing even though it fetched everything else;
  # verify_dsc decides whether what arrived is complete.
  if ! (cd "$work/dl" && apt-get "${apt_opts[@]}" source --download-only "putty=$version"); then
    log "apt-get source reported an error; checking what was downloaded"
  fi
  dscs=("$work/dl"/putty_*.dsc)
  [[ -f ${dscs[0]} ]] || die "no .dsc was downloaded"
  dpkg_source_opts=()
  verify_dsc "${dscs[0]}" || dpkg_source_opts+=(--no-check)
  (cd "$work/dl" && dpkg-source "${dpkg_source_opts[@]}" -x "$(basename "${dscs[0]}")" "$work/src")
  src=$work/src
else
  # The caller's tree stays as it is: the changes go to a copy.
  cp -a "$given_src" "$work/src"
  src=$work/src
fi

for change in "${patches[@]}"; do
  log "applying $(basename "$change")"
  patch -p1 --batch --forward --quiet -d "$src" -i "$change" || die "$(basename "$change") does not apply"
done

# ---- cross-compile -----------------------------------------------------------------------------

# PuTTY's toolchain file names x86_64-w64-mingw32-gcc, which Debian only provides through
# the alternatives system; with nothing registered there, name the -posix compiler directly.
cmake_opts=()
if ! command -v "$target-gcc" >/dev/null; then
  command -v "$target-gcc-posix" >/dev/null || die "no MinGW-w64 C compiler ($target-gcc or $target-gcc-posix)"
  cmake_opts+=(-DCMAKE_C_COMPILER="$target-gcc-posix")
fi
for tool in windres ar ranlib strip objdump; do
  command -v "$target-$tool" >/dev/null || die "$target-$tool not found (binutils-mingw-w64-x86-64)"
done

# The same source gives the same plink.exe in any folder and at any time: the source and build
# folders are mapped away (PuTTY keeps its assertions, with their file names, in a release
# build), and the link puts no time in the PE header. strip below does write one: the date of
# the source package's changelog, whoever calls this script, and 0 for a tree without one.
SOURCE_DATE_EPOCH=0
if [[ -f $src/debian/changelog ]]; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Timestamp)
fi
export SOURCE_DATE_EPOCH
prefix_maps="-ffile-prefix-map=$src/=putty/ -ffile-prefix-map=$work/build/=putty-build/"

log "configuring putty $version for $target"
# -static keeps the MinGW runtime (libgcc, libwinpthread) inside the exe, so it runs on a
# Windows machine that has nothing but its own system DLLs.
cmake -S "$src" -B "$work/build" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$prefix_maps" \
  -DCMAKE_EXE_LINKER_FLAGS="-static -Wl,--no-insert-timestamp" \
  "${cmake_opts[@]}"
# Pageant too, from the same source, for the tests only (a key that Pageant holds logs in): it
# is never embedded in Kestrune.exe nor shipped.
log "building plink and pageant (a few minutes)"
cmake --build "$work/build" --target plink pageant -j"$(nproc)"

mkdir "$work/out"
exe=$work/out/plink.exe
cp "$work/build/plink.exe" "$exe"
"$target-strip" "$exe"
cp "$src/LICENCE" "$work/out/LICENCE"
cp "$work/build/pageant.exe" "$work/out/pageant.exe"
"$target-strip" "$work/out/pageant.exe"

# Only Windows' own DLLs may be imported; MinGW's runtime DLLs all start with "lib".
dlls=$("$target-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
log "imports: $(tr '\n' ' ' <<<"$dlls")"
if grep -qi '^lib' <<<"$dlls"; then
  die "plink.exe depends on a non-system DLL: $(grep -i '^lib' <<<"$dlls" | tr '\n' ' ')"
fi

# ---- check that it runs ------------------------------------------------------------------------

upstream=${version#*:}
upstream=${upstream%%-*}
if command -v wine >/dev/null; then
  wine_prefix=$work/wineprefix
  banner=$(WINEPREFIX=$wine_prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine "$exe" -V </dev/null 2>&1 || true)
  WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
  release_line=$(grep -m1 "Release $upstream\b" <<<"$banner" || true)
  [[ -n $release_line ]] || die "plink.exe under wine did not report Release $upstream: $banner"
  log "wine plink -V: $release_line"
else
  log "wine not installed; skipping the run check"
fi

# ---- publish -----------------------------------------------------------------------------------

printf '%s\n' "$version" >"$work/out/VERSION"
# Renaming a finished folder is atomic, so a reader never sees a half-written cache entry.
# An entry of an older recipe of this script (without pageant.exe) makes way, under the lock.
rm -rf -- "$out_dir"
mv -T "$work/out" "$out_dir"
log "built putty $version in $((SECONDS - started)) s"
printf '%s\n' "$out_dir/plink.exe" >&3
