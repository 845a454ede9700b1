"""orvex-imapd with real clients: Python's imaplib (IDLE by hand), curl over imap:// and
imaps://, beside orvex-smtpd delivering and orvex-pop3d deleting on the same mailbox."""
import imaplib
import poplib
import re
import selectors
import socket
import ssl
import subprocess
import time

import pytest

from conftest import BIN, start_on_own_port, swaks_send, wait_until
from tls_office import verifying_context, write_tls_settings

MESSAGE = (b"From: Ann <ann@office.example>\r\nTo: Bob <bob@office.example>\r\nSubject: Figures\r\n"
           b"Date: Fri, 11 Dec 2026 16:03:54 +0000\r\n\r\nHello Bob,\r\nthe figures.\r\n")


def start_imap(install):
    return start_on_own_port("orvex-imapd", install)


@pytest.fixture
def office(mail_office, install):
    """orvex-smtpd, orvex-pop3d and orvex-imapd on one install directory with ann and bob."""
    for name in ("orvex-smtpd", "orvex-pop3d", "orvex-imapd"):
        if not (BIN / name).exists():
            pytest.skip(f"{name} is not built")
    mail_office.start()
    pop3d = start_on_own_port("orvex-pop3d", install)
    imapd = start_imap(install)
    yield mail_office, pop3d.port, imapd
    assert imapd.stop() == 0
    assert pop3d.stop() == 0


def send(mail_office, tmp_path, text=MESSAGE):
    data = tmp_path / "message.eml"
    data.write_bytes(text)
    sent = swaks_send(mail_office.port, "ann@office.example", "bob@office.example", "ann@office.example", "ann-pw",
                      data)
    assert sent.returncode == 0, sent.stdout + sent.stderr


def bob(port):
    client = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    assert client.login("bob@office.example", "bob-pw")[0] == "OK"
    return client


def test_mail_from_smtp_is_in_inbox_and_flows_between_folders(office, tmp_path):
    mail_office, _, imapd = office
    send(mail_office, tmp_path)
    client = bob(imapd.port)
    status, folders = client.list()
    assert status == "OK"
    listed = b"\n".join(folders)
    for name, use in ((b"Sent", b"\\Sent"), (b"Drafts", b"\\Drafts"), (b"Trash", b"\\Trash"), (b"Junk", b"\\Junk")):
        assert re.search(rb"\(.*" + re.escape(use) + rb".*\) \"/\" \"?" + name, listed), listed
    assert client.select("INBOX") == ("OK", [b"1"])
    status, data = client.fetch("1", "(UID RFC822.SIZE BODY.PEEK[])")
    assert status == "OK"
    body = data[0][1]
    stamp, _, rest = body.partition(b"\r\n")
    assert stamp.startswith(b"Received: from 127.0.0.1 by ")
    assert rest.startswith(MESSAGE)
    status, data = client.fetch("1", "(ENVELOPE BODYSTRUCTURE FLAGS)")
    # New mail, and this the first session to see it: recent here.
    assert b'"Figures"' in data[0] and b'"TEXT" "PLAIN"' in data[0] and b"FLAGS (\\Recent)" in data[0], data
    assert client.store("1", "+FLAGS", "(\\Flagged)")[0] == "OK"
    assert client.search(None, "FLAGGED", "FROM", "ann")[1] == [b"1"]
    status, data = client.uid("COPY", "1", "Trash")
    assert status == "OK"
    status, data = client.uid("MOVE", "1", "Sent")
    assert status == "OK"
    assert client.select("INBOX")[1] == [b"0"]
    assert client.select("Sent")[1] == [b"1"]
    assert client.fetch("1", "(FLAGS)")[1][0].find(b"\\Flagged") >= 0
    # A message appended from the client, then expunged.
    status, data = client.append("Drafts", "(\\Draft)", None, b"Subject: draft\r\n\r\nnot yet\r\n")
    assert status == "OK" and b"APPENDUID" in data[0], data
    client.select("Drafts")
    client.store("1", "+FLAGS", "(\\Deleted)")
    assert client.expunge() == ("OK", [b"1"])
    assert client.status("Trash", "(MESSAGES UIDNEXT)")[1] == [b'"Trash" (MESSAGES 1 UIDNEXT 2)']
    client.logout()
    # POP3 sees INBOX only: the message was moved out of it.
    pop = poplib.POP3("127.0.0.1", office[1], timeout=10)
    pop.user("bob@office.example")
    pop.pass_("bob-pw")
    assert pop.stat()[0] == 0
    pop.quit()


def read_until(sock_file, pattern, timeout):
    """Lines from the server until one matches; the matching line, or None at the deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = sock_file.readline()
        if not line:
            return None
        if re.search(pattern, line):
            return line
    return None


def test_idle_hears_new_mail_and_pop3_deletion(office, tmp_path):
    mail_office, pop3_port, imapd = office
    send(mail_office, tmp_path)
    with socket.create_connection(("127.0.0.1", imapd.port), timeout=20) as sock:
        f = sock.makefile("rb")
        assert f.readline().startswith(b"* OK")
        sock.sendall(b"a LOGIN bob@office.example bob-pw\r\n")
        assert read_until(f, rb"^a OK", 10)
        sock.sendall(b"b SELECT INBOX\r\n")
        assert read_until(f, rb"^b OK", 10)
        sock.sendall(b"c IDLE\r\n")
        assert f.readline().startswith(b"+ ")
        started = time.monotonic()
        send(mail_office, tmp_path)
        assert read_until(f, rb"^\* 2 EXISTS", 10)
        heard_after = time.monotonic() - started
        # POP3 deletes the first message: an IDLE-ing client hears the expunge.
        pop = poplib.POP3("127.0.0.1", pop3_port, timeout=10)
        pop.user("bob@office.example")
        pop.pass_("bob-pw")
        pop.dele(1)
        pop.quit()
        assert read_until(f, rb"^\* 1 EXPUNGE", 10)
        sock.sendall(b"DONE\r\n")
        assert read_until(f, rb"^c OK", 10)
        sock.sendall(b"d LOGOUT\r\n")
        assert read_until(f, rb"^d OK", 10)
    # swaks itself takes most of the time; the service's own share is a poll of 0.25 s.
    assert heard_after < 10


def test_check_knows_the_port(office, install):
    imapd = office[2]
    install.para("ImapPort", str(imapd.port))  # the port it took, as an administrator would set it
    proc = install.ctl("check", check=False)
    assert f"ok      ImapPort {imapd.port} is served by Orvex" in proc.stdout, proc.stdout


def test_failed_login_is_logged_and_limits_hold(office):
    imapd = office[2]
    client = imaplib.IMAP4("127.0.0.1", imapd.port, timeout=20)
    with pytest.raises(imaplib.IMAP4.error, match="AUTHENTICATIONFAILED"):
        client.login("bob@office.example", "wrong")
    assert wait_until(lambda: "login failed: service=imap client=127.0.0.1 user=bob@office.example" in imapd.log())
    with socket.create_connection(("127.0.0.1", imapd.port), timeout=20) as sock:
        f = sock.makefile("rb")
        f.readline()
        sock.sendall(b"a LOGIN bob@office.example bob-pw\r\n")
        assert read_until(f, rb"^a OK", 10)
        # A literal beyond the append limit is refused before it is sent.
        sock.sendall(b"b APPEND INBOX {999999999}\r\n")
        assert f.readline() == b"b NO [TOOBIG] Literal too large\r\n"
        sock.sendall(b"c NOOP\r\n")
        assert f.readline() == b"c OK NOOP completed\r\n"
        # A command line beyond the limit ends the connection with a clear word.
        sock.sendall(b"d NOOP " + b"x" * 10000 + b"\r\n")
        assert f.readline() == b"* BYE Command line too long\r\n"


@pytest.mark.parametrize("trusted", [True, False])
def test_a_trusted_webmail_names_its_users_address_for_the_brake_and_the_log(mail_office, install, trusted):
    if not (BIN / "orvex-imapd").exists():
        pytest.skip("orvex-imapd is not built")
    if trusted:
        with open(install.root / "System.snm", "a") as snm:
            snm.write("[TLS]\nLoginBrakeTrusted=127.0.0.1\n")
    imapd = start_imap(install)
    try:
        with socket.create_connection(("127.0.0.1", imapd.port), timeout=20) as sock:
            f = sock.makefile("rb")
            f.readline()
            sock.sendall(b'a ID ("name" "webmail" "x-originating-ip" "192.0.2.7")\r\n')
            assert read_until(f, rb"^a OK", 10)
            sock.sendall(b"b LOGIN bob@office.example wrong\r\n")
            assert read_until(f, rb"^b NO", 10)
        # Only a trusted peer is believed; anyone else is counted and logged as itself.
        client = "192.0.2.7" if trusted else "127.0.0.1"
        assert wait_until(lambda: f"login failed: service=imap client={client} user=bob@office.example" in imapd.log())
    finally:
        assert imapd.stop() == 0


def test_curl_fetches_over_imap_and_imaps(mail_office, install, tmp_path):
    if not (BIN / "orvex-imapd").exists():
        pytest.skip("orvex-imapd is not built")
    # The implicit-TLS port is chosen here: System.snm names it before the start.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        imaps_port = s.getsockname()[1]
    cert, _, _ = write_tls_settings(install, ImapsPort=imaps_port)
    mail_office.start()
    send(mail_office, tmp_path)
    imapd = start_imap(install)
    try:
        url = f"imap://127.0.0.1:{imapd.port}/INBOX;UID=1"
        plain = subprocess.run(["curl", "-sS", "--max-time", "20", "--user", "bob@office.example:bob-pw", url],
                               capture_output=True, check=True).stdout
        assert plain.partition(b"\r\n")[2].startswith(MESSAGE)
        secure = subprocess.run(["curl", "-sS", "--max-time", "20", "--cacert", str(cert), "--user",
                                 "bob@office.example:bob-pw", f"imaps://localhost:{imaps_port}/INBOX;UID=1"],
                                capture_output=True, check=True).stdout
        assert secure == plain
        # STARTTLS on the plain port.
        client = imaplib.IMAP4("127.0.0.1", imapd.port, timeout=20)
        assert "STARTTLS" in client.capabilities
        context = verifying_context(cert)
        context.check_hostname = False
        assert client.starttls(context)[0] == "OK"
        assert client.login("bob@office.example", "bob-pw")[0] == "OK"
        client.logout()
    finally:
        assert imapd.stop() == 0


def test_many_idle_sessions_all_hear_new_mail_within_a_second(office, tmp_path):
    """One watcher wakes every waiting session: each hears the new message within a second
    of SMTP having stored it, however many wait."""
    mail_office, _, imapd = office
    send(mail_office, tmp_path)
    sessions = []
    try:
        for _ in range(100):
            sock = socket.create_connection(("127.0.0.1", imapd.port), timeout=20)
            f = sock.makefile("rb")
            sessions.append((sock, f))
            assert f.readline().startswith(b"* OK")
            sock.sendall(b"a LOGIN bob@office.example bob-pw\r\nb SELECT INBOX\r\nc IDLE\r\n")
            assert read_until(f, rb"^\+ ", 20)
        send(mail_office, tmp_path)
        stored = time.monotonic()
        waiting = {sock.fileno(): (sock, f) for sock, f in sessions}
        with selectors.DefaultSelector() as selector:
            for sock, f in sessions:
                selector.register(sock, selectors.EVENT_READ)
            while waiting and time.monotonic() - stored < 10:
                for key, _ in selector.select(timeout=1):
                    sock, f = waiting[key.fd]
                    line = f.readline()
                    assert line, "the server closed an IDLE session"
                    if line == b"* 2 EXISTS\r\n":
                        selector.unregister(sock)
                        del waiting[key.fd]
        heard = time.monotonic() - stored
        assert not waiting, f"{len(waiting)} sessions did not hear the new message"
        assert heard < 1.0, f"the last session heard the new message after {heard:.2f} s"
        for sock, f in sessions:
            sock.sendall(b"DONE\r\nd LOGOUT\r\n")
            assert read_until(f, rb"^d OK", 10)
    finally:
        for sock, f in sessions:
            f.close()
            sock.close()
