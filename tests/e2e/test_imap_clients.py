"""orvex-imapd with more real clients: curl listing and fetching over imap:// and imaps://
(trusting the office's certificate only), mutt in batch mode reading INBOX and saving a
message to a folder, and IDLE by hand hearing orvex-smtpd's delivery and orvex-pop3d's
deletion within a second."""
import os
import poplib
import pty
import re
import select
import shutil
import smtplib
import socket
import subprocess
import time

import pytest

from conftest import BIN, start_on_own_port
from test_imap import bob
from test_three_protocols import imap_subjects
from tls_office import write_tls_settings


def message(subject, body):
    return (f"From: Ann <ann@office.example>\r\nTo: Bob <bob@office.example>\r\nSubject: {subject}\r\n"
            f"Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n\r\n{body}\r\n").encode()


def deliver(mail_office, *messages):
    """Sends the messages to bob through orvex-smtpd; each is stored when sendmail returns."""
    with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=30) as smtp:
        smtp.login("ann@office.example", "ann-pw")
        for text in messages:
            smtp.sendmail("ann@office.example", ["bob@office.example"], text)


def need(*names):
    for name in names:
        if not (BIN / name).exists():
            pytest.skip(f"{name} is not built")


def subjects(client, folder):
    return sorted(subject for subject, _ in imap_subjects(client, folder))


# ---------------------------------------------------------------------------------- curl

@pytest.fixture
def tls_office(mail_office, install):
    """orvex-smtpd and orvex-imapd with the office's certificate; the implicit-TLS port is
    named in System.snm before the start. Yields (mail_office, imapd, imaps port, cert)."""
    need("orvex-smtpd", "orvex-imapd")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        imaps_port = s.getsockname()[1]
    cert, _, _ = write_tls_settings(install, ImapsPort=imaps_port)
    mail_office.start()
    imapd = start_on_own_port("orvex-imapd", install)
    yield mail_office, imapd, imaps_port, cert
    assert imapd.stop() == 0


def curl(url, *extra, user="bob@office.example:bob-pw"):
    return subprocess.run(["curl", "-sS", "--max-time", "20", "--user", user, *extra, url],
                          capture_output=True, timeout=60)


def test_curl_lists_searches_and_fetches_over_imap_and_imaps(tls_office):
    mail_office, imapd, imaps_port, cert = tls_office
    deliver(mail_office, message("First", "one"), message("Second", "two"))
    bases = {"imap": (f"imap://127.0.0.1:{imapd.port}", ()),
             "imaps": (f"imaps://localhost:{imaps_port}", ("--cacert", str(cert)))}
    for scheme, (base, extra) in bases.items():
        listed = curl(base + "/", *extra)
        assert listed.returncode == 0, (scheme, listed.stderr)
        lines = listed.stdout.decode().splitlines()
        for name in ("INBOX", "Sent", "Drafts", "Trash", "Junk"):
            assert any(re.match(rf'\* LIST \(.*\) "/" "?{name}"?$', line) for line in lines), (scheme, lines)
        found = curl(base + "/INBOX?SUBJECT%20Second", *extra)
        assert found.returncode == 0 and found.stdout.strip() == b"* SEARCH 2", (scheme, found)
        for selector, subject, body in ((";UID=1", "First", "one"), (";MAILINDEX=2", "Second", "two")):
            fetched = curl(base + "/INBOX" + selector, *extra)
            assert fetched.returncode == 0, (scheme, selector, fetched.stderr)
            assert fetched.stdout.partition(b"\r\n")[2] == message(subject, body), (scheme, selector)
        # A section of the message alone.
        part = curl(base + "/INBOX;UID=2/;SECTION=TEXT", *extra)
        assert part.returncode == 0 and part.stdout == b"two\r\n", (scheme, part)
        # A wrong password: curl's "login denied".
        denied = curl(base + "/", *extra, user="bob@office.example:wrong")
        assert denied.returncode == 67, (scheme, denied)
    # Without the office's certificate the imaps connection is refused by curl.
    untrusted = curl(f"imaps://localhost:{imaps_port}/")
    assert untrusted.returncode == 60, untrusted
    # Fetching marked the messages read; the mailbox is otherwise as it was.
    client = bob(imapd.port)
    client.select("INBOX", readonly=True)
    _, flags = client.fetch("1:*", "(FLAGS)")
    assert all(b"\\Seen" in f for f in flags), flags
    client.logout()


# ---------------------------------------------------------------------------------- mutt

def run_on_terminal(argv, env, timeout=60):
    """Runs a full-screen program on a pseudo-terminal until it exits, reading (and
    dropping) its screen so it never blocks; returns (exit status, screen text)."""
    controller, terminal = pty.openpty()
    proc = subprocess.Popen(argv, stdin=terminal, stdout=terminal, stderr=terminal, env=env,
                            start_new_session=True)
    os.close(terminal)
    screen = bytearray()
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(controller, 65536)
                except OSError:  # the program closed the terminal
                    chunk = b""
                if not chunk and proc.poll() is not None:
                    break
                screen += chunk
            elif proc.poll() is not None:
                break
        else:
            proc.kill()
            proc.wait()
            raise AssertionError("still running after %s s: %r" % (timeout, bytes(screen[-2000:])))
        return proc.wait(10), screen.decode(errors="replace")
    finally:
        os.close(controller)


def test_mutt_reads_inbox_and_saves_a_message_to_a_folder(mail_office, install, tmp_path):
    if shutil.which("mutt") is None:
        pytest.skip("mutt is not installed")
    need("orvex-smtpd", "orvex-imapd")
    mail_office.start()
    imapd = start_on_own_port("orvex-imapd", install)
    try:
        deliver(mail_office, message("Keep here", "stays in INBOX"), message("File away", "goes to Archive"))
        piped = tmp_path / "piped.eml"
        muttrc = tmp_path / "muttrc"
        muttrc.write_text(f"""set folder="imap://127.0.0.1:{imapd.port}/"
set spoolfile="+INBOX"
set imap_user="bob@office.example"
set imap_pass="bob-pw"
set ssl_starttls=no
set ssl_force_tls=no
set header_cache=""
set message_cachedir=""
set sort=mailbox-order
set confirmcreate=no
set confirmappend=no
set delete=yes
set quit=yes
set wait_key=no
set pipe_decode=no
set mail_check=60
""")
        # Read the first message into a file, save the second to a new folder, expunge, quit.
        keys = (f"<first-entry><pipe-message>cat > {piped}<enter>"
                "<next-entry><save-message>=Archive<enter><sync-mailbox><quit>")
        env = {**os.environ, "TERM": "vt100", "HOME": str(tmp_path), "LC_ALL": "C.UTF-8"}
        status, screen = run_on_terminal(["mutt", "-n", "-F", str(muttrc), "-e", f'push "{keys}"'], env)
        assert status == 0, screen[-2000:] + imapd.log()
        text = piped.read_bytes().replace(b"\r\n", b"\n")
        assert b"Subject: Keep here\n" in text and text.endswith(b"\n\nstays in INBOX\n"), text

        client = bob(imapd.port)
        assert subjects(client, "INBOX") == ["Keep here"]
        assert subjects(client, "Archive") == ["File away"]
        _, data = client.fetch("1", "(BODY.PEEK[TEXT])")
        assert data[0][1] == b"goes to Archive\r\n", data
        client.logout()
        rows = mail_office.rows("SELECT tMsgID FROM aLocalMsg WHERE tRcpt = 'bob@office.example'")
        assert len(rows) == 2 and all((install.data / msg_id).is_file() for (msg_id,) in rows), rows
    finally:
        assert imapd.stop() == 0


# ---------------------------------------------------------------------------------- IDLE

class Line:
    """A raw IMAP connection: send a line, wait for a line matching a pattern."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buffer = b""
        self.heard = []  # every line read so far

    def send(self, line):
        self.sock.sendall(line + b"\r\n")

    def expect(self, pattern, timeout=10.0):
        """The first line matching the pattern, read within the timeout; fails otherwise."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            while b"\r\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\r\n", 1)
                seen.append(line)
                self.heard.append(line)
                if re.search(pattern, line):
                    return line
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {pattern!r} within {timeout} s; heard {seen}")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError(f"connection closed; heard {seen}")
            self.buffer += chunk

    def close(self):
        self.sock.close()


def test_idle_hears_delivery_and_pop3_deletion_within_a_second(mail_office, install):
    need("orvex-smtpd", "orvex-pop3d", "orvex-imapd")
    mail_office.start()
    pop3d = start_on_own_port("orvex-pop3d", install)
    imapd = start_on_own_port("orvex-imapd", install)
    try:
        deliver(mail_office, message("Before", "already here"))
        idle = Line(imapd.port)
        idle.expect(rb"^\* OK")
        idle.send(b"a LOGIN bob@office.example bob-pw")
        idle.expect(rb"^a OK")
        idle.send(b"b SELECT INBOX")
        idle.expect(rb"^\* 1 EXISTS")
        idle.expect(rb"^b OK")
        idle.send(b"c IDLE")
        idle.expect(rb"^\+ ")
        heard = []
        for n in (2, 3):
            deliver(mail_office, message(f"New {n}", "while idling"))
            stored = time.monotonic()
            idle.expect(rb"^\* %d EXISTS" % n, timeout=5)
            heard.append(time.monotonic() - stored)
        # POP3 deletes the first message when its session ends.
        pop = poplib.POP3("127.0.0.1", pop3d.port, timeout=10)
        pop.user("bob@office.example")
        pop.pass_("bob-pw")
        assert pop.stat()[0] == 3
        pop.dele(1)
        pop.quit()
        deleted = time.monotonic()
        idle.expect(rb"^\* 1 EXPUNGE$", timeout=5)
        heard.append(time.monotonic() - deleted)
        idle.send(b"DONE")
        idle.expect(rb"^c OK")
        # The session's view now matches the store: two messages, the new ones.
        idle.send(b"d FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        idle.expect(rb"^\* 1 FETCH \(UID 2 ")
        idle.expect(rb"^Subject: New 2")
        idle.expect(rb"^\* 2 FETCH \(UID 3 ")
        idle.expect(rb"^Subject: New 3")
        idle.expect(rb"^d OK")
        idle.send(b"e LOGOUT")
        idle.expect(rb"^e OK")
        idle.close()
    finally:
        assert imapd.stop() == 0
        assert pop3d.stop() == 0
    # The service looks at the store four times a second, so a second is the promise; the
    # bound leaves room for a machine loaded by other tests (and sanitizers).
    assert all(seconds < 2.5 for seconds in heard), heard


# -------------------------------------------------------------------- SEARCH in UTF-8

ENCODED = ("From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@outside.example>\r\n"
           "Subject: =?UTF-8?B?S8Okc2UgdW5kIEJyb3Q=?=\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           "Grüße aus Köln\r\n").encode()


def test_search_in_utf8_finds_encoded_words(mail_office, install):
    need("orvex-smtpd", "orvex-imapd")
    mail_office.start()
    imapd = start_on_own_port("orvex-imapd", install)
    try:
        deliver(mail_office, message("Plain", "nothing special"), ENCODED)
        client = bob(imapd.port)
        client.select("INBOX", readonly=True)
        for key, text, found in (("SUBJECT", "Käse und", b"2"),     # =?UTF-8?B?...?=
                                 ("SUBJECT", "S8Okc2U", b"2"),      # the field as stored
                                 ("FROM", "Jörg Müller", b"2"),     # =?ISO-8859-1?Q?...?=
                                 ("SUBJECT", "Brot", b"2"),
                                 ("SUBJECT", "Plain", b"1"),
                                 ("SUBJECT", "Wurst", b""),
                                 ("BODY", "Grüße", b"2")):
            client.literal = text.encode()
            assert client.search("UTF-8", key) == ("OK", [found]), (key, text)
        client.logout()
    finally:
        assert imapd.stop() == 0
