#!/usr/bin/env bash
# Installs the Debian packages Orvex needs, only those that are missing.
#   scripts/deps.sh run    what building and running the server needs
#   scripts/deps.sh test   that, plus the real clients and peers the tests drive and the
#                          fuzzing compiler
#   scripts/deps.sh bench  that, plus the servers the benchmarks compare with
#   scripts/deps.sh package  that, plus what building and checking the Debian package needs
#   scripts/deps.sh clang  that, plus clang for the build that checks the code compiles with it
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev libasio-dev libc-ares-dev libcurl4-openssl-dev nettle-dev libssl-dev nlohmann-json3-dev
  libsystemd-dev mdbtools-dev libgmime-3.0-dev
  ppp
  qt6-base-dev libx11-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pytest python3-aiosmtpd python3-dnslib python3-dkim
  sqlite3 swaks libnet-ssleay-perl libio-socket-ssl-perl curl fetchmail isync mutt openssl fail2ban
  rspamd
  clang libfuzzer-14-dev
  xvfb x11-utils x11-apps dbus python3-dbus python3-gi fonts-wqy-microhei
)
# Postfix brings smtp-sink; Dovecot's POP3 and IMAP are what bench/pop3 and bench/imap
# compare with. The benchmarks run them from private directories and loopback ports only.
bench_packages=(
  postfix dovecot-pop3d dovecot-imapd
)
# The package build, lintian, and the clients the package test drives; systemd only for
# systemd-analyze (the test starts the installed daemons itself).
package_packages=(
  debhelper dpkg-dev lintian fakeroot
  swaks curl sqlite3 python3 systemd qt6-base-dev
)
clang_packages=(
  clang
)

packages=("${run_packages[@]}")
case "${1:-run}" in
  test) packages+=("${test_packages[@]}") ;;
  bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  package) packages+=("${package_packages[@]}") ;;
  clang) packages+=("${clang_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
# Several builds may install at once: wait for the package lock instead of failing.
lock=(-o DPkg::Lock::Timeout=900)
$sudo apt-get "${lock[@]}" update -qq
# The system's own Postfix stays unconfigured, so it neither starts nor takes port 25.
echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
