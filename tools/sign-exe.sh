#!/usr/bin/env bash
# Signs one Windows program in place with Authenticode (SHA-256), for tools/release.sh and the
# installer's build (makensis runs it on the uninstaller and the installer).
#
# Usage: tools/sign-exe.sh FILE [DESCRIPTION]
# Environment (tools/release.sh sets them):
#   KESTRUNE_SIGN_P12        the PKCS#12 file with the certificate and its private key
#   KESTRUNE_SIGN_PASS_FILE  a file whose first line is the PKCS#12 password
#   SOURCE_DATE_EPOCH        the signing time (Unix): the same inputs give the same bytes
#   KESTRUNE_SIGN_TIMESTAMP  optional: an RFC 3161 time-stamping server's URL
# The password reaches osslsigncode only through the file (-readpass), never a command line.
set -euo pipefail

file=${1:-}
description=${2:-}
if [[ -z $file ]] || (($# > 2)); then
  sed -n '5,11s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
die() { printf 'sign-exe: %s: %s\n' "$file" "$*" >&2; exit 1; }
[[ -f $file ]] || die "no such file"
[[ -f ${KESTRUNE_SIGN_P12:-} ]] || die "KESTRUNE_SIGN_P12 names no file"
[[ -f ${KESTRUNE_SIGN_PASS_FILE:-} ]] || die "KESTRUNE_SIGN_PASS_FILE names no file"
[[ ${SOURCE_DATE_EPOCH:-} =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH is not set"

args=(sign -pkcs12 "$KESTRUNE_SIGN_P12" -readpass "$KESTRUNE_SIGN_PASS_FILE" -h sha256
  -time "$SOURCE_DATE_EPOCH")
[[ -z $description ]] || args+=(-n "$description")
[[ -z ${KESTRUNE_SIGN_TIMESTAMP:-} ]] || args+=(-ts "$KESTRUNE_SIGN_TIMESTAMP")

# osslsigncode writes a new file; it replaces the original only once it is complete.
signed=$file.signing
rm -f -- "$signed"
if ! osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null; then
  rm -f -- "$signed"
  die "osslsigncode could not sign it (see above)"
fi
mv -f -- "$signed" "$file"
