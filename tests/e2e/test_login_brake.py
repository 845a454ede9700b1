"""The brake on password guessing in the real services: the sixth failure from one
address is answered late, a login from another address meanwhile is not, every
failure is one log line, and the shipped fail2ban filter finds the guesser in them."""
import base64
import pathlib
import shutil
import socket
import subprocess
import threading
import time

import pytest

from conftest import Mailboxes
from tls_office import BOX, PASSWORD, start_pop3

FILTER = pathlib.Path(__file__).resolve().parents[2] / "packaging" / "fail2ban" / "orvex.conf"
GUESSER, OTHER = "127.0.0.1", "127.0.0.2"


class Line:
    """A text-protocol connection from a chosen loopback address."""

    def __init__(self, port, source):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
        self.file = self.sock.makefile("rb")
        self.read()

    def read(self):
        while True:
            line = self.file.readline().decode()
            if line[3:4] != "-":  # the last line of an SMTP reply, or a POP3 status
                return line.rstrip("\r\n")

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.read()

    def close(self):
        self.file.close()
        self.sock.close()


def b64(text):
    return base64.b64encode(text.encode()).decode()


def pop3_login(conn, password, user=BOX):
    conn.send(f"USER {user}")
    return conn.send(f"PASS {password}")


def smtp_login(conn, password, user="ann@office.example"):
    conn.send("AUTH LOGIN")
    conn.send(b64(user))
    return conn.send(b64(password))


def smtp_connect(port, source):
    conn = Line(port, source)
    conn.send("EHLO client.example")
    return conn


def run_guessing(open_guess, login, right_password, failed_reply, ok_prefix):
    """Five free failures, a sixth answered a second late, and, while a seventh waits
    for its turn and its reply, a correct login from the other address."""
    guesser = open_guess(GUESSER)
    for _ in range(5):
        assert login(guesser, "wrong") == failed_reply
    started = time.monotonic()
    assert login(guesser, "wrong") == failed_reply
    assert time.monotonic() - started >= 0.9

    answered = {}

    def seventh():
        parallel = open_guess(GUESSER)  # a second connection gains nothing
        answered["sent"] = time.monotonic()
        answered["reply"] = login(parallel, "wrong")
        answered["at"] = time.monotonic()
        parallel.close()

    thread = threading.Thread(target=seventh)
    thread.start()
    time.sleep(0.2)
    other = open_guess(OTHER)
    assert login(other, right_password).startswith(ok_prefix)
    other_done = time.monotonic()
    other.close()
    thread.join(30)
    assert answered["reply"] == failed_reply
    assert answered["at"] - answered["sent"] >= 1.9  # the seventh failure's reply waits 2 s
    assert other_done < answered["at"]  # the other address was not held up by it
    guesser.close()


def matched_addresses(log_text, tmp_path):
    """The client addresses fail2ban-regex finds with the shipped filter in log_text."""
    log = tmp_path / "service.log"
    log.write_text(log_text)
    filters = tmp_path / "fail2ban" / "filter.d"
    filters.mkdir(parents=True)
    shutil.copy(FILTER, filters / "orvex.conf")
    (filters / "common.conf").symlink_to("/etc/fail2ban/filter.d/common.conf")
    proc = subprocess.run(["fail2ban-regex", "-o", "ip", str(log), str(filters / "orvex.conf")],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout.split()


def test_pop3_pass_guessing_is_braked_and_logged(install, tmp_path):
    boxes = Mailboxes(install)
    boxes.add(BOX, PASSWORD)
    pop3 = start_pop3(install)
    try:
        run_guessing(lambda source: Line(pop3.port, source), pop3_login, PASSWORD, "-ERR Login failed", "+OK Login OK")
        # A mailbox that does not exist fails the same way, and is counted the same.
        conn = Line(pop3.port, GUESSER)
        assert pop3_login(conn, "wrong", user="nobody@office.example") == "-ERR Login failed"
        conn.close()
    finally:
        assert pop3.stop() == 0
    log = pop3.log()
    assert log.count(f"login failed: service=pop3 client={GUESSER} user={BOX}\n") == 7
    assert log.count(f"login failed: service=pop3 client={GUESSER} user=nobody@office.example\n") == 1
    assert f"client={OTHER}" not in log
    assert matched_addresses(log, tmp_path) == [GUESSER] * 8


def test_smtp_auth_guessing_is_braked_and_logged(mail_office, tmp_path):
    mail_office.start()
    port = mail_office.port
    run_guessing(lambda source: smtp_connect(port, source), smtp_login, "ann-pw",
                 "535 Authentication Failed", "235 welcome")
    # A user name made to look like a second log line's address names no one else.
    conn = smtp_connect(port, GUESSER)
    assert smtp_login(conn, "x", user="a client=10.9.9.9 user=b\r\nlogin failed: service=smtp client=10.1.1.1") \
        == "535 Authentication Failed"
    conn.close()
    smtpd = mail_office.smtpd
    mail_office.stop()
    log = smtpd.log()
    assert log.count(f"login failed: service=smtp client={GUESSER} user=ann@office.example\n") == 7
    assert f"client={OTHER}" not in log
    assert matched_addresses(log, tmp_path) == [GUESSER] * 8
