"""Memory per IMAP session: an APPEND's message past a small buffer waits in a temporary
file, so sessions part-way through large messages do not grow orvex-imapd; the messages
are stored whole; a spool that cannot be written refuses the message and the session
goes on."""
import imaplib
import resource
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from conftest import BIN, LISTENER_LINE, start_on_own_port, wait_until
from test_smtp_memory import in_flight, rss_kib

SESSIONS = 10
SIZE = 4 * 1024 * 1024


@pytest.fixture
def office(mail_office, install):
    if not (BIN / "orvex-imapd").exists():
        pytest.skip("orvex-imapd is not built")
    # Room for every message in bob's mailbox (the quota is in MB).
    mail_office.rows("UPDATE aLocalBox SET tSize = 1000 WHERE MailBox = 'bob@office.example'")
    return install


def message(n):
    body = b"".join(b"%02d %07d " % (n, i) + b"z" * 88 + b"\r\n" for i in range(SIZE // 100))
    return b"Subject: large %d\r\n\r\n" % n + body


def line(conn):
    data = b""
    while not data.endswith(b"\r\n"):
        more = conn.recv(1)
        assert more, "the connection closed"
        data += more
    return data


def tagged(conn, tag):
    while True:
        got = line(conn)
        if got.startswith(tag + b" "):
            return got


def read_back(port, count):
    client = imaplib.IMAP4("127.0.0.1", port, timeout=60)
    client.login("bob@office.example", "bob-pw")
    client.select("INBOX", readonly=True)
    status, data = client.fetch(f"1:{count}", "(BODY.PEEK[])")
    assert status == "OK"
    client.logout()
    return sorted(part[1] for part in data if isinstance(part, tuple))


def test_sessions_part_way_through_large_appends_hold_little_memory(office):
    imapd = start_on_own_port("orvex-imapd", office)
    try:
        pid = imapd.proc.pid
        before_rss = rss_kib(pid)
        messages = [message(n) for n in range(SESSIONS)]
        sessions = []
        try:
            for n, text in enumerate(messages):
                conn = socket.create_connection(("127.0.0.1", imapd.port), timeout=60)
                assert line(conn).startswith(b"* OK")
                conn.sendall(b"a LOGIN bob@office.example bob-pw\r\n")
                assert tagged(conn, b"a").startswith(b"a OK")
                conn.sendall(b"b APPEND INBOX {%d}\r\n" % len(text))
                assert line(conn).startswith(b"+")
                conn.sendall(text[:-1])  # all but its last octet
                sessions.append(conn)
            # Every octet sent has been read by the service.
            assert wait_until(lambda: in_flight(imapd.port) == 0, timeout=120)
            grown_mib = (rss_kib(pid) - before_rss) / 1024
            # 10 sessions x 4 MiB held in memory would be 40 MiB; what the service keeps is
            # the sessions' small buffers (a sanitizer's allocator keeps freed memory aside,
            # so the bound leaves room for it).
            held_mib = SESSIONS * SIZE / (1024 * 1024)
            print(f"orvex-imapd grew by {grown_mib:.1f} MiB with {SESSIONS} APPENDs of 4 MiB in flight")
            assert grown_mib < held_mib / 2, f"the service grew by {grown_mib:.1f} MiB"
            for conn, text in zip(sessions, messages):
                conn.sendall(text[-1:] + b"\r\n")
            for conn in sessions:
                assert tagged(conn, b"b").startswith(b"b OK [APPENDUID ")
        finally:
            for conn in sessions:
                conn.close()
        assert read_back(imapd.port, SESSIONS) == sorted(messages)

        # The same from imaplib, ten sessions at once, each message read back whole.
        results = []

        def append(text):
            client = imaplib.IMAP4("127.0.0.1", imapd.port, timeout=60)
            client.login("bob@office.example", "bob-pw")
            results.append(client.append("INBOX", None, None, text)[0])
            client.logout()

        more = [message(n) for n in range(SESSIONS, 2 * SESSIONS)]
        threads = [threading.Thread(target=append, args=(text,)) for text in more]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        assert results == ["OK"] * SESSIONS
        assert read_back(imapd.port, 2 * SESSIONS) == sorted(messages + more)
    finally:
        assert imapd.stop() == 0


def test_a_literal_before_the_message_is_an_argument_as_before(office):
    """The folder name as a literal: a small one names the folder, one past 64 KiB is
    refused once the command is read, and the session goes on."""
    imapd = start_on_own_port("orvex-imapd", office)
    try:
        conn = socket.create_connection(("127.0.0.1", imapd.port), timeout=60)
        assert line(conn).startswith(b"* OK")
        conn.sendall(b"a LOGIN bob@office.example bob-pw\r\n")
        assert tagged(conn, b"a").startswith(b"a OK")
        text = message(1)
        conn.sendall(b"b APPEND {5}\r\n")
        assert line(conn).startswith(b"+")
        conn.sendall(b"INBOX {%d}\r\n" % len(text))
        assert line(conn).startswith(b"+")
        conn.sendall(text + b"\r\n")
        assert tagged(conn, b"b").startswith(b"b OK [APPENDUID ")
        conn.sendall(b"c APPEND {70000}\r\n")
        assert line(conn).startswith(b"+")
        conn.sendall(b"x" * 70000 + b" {5+}\r\nhello\r\n")
        assert tagged(conn, b"c") == b"c NO [TOOBIG] Literal too large\r\n"
        conn.sendall(b"d NOOP\r\n")
        assert tagged(conn, b"d").startswith(b"d OK")
        conn.close()
        assert read_back(imapd.port, 1) == [text]
    finally:
        assert imapd.stop() == 0


def start_with_file_size_limit(install, limit):
    """orvex-imapd whose files may not grow past limit octets (as on a full disk): a write
    past it fails with EFBIG, SIGXFSZ ignored."""
    install.para("ImapPort", "0")

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    output = tempfile.TemporaryFile(mode="w+")
    proc = subprocess.Popen([str(BIN / "orvex-imapd"), "--root", str(install.root)], stdout=output,
                            stderr=subprocess.STDOUT, text=True, preexec_fn=limited, restore_signals=False)

    def log():
        output.seek(0)
        return output.read()

    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        found = LISTENER_LINE["orvex-imapd"].search(log())
        if found:
            return proc, int(found.group(1)), log
        assert proc.poll() is None, log()
        time.sleep(0.05)
    proc.kill()
    raise AssertionError("orvex-imapd named no port: " + log())


def test_a_spool_that_fails_refuses_the_message_and_the_session_goes_on(office):
    proc, port, log = start_with_file_size_limit(office, 2 * 1024 * 1024)
    try:
        client = imaplib.IMAP4("127.0.0.1", port, timeout=60)
        client.login("bob@office.example", "bob-pw")
        status, data = client.append("INBOX", None, None, message(0))
        assert status == "NO" and b"[SERVERBUG]" in data[0], data
        # The literal was read to its end: the next commands are answered in step.
        assert client.noop()[0] == "OK"
        small = b"Subject: small\r\n\r\nafter the refused one\r\n"
        assert client.append("INBOX", None, None, small)[0] == "OK"
        client.select("INBOX", readonly=True)
        status, data = client.fetch("1:*", "(BODY.PEEK[])")
        assert status == "OK" and [part[1] for part in data if isinstance(part, tuple)] == [small]
        client.logout()
        assert "cannot keep an APPEND's message" in log()
    finally:
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(10) == 0
