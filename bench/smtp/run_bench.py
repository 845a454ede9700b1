#!/usr/bin/python3
"""SMTP benchmark: orvex-smtpd against a private Postfix on loopback, with the same load.

    bench/smtp/run_bench.py [--bin build/bin] [--rounds 3] [--tls]

Run as root (Postfix's master starts as root), after `scripts/deps.sh bench`.

1. Throughput: postfix's smtp-source at 1, 10 and 50 sessions, 1 KB, 4 KB and 64 KB messages,
   to one local mailbox: bench@office.example, an Orvex mailbox and a Postfix virtual
   mailbox (maildir). Each session sends its messages over one connection (-d). Best of
   --rounds per case, the two servers taking turns, after 500 unmeasured messages to
   each. Orvex answers 250 once every copy is on disk (message file, directory and
   database flushed); Postfix once its queue file is flushed, and delivers into the
   maildir afterwards: its column "delivered" is the rate until the last message is in
   the maildir.
2. Memory: 2,000 connections opened at once and held; how many got the greeting within
   10 s, and the memory (PSS) the server grew by per greeted connection.

With --tls every session starts TLS with STARTTLS before its first message, against both
servers with the same key and certificate (made by `orvexctl tls self-signed`), and the
load comes from bench/smtp's smtp_load (built with the project), since smtp-source does
not speak TLS; the memory part is left out.

Nothing here touches the system's mail setup: Postfix runs from its own configuration
directory on its own port and is stopped at the end.
"""
import argparse
import os
import pathlib
import pwd
import selectors
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from loopback import ForegroundServer, free_port, wait_for_port  # noqa: E402

MAILBOX = "bench@office.example"
SENDER = "load@far.example"
SESSIONS = (1, 10, 50)
# Message payload size -> messages per run at each session count.
LOADS = {1024: {1: 300, 10: 1000, 50: 2000}, 4096: {1: 200, 10: 1000, 50: 2000},
         65536: {1: 100, 10: 500, 50: 1000}}
HELD_CONNECTIONS = 2000
WARM_UP_MESSAGES = 500


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def descendants(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


class Orvex(ForegroundServer):
    name = "orvex"

    def __init__(self, bin_dir, base, tls):
        self.bin, self.root, self.port = bin_dir, base / "orvex", free_port()
        self.ctl("init")
        if tls:
            self.ctl("tls", "self-signed", "--host", "bench.localdomain")
            with open(self.root / "System.snm", "a") as f:
                f.write("\n[TLS]\nCertificateFile=tls/orvex.crt\nKeyFile=tls/orvex.key\nSmtpsPort=0\nPop3sPort=0\n")
        self.ctl("domain", "add", "office.example")
        subprocess.run([str(self.bin / "orvexctl"), "--root", str(self.root), "mailbox", "add", MAILBOX],
                       input="benchpass\n", text=True, check=True, capture_output=True)
        with sqlite3.connect(self.root / "Mail.dat") as db:  # room for every run's messages
            db.execute("UPDATE aLocalBox SET tSize = 1000000 WHERE MailBox = ?", (MAILBOX,))
        self.ctl("para", "set", "SmtpPort", str(self.port))
        # Every session comes from loopback: caps above the largest load and the held connections.
        self.ctl("para", "set", "SmtpMaxConnections", str(HELD_CONNECTIONS + 100))
        self.ctl("para", "set", "SmtpMaxConnectionsPerClient", str(HELD_CONNECTIONS + 100))

    def ctl(self, *args):
        subprocess.run([str(self.bin / "orvexctl"), "--root", str(self.root), *args], check=True,
                       capture_output=True)

    def command(self):
        return [str(self.bin / "orvex-smtpd"), "--root", str(self.root)]

    def pids(self):
        return [self.proc.pid]

    def clear(self):
        with sqlite3.connect(self.root / "Mail.dat") as db:
            ids = [r[0] for r in db.execute("SELECT tMsgID FROM aLocalMsg")]
            db.execute("DELETE FROM aLocalMsg")
        for msg_id in ids:
            (self.root / "Data" / msg_id).unlink(missing_ok=True)

    def delivered(self):
        with sqlite3.connect(self.root / "Mail.dat") as db:
            count = db.execute("SELECT COUNT(*) FROM aLocalMsg WHERE tRcpt = ?", (MAILBOX,)).fetchone()[0]
            ids = [r[0] for r in db.execute("SELECT tMsgID FROM aLocalMsg")]
        assert all((self.root / "Data" / i).is_file() for i in ids), "a stored row without its file"
        return count


class Postfix:
    name = "postfix"

    def __init__(self, base, tls_files):
        self.base, self.port = base / "postfix", free_port()
        etc, self.maildir_root = self.base / "etc", self.base / "vmail"
        for d in (etc, self.base / "queue", self.base / "data", self.maildir_root):
            d.mkdir(parents=True)
        shutil.chown(self.base / "data", "postfix")
        nobody = pwd.getpwnam("nobody")
        os.chown(self.maildir_root, nobody.pw_uid, nobody.pw_gid)
        (etc / "main.cf").write_text(f"""\
compatibility_level = 3.6
queue_directory = {self.base}/queue
data_directory = {self.base}/data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
meta_directory = /etc/postfix
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
myhostname = bench.localdomain
mydomain = localdomain
myorigin = $myhostname
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mydestination =
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
alias_maps =
alias_database =
local_transport = error:local delivery is disabled
virtual_mailbox_domains = office.example
virtual_mailbox_base = {self.maildir_root}
virtual_mailbox_maps = texthash:{etc}/vmailbox
virtual_uid_maps = static:{nobody.pw_uid}
virtual_gid_maps = static:{nobody.pw_gid}
maillog_file_prefixes = {self.base}
maillog_file = {self.base}/maillog
smtputf8_enable = no
biff = no
""")
        if tls_files:
            cert, key = tls_files
            with open(etc / "main.cf", "a") as f:
                # The key is an ECDSA one, which smtpd_tls_cert_file (RSA) does not take.
                f.write(f"smtpd_tls_security_level = may\nsmtpd_tls_chain_files = {key}, {cert}\n")
        (etc / "vmailbox").write_text(f"{MAILBOX} office.example/bench/\n")
        (etc / "master.cf").write_text(f"""\
127.0.0.1:{self.port} inet n - n - - smtpd
pickup    unix  n - n 60 1 pickup
cleanup   unix  n - n -  0 cleanup
qmgr      unix  n - n 300 1 qmgr
rewrite   unix  - - n -  - trivial-rewrite
bounce    unix  - - n -  0 bounce
defer     unix  - - n -  0 bounce
trace     unix  - - n -  0 bounce
verify    unix  - - n -  1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -  - proxymap
smtp      unix  - - n -  - smtp
showq     unix  n - n -  - showq
error     unix  - - n -  - error
retry     unix  - - n -  - error
discard   unix  - - n -  - discard
virtual   unix  - n n -  - virtual
anvil     unix  - - n -  1 anvil
scache    unix  - - n -  1 scache
postlog   unix-dgram n - n - 1 postlogd
""")
        if tls_files:  # smtpd's TLS needs the TLS manager for its random seed
            with open(etc / "master.cf", "a") as f:
                f.write("tlsmgr    unix  - - n 1000? 1 tlsmgr\n")
        self.maildir = self.maildir_root / "office.example" / "bench"

    def postfix(self, command):
        proc = subprocess.run(["/usr/sbin/postfix", "-c", str(self.base / "etc"), command], capture_output=True,
                              text=True)
        if proc.returncode != 0:
            log = self.base / "maillog"
            sys.exit(f"postfix {command} failed: {proc.stderr}{log.read_text()[-2000:] if log.exists() else ''}")

    def start(self):
        self.postfix("start")
        wait_for_port(self.port)

    def stop(self):
        self.postfix("stop")

    def pids(self):
        try:
            master = int((self.base / "queue" / "pid" / "master.pid").read_text().split()[0])
        except (OSError, ValueError):
            return []
        return descendants(master)

    def clear(self):
        for sub in ("new", "cur", "tmp"):
            d = self.maildir / sub
            if d.is_dir():
                for f in d.iterdir():
                    f.unlink()

    def delivered(self):
        d = self.maildir / "new"
        return sum(1 for _ in d.iterdir()) if d.is_dir() else 0


def send(port, sessions, size, count, tls_client):
    """The load client's run time, in seconds; exits when a message was refused. Without
    TLS the load is smtp-source's; with TLS it is smtp_load's, over STARTTLS."""
    if tls_client:
        command = [str(tls_client), str(port), str(sessions), str(count), str(size), SENDER, MAILBOX, "--starttls"]
    else:
        command = ["smtp-source", "-s", str(sessions), "-m", str(count), "-l", str(size), "-d",
                   "-f", SENDER, "-t", MAILBOX, "-M", "client.example", f"127.0.0.1:{port}"]
    start = time.monotonic()
    proc = subprocess.run(command, capture_output=True, text=True)
    elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{command[0]} failed: {proc.stderr}")
    return elapsed


def warm_up(server, tls_client):
    """Unmeasured load before the first run: Postfix starts its processes, and Orvex's
    database log grows to the size it then keeps, as on a server that has been running."""
    server.clear()
    send(server.port, 1, 1024, WARM_UP_MESSAGES, tls_client)
    deadline = time.monotonic() + 300
    while server.delivered() < WARM_UP_MESSAGES and time.monotonic() < deadline:
        time.sleep(0.01)


def throughput(servers, rounds, tls_client):
    print("\nThroughput%s (messages per second, best of %d rounds)" % (" with STARTTLS" if tls_client else "", rounds))
    print(f"{'size':>6} {'sessions':>8} {'messages':>8} {'orvex':>8} {'postfix':>8} {'delivered':>9} {'ratio':>6}")
    results = []
    for server in servers:
        warm_up(server, tls_client)
    for size, counts in LOADS.items():
        for sessions in SESSIONS:
            count = counts[sessions]
            best = {"orvex": 0.0, "postfix": 0.0, "postfix-delivered": 0.0}
            for _ in range(rounds):
                for server in servers:
                    server.clear()
                    start = time.monotonic()
                    elapsed = send(server.port, sessions, size, count, tls_client)
                    while server.delivered() < count:
                        if time.monotonic() - start > 300:
                            sys.exit(f"{server.name}: only {server.delivered()} of {count} messages arrived")
                        time.sleep(0.01)
                    best[server.name] = max(best[server.name], count / elapsed)
                    if server.name == "postfix":
                        best["postfix-delivered"] = max(best["postfix-delivered"],
                                                        count / (time.monotonic() - start))
            ratio = best["orvex"] / best["postfix"]
            results.append((size, sessions, ratio))
            print(f"{size // 1024:>5}K {sessions:>8} {count:>8} {best['orvex']:>8.0f} {best['postfix']:>8.0f} "
                  f"{best['postfix-delivered']:>9.0f} {ratio:>6.2f}")
    return results


def hold_connections(server, count):
    """Opens count connections at once; returns (greeted within 10 s, PSS growth in KiB)."""
    before = pss_kib(server.pids())
    selector = selectors.DefaultSelector()
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", server.port))
        socks.append(s)
        selector.register(s, selectors.EVENT_READ)
    greeted, deadline = 0, time.monotonic() + 10
    while greeted < count and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=0.2):
            try:
                data = key.fileobj.recv(512)
            except OSError:
                data = b""
            if data.startswith(b"220"):
                greeted += 1
            selector.unregister(key.fileobj)
    time.sleep(1)
    after = pss_kib(server.pids())
    for s in socks:
        s.close()
    selector.close()
    return greeted, after - before


def memory(servers):
    print(f"\nMemory with {HELD_CONNECTIONS} connections opened at once and held")
    print(f"{'server':>8} {'greeted':>8} {'PSS growth':>11} {'per greeted connection':>23}")
    for server in servers:
        greeted, growth = hold_connections(server, HELD_CONNECTIONS)
        per = growth / greeted if greeted else float("nan")
        print(f"{server.name:>8} {greeted:>8} {growth / 1024:>9.1f} MiB {per:>19.1f} KiB")
        time.sleep(2)  # let the servers see the connections go


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parents[2] / "build" / "bin")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tls", action="store_true", help="every session starts TLS (STARTTLS) first")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: Postfix's master starts as root")
    for tool in (args.bin / "orvex-smtpd", args.bin / "orvexctl", pathlib.Path("/usr/sbin/smtp-source"),
                 pathlib.Path("/usr/sbin/postfix")) + ((args.bin / "smtp_load",) if args.tls else ()):
        if not tool.exists():
            sys.exit(f"missing {tool} (build the project; scripts/deps.sh bench)")

    base = pathlib.Path(tempfile.mkdtemp(prefix="orvex-smtp-bench-"))
    base.chmod(0o755)  # Postfix's processes run as postfix and nobody
    orvex = Orvex(args.bin, base, args.tls)
    tls_files = (orvex.root / "tls" / "orvex.crt", orvex.root / "tls" / "orvex.key") if args.tls else None
    postfix = Postfix(base, tls_files)
    try:
        orvex.start()
        postfix.start()
        print(f"cores: {os.cpu_count()}, load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        results = throughput([orvex, postfix], args.rounds, args.bin / "smtp_load" if args.tls else None)
        if not args.tls:
            memory([orvex, postfix])
        worst = min(r for size, sessions, r in results if sessions >= 10)
        print(f"\nlowest ratio at 10 and 50 sessions: {worst:.2f} (target 1.5)")
        single = next(r for size, sessions, r in results if size == 1024 and sessions == 1)
        print(f"ratio with one session, 1 KB: {single:.2f} (target 1.5)")
    finally:
        for server in (orvex, postfix):
            try:
                server.stop()
            except Exception as e:  # keep stopping the other one
                print(f"stopping {server.name}: {e}", file=sys.stderr)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
