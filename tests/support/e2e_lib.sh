# Shared by the end-to-end test and the benchmarks: a network namespace of their own with a
# private sshd, a web server standing in for the NAS, an X display, a copied Wine prefix, and the
# helpers that drive the program's window.
#
# Source it, call e2e_enter_namespace "$script" "$@" first (it re-runs the script inside a new
# namespace, or exits 77 when that is impossible), then e2e_setup ... (see below). Everything
# started here is stopped by e2e_cleanup, which e2e_setup installs as the EXIT trap; a watchdog
# ends the run in time for that trap, and the next run of the same kind clears what a killed one
# left (tests/support/script_guard.sh).

# shellcheck shell=bash disable=SC2034,SC2154
E2E_SUPPORT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/support/script_guard.sh
source "$E2E_SUPPORT/script_guard.sh"
# shellcheck source=tests/support/wait.sh
source "$E2E_SUPPORT/wait.sh"
# shellcheck source=tests/support/link_relay.sh
source "$E2E_SUPPORT/link_relay.sh"
E2E_NAME=${E2E_NAME:-e2e}
# The NAS's address as the program forwards to it; it exists only on this namespace's lo.
E2E_NAS_IP=192.168.42.2
# A second NAS host for the settings file's target entries, serving http and https.
E2E_NAS2_IP=192.168.42.3
E2E_NAS2_HTTP_PORT=8080
E2E_NAS2_HTTPS_PORT=8443
# A third NAS host for the stand-ins that only a real browser can use, or that redirect.
E2E_NAS3_IP=192.168.42.4
E2E_TUNNEL_PORT=9999
E2E_HOSTKEY_NAME='ssh-ed25519@22:127.0.0.1'
E2E_HOSTKEYS='HKCU\Software\SimonTatham\PuTTY\SshHostKeys'

# E2E_LOG_NAME tells apart the lines of runs side by side (the end-to-end test's shards).
e2e_log() { printf '%s: %s\n' "${E2E_LOG_NAME:-$E2E_NAME}" "$*" >&2; }
e2e_die() {
  e2e_log "$*"
  echo "FAIL: set-up: $*"
  exit 1
}

# ---- the namespace -----------------------------------------------------------------------------

e2e_skip() {
  echo "SKIP: $*"
  exit 77
}

# Exits 77 (skipped) unless this process may make private network and mount namespaces.
e2e_need_namespace() {
  ((EUID == 0)) || e2e_skip "a private network namespace needs root"
  command -v unshare >/dev/null || e2e_skip "unshare is not installed"
  unshare -n -m --propagation private true 2>/dev/null ||
    e2e_skip "unshare -n -m does not work here (container without CAP_SYS_ADMIN?)"
}

e2e_enter_namespace() { # script args...
  [[ -n ${KESTRUNE_E2E_INSIDE:-} ]] && return 0
  e2e_need_namespace
  local script=$1
  shift
  KESTRUNE_E2E_INSIDE=1 exec unshare -n -m --propagation private bash "$script" "$@"
}

# Nothing may leave the machine: the NAS address must be ours alone, on lo, and lo the only link.
e2e_setup_network() {
  E2E_NETNS=$(readlink /proc/self/ns/net)
  [[ $E2E_NETNS != "$(readlink /proc/1/ns/net)" ]] ||
    e2e_die "still in the machine's network namespace; refusing to go on"
  ip link set lo up || e2e_die "cannot bring lo up"
  ip addr add "$E2E_NAS_IP/32" dev lo || e2e_die "cannot add $E2E_NAS_IP to lo"
  ip addr add "$E2E_NAS2_IP/32" dev lo || e2e_die "cannot add $E2E_NAS2_IP to lo"
  ip addr add "$E2E_NAS3_IP/32" dev lo || e2e_die "cannot add $E2E_NAS3_IP to lo"
  local others
  others=$(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | grep -vx lo)
  [[ -z $others ]] || e2e_die "the namespace has other interfaces than lo: $others"
}

# ---- users, sshd, web server -------------------------------------------------------------------

E2E_MOUNTS=()
E2E_KEYS_PORT=2223

e2e_mount_run() {
  mount -t tmpfs -o mode=0755 kestrune-e2e-run /run || e2e_die "cannot mount a tmpfs on /run"
  E2E_MOUNTS+=(/run)
  mkdir -m 0755 /run/sshd
}

e2e_hash_password() { # password
  if command -v openssl >/dev/null; then
    printf '%s\n' "$1" | openssl passwd -6 -stdin
  else
    python3 -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_SHA512)))' "$1"
  fi
}

# Users exist only in this namespace's view of /etc, mounted over the originals, so the machine's
# files never change: passwd and group are copies with added lines; shadow is a fresh file with
# only root (locked) and the test users, so no copy of the machine's password hashes is ever made.
e2e_add_users() { # name password [name password ...]
  local etc=$E2E_DIR/etc uid name password hash file
  mkdir -p "$etc"
  cp -p /etc/passwd /etc/group "$etc/"
  (umask 077 && printf 'root:*:19700:0:99999:7:::\n' >"$etc/shadow")
  uid=62000
  while (($#)); do
    name=$1 password=$2
    shift 2
    while cut -d: -f3 "$etc/passwd" "$etc/group" | grep -qx "$uid"; do uid=$((uid + 1)); done
    hash=$(e2e_hash_password "$password") || e2e_die "cannot hash a password"
    mkdir -p "$E2E_DIR/home/$name"
    chown "$uid:$uid" "$E2E_DIR/home/$name"
    printf '%s:x:%d:%d:Kestrune test:%s:/bin/sh\n' "$name" "$uid" "$uid" "$E2E_DIR/home/$name" \
      >>"$etc/passwd"
    printf '%s:x:%d:\n' "$name" "$uid" >>"$etc/group"
    printf '%s:%s:19700:0:99999:7:::\n' "$name" "$hash" >>"$etc/shadow"
  done
  for file in passwd shadow group; do
    mount --bind "$etc/$file" "/etc/$file" || e2e_die "cannot mount over /etc/$file"
    E2E_MOUNTS+=("/etc/$file")
  done
}

e2e_start_sshd() {
  local dir=$E2E_DIR/sshd
  mkdir -p "$dir"
  ssh-keygen -q -t ed25519 -N '' -C kestrune-e2e -f "$dir/host_ed25519" || e2e_die "ssh-keygen failed"
  E2E_SSHD_PUBKEY=$dir/host_ed25519.pub
  E2E_SSHD_PIDFILE=$dir/sshd.pid
  E2E_SSHD_LOG=$dir/sshd.log
  e2e_write_sshd_config "$dir/host_ed25519"
  e2e_run_sshd
}

# Another port and IPv6 as well: the address field may name either. Port 2223 is a hardened
# host's: keys only, the keys in $E2E_KEYS_AUTHORIZED. E2E_SSHD_BANNER, when set, names a file
# that sshd sends as its pre-login banner.
e2e_write_sshd_config() { # host key file
  local dir=$E2E_DIR/sshd
  E2E_KEYS_AUTHORIZED=$dir/authorized_keys
  touch "$E2E_KEYS_AUTHORIZED"
  cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:22
ListenAddress 127.0.0.1:2222
ListenAddress 127.0.0.1:$E2E_KEYS_PORT
ListenAddress [::1]:22
AddressFamily any
HostKey $1
PidFile $E2E_SSHD_PIDFILE
PasswordAuthentication yes
PubkeyAuthentication no
AuthorizedKeysFile none
$(e2e_sshd_shared_config)
${E2E_SSHD_BANNER:+Banner $E2E_SSHD_BANNER}
Match LocalPort $E2E_KEYS_PORT
  PasswordAuthentication no
  PubkeyAuthentication yes
  AuthorizedKeysFile $E2E_KEYS_AUTHORIZED
EOF
}

# What every sshd of the tests has: a verbose log, which is the scenarios' evidence, forwarding,
# and nothing that waits on PAM or DNS.
e2e_sshd_shared_config() {
  cat <<EOF
LogLevel VERBOSE
PermitEmptyPasswords no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
AllowTcpForwarding yes
StrictModes no
UseDNS no
PrintMotd no
MaxStartups 100
EOF
}

e2e_run_sshd() {
  local dir=$E2E_DIR/sshd
  /usr/sbin/sshd -t -f "$dir/sshd_config" || e2e_die "sshd rejects its configuration"
  /usr/sbin/sshd -f "$dir/sshd_config" -E "$E2E_SSHD_LOG" || e2e_die "sshd did not start"
  wait_until 10 e2e_sshd_listens || e2e_die "sshd does not listen on 127.0.0.1:22"
}

e2e_sshd_listens() { [[ -s $E2E_SSHD_PIDFILE ]] && nc -z 127.0.0.1 22 2>/dev/null; }

e2e_stop_sshd() {
  local pid
  pid=$(cat "$E2E_SSHD_PIDFILE" 2>/dev/null) || return 0
  [[ $pid =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null && e2e_wait_gone "$pid" 10
  rm -f "$E2E_SSHD_PIDFILE"
}

# The same sshd with another host key, as after a reinstall, or as an impostor would present.
e2e_restart_sshd() { # host key file
  e2e_stop_sshd
  e2e_write_sshd_config "$1"
  e2e_run_sshd
}

# The session processes that sshd started for logged-in users: ending them drops every tunnel,
# as a rebooting host would. Only this namespace's sshds have children here. Another sshd than the
# main one is named by its pid file.
e2e_drop_sessions() { # [pid file]
  local listener child
  listener=$(cat "${1:-$E2E_SSHD_PIDFILE}" 2>/dev/null) || return 1
  for child in $(pgrep -P "$listener"); do kill "$child" 2>/dev/null; done
}

e2e_start_http() {
  local www=$E2E_DIR/www
  mkdir -p "$www"
  E2E_MARKER="kestrune-nas-page-$RANDOM$RANDOM"
  printf '<!doctype html>\n<title>NAS</title>\n<p>%s</p>\n' "$E2E_MARKER" >"$www/index.html"
  python3 -m http.server --bind "$E2E_NAS_IP" --directory "$www" 80 \
    </dev/null >"$E2E_DIR/http.log" 2>&1 &
  E2E_HTTP_PID=$!
  echo "$E2E_HTTP_PID" >"$E2E_DIR/http.pid"
  wait_until 10 e2e_page_has "http://$E2E_NAS_IP/" "$E2E_MARKER" ||
    e2e_die "the web server does not answer on $E2E_NAS_IP:80"
}

# True when the page at the URL holds the text; https certificates are not checked (ours are
# self-made).
e2e_page_has() { # url text
  curl --noproxy '*' -ksf --max-time 1 "$1" 2>/dev/null | grep -qF -- "$2"
}

# A NAS of its own on address:port, http or https (a self-signed certificate), with a page that
# holds a marker of its own; its process id goes to $E2E_DIR/nas-NAME.pid.
e2e_start_nas() { # name address port scheme
  local name=$1 address=$2 port=$3 scheme=$4 www=$E2E_DIR/www-$1 cert=
  mkdir -p "$www"
  [[ -f $www/marker ]] || echo "kestrune-$name-page-$RANDOM$RANDOM" >"$www/marker"
  printf '<!doctype html>\n<title>NAS %s</title>\n<p>%s</p>\n' "$name" "$(cat "$www/marker")" \
    >"$www/index.html"
  if [[ $scheme == https ]]; then
    cert=$E2E_DIR/nas-cert.pem
    [[ -f $cert ]] || openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kestrune-nas \
      -keyout "$E2E_DIR/nas-key.pem" -out "$cert" >/dev/null 2>&1 || e2e_die "no certificate"
  fi
  python3 "$E2E_SUPPORT/nas_server.py" "$address" "$port" "$www" "$cert" "$E2E_DIR/nas-key.pem" \
    </dev/null >"$E2E_DIR/nas-$name.log" 2>&1 &
  echo $! >"$E2E_DIR/nas-$name.pid"
  wait_until 10 e2e_page_has "$scheme://$address:$port/" "$(cat "$www/marker")" ||
    e2e_die "the NAS $name does not answer on $scheme://$address:$port"
}

# tests/support/nas_standin.py on address:port: "page MARKER", the page that only a real browser
# completes, or "redirect LOCATION". Its requests go to $E2E_DIR/standin-NAME.log; it is stopped
# like any other NAS, by e2e_stop_nas NAME or the clean-up.
e2e_start_standin() { # name address port mode argument
  local name=$1 out=$E2E_DIR/standin-$1.out
  rm -f "$out" "$E2E_DIR/standin-$name.log"
  python3 "$E2E_SUPPORT/nas_standin.py" "$2" "$3" "$4" "$5" \
    "$E2E_DIR/standin-$name.log" </dev/null >"$out" 2>&1 &
  echo $! >"$E2E_DIR/nas-$name.pid"
  wait_until 10 grep -qx ready "$out" ||
    e2e_die "the stand-in $name does not listen on $2:$3: $(head -c 300 "$out")"
}

e2e_stop_nas() { # name
  local pid
  pid=$(cat "$E2E_DIR/nas-$1.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null && e2e_wait_gone "$pid" 10
  rm -f "$E2E_DIR/nas-$1.pid"
}

e2e_nas_marker() { cat "$E2E_DIR/www-$1/marker"; }

# ---- an SSH server that lies ---------------------------------------------------------------------

# A python3 that has paramiko: the first python3 on PATH may be one without Debian's packages.
e2e_paramiko_python() {
  local python
  for python in python3 /usr/bin/python3; do
    "$python" -c 'import paramiko' 2>/dev/null && { echo "$python"; return 0; }
  done
  return 1
}

# tests/support/hostile_ssh.py on address:port with its options (see its --help). Its log of login
# attempts is $E2E_DIR/hostile-NAME.log, its host key's fingerprint goes to E2E_HOSTILE_PIN. It is
# stopped by e2e_stop_hostile NAME or the clean-up. False, with the reason in E2E_HOSTILE_ERROR,
# when it does not come up.
e2e_start_hostile() { # name address:port options...
  local name=$1 listen=$2 python ready=$E2E_DIR/hostile-$1.ready
  shift 2
  E2E_HOSTILE_PIN= E2E_HOSTILE_ERROR=
  if ! python=$(e2e_paramiko_python); then
    E2E_HOSTILE_ERROR="no python3 with paramiko (tools/install-deps.sh installs python3-paramiko)"
    return 1
  fi
  rm -f "$ready" "$E2E_DIR/hostile-$name.log"
  touch "$E2E_DIR/hostile-$name.log"
  "$python" "$E2E_SUPPORT/hostile_ssh.py" --listen "$listen" \
    --log "$E2E_DIR/hostile-$name.log" --ready "$ready" "$@" \
    </dev/null >"$E2E_DIR/hostile-$name.out" 2>&1 &
  echo $! >"$E2E_DIR/hostile-$name.pid"
  # A server that died while starting ends the wait at once.
  wait_until 10 e2e_ready_or_dead "$ready" "$!"
  if [[ -s $ready ]]; then
    E2E_HOSTILE_PIN=$(cat "$ready")
    return 0
  fi
  E2E_HOSTILE_ERROR="hostile_ssh.py does not listen on $listen: $(head -c 300 "$E2E_DIR/hostile-$name.out")"
  return 1
}

e2e_ready_or_dead() { [[ -s $1 ]] || process_gone "$2"; } # ready-file pid

e2e_stop_hostile() { # name
  local pid
  pid=$(cat "$E2E_DIR/hostile-$1.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null && e2e_wait_gone "$pid" 10
  rm -f "$E2E_DIR/hostile-$1.pid"
}

# ---- display, Wine, the browser ----------------------------------------------------------------

e2e_start_xvfb() { # xvfb.sh
  local started
  E2E_XVFB=$1
  started=$("$E2E_XVFB" start) || e2e_die "Xvfb did not start"
  [[ $started =~ ^DISPLAY=(:[0-9]+)\ XVFB_PID=([0-9]+)$ ]] || e2e_die "xvfb.sh said: $started"
  export DISPLAY=${BASH_REMATCH[1]}
  E2E_XVFB_PID=${BASH_REMATCH[2]}
  echo "$E2E_XVFB_PID" >"$E2E_DIR/xvfb.pid"
}

# The fake browser records how it was called and fetches the page through the tunnel.
e2e_write_browser() {
  E2E_BROWSER_DIR=$E2E_DIR/browser
  mkdir -p "$E2E_BROWSER_DIR"
  cat >"$E2E_DIR/browser.sh" <<EOF
#!/bin/bash
# Stands in for the default browser: records the call, fetches the page through the tunnel.
dir='$E2E_BROWSER_DIR'
printf '%s %s\n' "\$(date +%s.%N)" "\$*" >>"\$dir/calls"
# -k: the test NAS that speaks https has a certificate of its own making.
if curl --noproxy '*' -ksS --max-time 20 -o "\$dir/page.part" "\$1" 2>>"\$dir/curl.log"; then
  mv "\$dir/page.part" "\$dir/page.html"
  # Renamed into place: a reader never sees the file half written.
  date +%s.%N >"\$dir/arrived.part" && mv "\$dir/arrived.part" "\$dir/arrived"
fi
EOF
  chmod 755 "$E2E_DIR/browser.sh"
}

# Chromium from Debian, headless, as the browser: it loads the page through the tunnel, runs its
# scripts, and its DOM afterwards stands for the page.
e2e_write_chromium() {
  cat >"$E2E_DIR/browser-chromium.sh" <<EOF
#!/bin/bash
# Stands in for the default browser with a real one: records the call, keeps the rendered page.
dir='$E2E_BROWSER_DIR'
printf '%s %s\n' "\$(date +%s.%N)" "\$*" >>"\$dir/calls"
profile=\$(mktemp -d '$E2E_DIR/chromium-profile.XXXXXX')
# Run as root, hence without Chromium's sandbox; a fresh profile for every page.
if timeout 90 chromium --headless=new --no-sandbox --disable-gpu --no-first-run \\
  --user-data-dir="\$profile" --dump-dom "\$1" >"\$dir/page.part" 2>>"\$dir/chromium.log"; then
  mv "\$dir/page.part" "\$dir/page.html"
  date +%s.%N >"\$dir/arrived.part" && mv "\$dir/arrived.part" "\$dir/arrived"
fi
rm -rf -- "\$profile"
EOF
  chmod 755 "$E2E_DIR/browser-chromium.sh"
}

# Which program Wine's winebrowser starts for the next pages: the fake one or Chromium.
e2e_use_browser() { # fake or chromium
  local script=$E2E_DIR/browser.sh
  [[ $1 == chromium ]] && script=$E2E_DIR/browser-chromium.sh
  wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$script" /f >/dev/null 2>&1
}

e2e_reset_browser() { rm -f "$E2E_BROWSER_DIR"/*; }

# A copy of the tests' prefix, so that its wineserver starts here, inside the namespace.
e2e_start_wine() { # tests' prefix, wine-prefix.sh
  local source=$1 make_prefix=$2 fifo
  "$make_prefix" "$source" >&2 || e2e_die "cannot create the Wine prefix $source"
  export WINEPREFIX=$E2E_DIR/wineprefix WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  cp -a "$source" "$WINEPREFIX" || e2e_die "cannot copy the Wine prefix"
  rm -f "$WINEPREFIX"/.keeper.*
  E2E_WINE_STARTED=1
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  # Wine's background processes inherit the first program's output: give them /dev/null.
  fifo=$E2E_DIR/keeper.fifo
  mkfifo "$fifo"
  setsid wine cmd /c pause <>"$fifo" >/dev/null 2>&1 &
  timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || e2e_die "Wine does not start"
  E2E_TEMP=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null)
  [[ -n $E2E_TEMP && -d $E2E_TEMP ]] || e2e_die "cannot find the prefix's TEMP folder"
  E2E_TEMP=${E2E_TEMP%/}
  rm -f "$E2E_TEMP/plink_qv.exe" "$E2E_TEMP/plink_script.bat"
  e2e_write_browser
  e2e_write_chromium
  e2e_use_browser fake || e2e_die "cannot set the browser"
}

# ---- host keys ---------------------------------------------------------------------------------

e2e_stored_hostkey() {
  wine reg query "$E2E_HOSTKEYS" /v "$E2E_HOSTKEY_NAME" 2>/dev/null | tr -d '\r' |
    awk -v name="$E2E_HOSTKEY_NAME" '$1 == name && $2 == "REG_SZ" { print $3 }'
}

e2e_forget_hostkeys() { wine reg delete "$E2E_HOSTKEYS" /f >/dev/null 2>&1 || true; }

# True when PuTTY's stored value ("0x<x>,0x<y>") is the point of our sshd's ed25519 key.
e2e_hostkey_is_ours() { # value
  python3 "$E2E_SUPPORT/hostkey_is_ours.py" "$E2E_SSHD_PUBKEY" "$1"
}

# The real plink, answering its host-key question with "y" on stdin, as a user would.
e2e_register_with_plink() { # plink.exe
  local try
  # Seen once with two shards starting side by side (shard 1 of a CI run, cause not known): the
  # key was not stored. What plink said goes to the log, and the set-up tries again.
  for try in 1 2 3; do
    printf 'y\n' | timeout 60 wine "$1" -ssh -no-antispoof -l kestrune-probe -pw none 127.0.0.1 exit \
      >"$E2E_DIR/plink-register.log" 2>&1
    E2E_HOSTKEY_VALUE=$(e2e_stored_hostkey)
    [[ -n $E2E_HOSTKEY_VALUE ]] && e2e_hostkey_is_ours "$E2E_HOSTKEY_VALUE" && return 0
    e2e_log "storing our sshd's host key failed, try $try: $(tail -n 3 "$E2E_DIR/plink-register.log" | tr -d '\r' | tr '\n' ' ')"
  done
  return 1
}

e2e_restore_hostkey() {
  wine reg add "$E2E_HOSTKEYS" /v "$E2E_HOSTKEY_NAME" /d "$E2E_HOSTKEY_VALUE" /f >/dev/null 2>&1
}

# ---- processes -----------------------------------------------------------------------------------

# Processes of this network namespace whose command line matches the glob (case-insensitive).
# Only this run starts processes here, so whatever matches is ours and not another test's Wine.
# No process is started per process looked at: with a readlink and a tr for each, one call took
# 18 s on a busy machine with 350 processes (measured), and every wait for plink or a browser
# ended that much after the event. -ef compares the namespaces' inodes.
e2e_pids_named() { # glob
  local p cmd args pids=()
  for p in /proc/[0-9]*; do
    [[ $p/ns/net -ef /proc/$$/ns/net ]] || continue
    mapfile -d '' args 2>/dev/null <"$p/cmdline" || continue
    cmd=${args[*]}
    # shellcheck disable=SC2053 # $1 is a glob on purpose
    [[ ${cmd,,} == $1 ]] && pids+=("${p#/proc/}")
  done
  echo "${pids[*]}"
}

# Waits up to the given seconds for a process to end; true when it has.
e2e_wait_gone() { # pid seconds
  wait_until "$2" process_gone "$1"
}

# ---- driving the program -------------------------------------------------------------------------

# For the scripts that run Kestrune.exe: they set ui_driver (the ui_driver.exe) and work (the
# folder holding the Kestrune.exe copy, its working folder), create $E2E_DIR/values, and define
# fail, which gets each reason a step went wrong. The program's wine process is in app_pid.
app_pid=
filled_ip=

# The driver's stdout without Windows line ends; its complaints go to a log shown on failure.
# The driver names each failure of its own. One that ends in failure without a word never ran:
# Wine now and then fails a start so (seen once in a full run), and the step is tried once more.
drive() {
  local out rc try said=$E2E_DIR/driver.said
  for try in 1 2; do
    out=$(timeout 120 wine "$ui_driver" "$@" 2>"$said")
    rc=$?
    cat "$said" >>"$E2E_DIR/driver.log"
    ((rc != 0 && rc != 124)) && [[ ! -s $said && -z $out && $try == 1 ]] || break
    e2e_log "${scenario:-}${scenario:+: }ui_driver $1 ended with exit code $rc without a word; once more"
  done
  rm -f "$said"
  printf '%s' "${out//$'\r'/}"
  return "$rc"
}

# Values go through UTF-8 files: the command line would pass non-ASCII through the code page.
put() { # control text
  local file=$E2E_DIR/values/$1
  printf '%s' "$2" >"$file"
  drive set-file "$1" "$file" >/dev/null
}

start_program() {
  e2e_reset_browser
  (cd "$work" && exec wine "$work/Kestrune.exe" >"$E2E_DIR/program.log" 2>&1) &
  app_pid=$!
  E2E_EXTRA_PIDS=("$app_pid")
  drive wait-window 60000 >/dev/null || {
    fail "the window did not come up with both files in TEMP"
    return 1
  }
  # Also proves that the absence checks after close look in the right folder.
  [[ -f $E2E_TEMP/plink_qv.exe && -f $E2E_TEMP/plink_script.bat ]] ||
    fail "the files are not in $E2E_TEMP"
}

fill() { # ip user password
  filled_ip=$1
  put eIP "$1" && put eUser "$2" && put ePassword "$3" || fail "could not fill in the fields"
}

# Closes the window; then the program must end with 0 and leave no tool and no file behind.
close_program() {
  [[ -n $app_pid ]] || return 0
  # A box left open by a failed step would keep the window from closing.
  drive answer-dialog Connect OK >/dev/null 2>&1
  drive close >/dev/null || fail "could not close the window"
  local code=0
  if ! e2e_wait_gone "$app_pid" 30; then
    fail "the program still runs 30 s after its window was closed"
    kill "$app_pid" 2>/dev/null
  fi
  wait "$app_pid" || code=$?
  app_pid=
  E2E_EXTRA_PIDS=()
  ((code == 0)) || fail "the program exited with code $code"
  if [[ -n $filled_ip ]]; then
    tr -d '\r' <"$work/Kestrune.ini" 2>/dev/null | grep -qixF "ip=$filled_ip" ||
      fail "Kestrune.ini in the working folder does not hold the address $filled_ip"
  fi
  local left
  left=$(e2e_pids_named '*plink_qv.exe*')
  [[ -z $left ]] || fail "plink_qv.exe still runs after the program ended (pids $left)"
  for left in plink_qv.exe plink_script.bat; do
    [[ ! -e $E2E_TEMP/$left ]] || fail "$left is left in TEMP"
  done
}

# ---- set-up and clean-up -------------------------------------------------------------------------

# The watchdog's limit comes from KESTRUNE_WATCHDOG_SECONDS (set below the test's TIMEOUT by the
# tests' CMake), else from E2E_WATCHDOG_DEFAULT, which a script may set before calling this.
e2e_setup() { # tests' prefix, xvfb.sh, then user/password pairs
  local prefix=$1 xvfb=$2
  shift 2
  trap e2e_cleanup EXIT
  trap 'exit 143' TERM INT
  guard_sweep "$E2E_NAME"
  guard_make_dir "$E2E_NAME" || e2e_die "no temp dir"
  E2E_DIR=$GUARD_DIR
  chmod 755 "$E2E_DIR"
  guard_watchdog "$(guard_limit "${E2E_WATCHDOG_DEFAULT:-1800}")"
  unset XDG_RUNTIME_DIR http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
  e2e_setup_network
  e2e_mount_run
  e2e_add_users "$@"
  e2e_start_sshd
  e2e_start_http
  e2e_start_xvfb "$xvfb"
  e2e_start_wine "$prefix" "$(dirname "$xvfb")/wine-prefix.sh"
}

E2E_EXTRA_PIDS=()

e2e_cleanup() {
  local rc=$? pid i
  set +e
  trap - EXIT
  for pid in "${E2E_EXTRA_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  guard_stop_watchdog
  if [[ -n ${E2E_WINE_STARTED:-} ]]; then
    guard_stop_wine "$WINEPREFIX"
    guard_forget_wineserver_dir "$WINEPREFIX"
  fi
  [[ -n ${E2E_XVFB_PID:-} ]] && "$E2E_XVFB" stop "$E2E_XVFB_PID"
  [[ -n ${E2E_HTTP_PID:-} ]] && kill "$E2E_HTTP_PID" 2>/dev/null
  for pid in "${E2E_DIR:-/nonexistent}"/nas-*.pid "${E2E_DIR:-/nonexistent}"/hostile-*.pid; do
    [[ -f $pid ]] && kill "$(cat "$pid")" 2>/dev/null
  done
  [[ -n ${E2E_SSHD_PIDFILE:-} ]] && e2e_stop_sshd
  relay_stop
  for pid in "${E2E_EXTRA_PIDS[@]}" ${E2E_HTTP_PID:-}; do e2e_wait_gone "$pid" 5; done
  for ((i = ${#E2E_MOUNTS[@]} - 1; i >= 0; i--)); do umount "${E2E_MOUNTS[i]}"; done
  [[ -n ${E2E_DIR:-} && -d $E2E_DIR ]] && rm -rf -- "$E2E_DIR"
  exit "$rc"
}
