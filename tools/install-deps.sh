#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build Kestrune, cross-compile plink and test under Wine.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xdotool imagemagick x11-utils
  openssh-server openssh-client openssl iproute2 netcat-openbsd curl dpkg-dev patch
  cmake g++ clang libclang-rt-14-dev googletest python3 ca-certificates
  git nsis python3-pefile unzip procps putty-tools
  osslsigncode python3-cryptography p7zip-full
  chromium python3-paramiko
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

# chromium is the real browser of the end-to-end tests (headless, as Wine's browser); the NAS
# stand-in it talks to needs nothing beyond python3's standard library. python3-paramiko is the
# end-to-end tests' own SSH server that lies to plink (tests/support/hostile_ssh.py).
# openssh-server is here only for the end-to-end tests, which start a private sshd of their own.
# Its package would start the machine's sshd with password login on port 22: a policy-rc.d
# refuses every service start during the install (sysvinit and systemd both honour it), and the
# service is disabled afterwards so that a reboot does not start it either.
new_sshd=
[[ -z ${have[openssh-server]:-} ]] && new_sshd=1
policy=/usr/sbin/policy-rc.d
own_policy=
if [[ -n $new_sshd && ! -e $policy ]]; then
  printf '#!/bin/sh\n# Written by Kestrune'"'"'s install-deps.sh for the length of one install.\nexit 101\n' \
    >"$policy"
  chmod 755 "$policy"
  own_policy=1
fi
remove_policy() { [[ -z $own_policy ]] || rm -f "$policy"; }
trap remove_policy EXIT

apt-get update
# Install the whole set so apt resolves it together; recommends stay on because Wine
# relies on several of them (font and graphics libraries) to draw dialogs.
apt-get install -y "${packages[@]}"
remove_policy
own_policy=

if [[ -n $new_sshd ]]; then
  if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
    systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
  else
    update-rc.d ssh disable >/dev/null 2>&1 || true
    if command -v invoke-rc.d >/dev/null; then
      invoke-rc.d ssh stop >/dev/null 2>&1 || true
    else
      service ssh stop >/dev/null 2>&1 || true
    fi
  fi
  # Whatever the init system did, the machine should not answer SSH on port 22 now. A listener
  # there is shown, not fatal: it may be another service of the machine's own.
  if ss -Hltn 'sport = :22' 2>/dev/null | grep -q .; then
    echo "install-deps: WARNING: something still listens on port 22 after disabling ssh:" >&2
    ss -ltnp 'sport = :22' >&2 || true
  else
    echo "install-deps: the system's sshd is installed but disabled and stopped" >&2
  fi
fi
