#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build Kestrune, cross-compile plink and test under Wine.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xdotool imagemagick x11-utils
  openssh-server openssh-client openssl iproute2 netcat-openbsd curl dpkg-dev
  cmake g++ clang libclang-rt-14-dev googletest python3 ca-certificates
  git nsis python3-pefile unzip
)

# One dpkg-query call keeps the no-op path fast; removed-but-configured packages report
# "config-files", so only the word "installed" counts.
declare -A have=()
while read -r name status; do
  [[ $status == installed ]] && have[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${have[$p]:-} ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages already installed" >&2
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
if ((EUID != 0)); then
  echo "install-deps: must run as root to install packages" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
# Install the whole set so apt resolves it together; recommends stay on because Wine
# relies on several of them (font and graphics libraries) to draw dialogs.
apt-get install -y "${packages[@]}"
