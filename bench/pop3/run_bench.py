#!/usr/bin/python3
"""POP3 benchmark: orvex-pop3d against Dovecot's POP3 on loopback, over the same messages.

    bench/pop3/run_bench.py [--bin build/bin] [--rounds 3]

1. Throughput: 10 and 50 sessions at once, each logging in, listing and fetching every
   message (RETR) of a mailbox of 2,000 messages of 4 KB, against orvex-pop3d and against
   a private Dovecot (Debian package dovecot-pop3d) configured here on another loopback
   port, with a maildir holding the same messages. Best and median of --rounds runs per
   case. Twice: with pop3_load, a light C++ client that leaves the machine to the server,
   and with waiting_client.py, one Python thread per session waiting for each reply, as
   mail clients do; there the client and the server share the CPU. Each pass reports, per
   message, the server's CPU time, the client's CPU time and how often the client waited
   (voluntary context switches): the Python client's threads take turns on one
   interpreter lock, and how much that costs it depends on how soon the replies come. A
   third pass runs the same Python client with a process per session, as separate mail
   clients are, without that lock between them.
2. Scale: the cost of STAT, LIST n, UIDL n and RETR n in a mailbox of 100 and of 100,000
   messages (one database holding both mailboxes).

Nothing here touches a system-wide Dovecot: the instance has its own configuration,
base directory and port, and is stopped at the end.
"""
import argparse
import os
import pathlib
import resource
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from loopback import ForegroundServer, free_port  # noqa: E402

USER, PASSWORD = "bench@office.example", "benchpass"
MESSAGES, MESSAGE_SIZE = 2000, 4096


def message(i):
    """A 4 KB message with CR LF line ends."""
    head = (f"From: sender{i}@outside.example\r\nTo: {USER}\r\nSubject: benchmark message {i}\r\n"
            f"Message-ID: <{i}@outside.example>\r\n\r\n").encode()
    body = b""
    n = 0
    while len(head) + len(body) < MESSAGE_SIZE - 80:
        body += b"line %05d of message %05d: the quick brown fox jumps over the lazy dog\r\n" % (n, i)
        n += 1
    return (head + body)[:MESSAGE_SIZE - 2] + b"\r\n"


class Orvex(ForegroundServer):
    def __init__(self, bin_dir, root):
        self.bin, self.root = bin_dir, root
        self.ctl("init")
        self.port = free_port()
        self.ctl("para", "set", "Pop3Port", str(self.port))
        # Every session comes from loopback: no cap below the benchmark's sessions.
        self.ctl("para", "set", "Pop3MaxConnectionsPerClient", "500")
        self.db = sqlite3.connect(root / "Mail.dat")
        self.data = root / "Data"
        self.data.mkdir(exist_ok=True)
        self.seq = 0

    def ctl(self, *args):
        return subprocess.run([str(self.bin / "orvexctl"), "--root", str(self.root), *args],
                              check=True, capture_output=True, text=True).stdout.strip()

    def add_mailbox(self, address):
        cipher = self.ctl("cipher", "encrypt", "--key", "mailbox", PASSWORD)
        self.db.execute("INSERT INTO aLocalBox (MailBox, tPassword, tSize) VALUES (?, ?, 200)", (address, cipher))
        self.db.commit()

    def add_messages(self, address, texts, count=None):
        """Rows for count messages; files for the given texts (the first len(texts) rows)."""
        count = len(texts) if count is None else count
        rows = []
        for i in range(count):
            self.seq += 1
            msg_id = f"20260101000000{self.seq}orvex.orvex"
            if i < len(texts):
                (self.data / msg_id).write_bytes(texts[i])
            size = len(texts[i]) if i < len(texts) else MESSAGE_SIZE
            rows.append((msg_id, address, size))
        self.db.executemany("INSERT INTO aLocalMsg (tMsgID, tPriority, tSubject, tSender, tRcpt, tDate, tSize,"
                            " tState) VALUES (?, 2, 'bench', 'a@outside.example', ?, '2026-01-01 00:00:00', ?, 0)",
                            rows)
        self.db.commit()

    def command(self):
        return [str(self.bin / "orvex-pop3d"), "--root", str(self.root)]


class Dovecot(ForegroundServer):
    def __init__(self, base):
        self.base = base
        self.port = free_port()
        maildir = base / "mail" / USER
        for sub in ("cur", "new", "tmp"):
            (maildir / sub).mkdir(parents=True, exist_ok=True)
        (base / "passwd").write_text(f"{USER}:{{PLAIN}}{PASSWORD}\n")
        (base / "dovecot.conf").write_text(f"""
base_dir = {base}/run
state_dir = {base}/state
log_path = {base}/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:{base}/mail/%u
first_valid_uid = 1
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {base}/passwd
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={base}/home/%u
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {self.port}
  }}
}}
protocol pop3 {{
  mail_max_userip_connections = 200
}}
""")

    def add_messages(self, texts):
        cur = self.base / "mail" / USER / "cur"
        for i, text in enumerate(texts):
            # Maildir keeps LF line ends; Dovecot sends them as CR LF.
            (cur / f"1700000000.M{i}P1.bench:2,").write_bytes(text.replace(b"\r\n", b"\n"))
        subprocess.run(["chown", "-R", "nobody:nogroup", str(self.base / "mail")], check=True)
        (self.base / "home").mkdir(exist_ok=True)
        subprocess.run(["chown", "nobody:nogroup", str(self.base / "home")], check=True)

    def command(self):
        return ["/usr/sbin/dovecot", "-F", "-c", str(self.base / "dovecot.conf")]


def cpu_seconds(pid):
    """CPU time of a process, its threads and its reaped children (Dovecot's sessions)."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return sum(int(f) for f in fields[11:15]) / os.sysconf("SC_CLK_TCK")


WAITING_CLIENT = pathlib.Path(__file__).resolve().parent / "waiting_client.py"


def fetch(client, server, sessions):
    """Runs the load; returns (messages, messages per second, server CPU microseconds per
    message, client CPU microseconds per message, client's voluntary context switches per
    message). client is (command, arguments after the session count)."""
    before = cpu_seconds(server.proc.pid)
    client_before = resource.getrusage(resource.RUSAGE_CHILDREN)
    command, after = client
    out = subprocess.run(command + [str(server.port), USER, PASSWORD, str(sessions)] + after,
                         capture_output=True, text=True, timeout=600)
    client_after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if out.returncode != 0:
        sys.exit("load failed: " + out.stderr)
    messages, rate = int(out.stdout.split()[0]), out.stdout.split()[-1]
    # Dovecot's session processes are reaped by its master when they end: give it a moment.
    time.sleep(0.3)
    cpu = (cpu_seconds(server.proc.pid) - before) / messages * 1e6
    client_cpu = ((client_after.ru_utime - client_before.ru_utime) +
                  (client_after.ru_stime - client_before.ru_stime)) / messages * 1e6
    client_waits = (client_after.ru_nvcsw - client_before.ru_nvcsw) / messages
    return messages, float(rate), cpu, client_cpu, client_waits


def probe(load, port, user, commands, repeat=500):
    out = subprocess.run([str(load), "probe", str(port), user, PASSWORD, str(repeat), *commands],
                         capture_output=True, text=True, timeout=600, check=True)
    return {line.split("\t")[0]: float(line.split("\t")[1]) for line in out.stdout.splitlines()}


def main():
    parser = argparse.ArgumentParser()
    root_dir = pathlib.Path(__file__).resolve().parents[2]
    parser.add_argument("--bin", type=pathlib.Path, default=root_dir / "build" / "bin")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-scale", action="store_true", help="only the throughput part")
    args = parser.parse_args()
    load = args.bin / "pop3_load"
    for tool in (load, args.bin / "orvex-pop3d", pathlib.Path("/usr/sbin/dovecot")):
        if not tool.exists():
            sys.exit(f"missing {tool} (build the project; apt-get install dovecot-pop3d)")

    work = pathlib.Path(tempfile.mkdtemp(prefix="orvex-pop3-bench-"))
    os.chmod(work, 0o755)  # Dovecot's mail processes run as nobody
    texts = [message(i) for i in range(MESSAGES)]
    orvex = Orvex(args.bin, work / "orvex")
    dovecot = Dovecot(work / "dovecot")
    try:
        orvex.add_mailbox(USER)
        orvex.add_messages(USER, texts)
        dovecot.add_messages(texts)
        orvex.start()
        dovecot.start()
        # One warm-up session each: page cache, Dovecot's index.
        light = ([str(load), "fetch"], [])
        fetch(light, orvex, 1)
        fetch(light, dovecot, 1)

        waiting = ["/usr/bin/python3", str(WAITING_CLIENT)]
        for label, client in (("pop3_load", light),
                              ("waiting Python client, a thread per session", (waiting, ["threads"])),
                              ("waiting Python client, a process per session", (waiting, ["processes"]))):
            print(f"\nThroughput with {label}: {MESSAGES} messages of {MESSAGE_SIZE} bytes, every session "
                  f"fetches all; {args.rounds} runs each, best and median, and per message (median): the "
                  f"server's CPU time, the client's CPU time and how often the client waited")
            print(f"{'sessions':>8} {'server':>8} {'best msg/s':>11} {'median':>8} {'server us':>10}"
                  f" {'client us':>10} {'client waits':>13}")
            for sessions in (10, 50):
                runs = {"orvex": [], "dovecot": []}
                for _ in range(args.rounds):
                    for name, server in (("orvex", orvex), ("dovecot", dovecot)):
                        messages, *figures = fetch(client, server, sessions)
                        assert messages == sessions * MESSAGES
                        runs[name].append(figures)
                best, median = {}, {}
                for name in ("orvex", "dovecot"):
                    rate, cpu, client_cpu, waits = (statistics.median(column) for column in zip(*runs[name]))
                    best[name], median[name] = max(r[0] for r in runs[name]), rate
                    print(f"{sessions:>8} {name:>8} {best[name]:>11.0f} {rate:>8.0f} {cpu:>10.1f}"
                          f" {client_cpu:>10.1f} {waits:>13.2f}")
                print(f"{'':>8} {'ratio':>8} {best['orvex'] / best['dovecot']:>11.2f}"
                      f" {median['orvex'] / median['dovecot']:>8.2f}")

        orvex.stop()
        if args.no_scale:
            return
        # Scale: one database with a mailbox of 100 and one of 100,000 messages. Only the
        # first and last message of each have files: nothing else may be read.
        for address, count in (("small@office.example", 100), ("big@office.example", 100_000)):
            orvex.add_mailbox(address)
            orvex.add_messages(address, [texts[0]], count)
            last = orvex.db.execute("SELECT tMsgID FROM aLocalMsg WHERE tRcpt = ? ORDER BY rowid DESC LIMIT 1",
                                    (address,)).fetchone()[0]
            (orvex.data / last).write_bytes(texts[1])
        orvex.start()
        print("\nScale: microseconds per command in one session (both mailboxes in one database)")
        print(f"{'command':>22} {'100 msgs':>10} {'100,000 msgs':>13}")
        # The first command of a session reads the mailbox list; later ones read it again
        # only when the database changed meanwhile.
        first = {}
        for address in ("small@office.example", "big@office.example"):
            runs = [probe(load, orvex.port, address, ["STAT"], repeat=1)["STAT"] for _ in range(5)]
            first[address] = sum(runs) / len(runs)
        print(f"{'first STAT of a session':>22} {first['small@office.example']:>10.1f} "
              f"{first['big@office.example']:>13.1f}")
        small = probe(load, orvex.port, "small@office.example", ["STAT", "RETR 1", "LIST 1", "UIDL 1", "RETR 100"])
        big = probe(load, orvex.port, "big@office.example", ["STAT", "RETR 1", "LIST 1", "UIDL 1", "RETR 100000"])
        for (command, s), b in zip(small.items(), big.values()):
            label = "RETR last" if command.startswith("RETR 100") else command
            print(f"{label:>22} {s:>10.1f} {b:>13.1f}")
    finally:
        orvex.stop()
        dovecot.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
