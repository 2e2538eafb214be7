#!/usr/bin/env bash
# Builds a Kestrune release from a clean tree: the zip, the per-user installer and SHA256SUMS in dist/.
#
# Usage: tools/release.sh [--check-repro] [--allow-dirty] [--dist DIR] [--work DIR]
#                         [--sign CERT.p12 [--sign-pass-file FILE] [--timestamp URL]]
#        tools/release.sh --verify DIST [--ca CERT.pem]
#   --check-repro     then build the same commit again in another folder and fail unless
#                     Kestrune.exe, the zip and the installer come out byte for byte the same
#   --allow-dirty     build the working tree with its uncommitted changes (tests do; a release
#                     must not), instead of refusing
#   --dist DIR        where the release files go (default: dist/)
#   --work DIR        build folder, emptied first (default: build/release)
#   --sign CERT.p12   sign plink.exe (before it is embedded), Kestrune.exe, NSIS's plugin DLLs,
#                     the uninstaller and the installer with Authenticode (SHA-256, osslsigncode),
#                     dated with the commit: the same certificate (RSA) gives the same files
#   --sign-pass-file FILE  the PKCS#12 password's file (else $KESTRUNE_SIGN_PASS)
#   --timestamp URL   add an RFC 3161 time stamp from that server (the files then differ per run)
#   --verify DIST     check a release as a user would: SHA256SUMS, and that every program in it
#                     (installer, uninstaller, Kestrune.exe in both, the embedded plink) carries a
#                     valid signature by one and the same certificate
#   --ca CERT.pem     with --verify: each signature must also chain to this certificate
# Environment:
#   KESTRUNE_PLINK_EXE  plink.exe to embed, with PuTTY's LICENCE beside it (default: the one
#                       tools/build-plink.sh builds)
#   KESTRUNE_SIGN_PASS  the PKCS#12 password, when no --sign-pass-file is given
# The last line of stdout is the dist folder; with --verify, stdout is the report.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec 3>&1 1>&2

log() { printf 'release: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

check_repro=0 allow_dirty=0
dist=$root/dist
work=$root/build/release
sign_p12='' sign_pass_file='' timestamp='' verify_dist='' ca=''
while (($#)); do
  case $1 in
    --check-repro) check_repro=1 ;;
    --allow-dirty) allow_dirty=1 ;;
    --dist) dist=${2:?--dist needs a folder}; shift ;;
    --work) work=${2:?--work needs a folder}; shift ;;
    --sign) sign_p12=${2:?--sign needs a PKCS#12 file}; shift ;;
    --sign-pass-file) sign_pass_file=${2:?--sign-pass-file needs a file}; shift ;;
    --timestamp) timestamp=${2:?--timestamp needs a URL}; shift ;;
    --verify) verify_dist=${2:?--verify needs a folder}; shift ;;
    --ca) ca=${2:?--ca needs a certificate file}; shift ;;
    *) sed -n '3,27s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
  esac
  shift
done

if [[ -n $verify_dist ]]; then
  # Debian's python3: python3-pefile and python3-cryptography belong to it.
  exec /usr/bin/python3 "$root/tools/verify_release.py" "$verify_dist" ${ca:+--ca "$ca"} >&3
fi
[[ -z $ca ]] || die "--ca goes with --verify"
[[ -n $sign_p12 || (-z $sign_pass_file && -z $timestamp) ]] ||
  die "--sign-pass-file and --timestamp go with --sign"
mkdir -p "$dist" "$work"
dist=$(cd "$dist" && pwd)
work=$(cd "$work" && pwd)
[[ $work != "$root" && $work != "$dist" ]] || die "--work must be a folder of its own, not $work"

for tool in git cmake python3 makensis sha256sum x86_64-w64-mingw32-g++-posix ${sign_p12:+osslsigncode}; do
  command -v "$tool" >/dev/null || die "$tool is missing; install it with: sudo tools/install-deps.sh"
done

# The password goes to osslsigncode through a file only: the one named, or a private one written
# from $KESTRUNE_SIGN_PASS that is removed at the end. It never appears on a command line.
private=''
remove_private() { [[ -z $private ]] || rm -rf -- "$private"; }
trap remove_private EXIT
if [[ -n $sign_p12 ]]; then
  [[ -f $sign_p12 ]] || die "no PKCS#12 file at $sign_p12"
  KESTRUNE_SIGN_P12=$(cd "$(dirname "$sign_p12")" && pwd)/$(basename "$sign_p12")
  if [[ -n $sign_pass_file ]]; then
    [[ -f $sign_pass_file ]] || die "no password file at $sign_pass_file"
    KESTRUNE_SIGN_PASS_FILE=$(cd "$(dirname "$sign_pass_file")" && pwd)/$(basename "$sign_pass_file")
  elif [[ -n ${KESTRUNE_SIGN_PASS+set} ]]; then
    private=$(umask 077 && mktemp -d)
    KESTRUNE_SIGN_PASS_FILE=$private/pass
    (umask 077 && printf '%s' "$KESTRUNE_SIGN_PASS" >"$KESTRUNE_SIGN_PASS_FILE")
  else
    die "--sign needs the PKCS#12 password: --sign-pass-file FILE or KESTRUNE_SIGN_PASS"
  fi
  # Nothing started from here on needs the password itself.
  unset KESTRUNE_SIGN_PASS
  KESTRUNE_SIGN_TIMESTAMP=$timestamp
  export KESTRUNE_SIGN_P12 KESTRUNE_SIGN_PASS_FILE KESTRUNE_SIGN_TIMESTAMP
fi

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
  local dir=$1 out=$2 src build stage embed=$plink signer='' nsis=()
  src=$dir/src build=$dir/build stage=$dir/stage
  # Only what this script makes there goes: --work may name a folder that holds more.
  rm -rf -- "$src" "$build" "$stage" "$dir/plink" "$dir/nsis-plugins" "$dir/installer-only"
  mkdir -p "$dir" "$out"
  log "exporting $commit to $src"
  export_tree "$src"

  if [[ -n $sign_p12 ]]; then
    signer=$src/tools/sign-exe.sh
    # The plink.exe that runs from TEMP is a signed copy, embedded as such; its licence goes along.
    mkdir "$dir/plink"
    embed=$dir/plink/plink.exe
    cp "$plink" "$embed"
    cp "$(dirname "$plink")/LICENCE" "$dir/plink/LICENCE"
    log "signing $embed"
    "$signer" "$embed" "PuTTY Plink"
  fi

  log "building Kestrune.exe in $build"
  cmake -S "$src" -B "$build" --toolchain "$src/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_PLINK_EXE="$embed" >/dev/null
  cmake --build "$build" --target Kestrune settings_preview -j2
  version=$(<"$build/kestrune-version.txt")
  [[ $version =~ ^[0-9]+(\.[0-9]+){1,3}$ ]] || die "odd version '$version'"
  local quad=$version
  while [[ $quad =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; do quad+=.0; done

  mkdir "$stage"
  cp "$build/Kestrune.exe" "$stage/Kestrune.exe"
  # The settings reader goes into the installer only, which runs it to show a prepared settings
  # file: a program of the release like the others, so it is signed too.
  mkdir "$dir/installer-only"
  cp "$build/settings_preview.exe" "$dir/installer-only/settings_preview.exe"
  if [[ -n $signer ]]; then
    log "signing Kestrune.exe and settings_preview.exe"
    "$signer" "$stage/Kestrune.exe" "Kestrune"
    "$signer" "$dir/installer-only/settings_preview.exe" "Kestrune Setup's settings reader"
  fi
  python3 "$src/packaging/package.py" text "$src/LICENSE" "$stage/LICENSE.txt"
  python3 "$src/packaging/package.py" text "$(dirname "$plink")/LICENCE" "$stage/PUTTY-LICENCE.txt"
  # README.txt is the whole user guide as plain text.
  python3 "$src/packaging/package.py" readme "$src/docs/user-guide.md" "$version" "$stage/README.txt"
  # The installer keeps each file's time; the commit's time makes it the same on every build.
  touch -d "@$SOURCE_DATE_EPOCH" "$stage"/* "$dir/installer-only"/*

  local zip=Kestrune-$version-win64.zip setup=Kestrune-$version-setup.exe
  rm -f "$out/$zip" "$out/$setup" "$out/SHA256SUMS"
  python3 "$src/packaging/package.py" zip "$SOURCE_DATE_EPOCH" "$out/$zip" \
    "$stage/Kestrune.exe" "$stage/README.txt" "$stage/LICENSE.txt" "$stage/PUTTY-LICENCE.txt"
  if [[ -n $signer ]]; then
    # The installer unpacks NSIS's plugins (System.dll) into TEMP and loads them: signed copies.
    local nsis_dir plugin
    nsis_dir=$(makensis -HDRINFO | tr ',' '\n' | sed -n 's/^NSISDIR=//p')
    mkdir "$dir/nsis-plugins"
    cp "$nsis_dir/Plugins/amd64-unicode/"*.dll "$dir/nsis-plugins/"
    log "signing NSIS's plugins"
    for plugin in "$dir/nsis-plugins/"*.dll; do
      "$signer" "$plugin"
    done
    nsis=(-DSIGN_COMMAND="$signer" -DSIGNED_PLUGINS="$dir/nsis-plugins")
  fi
  log "making the installer"
  # Signed, makensis takes the signed plugins, signs the uninstaller before it packs it, and then
  # the installer itself.
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION_QUAD="$quad" -DSTAGE="$stage" \
    -DOUTFILE="$out/$setup" -DPREVIEW="$dir/installer-only/settings_preview.exe" "${nsis[@]}" \
    "$src/packaging/kestrune.nsi"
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
  if [[ -n $sign_p12 ]]; then
    cmp "$work/plink/plink.exe" "$second/plink/plink.exe" || differ=1
  fi
  for file in "Kestrune-$version-win64.zip" "Kestrune-$version-setup.exe"; do
    cmp "$dist/$file" "$second/dist/$file" || differ=1
  done
  ((differ == 0)) || die "the two builds differ"
  log "reproducible: Kestrune.exe, the zip and the installer are the same from both folders"
  rm -rf -- "$second"
  rmdir "$work-repro" 2>/dev/null || true
fi

printf '%s\n' "$dist" >&3
