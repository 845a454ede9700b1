#!/usr/bin/python3
"""Drains a queue of N messages of about 4 KB to postfix's smtp-sink on loopback, first
with orvex-smtpd (its first-try pass, six delivery workers, through the relay route),
then with a private Postfix (its own config, queue and log directories, never the
system's) relaying the same messages to the same kind of sink. Reports messages per
second, from the first message the sink receives to the last, and the ratio.

    bench/outbound/drain_bench.py --bin build/bin [--count 10000] [--size 4096]
        [--postfix-concurrency N]     (Postfix's default when not given)

Needs root (Postfix's master runs as root), smtp-sink and postfix (Debian's postfix).
Every socket is on 127.0.0.20; nothing leaves the machine.
"""
import argparse
import os
import pathlib
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

SINK_IP = "127.0.0.20"


def free_port(ip=SINK_IP):
    with socket.socket() as s:
        s.bind((ip, 0))
        return s.getsockname()[1]


def message(n, size):
    head = (f"From: sender@office.example\r\nTo: rcpt{n}@far.example\r\nSubject: bench {n}\r\n"
            f"Message-ID: <bench{n}@office.example>\r\n\r\n")
    line = "The quick brown fox jumps over the lazy dog, again and again and again.\r\n"
    body = line * ((size - len(head)) // len(line) + 1)
    return (head + body)[:size - 2] + "\r\n"


class Sink:
    """smtp-sink with its running counters read from its output: the times of the first
    and of the count-th received message."""

    def __init__(self, count):
        self.port = free_port()
        self.count = count
        self.first = self.last = None
        self.received = 0
        self.proc = subprocess.Popen(["smtp-sink", "-c", "-u", "postfix", f"{SINK_IP}:{self.port}", "256"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection((SINK_IP, self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("smtp-sink did not start")

    def _read(self):
        buf = b""
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                return
            buf += chunk
            *records, buf = buf.split(b"\r")
            for record in records:
                for field in record.split():
                    if field.startswith(b"mesg="):
                        n = int(field[5:])
                        now = time.monotonic()
                        if n >= 1 and self.first is None:
                            self.first = now
                        if n >= self.count and self.last is None:
                            self.last = now
                        self.received = n

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.last is None and time.monotonic() < deadline:
            time.sleep(0.1)
        if self.last is None:
            raise RuntimeError(f"sink got {self.received} of {self.count} messages")
        return self.count / (self.last - self.first)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def run_orvex(bin_dir, count, size, work):
    root = work / "orvex"
    subprocess.run([str(bin_dir / "orvexctl"), "--root", str(root), "init"], check=True, capture_output=True)
    sink = Sink(count)
    try:
        (root / "System.snm").write_text(f"[Resolver]\nHostServers=N\n[Delivery]\nSmtpPort={sink.port}\n")
        smtp_port = free_port("127.0.0.1")
        db = sqlite3.connect(root / "Mail.dat")
        for name, value in [("SmtpPort", str(smtp_port)), ("MTAUseSmtp", "Y"), ("MTASmtp", SINK_IP)]:
            db.execute("UPDATE aPara SET tValue = ? WHERE tPara = ?", (value, name))
        data = root / "Data"
        now = time.strftime("%Y-%m-%d %H:%M:%S")
        rows = []
        for n in range(count):
            msg_id = f"20260101000000{n}orvex.orvex"
            (data / msg_id).write_bytes(message(n, size).encode())
            rows.append((msg_id, f"bench {n}", "sender@office.example", f"rcpt{n}@far.example", now, size))
        db.executemany("INSERT INTO aOutMsg (tMsgID, tPriority, tSubject, tSender, tRcpt, tDate, tSize, tSendTime,"
                       " tSending) VALUES (?, 2, ?, ?, ?, ?, ?, 0, 0)", rows)
        db.commit()
        db.close()
        daemon = subprocess.Popen([str(bin_dir / "orvex-smtpd"), "--root", str(root)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            rate = sink.wait(timeout=600)  # the first pass starts 15 s after the start
        finally:
            daemon.send_signal(signal.SIGTERM)
            daemon.wait(30)
        left = sqlite3.connect(root / "Mail.dat").execute("SELECT COUNT(*) FROM aOutMsg").fetchone()[0]
        return rate, left
    finally:
        sink.stop()


def run_postfix(count, size, work, concurrency):
    base = work / "postfix"
    conf, spool, data = base / "conf", base / "spool", base / "data"
    for d in (conf, spool, data):
        d.mkdir(parents=True)
    shutil.chown(data, "postfix")
    sink = Sink(count)
    # The system's master.cf, without the SMTP listener: only the delivery side runs.
    master = [line for line in pathlib.Path("/etc/postfix/master.cf").read_text().splitlines()
              if not line.startswith("smtp      inet")]
    (conf / "master.cf").write_text("\n".join(master) + "\n")
    settings = {
        "compatibility_level": "3.6", "queue_directory": str(spool), "data_directory": str(data),
        "mail_owner": "postfix", "setgid_group": "postdrop", "myhostname": "bench.office.example",
        "mydestination": "", "inet_interfaces": "loopback-only", "relayhost": f"[{SINK_IP}]:{sink.port}",
        "maillog_file": str(base / "maillog"), "maillog_file_prefixes": str(base),
        "smtp_tls_security_level": "none",
    }
    if concurrency:
        settings["smtp_destination_concurrency_limit"] = str(concurrency)
    (conf / "main.cf").write_text("".join(f"{k} = {v}\n" for k, v in settings.items()))
    postfix = ["postfix", "-c", str(conf)]
    try:
        subprocess.run(postfix + ["check"], check=True, capture_output=True)  # makes the queue directories
        # The messages wait in the maildrop queue while Postfix is stopped.
        for n in range(count):
            subprocess.run(["/usr/sbin/sendmail", "-C", str(conf), "-f", "sender@office.example",
                            f"rcpt{n}@far.example"], input=message(n, size).encode(), check=True)
        subprocess.run(postfix + ["start"], check=True, capture_output=True)
        rate = sink.wait(timeout=600)
        return rate
    finally:
        subprocess.run(postfix + ["stop"], capture_output=True)
        sink.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, type=pathlib.Path)
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--postfix-concurrency", type=int, default=0)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: Postfix's master needs it")
    with tempfile.TemporaryDirectory(prefix="orvex-bench-") as tmp:
        work = pathlib.Path(tmp)
        work.chmod(0o755)  # Postfix's daemons run as the postfix user
        orvex, left = run_orvex(args.bin.resolve(), args.count, args.size, work)
        print(f"orvex-smtpd: {args.count} messages of {args.size} bytes, {orvex:.0f} msg/s (rows left {left})",
              flush=True)
        postfix = run_postfix(args.count, args.size, work, args.postfix_concurrency)
        limit = args.postfix_concurrency or "default"
        print(f"postfix (concurrency {limit}): {postfix:.0f} msg/s", flush=True)
        print(f"ratio orvex/postfix: {orvex / postfix:.2f}")


if __name__ == "__main__":
    main()
