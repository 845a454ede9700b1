#!/usr/bin/python3
"""DKIM signing's cost: orvex-smtpd taking mail for an outside recipient from a local
sender, with signing off, with an RSA 2048-bit key and with an Ed25519 key.

    bench/smtp/dkim_bench.py [--bin build/bin] [--rounds 3]

Three install directories alike but for their keys (orvexctl dkim keygen), each server on
its own loopback port; bench/smtp's smtp_load sends 4 KB messages whose From field is
the local sender, at 1 and 10 sessions, the three servers taking turns, best of --rounds.
The reply to the data comes once the signed copy is queued (file, directory and database
flushed). The queue is never worked: the installs use dial-up with no hour allowed, so
no delivery pass runs during the measurement. Target: the rate with signing at least 0.9
times the rate without.
"""
import argparse
import os
import pathlib
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from loopback import ForegroundServer, free_port  # noqa: E402

SENDER = "bench@office.example"
RECIPIENT = "far@far.example"
SIZE = 4096
LOADS = {1: 300, 10: 1000}
WARM_UP_MESSAGES = 300


class Orvex(ForegroundServer):
    def __init__(self, bin_dir, base, name, algorithm):
        self.bin, self.name, self.root, self.port = bin_dir, name, base / name, free_port()
        self.ctl("init")
        self.ctl("domain", "add", "office.example")
        subprocess.run([str(self.bin / "orvexctl"), "--root", str(self.root), "mailbox", "add", SENDER],
                       input="benchpass\n", text=True, check=True, capture_output=True)
        if algorithm:
            self.ctl("dkim", "keygen", "office.example", "--selector", "bench", "--algorithm", algorithm)
        self.ctl("para", "set", "SmtpPort", str(self.port))
        self.ctl("para", "set", "UseDial", "Y")
        self.ctl("para", "set", "Auth", "N")  # smtp_load does not log in

    def ctl(self, *args):
        subprocess.run([str(self.bin / "orvexctl"), "--root", str(self.root), *args], check=True,
                       capture_output=True)

    def command(self):
        return [str(self.bin / "orvex-smtpd"), "--root", str(self.root)]

    def clear(self):
        with sqlite3.connect(self.root / "Mail.dat") as db:
            ids = [r[0] for r in db.execute("SELECT tMsgID FROM aOutMsg")]
            db.execute("DELETE FROM aOutMsg")
        for msg_id in ids:
            (self.root / "Data" / msg_id).unlink(missing_ok=True)

    def queued(self):
        with sqlite3.connect(self.root / "Mail.dat") as db:
            return [r[0] for r in db.execute("SELECT tMsgID FROM aOutMsg")]

    def signatures_of_one(self):
        ids = self.queued()
        text = (self.root / "Data" / ids[0]).read_bytes() if ids else b""
        return text.count(b"DKIM-Signature:")


def send(load, port, sessions, count):
    proc = subprocess.run([str(load), str(port), str(sessions), str(count), str(SIZE), SENDER, RECIPIENT],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"smtp_load failed: {proc.stderr}")
    return float(proc.stdout.split()[2])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parents[2] / "build" / "bin")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    load = args.bin / "smtp_load"
    for tool in (args.bin / "orvex-smtpd", args.bin / "orvexctl", load):
        if not tool.exists():
            sys.exit(f"missing {tool} (build the project)")

    base = pathlib.Path(tempfile.mkdtemp(prefix="orvex-dkim-bench-"))
    servers = [Orvex(args.bin, base, "unsigned", None), Orvex(args.bin, base, "rsa", "rsa"),
               Orvex(args.bin, base, "ed25519", "ed25519")]
    try:
        for server in servers:
            server.start()
            server.clear()
            send(load, server.port, 1, WARM_UP_MESSAGES)
            expected = {"unsigned": 0, "rsa": 1, "ed25519": 1}[server.name]
            if server.signatures_of_one() != expected:
                sys.exit(f"{server.name}: a queued message holds {server.signatures_of_one()} signatures")
        print(f"cores: {os.cpu_count()}, load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        print(f"\nMessages per second, {SIZE // 1024} KB, queued for the outside (best of {args.rounds})")
        print(f"{'sessions':>8} {'messages':>8} {'unsigned':>9} {'rsa':>8} {'ed25519':>8} {'rsa/off':>8} {'ed/off':>7}")
        worst = float("inf")
        for sessions, count in LOADS.items():
            best = {s.name: 0.0 for s in servers}
            for _ in range(args.rounds):
                for server in servers:
                    server.clear()
                    rate = send(load, server.port, sessions, count)
                    if len(server.queued()) != count:
                        sys.exit(f"{server.name}: {len(server.queued())} of {count} messages queued")
                    best[server.name] = max(best[server.name], rate)
            rsa, ed = best["rsa"] / best["unsigned"], best["ed25519"] / best["unsigned"]
            worst = min(worst, rsa, ed)
            print(f"{sessions:>8} {count:>8} {best['unsigned']:>9.0f} {best['rsa']:>8.0f} {best['ed25519']:>8.0f} "
                  f"{rsa:>8.2f} {ed:>7.2f}")
        print(f"\nlowest ratio signed/unsigned: {worst:.2f} (target 0.9)")
    finally:
        for server in servers:
            try:
                server.stop()
            except Exception as e:  # keep stopping the others
                print(f"stopping {server.name}: {e}", file=sys.stderr)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
