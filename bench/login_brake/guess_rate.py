#!/usr/bin/python3
"""Password-guessing rate against the login brake: many parallel connections from one
address guess POP3 passwords (or SMTP AUTH LOGIN) as fast as the server answers.

    bench/login_brake/guess_rate.py [--bin build/bin] [--service pop3|smtp]
                                    [--connections 20] [--seconds 180]

Prints the guesses checked in each 10 s, and the rate once the brake has reached its
longest delay. Loopback only; the install directory is a temporary one.
"""
import argparse
import base64
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from loopback import ForegroundServer, free_port  # noqa: E402

BOX = "bench@office.example"


class Service(ForegroundServer):
    def __init__(self, bin_dir, root, name):
        self.bin, self.root, self.name = bin_dir, root, name
        self.port = free_port()

    def command(self):
        return [str(self.bin / f"orvex-{self.name}d"), "--root", str(self.root)]


def ctl(bin_dir, root, *args, input=None):
    subprocess.run([str(bin_dir / "orvexctl"), "--root", str(root), *args], input=input, text=True, check=True,
                   capture_output=True)


class Until:
    """A connection whose reads give up at the end of the run: a braked guess may be
    answered only minutes later."""

    def __init__(self, port, end):
        self.end = end
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    def line(self):
        while b"\n" not in self.buffer:
            left = self.end - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except TimeoutError:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def reply(self):
        """The last line of a reply (SMTP replies may have several)."""
        while True:
            line = self.line()
            if line is None or line[3:4] != b"-":
                return line


def guess_pop3(port, end):
    conn = Until(port, end)
    conn.line()
    while True:
        conn.sock.sendall(f"USER {BOX}\r\n".encode())
        conn.line()
        conn.sock.sendall(b"PASS wrong\r\n")
        if conn.line() is None:
            return
        yield time.monotonic()


def guess_smtp(port, end):
    conn = Until(port, end)
    conn.reply()
    conn.sock.sendall(b"EHLO bench.example\r\n")
    conn.reply()
    user = base64.b64encode(BOX.encode())
    while True:
        conn.sock.sendall(b"AUTH LOGIN " + user + b"\r\n")
        conn.reply()
        conn.sock.sendall(base64.b64encode(b"wrong") + b"\r\n")
        if conn.reply() is None:
            return
        yield time.monotonic()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bin", type=pathlib.Path)
    parser.add_argument("--service", choices=("pop3", "smtp"), default="pop3")
    parser.add_argument("--connections", type=int, default=20)
    parser.add_argument("--seconds", type=int, default=180)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp) / "orvex"
        ctl(args.bin, root, "init")
        ctl(args.bin, root, "domain", "add", "office.example")
        ctl(args.bin, root, "mailbox", "add", BOX, input="right\n")
        service = Service(args.bin, root, args.service)
        ctl(args.bin, root, "para", "set", "Pop3Port" if args.service == "pop3" else "SmtpPort", str(service.port))
        service.start()
        guess = guess_pop3 if args.service == "pop3" else guess_smtp
        start = time.monotonic()
        end = start + args.seconds
        times, lock = [], threading.Lock()

        def run():
            for at in guess(service.port, end):
                with lock:
                    times.append(at - start)

        threads = [threading.Thread(target=run, daemon=True) for _ in range(args.connections)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(args.seconds + 60)
        service.stop()
    times.sort()
    print(f"{args.service}: {len(times)} guesses from one address over {args.connections} connections "
          f"in {args.seconds} s")
    for window in range(0, args.seconds, 10):
        print(f"  {window:4d}-{window + 10:4d} s: {sum(window <= t < window + 10 for t in times)}")
    # Once the delay is at its longest (30 s), after the first minute.
    late = [t for t in times if 60 <= t < args.seconds]
    if args.seconds > 60:
        print(f"after 60 s: {len(late) / (args.seconds - 60) * 10:.2f} guesses per 10 s")


if __name__ == "__main__":
    main()
