"""Shared fixtures of the end-to-end tests: real binaries from $ORVEX_BIN on a real
install directory, services on loopback ports."""
import os
import pathlib
import re
import signal
import socket
import sqlite3
import subprocess
import tempfile
import time

import pytest

BIN = pathlib.Path(os.environ.get("ORVEX_BIN", pathlib.Path(__file__).resolve().parents[2] / "build" / "bin"))


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Install:
    """A temporary install directory made by `orvexctl init`."""

    def __init__(self, root: pathlib.Path):
        self.root = root
        self.ctl("init")
        # Outbound delivery asks only the DNS servers a test names, never the host's.
        (root / "System.snm").write_text("[Resolver]\nHostServers=N\n")

    def ctl(self, *args, input=None, check=True):
        """Runs orvexctl on this install directory; returns the CompletedProcess."""
        proc = subprocess.run([str(BIN / "orvexctl"), "--root", str(self.root), *args],
                              input=input, capture_output=True, text=True, timeout=60)
        if check and proc.returncode != 0:
            raise AssertionError(f"orvexctl {' '.join(args)} failed: {proc.stderr}")
        return proc

    def para(self, name, value):
        # --force: tests also store the broken values whose handling by the services they check.
        self.ctl("para", "set", name, value, "--force")

    @property
    def data(self) -> pathlib.Path:
        return self.root / "Data"

    @property
    def db(self) -> pathlib.Path:
        return self.root / "Mail.dat"


class Mailboxes:
    """Mailboxes (made with orvexctl) and stored messages of an install directory, the
    messages written as the store writes them: the file, then its aLocalMsg row."""

    def __init__(self, install):
        self.install = install
        self.counter = 0
        install.ctl("domain", "add", "office.example")

    def add(self, address, password, locked=False):
        self.install.ctl("mailbox", "add", address, *(["--locked"] if locked else []), input=password + "\n")

    def store(self, address, text: bytes, size=None):
        """A message file and its aLocalMsg row; returns the identifier."""
        self.counter += 1
        msg_id = f"20260101000000{self.counter}orvex.orvex"
        self.install.data.mkdir(exist_ok=True)
        (self.install.data / msg_id).write_bytes(text)
        with sqlite3.connect(self.install.db) as db:
            db.execute("INSERT INTO aLocalMsg (tMsgID, tPriority, tSubject, tSender, tRcpt, tDate, tSize, tState)"
                       " VALUES (?, 2, 's', 'a@outside.example', ?, '2026-01-01 00:00:00', ?, 0)",
                       (msg_id, address.lower(), len(text) if size is None else size))
        return msg_id

    def rows(self, address):
        with sqlite3.connect(self.install.db) as db:
            return db.execute("SELECT COUNT(*) FROM aLocalMsg WHERE tRcpt = ?", (address,)).fetchone()[0]


@pytest.fixture
def install(tmp_path):
    return Install(tmp_path / "orvex")


class Daemon:
    """A service binary running in the foreground on an install directory. Its output
    goes to a file (a pipe nobody reads would stall a talkative service); log() reads it."""

    def __init__(self, name, install, port=None, extra_args=(), env=None):
        self.port = port
        self.output = tempfile.TemporaryFile(mode="w+", prefix=name + "-")
        self.proc = subprocess.Popen([str(BIN / name), "--root", str(install.root), *extra_args],
                                     stdout=self.output, stderr=subprocess.STDOUT, text=True,
                                     env=None if env is None else {**os.environ, **env})
        if port is not None:
            wait_for_port(port, self.proc, self.log)

    def log(self):
        self.output.seek(0)
        return self.output.read()

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("service did not stop within %s s" % timeout)
        return self.proc.returncode


# The parameter of each service's port, and the log line that names the port it took.
PORT_PARAMETER = {"orvex-smtpd": "SmtpPort", "orvex-pop3d": "Pop3Port"}
LISTENER_LINE = {"orvex-smtpd": re.compile(r"SMTP listener on port (\d+)"),
                 "orvex-pop3d": re.compile(r"POP3 listener on port (\d+)")}


def start_on_own_port(name, install, extra_args=(), env=None, timeout=30.0):
    """Starts the service with its port parameter 0: it binds a free port itself and
    names it in its log, so no other program can take the port between a choice and
    the bind. The Daemon's port is the one it took."""
    install.para(PORT_PARAMETER[name], "0")
    daemon = Daemon(name, install, None, extra_args, env)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = LISTENER_LINE[name].search(daemon.log())
        if found:
            daemon.port = int(found.group(1))
            return daemon
        if daemon.proc.poll() is not None:
            raise AssertionError(f"{name} exited early: " + daemon.log())
        time.sleep(0.05)
    daemon.stop()
    raise AssertionError(f"{name} named no port: " + daemon.log())


def wait_for_port(port, proc=None, log=lambda: "", timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise AssertionError("service exited early: " + log())
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on port {port}")


def wait_until(predicate, timeout=30.0):
    """Polls predicate every 0.2 s until it holds (True) or the time is up (False)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def swaks_send(port, sender, rcpt, user, password, data_file):
    """Sends data_file with swaks over EHLO and AUTH LOGIN; returns the CompletedProcess."""
    return subprocess.run(["swaks", "--server", f"127.0.0.1:{port}", "--ehlo", "swaks.example",
                           "--from", sender, "--to", rcpt,
                           "--auth", "LOGIN", "--auth-user", user, "--auth-password", password,
                           "--data", str(data_file)], capture_output=True, text=True, timeout=60)


class MailOffice:
    """An install directory with the domain office.example, the mailboxes ann and bob
    (passwords "ann-pw" and "bob-pw"), the group team@office.example of both, and
    orvex-smtpd on a port of its own once start() is called."""

    def __init__(self, install):
        self.install = install
        self.smtpd = None
        install.ctl("domain", "add", "office.example")
        for box in ("ann", "bob"):
            install.ctl("mailbox", "add", f"{box}@office.example", input=f"{box}-pw\n")
        install.ctl("group", "add", "team@office.example")
        for box in ("ann", "bob"):
            install.ctl("group", "member-add", "team@office.example", f"{box}@office.example")

    def start(self, **params):
        """Sets the parameters (read by the service at start only), then starts orvex-smtpd."""
        self.stop()
        for name, value in params.items():
            self.install.para(name, value)
        self.smtpd = start_on_own_port("orvex-smtpd", self.install)
        return self.smtpd

    def stop(self):
        if self.smtpd is not None:
            assert self.smtpd.stop() == 0
            self.smtpd = None

    @property
    def port(self):
        return self.smtpd.port

    def rows(self, sql, args=()):
        with sqlite3.connect(self.install.db) as db:
            return db.execute(sql, args).fetchall()

    def stored(self, table="aLocalMsg"):
        """(recipient, message file bytes) of every row of the table, in insertion order."""
        return [(rcpt, (self.install.data / msg_id).read_bytes())
                for msg_id, rcpt in self.rows(f"SELECT tMsgID, tRcpt FROM {table} ORDER BY rowid")]


@pytest.fixture
def mail_office(install):
    office = MailOffice(install)
    yield office
    office.stop()
