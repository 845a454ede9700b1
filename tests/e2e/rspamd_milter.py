"""Debian's rspamd in milter mode on a loopback port, from a private configuration
directory: the packaged rules with one worker, the milter proxy scanning by itself, no
redis, DNS lookups that fail fast, loopback counted as any client, and the
Authentication-Results header added. Used by the end-to-end test and bench/smtp."""
import pathlib
import signal
import socket
import subprocess
import time

RSPAMD_CONF = """
.include "$CONFDIR/common.conf"
options {
    pidfile = "$RUNDIR/rspamd.pid";
    .include "$CONFDIR/options.inc"
    local_addrs = [];
    dns { nameserver = ["127.0.0.1:1"]; timeout = 0.5s; retransmits = 1; }
}
logging { type = "file"; filename = "$LOGDIR/rspamd.log"; level = "info"; }
worker "rspamd_proxy" {
    bind_socket = "127.0.0.1:%d";
    milter = yes;
    timeout = 120s;
    count = 1;
    upstream "local" { default = yes; self_scan = yes; }
}
"""
MILTER_HEADERS = """
use = ["authentication-results"];
skip_local = false;
skip_authenticated = false;
"""


class RspamdMilter:
    def __init__(self, directory: pathlib.Path, port: int):
        self.directory, self.port = directory, port
        (directory / "rspamd.conf").write_text(RSPAMD_CONF % port)
        (directory / "local.d").mkdir(exist_ok=True)
        (directory / "local.d" / "milter_headers.conf").write_text(MILTER_HEADERS)
        variables = [f"--var={name}={directory}" for name in ("LOCAL_CONFDIR", "RUNDIR", "DBDIR", "LOGDIR")]
        self.proc = subprocess.Popen(["rspamd", "-f", "-i", "-c", str(directory / "rspamd.conf"),
                                      "--var=CONFDIR=/etc/rspamd", *variables],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, start_new_session=True)

    @property
    def address(self):
        return f"inet:127.0.0.1:{self.port}"

    def log(self):
        log = self.directory / "rspamd.log"
        return log.read_text(errors="replace") if log.exists() else ""

    def wait_ready(self, timeout=240.0):
        """Loading the packaged rules takes a while on a busy machine; raises when rspamd
        ended or did not listen in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("rspamd exited: " + self.log()[-2000:])
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError(f"rspamd does not listen on port {self.port}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
