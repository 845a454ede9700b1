"""orvex-smtpd as a service: start attempts, what a start does to the database, stop,
and sessions that wait for the database while others go on."""
import re
import select
import socket
import sqlite3
import subprocess
import time

import pytest

from conftest import BIN, free_port
from test_smtp_dialogue import Wire


def test_a_non_numeric_first_try_fails_all_19_attempts(install):
    install.para("SmtpPort", str(free_port()))
    install.para("FirstTry", "soon")
    proc = subprocess.run([str(BIN / "orvex-smtpd"), "--root", str(install.root)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode != 0
    failures = re.findall(r"start attempt (\d+) of 19 failed: (.*)", proc.stderr)
    assert [int(n) for n, _ in failures] == list(range(1, 20))
    assert {text for _, text in failures} == {"'soon' is not a valid integer value"}
    assert proc.stderr.rstrip().endswith("the service did not start: 'soon' is not a valid integer value")


def test_a_start_releases_held_rows_and_creates_the_dial_schedule(mail_office):
    mail_office.rows("INSERT INTO aOutMsg (tMsgID, tRcpt, tSending, tSendTime) VALUES"
                     " ('held', 'x@far.example', 1, 3), ('free', 'y@far.example', 0, 0)")
    mail_office.rows("DELETE FROM aTimeZone")
    mail_office.start()
    assert mail_office.rows("SELECT tMsgID, tSending, tSendTime FROM aOutMsg ORDER BY rowid") == [
        ("held", 0, 3), ("free", 0, 0)]
    assert mail_office.rows("SELECT tTime, t1 + t2 + t3 + t4 + t5 + t6 + t7 FROM aTimeZone ORDER BY tTime") == [
        (hour, 0) for hour in range(24)]


def test_sigterm_stops_the_service_with_sessions_open(mail_office):
    # 51 sessions from one address: beyond the default cap per client.
    smtpd = mail_office.start(Auth="N", SmtpMaxConnectionsPerClient="100")
    idle = [Wire(mail_office.port) for _ in range(50)]
    mid_data = Wire(mail_office.port)
    mid_data.send("HELO client.example")
    mid_data.send("MAIL FROM:<x@far.example>")
    mid_data.send("RCPT TO:<ann@office.example>")
    mid_data.send("DATA")
    mid_data.sock.sendall(b"Subject: never finished\r\n\r\npart of a message\r\n")
    assert smtpd.stop(timeout=10) == 0
    mail_office.smtpd = None
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", smtpd.port), timeout=2)
    assert all(w.closed() for w in idle + [mid_data])
    assert mail_office.stored() == []  # nothing of an unfinished transaction


def test_sessions_waiting_for_the_database_do_not_hold_up_others(mail_office):
    mail_office.start(Auth="N")
    waiting = []
    for _ in range(40):  # more than the pool for blocking calls has threads
        wire = Wire(mail_office.port)
        wire.send("HELO client.example")
        wire.send("MAIL FROM:<x@far.example>")
        wire.send("RCPT TO:<ann@office.example>")
        assert wire.send("DATA").startswith("354")
        waiting.append(wire)
    # Another program holds the write lock, as the console does while it saves.
    lock = sqlite3.connect(mail_office.install.db, isolation_level=None)
    lock.execute("BEGIN IMMEDIATE")
    try:
        for wire in waiting:
            wire.sock.sendall(b"Subject: waiting\r\n\r\nfor the lock\r\n.\r\n")
        quick = Wire(mail_office.port)
        assert quick.send("EHLO client.example").startswith("250-")
        assert quick.send("MAIL FROM:<x@far.example>") == "250 x@far.example Address Okay\r\n"
        assert quick.send("RCPT TO:<bob@office.example>") == "250 bob@office.example Address Okay\r\n"
        for _ in range(20):
            assert quick.send("NOOP") == "250 Ok\r\n"
        readable, _, _ = select.select([w.sock for w in waiting], [], [], 0)
        assert [w.reply() for w in waiting if w.sock in readable] == []  # all still waiting for the database
    finally:
        lock.execute("ROLLBACK")
        lock.close()
    for wire in waiting:
        assert wire.reply() == b"250 Ok\r\n"
    assert len(mail_office.stored()) == 40


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1))


def test_a_message_over_the_limit_is_read_to_its_end_without_being_held(mail_office):
    smtpd = mail_office.start(Auth="N", SmtpMailLimit="1000000")
    wire = Wire(mail_office.port)
    wire.send("HELO client.example")
    wire.send("MAIL FROM:<x@far.example>")
    wire.send("RCPT TO:<ann@office.example>")
    assert wire.send("DATA").startswith("354")
    before = peak_rss_kib(smtpd.proc.pid)
    line = b"0123456789" * 100 + b"\r\n"
    chunk = line * 1024  # about 1 MB
    for _ in range(64):
        wire.sock.sendall(chunk)
    assert wire.data(b"") == "552 Your message exceeds maxinum(1000000). This server won't accept it\r\n"
    # Only what the limit allows was ever held: far less than the 64 MB received.
    assert peak_rss_kib(smtpd.proc.pid) - before < 16 * 1024
    assert wire.send("NOOP") == "250 Ok\r\n"
