"""orvex-smtpd going online over a scripted dial-up line: the first timer with work dials,
then the queued mail leaves through a relay, the ISP mailbox is collected from a POP3
server and the link's address goes to a domain direct service, all on loopback. The
collected mail is then fetched through orvex-pop3d with poplib."""
import fcntl
import http.server
import json
import pathlib
import poplib
import sqlite3
import smtplib
import subprocess
import threading
import time

import pytest
from aiosmtpd.controller import Controller

from conftest import free_port, start_on_own_port

POP3_SERVER = pathlib.Path(__file__).resolve().parents[1] / "unit" / "collect" / "pop3_script_server.py"

COLLECTED = ["From: Isp Sender <sender@isp.example>", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=", "",
             "collected body", ".a line with a leading period"]


class Pop3Peer:
    """The scripted POP3 server of the unit tests, standing in for the ISP."""

    def __init__(self, tmp_path, messages):
        script = tmp_path / "pop3.json"
        script.write_text(json.dumps({"messages": messages}))
        self.log = tmp_path / "pop3.log"
        self.proc = subprocess.Popen(["/usr/bin/python3", str(POP3_SERVER), str(script), str(self.log)],
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def commands(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class DomainDirectPeer:
    """An HTTP server on loopback that records every request and answers "ok"."""

    def __init__(self):
        self.requests = []
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                peer.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


class Relay:
    """The relay host: an SMTP server on loopback that keeps what it receives."""

    def __init__(self):
        self.received = []
        relay = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                relay.received.append((envelope.mail_from, envelope.rcpt_tos))
                return "250 OK"

        self.port = free_port()
        self.controller = Controller(Handler(), hostname="127.0.0.1", port=self.port)
        self.controller.start()

    def close(self):
        self.controller.stop()


def wait_until(done, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(0.2)
    return False


def rows(install, sql):
    with sqlite3.connect(install.db) as db:
        return db.execute(sql).fetchall()


def encrypt(install, key, password):
    return install.ctl("cipher", "encrypt", "--key", key, input=password + "\n").stdout.strip()


@pytest.fixture
def peers(tmp_path):
    pop3 = Pop3Peer(tmp_path, [{"uidl": "isp-1", "lines": COLLECTED}])
    dd = DomainDirectPeer()
    relay = Relay()
    yield pop3, dd, relay
    relay.close()
    dd.close()
    pop3.close()


def set_up_office(install, peers, tmp_path):
    """Ann's mailbox, the ISP mailbox collected into it, a scripted dial-up line open at
    every hour, and the peers in System.snm. The services take ports of their own."""
    pop3, dd, relay = peers
    install.ctl("domain", "add", "office.example")
    install.ctl("mailbox", "add", "ann@office.example", input="ann-pw\n")
    with sqlite3.connect(install.db) as db:
        db.execute("INSERT INTO aInetBox (tCaption, tInetMail, tPop3Server, tUser, tPasswd, tLocalBox, tRemain) "
                   "VALUES ('ISP', 'ann@isp.example', ?, 'ann-isp', ?, 'ann@office.example', 0)",
                   (f"127.0.0.1:{pop3.port}", encrypt(install, "mailbox", "isp-secret")))
        db.execute("UPDATE aTimeZone SET t1=1, t2=1, t3=1, t4=1, t5=1, t6=1, t7=1")
    dial_script = tmp_path / "dial.script"
    dial_script.write_text("entry Office 10.64.0.2\n")
    (install.root / "System.snm").write_text(
        f"[Delivery]\nSmtpPort={relay.port}\n[Dial]\nScript={dial_script}\n"
        f"[Domain Direct]\nHost=127.0.0.1:{dd.port}\n")
    for name, value in {"UseDial": "Y", "DialName": "Office",
                        "DialUser": "office", "DialPass": encrypt(install, "settings", "dial-secret"),
                        "UseDD": "Y", "DDUser": "office.example", "DDPass": encrypt(install, "settings", "dd secret"),
                        "WebPort": "8080", "MTAUseSmtp": "Y", "MTASmtp": "127.0.0.1", "ReceiveInterval": "60"}.items():
        install.para(name, str(value))


def send_one_mail(smtp_port):
    """Queues a mail for outside: the first-try timer then dials, and the dial collects."""
    with smtplib.SMTP("127.0.0.1", smtp_port, timeout=10) as client:
        client.login("ann@office.example", "ann-pw")
        client.sendmail("ann@office.example", ["far@elsewhere.example"],
                        b"From: ann@office.example\r\nSubject: out\r\n\r\nbody\r\n")


def test_dial_up_line_runs_queue_collection_and_domain_direct(install, peers, tmp_path):
    pop3, dd, relay = peers
    set_up_office(install, peers, tmp_path)
    smtpd = start_on_own_port("orvex-smtpd", install)
    try:
        send_one_mail(smtpd.port)
        # The first-try timer (15 s) finds the queued row and dials; the dial does the
        # rest. The collection's QUIT comes after the message is stored: wait for it too.
        assert wait_until(lambda: dd.requests and relay.received and "QUIT" in pop3.commands() and
                          rows(install, "SELECT COUNT(*) FROM aLocalMsg")[0][0] == 1), rows(
            install, "SELECT tCata, tSuc, tDetail FROM aEvent ORDER BY ID")
        # Ann owns the ISP mailbox, so her outside mail leaves under its address.
        assert relay.received == [("ann@isp.example", ["far@elsewhere.example"])]
        assert dd.requests[0] == "/ddirect/write.php?domain=office.example&ip=10.64.0.2&port=8080&pass=dd%20secret"
        assert "PASS isp-secret" in pop3.commands() and "QUIT" in pop3.commands()
        assert rows(install, "SELECT tRcpt, tSender, tSubject FROM aLocalMsg") == [
            ("ann@office.example", "sender@isp.example", "Grüße")]
    finally:
        assert smtpd.stop() == 0

    dial_events = [d for (d,) in rows(install, "SELECT tDetail FROM aEvent WHERE tCata = 2 ORDER BY ID")]
    assert dial_events == ["Dialing 'Office'", "Connected", "Hang Up"]
    details = [d for (d,) in rows(install, "SELECT tDetail FROM aEvent ORDER BY ID")]
    assert details.index("Recieve") < details.index("Recieved") < details.index("Connected")
    assert not any("secret" in d for d in details)

    # The collected message, as fetched from the ISP, through orvex-pop3d.
    pop3d = start_on_own_port("orvex-pop3d", install)
    try:
        client = poplib.POP3("127.0.0.1", pop3d.port, timeout=10)
        client.user("ann@office.example")
        client.pass_("ann-pw")
        _, lines, _ = client.retr(1)
        assert [line.decode() for line in lines] == COLLECTED
        client.quit()
    finally:
        assert pop3d.stop() == 0


def test_service_skips_a_mailbox_the_console_is_collecting(install, peers, tmp_path):
    """The console holds the ISP mailbox's lock (as while it collects it by hand): the
    service's collection skips the mailbox with an event and never connects to the ISP."""
    pop3, dd, relay = peers
    set_up_office(install, peers, tmp_path)
    busy = 'The external mailbox "ISP" is being collected by another program; skipped.'

    def events():
        return rows(install, "SELECT tCata, tSuc, tDetail FROM aEvent ORDER BY ID")

    with open(install.root / "Data" / "ISP%lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        smtpd = start_on_own_port("orvex-smtpd", install)
        try:
            send_one_mail(smtpd.port)
            assert wait_until(lambda: (1, 0, busy) in events()), events()
        finally:
            assert smtpd.stop() == 0
    assert pop3.commands() == []
    assert [e for e in events() if e[2] == busy] == [(1, 0, busy)]
