#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian and systemd-analyze, installs them
# on this machine, runs the installed services as the user orvex on /var/lib/orvex (on
# test ports; systemd need not run), sends a message with swaks and reads it back over
# POP3 with curl, then removes, reinstalls, and purges the packages and checks what stays.
#
# It installs system packages and creates the user orvex: run it as root on a machine
# (or container) without Orvex installed, as CI does. It leaves the machine as it found it.
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"

[ "$(id -u)" -eq 0 ] || { echo "test-package.sh: run as root (it installs packages)" >&2; exit 2; }

root=/var/lib/orvex
marker="$root/.orvex-package-test"   # marks an install directory this script made
packages=(orvex liborvexobj0 liborvexobj-dev orvex-console)

step() { printf '\n== %s\n' "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^[a-z]i'; }
known() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.[^n]'; }  # installed or its configuration kept

# What a previous, interrupted run left behind is removed; anything else named orvex on
# this machine is the administrator's, and the test refuses to touch it.
cleanup_machine() {
  local leftover=()
  for p in "${packages[@]}"; do known "$p" && leftover+=("$p"); done
  if [ ${#leftover[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${leftover[@]}" >/dev/null
  fi
  rm -rf "$root"
  if getent passwd orvex >/dev/null; then userdel orvex; fi
  if getent group orvex >/dev/null; then groupdel orvex; fi
}
if [ -e "$root" ] || installed orvex || getent passwd orvex >/dev/null; then
  [ -e "$marker" ] || fail "Orvex is installed on this machine ($root, the package or the user orvex); the package test needs a machine without it"
  echo "removing what an interrupted package test left"
  cleanup_machine
fi

scripts/deps.sh package
# The package's build dependencies, from debian/control, as dpkg-buildpackage checks them.
scripts/deps.sh run

work=$(mktemp -d /tmp/orvex-package.XXXXXX)
chmod 0755 "$work"   # apt reads the .deb files as its own unprivileged user
pids=()
finish() {
  local status=$?
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -e "$marker" ]; then cleanup_machine; fi
  rm -rf "$work"
  if [ $status -eq 0 ]; then echo "package test passed"; else echo "package test FAILED" >&2; fi
  exit $status
}
trap finish EXIT

step "build the packages"
# A copy of the checkout, so that the build's results stay out of the checkout's parent.
mkdir "$work/orvex"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$work/orvex"
(cd "$work/orvex" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc) > "$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log"; fail "dpkg-buildpackage"; }
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do
  deb="$work/${p}_${version}_$arch.deb"
  if [ -f "$deb" ]; then debs+=("$deb"); elif [ "$p" != orvex-console ] || [ -e console/CMakeLists.txt ]; then fail "no package $p"; fi
done
ls -l "${debs[@]}"

step "lintian"
# Its warnings and errors fail the test; each override in debian/ says why it is there.
lintian_status=0
lintian --fail-on error,warning --info "$work"/*.changes >"$work/lintian.log" 2>&1 || lintian_status=$?
cat "$work/lintian.log"
[ $lintian_status -eq 0 ] || fail "lintian found errors or warnings"

step "install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install"; }
touch "$marker"
getent passwd orvex >/dev/null || fail "no user orvex"
[ "$(stat -c '%U:%G %a' "$root")" = "orvex:orvex 750" ] || fail "$root is $(stat -c '%U:%G %a' "$root")"
[ "$(stat -c '%U' "$root/Mail.dat")" = orvex ] || fail "Mail.dat is not owned by orvex"
for program in /usr/sbin/orvex-smtpd /usr/sbin/orvex-pop3d /usr/sbin/orvex-imapd /usr/bin/orvexctl; do
  [ "$("$program" --version)" = "$(basename "$program") $version" ] || fail "$program --version: $("$program" --version)"
done
for page in orvex-smtpd.8 orvex-pop3d.8 orvex-imapd.8 orvexctl.8 orvex.conf.5; do
  [ -f "/usr/share/man/man${page##*.}/$page.gz" ] || fail "no manual page $page"
done
pkg-config --exists orvexobj || fail "no pkg-config file orvexobj"
printf '#include <orvexobj.h>\nint main(void) { OrvexDomains* d = OrvexObj_Domains_Create(); OrvexObj_Domains_Free(d); return 0; }\n' \
  > "$work/link.c"
cc "$work/link.c" $(pkg-config --cflags --libs orvexobj) -o "$work/link" && "$work/link" ||
  fail "a program linking liborvexobj through pkg-config"

step "systemd-analyze"
units=(/lib/systemd/system/orvex-smtpd.service /lib/systemd/system/orvex-pop3d.service
       /lib/systemd/system/orvex-imapd.service)
systemd-analyze verify "${units[@]}" || fail "systemd-analyze verify"
# The dial-up drop-in must load too.
mkdir -p "$work/units/orvex-smtpd.service.d"
cp /lib/systemd/system/orvex-smtpd.service "$work/units/"
cp /usr/share/doc/orvex/examples/dialup.conf "$work/units/orvex-smtpd.service.d/"
SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze verify "$work/units/orvex-smtpd.service" ||
  fail "systemd-analyze verify with the dial-up drop-in"
for unit in "${units[@]}"; do
  systemd-analyze security --offline=true --threshold=20 "$unit" | tail -1
  systemd-analyze security --offline=true --threshold=20 "$unit" >/dev/null || fail "$unit: exposure above 2.0"
done

step "run the installed services as orvex"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
smtp_port=$(free_port)
pop3_port=$(free_port)
imap_port=$(free_port)
ctl() { env -u ORVEX_ROOT setpriv --reuid orvex --regid orvex --init-groups -- /usr/bin/orvexctl "$@"; }
ctl para set SmtpPort "$smtp_port"
ctl para set Pop3Port "$pop3_port"
ctl para set ImapPort "$imap_port"
ctl domain add office.example
printf '%s\n' ann-secret | ctl mailbox add ann@office.example
printf '%s\n' bob-secret | ctl mailbox add bob@office.example

# Each daemon gets a notification socket, as systemd gives a Type=notify service: the
# test waits for READY=1 and checks STOPPING=1 at the stop request.
notify_listener() {  # SOCKET LOG: prints each datagram as a line until STOPPING=1 or 120 s
  python3 - "$1" "$2" <<'EOF'
import os, socket, sys
path, log = sys.argv[1], sys.argv[2]
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(path)
os.chmod(path, 0o666)
sock.settimeout(120)
with open(log, "a", buffering=1) as out:
    out.write("LISTENING\n")
    try:
        while True:
            message = sock.recv(4096).decode()
            out.write(message + "\n")
            if "STOPPING=1" in message:
                break
    except socket.timeout:
        pass
EOF
}
wait_for() {  # FILE TEXT: waits up to 60 s for a line TEXT in FILE
  for _ in $(seq 600); do grep -qx "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
declare -A daemon_pid
for svc in orvex-smtpd orvex-pop3d orvex-imapd; do
  notify_listener "$work/$svc.notify" "$work/$svc.notify.log" &
  pids+=($!)
  wait_for "$work/$svc.notify.log" LISTENING || fail "$svc: notification socket"
  env -u ORVEX_ROOT NOTIFY_SOCKET="$work/$svc.notify" \
    setpriv --reuid orvex --regid orvex --init-groups -- "/usr/sbin/$svc" >"$work/$svc.log" 2>&1 &
  daemon_pid[$svc]=$!
  pids+=($!)
done
for svc in orvex-smtpd orvex-pop3d orvex-imapd; do
  wait_for "$work/$svc.notify.log" READY=1 || { cat "$work/$svc.log"; fail "$svc never said READY=1"; }
  echo "$svc is ready"
done

step "send with swaks, read back with curl over POP3 and IMAP"
token="package-test-$$-$RANDOM"
swaks --server "127.0.0.1:$smtp_port" --ehlo swaks.example \
  --from bob@office.example --to ann@office.example \
  --auth LOGIN --auth-user bob@office.example --auth-password bob-secret \
  --header "Subject: $token" --body "The body of $token." >"$work/swaks.log" 2>&1 ||
  { cat "$work/swaks.log"; fail "swaks"; }
curl -sS --max-time 30 --user ann@office.example:ann-secret "pop3://127.0.0.1:$pop3_port/1" >"$work/message.txt" ||
  fail "curl POP3 RETR"
grep -q "^Subject: $token" "$work/message.txt" && grep -q "The body of $token." "$work/message.txt" ||
  { cat "$work/message.txt"; fail "the message read back is not the one sent"; }
echo "the message came back over POP3"
curl -sS --max-time 30 --user ann@office.example:ann-secret "imap://127.0.0.1:$imap_port/INBOX;MAILINDEX=1" \
  >"$work/imap-message.txt" || fail "curl IMAP FETCH"
grep -q "^Subject: $token" "$work/imap-message.txt" ||
  { cat "$work/imap-message.txt"; fail "the message read over IMAP is not the one sent"; }
echo "the message came back over IMAP"
stray=$(find "$root" ! -user orvex ! -path "$marker" -print -quit)
[ -z "$stray" ] || fail "$stray is not owned by orvex"

step "stop the services"
for svc in orvex-smtpd orvex-pop3d orvex-imapd; do
  kill -TERM "${daemon_pid[$svc]}"
  status=0
  wait "${daemon_pid[$svc]}" || status=$?
  [ $status -eq 0 ] || { cat "$work/$svc.log"; fail "$svc exited with status $status"; }
  wait_for "$work/$svc.notify.log" STOPPING=1 || fail "$svc never said STOPPING=1"
done
wait
pids=()

step "remove: the programs go, the configuration and the mail stay"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq orvex >/dev/null
[ ! -e /usr/sbin/orvex-smtpd ] && [ ! -e /usr/bin/orvexctl ] || fail "programs left after remove"
[ -f /etc/orvex/orvex.conf ] || fail "remove took /etc/orvex/orvex.conf"
[ -f "$root/Mail.dat" ] || fail "remove took Mail.dat"

step "reinstall: the existing Mail.dat is kept as it is"
before=$(sha256sum "$root/Mail.dat")
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$work/orvex_${version}_$arch.deb" >/dev/null
[ "$(sha256sum "$root/Mail.dat")" = "$before" ] || fail "the reinstallation changed Mail.dat"
ctl mailbox list | grep -q ann@office.example || fail "the mailbox ann is gone after reinstalling"

step "purge: the configuration goes, the mail stays"
present=()
for p in "${packages[@]}"; do known "$p" && present+=("$p"); done
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${present[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge"; }
grep -q "the mail stays in $root" "$work/purge.log" || { cat "$work/purge.log"; fail "purge did not say where the mail stays"; }
[ ! -e /etc/orvex ] || fail "/etc/orvex left after purge"
[ ! -e /lib/systemd/system/orvex-smtpd.service ] || fail "unit left after purge"
[ -f "$root/Mail.dat" ] && [ -n "$(ls -A "$root/Data")" ] || fail "purge took the mail"
echo "left in $root: $(ls -A "$root" | tr '\n' ' ')"
