#!/usr/bin/python3
"""IMAP benchmark: orvex-imapd against Dovecot's IMAP on loopback, over the same messages.

    bench/imap/run_bench.py [--bin build/bin] [--rounds 3] [--connections 2000]

Both servers run in the same run on this machine; Dovecot (Debian package dovecot-imapd)
is configured here with its own configuration, base directory, maildirs and loopback
port, and is stopped at the end. The clients are waiting_client.py: imaplib sessions that
wait for each reply, a process per session.

1. SELECT of INBOX in a mailbox of 100,000 messages, one session, 500 selects in a row,
   selects per second (an unchanged folder: what a client reconnecting or switching
   folders meets most).
2. 10 sessions at once, each FETCHing BODY.PEEK[] of every message, one by one, of a
   mailbox of 2,000 messages of 4 KB; messages per second.
3. Resync with CONDSTORE in the 100,000-message mailbox: after 100 flag changes,
   UID FETCH 1:* (FLAGS) (CHANGEDSINCE n); resyncs per second.
4. Memory: --connections sessions logged in, INBOX (2,000 messages) selected and IDLE;
   the server's memory growth per connection (orvex-imapd: RSS of its one process;
   Dovecot: proportional set size summed over its processes, so shared pages count once).

Filling is not timed: orvex-imapd's mailboxes are written as the store writes them
(message files in Data/, then aLocalMsg rows in state 0; the service gives INBOX rows it
has not seen their UIDs on the first SELECT), Dovecot's as maildirs. The 100,000
messages are hard links to one 4 KB file on both sides: no measured command reads their
text. One warm-up pass per server (UIDs, Dovecot's index, page cache) precedes the runs;
rates are best and median of --rounds runs.
"""
import argparse
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(BENCH))
from loopback import ForegroundServer, free_port  # noqa: E402
from pop3.run_bench import PASSWORD, Orvex as Pop3Orvex, message  # noqa: E402

SMALL, BIG = "bench@office.example", "big@office.example"
MESSAGES, BIG_MESSAGES, SESSIONS, CHANGES = 2000, 100_000, 10, 100
CLIENT = pathlib.Path(__file__).resolve().parent / "waiting_client.py"


def link_copies(text, paths, links_per_file=50_000):
    """text at every path: one file per links_per_file paths, hard links for the rest (a
    file system caps the links of one file)."""
    for i, path in enumerate(paths):
        if i % links_per_file == 0:
            path.write_bytes(text)
            source = path
        else:
            os.link(source, path)


class Orvex(Pop3Orvex):
    def __init__(self, bin_dir, root, connections):
        super().__init__(bin_dir, root)
        self.port = free_port()
        self.ctl("para", "set", "ImapPort", str(self.port))
        # Every session comes from loopback: caps above the benchmark's connections.
        self.ctl("para", "set", "ImapMaxConnections", str(connections + 100))
        self.ctl("para", "set", "ImapMaxConnectionsPerClient", str(connections + 100))

    def fill(self, address, texts, count):
        """count messages; the ones beyond texts are hard links to the last text's file."""
        self.add_mailbox(address)
        self.add_messages(address, texts, count)
        ids = [r[0] for r in self.db.execute("SELECT tMsgID FROM aLocalMsg WHERE tRcpt = ? ORDER BY rowid",
                                             (address,))]
        link_copies(texts[-1], [self.data / msg_id for msg_id in ids[len(texts):]])

    def command(self):
        return [str(self.bin / "orvex-imapd"), "--root", str(self.root)]

    def memory_kib(self):
        status = pathlib.Path(f"/proc/{self.proc.pid}/status").read_text()
        return int(next(line for line in status.splitlines() if line.startswith("VmRSS:")).split()[1])


class Dovecot(ForegroundServer):
    def __init__(self, base, connections):
        self.base = base
        self.port = free_port()
        (base / "home").mkdir(parents=True)
        (base / "passwd").write_text("".join(f"{u}:{{PLAIN}}{PASSWORD}\n" for u in (SMALL, BIG)))
        limit = connections + 100
        (base / "dovecot.conf").write_text(f"""
base_dir = {base}/run
state_dir = {base}/state
log_path = {base}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:{base}/mail/%u
first_valid_uid = 1
default_process_limit = {limit}
default_client_limit = {2 * limit + 100}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {base}/passwd
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={base}/home/%u
}}
service imap-login {{
  inet_listener imap {{
    port = {self.port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service imap {{
  process_limit = {limit}
}}
protocol imap {{
  mail_max_userip_connections = {limit}
}}
""")

    def fill(self, address, texts, count):
        maildir = self.base / "mail" / address
        for sub in ("cur", "new", "tmp"):
            (maildir / sub).mkdir(parents=True, exist_ok=True)
        cur = maildir / "cur"
        # Maildir keeps LF line ends; Dovecot sends them as CR LF.
        for i, text in enumerate(texts):
            (cur / f"1700000000.M{i}P1.bench:2,").write_bytes(text.replace(b"\r\n", b"\n"))
        link_copies(texts[-1].replace(b"\r\n", b"\n"),
                    [cur / f"1700000000.M{i}P1.bench:2," for i in range(len(texts), count)])

    def own(self):
        subprocess.run(["chown", "-R", "nobody:nogroup", str(self.base / "mail"), str(self.base / "home")],
                       check=True)

    def command(self):
        return ["/usr/sbin/dovecot", "-F", "-c", str(self.base / "dovecot.conf")]

    def memory_kib(self):
        """Proportional set size of the master and every process below it."""
        children = {}
        for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
            try:
                fields = stat.read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
        total, todo = 0, [self.proc.pid]
        while todo:
            pid = todo.pop()
            todo += children.get(pid, [])
            try:
                rollup = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text()
            except OSError:
                continue
            total += int(next(line for line in rollup.splitlines() if line.startswith("Pss:")).split()[1])
        return total


def run_client(*args):
    out = subprocess.run(["/usr/bin/python3", str(CLIENT), *map(str, args)], capture_output=True, text=True,
                         timeout=1800)
    if out.returncode != 0:
        sys.exit(f"load failed ({args[0]}): {out.stderr.strip()}")
    done, _, rate = out.stdout.split()
    return int(done), float(rate)


def idle_connections(port, user, count):
    """count sessions logged in, INBOX selected, in IDLE; returns their sockets."""
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=120)
        reader = s.makefile("rb")
        reader.readline()
        for tag, command in ((b"a", b"LOGIN %s %s" % (user.encode(), PASSWORD.encode())),
                             (b"b", b"SELECT INBOX"), (b"c", b"IDLE")):
            s.sendall(tag + b" " + command + b"\r\n")
            while True:
                line = reader.readline()
                if not line:
                    sys.exit(f"connection {len(sockets) + 1} closed during {command.split()[0].decode()}")
                if tag == b"c" and line.startswith(b"+"):
                    break
                if line.startswith(tag + b" "):
                    if not line.startswith(tag + b" OK"):
                        sys.exit(f"connection {len(sockets) + 1}: {line.decode().strip()}")
                    break
        sockets.append((s, reader))
    return sockets


def main():
    parser = argparse.ArgumentParser()
    root_dir = BENCH.parent
    parser.add_argument("--bin", type=pathlib.Path, default=root_dir / "build" / "bin")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--connections", type=int, default=2000)
    parser.add_argument("--no-rates", action="store_true", help="only the memory part")
    parser.add_argument("--keep", action="store_true", help="keep the work directory (logs, databases)")
    args = parser.parse_args()
    for tool in (args.bin / "orvexctl", args.bin / "orvex-imapd", pathlib.Path("/usr/sbin/dovecot"),
                 pathlib.Path("/usr/lib/dovecot/imap")):
        if not tool.exists():
            sys.exit(f"missing {tool} (build orvex-imapd and orvexctl; scripts/deps.sh bench)")

    work = pathlib.Path(tempfile.mkdtemp(prefix="orvex-imap-bench-"))
    os.chmod(work, 0o755)  # Dovecot's mail processes run as nobody
    texts = [message(i) for i in range(MESSAGES)]
    orvex = Orvex(args.bin, work / "orvex", args.connections)
    dovecot = Dovecot(work / "dovecot", args.connections)
    servers = (("orvex", orvex), ("dovecot", dovecot))
    try:
        for server in (orvex, dovecot):
            server.fill(SMALL, texts, MESSAGES)
            server.fill(BIG, texts[:1], BIG_MESSAGES)
        dovecot.own()
        for name, server in servers:
            server.start()
            # Warm-up, not timed: UIDs for the new rows, Dovecot's index, the page cache.
            run_client("select", server.port, BIG, PASSWORD, 1)
            run_client("fetch", server.port, SMALL, PASSWORD, 1)

        cases = (("SELECT of 100,000 messages", "selects/s", ("select", BIG, 500)),
                 (f"FETCH BODY.PEEK[], {SESSIONS} sessions x {MESSAGES} x 4 KB", "msgs/s",
                  ("fetch", SMALL, SESSIONS)),
                 (f"resync CHANGEDSINCE after {CHANGES} changes, 100,000 messages", "resyncs/s",
                  ("resync", BIG, 20, CHANGES)))
        if args.no_rates:
            cases = ()
        print(f"Rates, {args.rounds} runs each, best and median; ratio = orvex / dovecot")
        print(f"{'case':<58} {'server':>8} {'best':>9} {'median':>9}")
        for label, unit, (mode, user, *rest) in cases:
            runs = {name: [] for name, _ in servers}
            for _ in range(args.rounds):
                for name, server in servers:
                    runs[name].append(run_client(mode, server.port, user, PASSWORD, *rest)[1])
            for name, _ in servers:
                print(f"{label + ' (' + unit + ')':<58} {name:>8} {max(runs[name]):>9.1f}"
                      f" {statistics.median(runs[name]):>9.1f}")
            print(f"{'':<58} {'ratio':>8} {max(runs['orvex']) / max(runs['dovecot']):>9.2f}"
                  f" {statistics.median(runs['orvex']) / statistics.median(runs['dovecot']):>9.2f}")

        print(f"\nMemory per idle IDLE connection, {args.connections} connections, INBOX of {MESSAGES}"
              " messages selected")
        for name, server in servers:
            before = server.memory_kib()
            held = idle_connections(server.port, SMALL, args.connections)
            time.sleep(2)  # let the server settle after the last IDLE
            after = server.memory_kib()
            print(f"{name:>8}: {before} KiB before, {after} KiB with {len(held)} connections:"
                  f" {(after - before) / len(held):.1f} KiB per connection")
            for s, reader in held:
                reader.close()
                s.close()
    finally:
        orvex.stop()
        dovecot.stop()
        if args.keep:
            print(f"work directory: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
