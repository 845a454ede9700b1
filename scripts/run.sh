#!/usr/bin/env bash
# Installs what the server needs, builds it, creates a demo install directory in
# ./demo when there is none, and runs the services in the foreground until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
# Only the programs it runs: no tests, benchmarks or console.
ORVEX_TARGETS="orvex-smtpd orvex-pop3d orvex-imapd orvexctl" scripts/build.sh build -DORVEX_BUILD_TESTS=OFF

root="$PWD/demo"
bin="$PWD/build/bin"
if [ ! -f "$root/Mail.dat" ]; then
  "$bin/orvexctl" --root "$root" init
  # The demo listens on unprivileged ports so that it runs beside a system mail server.
  "$bin/orvexctl" --root "$root" para set SmtpPort 2525
  "$bin/orvexctl" --root "$root" para set Pop3Port 1110
  "$bin/orvexctl" --root "$root" para set SubmissionPort 1587
fi
# A demo made before the IMAP service gets its port too.
if [ -z "$("$bin/orvexctl" --root "$root" para get ImapPort 2>/dev/null)" ]; then
  "$bin/orvexctl" --root "$root" para set ImapPort 1143
fi

pids=()
for svc in orvex-smtpd orvex-pop3d orvex-imapd; do
  if [ -x "$bin/$svc" ]; then
    "$bin/$svc" --root "$root" &
    pids+=($!)
  else
    echo "$svc is not built yet; skipping it"
  fi
done
if [ ${#pids[@]} -eq 0 ]; then
  echo "No service is built yet. The install directory is ready: $root"
  echo "Administer it with: $bin/orvexctl --root $root --help"
  exit 0
fi
trap 'kill -TERM "${pids[@]}" 2>/dev/null; wait' INT TERM
echo "Orvex runs on $root (SMTP $("$bin/orvexctl" --root "$root" para get SmtpPort), submission $("$bin/orvexctl" --root "$root" para get SubmissionPort), POP3 $("$bin/orvexctl" --root "$root" para get Pop3Port), IMAP $("$bin/orvexctl" --root "$root" para get ImapPort)); Ctrl-C stops it."
wait
