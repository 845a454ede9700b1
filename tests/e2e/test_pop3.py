"""orvex-pop3d with real POP3 clients (poplib, curl, fetchmail) over loopback."""
import os
import poplib
import socket
import sqlite3
import subprocess
import time

import pytest

from conftest import BIN, Daemon, Mailboxes, free_port, wait_for_port

BOX = "joe@office.example"
PASSWORD = "s3cret"


MESSAGES = [
    b"Subject: first\r\nFrom: a@outside.example\r\n\r\nHello Joe.\r\n",
    b"Subject: dots\r\n\r\n.\r\n..two\r\n.x\r\nend\r\n",
    # Twelve header lines: TOP's head runs to the blank line that follows them.
    b"Subject: third\r\n" + b"".join(b"X-Header-%d: value\r\n" % i for i in range(11)) + b"\r\n"
    + b"".join(b"line %d of a longer body\r\n" % i for i in range(300)),
]


@pytest.fixture
def pop3(install):
    """orvex-pop3d on a free port over a mailbox holding MESSAGES."""
    port = free_port()
    install.para("Pop3Port", str(port))
    boxes = Mailboxes(install)
    boxes.add(BOX, PASSWORD)
    boxes.add("locked@office.example", PASSWORD, locked=True)
    ids = [boxes.store(BOX, m) for m in MESSAGES]
    daemon = Daemon("orvex-pop3d", install, port)
    daemon.boxes, daemon.ids = boxes, ids
    yield daemon
    assert daemon.stop() == 0


def login(port, user=BOX, password=PASSWORD):
    client = poplib.POP3("127.0.0.1", port, timeout=10)
    client.user(user)
    client.pass_(password)
    return client


def lines(message: bytes):
    return message.split(b"\r\n")[:-1]


def test_poplib_reads_lists_and_deletes(pop3, install):
    client = poplib.POP3("127.0.0.1", pop3.port, timeout=10)
    assert client.getwelcome() == b"+OK Welcome to Orvex4516 POP3 Server"
    assert client.user(BOX) == b"+OK Password required"
    assert client.pass_(PASSWORD) == b"+OK Login OK"
    sizes = [len(m) for m in MESSAGES]
    assert client.stat() == (3, sum(sizes))
    assert client.list()[:2] == (b"+OK 3 Messages (%d octets)" % sum(sizes),
                                 [b"%d %d" % (i + 1, s) for i, s in enumerate(sizes)])
    assert client.uidl()[:2] == (b"+OK", [b"%d %s" % (i + 1, m.encode()) for i, m in enumerate(pop3.ids)])
    for i, message in enumerate(MESSAGES):
        status, got, _ = client.retr(i + 1)
        assert status == b"+OK %d octets" % len(message)
        assert got == lines(message)  # poplib removes the dot-stuffing: the lines come back as stored
    status, head, _ = client.top(3, 0)
    assert status == b"+OK "
    assert head == lines(MESSAGES[2])[:13] + [b""]  # up to the first blank line from line ten on
    assert client.dele(2) == b"+OK Msg 2 was deleted"
    assert client.list(2) == b"+OK 2 %d" % sizes[1]
    assert client.quit() == b"+OK Pop server signing off"
    assert pop3.boxes.rows(BOX) == 2
    assert not (install.data / pop3.ids[1]).exists()
    assert (install.data / pop3.ids[0]).exists()


def test_wire_exact_stuffing_and_replies(pop3):
    with socket.create_connection(("127.0.0.1", pop3.port), timeout=10) as s:
        f = s.makefile("rwb", buffering=0)

        def ask(line: bytes, multiline=False):
            f.write(line + b"\r\n")
            out = f.readline()
            while multiline and not out.endswith(b"\r\n.\r\n"):
                out += f.readline()
            return out

        assert f.readline() == b"+OK Welcome to Orvex4516 POP3 Server\r\n"
        assert ask(b"STAT") == b"-ERR Please login first\r\n"
        assert ask(b"user " + BOX.encode()) == b"+OK Password required\r\n"
        assert ask(b"pass " + PASSWORD.encode()) == b"+OK Login OK\r\n"
        assert ask(b"RETR 2", True) == b"+OK %d octets\r\nSubject: dots\r\n\r\n..\r\n...two\r\n..x\r\nend\r\n.\r\n" % len(
            MESSAGES[1])
        assert ask(b"LIST 9") == b"-ERR No Such Message\r\n"
        assert ask(b"TOP 1 x") == b"-ERR Invalid Syntax\r\n"
        assert ask(b"USER other@office.example") == b"-ERR Wrong State\r\n"
        assert ask(b"X" * 5000) == b"-ERR Line too long\r\n"
        assert ask(b"NOOP") == b"+OK NOOP\r\n"
        # A bare LF ends a line as well.
        f.write(b"UIDL 1\n")
        assert f.readline() == b"+OK 1 %s\r\n" % pop3.ids[0].encode()


def test_locked_mailbox_and_failed_login(pop3):
    client = poplib.POP3("127.0.0.1", pop3.port, timeout=10)
    client.user("locked@office.example")
    # A wrong password is a failed login, locked or not: the lock is told only to the
    # one who knows the password.
    with pytest.raises(poplib.error_proto, match="-ERR Login failed"):
        client.pass_("wrong")
    client.user("locked@office.example")
    with pytest.raises(poplib.error_proto, match=r"-ERR Mailbox\(locked@office.example\) has been locked"):
        client.pass_(PASSWORD)
    client.user(BOX)
    with pytest.raises(poplib.error_proto, match="-ERR Login failed"):
        client.pass_("wrong")
    assert client.quit() == b"+OK Closing communication channel"


def test_a_dropped_session_leaves_its_mark_for_the_next_quit(pop3, install):
    dropped = login(pop3.port)
    dropped.dele(1)
    dropped.sock.close()  # gone without QUIT

    other = login(pop3.port)
    assert other.stat()[0] == 3
    assert other.retr(1)[1] == lines(MESSAGES[0])
    other.quit()
    assert pop3.boxes.rows(BOX) == 2
    assert not (install.data / pop3.ids[0]).exists()

    # RSET in one session clears the marks made in another.
    first, second = login(pop3.port), login(pop3.port)
    first.dele(1)
    assert second.rset() == b"+OK Rset successfully"
    first.quit()
    second.quit()
    assert pop3.boxes.rows(BOX) == 2


def test_curl_lists_and_retrieves(pop3):
    base = f"pop3://127.0.0.1:{pop3.port}"
    user = ["--user", f"{BOX}:{PASSWORD}"]
    listing = subprocess.run(["curl", "-sS", "--max-time", "20", *user, base + "/"],
                             capture_output=True, check=True).stdout
    assert listing == b"".join(b"%d %d\r\n" % (i + 1, len(m)) for i, m in enumerate(MESSAGES))
    for i, message in enumerate(MESSAGES):
        got = subprocess.run(["curl", "-sS", "--max-time", "20", *user, f"{base}/{i + 1}"],
                             capture_output=True, check=True).stdout
        assert got == message


def test_fetchmail_fetches_into_a_file(pop3, install, tmp_path):
    out = tmp_path / "fetched.mbox"
    rc = tmp_path / "fetchmailrc"
    rc.write_text(
        f"set no syslog\n"
        f"set invisible\n"
        f"poll 127.0.0.1 service {pop3.port} protocol pop3 auth password:\n"
        f"  user '{BOX}' there with password '{PASSWORD}' is 'nobody' here\n"
        f"  options fetchall sslproto ''\n"  # a loopback test server offers no TLS
        f"  mda \"/bin/sh -c 'cat >> {out}; echo ==end== >> {out}'\"\n")
    rc.chmod(0o600)
    env = dict(os.environ, HOME=str(tmp_path))
    proc = subprocess.run(["fetchmail", "-f", str(rc), "--nodetach", "--pidfile", str(tmp_path / "fetchmail.pid")],
                          capture_output=True, text=True, env=env, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    fetched = out.read_bytes().split(b"==end==\n")[:-1]
    assert len(fetched) == 3
    for message, got in zip(MESSAGES, fetched):
        # fetchmail hands the MDA the message with LF line ends.
        assert got == message.replace(b"\r\n", b"\n")
    # fetchmail deleted what it fetched: QUIT purged the rows and the files.
    assert pop3.boxes.rows(BOX) == 0
    assert list(install.data.iterdir()) == []


def test_stops_on_sigterm_with_a_session_open(pop3):
    client = login(pop3.port)
    client.noop()
    started = time.monotonic()
    assert pop3.stop() == 0
    assert time.monotonic() - started < 10


def test_a_pop3_port_that_is_not_a_number_means_110(install):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", 110))
        except OSError:
            pytest.skip("port 110 is taken on this machine")
    install.para("Pop3Port", "abc")
    daemon = Daemon("orvex-pop3d", install, 110)
    try:
        client = poplib.POP3("127.0.0.1", 110, timeout=10)
        assert client.getwelcome() == b"+OK Welcome to Orvex4516 POP3 Server"
        client.quit()
    finally:
        assert daemon.stop() == 0


def test_start_fails_after_nineteen_attempts_when_the_port_is_taken(install):
    with socket.socket() as holder:
        holder.bind(("0.0.0.0", 0))
        holder.listen()
        port = holder.getsockname()[1]
        install.para("Pop3Port", str(port))
        proc = subprocess.run([str(BIN / "orvex-pop3d"), "--root", str(install.root)],
                              capture_output=True, text=True, timeout=120)
    assert proc.returncode != 0
    assert proc.stderr.count("cannot open the POP3 listener") == 19
    assert "start attempt 19 of 19 failed" in proc.stderr
    assert "did not start" in proc.stderr


def test_a_stop_request_ends_the_start_attempts(install):
    with socket.socket() as holder:
        holder.bind(("0.0.0.0", 0))
        holder.listen()
        install.para("Pop3Port", str(holder.getsockname()[1]))
        daemon = Daemon("orvex-pop3d", install)
        time.sleep(3)
        started = time.monotonic()
        daemon.stop()
        assert time.monotonic() - started < 10


def test_sessions_of_one_mailbox_delete_only_what_they_asked_for(install):
    """Six sessions on one mailbox for a few seconds while mail arrives: each retrieves
    and deletes a few messages by number and checks that the message retrieved is the
    one it numbered. In the end exactly the messages asked for are gone."""
    import random
    import threading
    boxes = Mailboxes(install)
    boxes.add(BOX, PASSWORD)
    texts = {}
    for i in range(200):
        text = f"Subject: m{i}\r\n\r\nmessage {i}\r\n".encode()
        texts[boxes.store(BOX, text)] = text
    port = free_port()
    install.para("Pop3Port", str(port))
    daemon = Daemon("orvex-pop3d", install, port)
    asked, wrong, errors = set(), [], []
    arriving = threading.Lock()
    deadline = time.monotonic() + 4

    def session(seed):
        rng = random.Random(seed)
        while time.monotonic() < deadline:
            try:
                client = login(port)
                numbered = {int(n): uid.decode() for n, uid in (line.split() for line in client.uidl()[1])}
                for n in rng.sample(sorted(numbered), min(3, len(numbered))):
                    try:
                        text = b"\r\n".join(client.retr(n)[1]) + b"\r\n"
                    except poplib.error_proto:
                        continue  # purged by another session meanwhile: gone, not another message
                    with arriving:
                        expected = texts[numbered[n]]
                    if text != expected:
                        wrong.append((n, numbered[n]))
                    asked.add(numbered[n])
                    try:
                        client.dele(n)
                    except poplib.error_proto:
                        pass  # purged by another session since the RETR
                client.quit()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))
                return

    threads = [threading.Thread(target=session, args=(seed,)) for seed in range(6)]
    for t in threads:
        t.start()
    while time.monotonic() < deadline:  # new mail arrives while they work
        text = f"Subject: late {time.monotonic()}\r\n\r\nlate\r\n".encode()
        with arriving:  # a session may list it before store() returns
            texts[boxes.store(BOX, text)] = text
        time.sleep(0.05)
    for t in threads:
        t.join(30)
    assert daemon.stop() == 0
    assert not errors and not wrong
    remaining = {msg_id for (msg_id,) in sqlite3.connect(install.db).execute("SELECT tMsgID FROM aLocalMsg")}
    assert asked and remaining == set(texts) - asked
    assert {p.name for p in install.data.iterdir() if p.name.endswith(".orvex")} == remaining


def test_clients_that_never_read_a_large_message_hold_little_server_memory(install):
    """Thirty clients send RETR of a 9 MB message and never read the reply: the server
    sends it a piece at a time as each socket takes it, so its memory stays small."""
    boxes = Mailboxes(install)
    boxes.add(BOX, PASSWORD)
    big = b"".join(b"line %07d of a large message\r\n" % i for i in range(300000))
    boxes.store(BOX, big)
    port = free_port()
    install.para("Pop3Port", str(port))
    # In the sanitizer build freed memory is held in quarantine for a while: keep it small
    # there, so that what is measured is what the server holds.
    asan = os.environ.get("ASAN_OPTIONS", "")
    daemon = Daemon("orvex-pop3d", install, port, env={"ASAN_OPTIONS": asan + ":quarantine_size_mb=1"})

    def rss_mb():
        status = open(f"/proc/{daemon.proc.pid}/status").read()
        return int(status.split("VmRSS:")[1].split()[0]) // 1024

    idle = rss_mb()
    stalled = []
    for _ in range(30):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.recv(100)
        s.sendall(f"USER {BOX}\r\nPASS {PASSWORD}\r\n".encode())
        time.sleep(0.02)
        s.recv(100)
        s.sendall(b"RETR 1\r\n")
        stalled.append(s)
    time.sleep(1.5)
    grown = rss_mb() - idle
    for s in stalled:
        s.close()
    assert daemon.stop() == 0
    # Each whole message held would be 9 MB a client, 270 MB in all; pieces take a few
    # MB here, some tens in the sanitizer build.
    assert grown < 120, f"orvex-pop3d grew by {grown} MB"
