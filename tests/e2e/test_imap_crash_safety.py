"""orvex-imapd killed with SIGKILL during APPEND, MOVE and EXPUNGE: every acknowledged
message is still in exactly one folder, and no row is left without its file."""
import imaplib
import random
import re
import sqlite3

from conftest import BIN, Mailboxes, start_on_own_port
from test_crash_safety import kill_while_working

import pytest

ROUNDS = 3


def connect(port):
    client = imaplib.IMAP4("127.0.0.1", port, timeout=10)
    client.login("joe@office.example", "pw")
    return client


def appender(port, name, acknowledged):
    def work(stop):
        n = 0
        while not stop.is_set():
            try:
                client = connect(port)
                while not stop.is_set():
                    marker = f"{name}-{n}"
                    n += 1
                    status, _ = client.append("INBOX", None, None, f"Subject: {marker}\r\n\r\nkeep me\r\n".encode())
                    if status == "OK":
                        acknowledged.append(marker)
            except (OSError, imaplib.IMAP4.error, imaplib.IMAP4.abort):
                return
    return work


def mover(port):
    def work(stop):
        while not stop.is_set():
            try:
                client = connect(port)
                while not stop.is_set():
                    client.select("INBOX")
                    client.uid("MOVE", "1:*", "Trash")
                    client.select("Drafts")
                    client.append("Drafts", None, None, b"Subject: scratch\r\n\r\nthrow away\r\n")
                    client.store("1:*", "+FLAGS", "(\\Deleted)")
                    client.expunge()
            except (OSError, imaplib.IMAP4.error, imaplib.IMAP4.abort):
                return
    return work


def subjects(client, folder):
    status, data = client.select(folder)
    assert status == "OK"
    if data == [b"0"]:
        return []
    status, data = client.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    return [re.search(rb"Subject: (\S+)", part[1]).group(1).decode() for part in data if isinstance(part, tuple)]


def test_imapd_killed_loses_no_acknowledged_message(install):
    if not (BIN / "orvex-imapd").exists():
        pytest.skip("orvex-imapd is not built")
    boxes = Mailboxes(install)
    boxes.add("joe@office.example", "pw")
    with sqlite3.connect(install.db) as db:
        db.execute("UPDATE aLocalBox SET tSize = 100 WHERE MailBox = 'joe@office.example'")
    acknowledged = []
    rng = random.Random(5)
    for round_ in range(ROUNDS):
        daemon = start_on_own_port("orvex-imapd", install)
        port = daemon.port
        kill_while_working(daemon, [appender(port, f"r{round_}a{i}", acknowledged) for i in range(2)] + [mover(port)],
                           rng)
    assert len(acknowledged) > 20

    with sqlite3.connect(install.db) as db:
        rows = [msg_id for (msg_id,) in db.execute("SELECT tMsgID FROM aLocalMsg")]
    for msg_id in rows:
        assert (install.data / msg_id).is_file(), "every row keeps its file"

    daemon = start_on_own_port("orvex-imapd", install)
    try:
        client = connect(daemon.port)
        found = subjects(client, "INBOX") + subjects(client, "Trash")
        client.logout()
    finally:
        assert daemon.stop() == 0
    missing = [m for m in acknowledged if m not in found]
    assert not missing, f"{len(missing)} acknowledged messages lost, e.g. {missing[:3]}"
    twice = [m for m in set(found) if m != "scratch" and found.count(m) > 1]
    assert not twice, f"messages in two places: {twice[:3]}"
