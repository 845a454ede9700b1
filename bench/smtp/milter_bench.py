#!/usr/bin/python3
"""SMTP with the rspamd milter against without: two orvex-smtpd on the same machine, one
asking Debian's rspamd (milter mode, loopback, private configuration: see
tests/e2e/rspamd_milter.py) about every message, the other asking no filter.

    bench/smtp/milter_bench.py [--bin build/bin] [--rounds 3]

The load is bench/smtp's smtp_load (built with the project) at 1 and 10 sessions, 1 KB
and 4 KB messages to one local mailbox; best of --rounds per case, the two servers
taking turns, after 200 unmeasured messages to each. Prints the rates and the ratio
with / without. Needs `scripts/deps.sh test` (rspamd); runs as any user.
"""
import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve()
sys.path.insert(0, str(HERE.parents[1]))
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE.parents[2] / "tests" / "e2e"))
import run_bench  # noqa: E402
from loopback import free_port  # noqa: E402
from rspamd_milter import RspamdMilter  # noqa: E402

MAILBOX, SENDER = run_bench.MAILBOX, run_bench.SENDER
LOADS = {1024: {1: 200, 10: 600}, 4096: {1: 200, 10: 600}}
WARM_UP_MESSAGES = 200


class Orvex(run_bench.Orvex):
    """run_bench's Orvex with its mailbox, in a directory of its own, with or without rspamd."""

    def __init__(self, bin_dir, base, milter_address):
        base.mkdir()
        super().__init__(bin_dir, base, tls=False)
        self.name = "with rspamd" if milter_address else "without"
        if milter_address:
            with open(self.root / "System.snm", "a") as f:
                f.write(f"[Milter]\nrspamd={milter_address} command=60 body=120\n")


def send(load, port, sessions, size, count):
    """Messages per second of one run; exits when a message was refused."""
    start = time.monotonic()
    proc = subprocess.run([str(load), str(port), str(sessions), str(count), str(size), SENDER, MAILBOX],
                          capture_output=True, text=True)
    elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"smtp_load failed: {proc.stdout}{proc.stderr}")
    return count / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", type=pathlib.Path, default=HERE.parents[2] / "build" / "bin")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    load = args.bin / "smtp_load"
    for tool in (args.bin / "orvex-smtpd", args.bin / "orvexctl", load):
        if not tool.exists():
            sys.exit(f"missing {tool} (build the project)")
    if not shutil.which("rspamd"):
        sys.exit("rspamd is not installed (scripts/deps.sh test)")

    base = pathlib.Path(tempfile.mkdtemp(prefix="orvex-milter-bench-"))
    (base / "rspamd").mkdir()
    rspamd = RspamdMilter(base / "rspamd", free_port())
    servers = []
    try:
        rspamd.wait_ready()
        servers = [Orvex(args.bin, base / "plain", None), Orvex(args.bin, base / "filtered", rspamd.address)]
        for server in servers:
            server.start()
            send(load, server.port, 1, 1024, WARM_UP_MESSAGES)
        print(f"best of {args.rounds} rounds, messages per second")
        print(f"{'size':>6} {'sessions':>8} {'messages':>8} {'without':>8} {'rspamd':>8} {'ratio':>6}")
        for size, counts in LOADS.items():
            for sessions, count in counts.items():
                best = {s.name: 0.0 for s in servers}
                for _ in range(args.rounds):
                    for server in servers:
                        server.clear()
                        best[server.name] = max(best[server.name], send(load, server.port, sessions, size, count))
                        if server.delivered() != count:
                            sys.exit(f"{server.name}: {server.delivered()} of {count} messages stored")
                ratio = best["with rspamd"] / best["without"]
                print(f"{size // 1024:>5}K {sessions:>8} {count:>8} {best['without']:>8.0f} "
                      f"{best['with rspamd']:>8.0f} {ratio:>6.2f}")
    finally:
        for server in servers:
            server.stop()
        rspamd.stop()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
