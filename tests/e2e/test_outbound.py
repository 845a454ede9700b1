"""Outbound mail end to end: a client hands orvex-smtpd mail for outside addresses; the
first-try timer's pass delivers it to mail exchangers on loopback found through a DNS
server on loopback, and what fails comes back as a report in the sender's mailbox,
read over POP3."""
import pathlib
import poplib
import smtplib
import subprocess
import sys
import time

import pytest

from conftest import Daemon, free_port

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "unit" / "outbound"))
from loopback_peers import Peers  # noqa: E402

MESSAGE = (b"From: Ann <ann@office.example>\r\nSubject: Figures\r\n\r\nHello,\r\n.a line with a leading period\r\n"
           b"the end.\r\n")

ZONE = {
    "direct.test": {"MX": [[20, "mx2.direct.test"], [10, "mx1.direct.test"]]},
    "mx1.direct.test": {"A": ["127.0.0.2"]},  # no server there: refused, the next one takes it
    "mx2.direct.test": {"A": ["127.0.0.3"]},
    "grey.test": {"MX": [[10, "mx.grey.test"]]},
    "mx.grey.test": {"A": ["127.0.0.4"]},
    "reject.test": {"MX": [[10, "mx.reject.test"]]},
    "mx.reject.test": {"A": ["127.0.0.5"]},
}


def wait_until(predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.25)
    return False


@pytest.fixture
def peers(tmp_path):
    running = Peers({"zone": ZONE, "spool": str(tmp_path / "spool"),
                     "smtp": [{"ip": "127.0.0.3"},
                              {"ip": "127.0.0.4", "rcpt": {"carol@grey.test": "451 4.7.1 greylisted"}},
                              {"ip": "127.0.0.5", "rcpt": {"dave@reject.test": "550 5.1.1 no such user"}}]})
    yield running
    running.stop()


def reports_over_pop3(install, mailbox, password):
    port = free_port()
    install.para("Pop3Port", str(port))
    daemon = Daemon("orvex-pop3d", install, port)
    try:
        client = poplib.POP3("127.0.0.1", port, timeout=10)
        client.user(mailbox)
        client.pass_(password)
        texts = [b"\r\n".join(client.retr(n + 1)[1]) for n in range(len(client.list()[1]))]
        client.quit()
        return texts
    finally:
        daemon.stop()


def send_through_office(mail_office, peers, recipients):
    """Starts the office's service with delivery pointed at the peers, and hands it one
    message for the recipients as Ann."""
    root = mail_office.install.root
    (root / "System.snm").write_text(f"[DNS Server]\n127.0.0.1:{peers.dns_port}=1\n[Resolver]\nHostServers=N\n"
                                     f"[Delivery]\nSmtpPort={peers.smtp_port}\n")
    mail_office.start(Auth="Y", MailManage="postmaster@office.example")
    with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=10) as client:
        client.ehlo("client.example")
        client.login("ann@office.example", "ann-pw")
        client.sendmail("ann@office.example", recipients, MESSAGE)


def test_first_try_pass_delivers_keeps_gives_up_and_reports(mail_office, peers):
    send_through_office(mail_office, peers, ["bob@direct.test", "carol@grey.test", "dave@reject.test"])

    # The first-try timer ticks every 15 s.
    assert wait_until(lambda: mail_office.rows("SELECT COUNT(*) FROM aEvent WHERE tCata = 0")[0][0] == 3)
    [(envelope, data)] = peers.received()
    assert envelope["server"] == "127.0.0.3"
    assert (envelope["mail_from"], envelope["rcpt"], envelope["helo"]) == (
        "ann@office.example", "bob@direct.test", "mail.office.example")
    assert data.startswith(b"Received: from ") and data.endswith(MESSAGE)

    # Greylisted: kept for a later pass, counted twice; refused for good: gone.
    assert wait_until(lambda: mail_office.rows("SELECT tSending FROM aOutMsg") == [(0,)], timeout=10)
    assert mail_office.rows("SELECT tRcpt, tSendTime FROM aOutMsg") == [("carol@grey.test", 2)]
    events = mail_office.rows("SELECT tRcpt, tSuc, tDetail FROM aEvent WHERE tCata = 0 ORDER BY tRcpt")
    assert events == [("bob@direct.test", 1, ""), ("carol@grey.test", 0, "4.7.1 greylisted\r\n"),
                      ("dave@reject.test", 0, "5.1.1 no such user\r\n")]
    mail_office.stop()

    reports = reports_over_pop3(mail_office.install, "ann@office.example", "ann-pw")
    assert len(reports) == 2
    by_reason = {b"greylisted" in r: r for r in reports}
    for report in reports:
        assert b"From: postmaster@office.example\r\nTo: ann@office.example\r\nSubject: Undelivered Mail\r\n" in report
        assert b"\r\nMessage-ID: <" in report and b"\r\nDate: " in report
        assert b"\r\n=== Undelivered Mail Subject ===\r\n\r\n    Figures\r\n" in report
    assert b"\r\nThis mail will be send later.\r\n" in by_reason[True]
    assert b"\r\n    This mail won't be sent in the future.\r\n" in by_reason[False]
    # The quoted top rows keep the original's leading period (POP3 undoes its doubling).
    assert b"\r\n.a line with a leading period\r\n" in by_reason[True]


@pytest.fixture
def tls_peers(tmp_path):
    """An exchanger offering STARTTLS with a self-signed certificate made here, one that
    refuses EHLO, a domain that does not exist and one with a null MX."""
    cert, key = tmp_path / "mx.pem", tmp_path / "mx.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=mx.tls.test", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    zone = {"tls.test": {"MX": [[10, "mx.tls.test"]]}, "mx.tls.test": {"A": ["127.0.0.6"]},
            "helo.test": {"MX": [[10, "mx.helo.test"]]}, "mx.helo.test": {"A": ["127.0.0.7"]},
            "void.test": {"MX": [[0, "."]], "A": ["127.0.0.6"]}}
    running = Peers({"zone": zone, "spool": str(tmp_path / "spool"),
                     "smtp": [{"ip": "127.0.0.6", "tls": {"cert": str(cert), "key": str(key)}},
                              {"ip": "127.0.0.7", "ehlo": False}]})
    yield running
    running.stop()


def test_tls_exchangers_helo_fallback_and_domains_that_take_no_mail(mail_office, tls_peers):
    send_through_office(mail_office, tls_peers, ["bob@tls.test", "carol@helo.test", "dave@gone.test", "erin@void.test"])

    assert wait_until(lambda: mail_office.rows("SELECT COUNT(*) FROM aEvent WHERE tCata = 0")[0][0] == 4)
    received = {envelope["rcpt"]: (envelope["verb"], envelope["tls"], data) for envelope, data in tls_peers.received()}
    assert received.keys() == {"bob@tls.test", "carol@helo.test"}
    assert received["bob@tls.test"][:2] == ("EHLO", "1")
    assert received["carol@helo.test"][:2] == ("HELO", "0")
    assert all(data.endswith(MESSAGE) for _, _, data in received.values())

    # Nothing waits: the two domains that can take no mail are given up at once.
    assert wait_until(lambda: mail_office.rows("SELECT COUNT(*) FROM aOutMsg")[0][0] == 0, timeout=10)
    events = mail_office.rows("SELECT tRcpt, tSuc, tDetail FROM aEvent WHERE tCata = 0 AND tSuc = 0 ORDER BY tRcpt")
    assert events == [("dave@gone.test", 0, "gone.test: the domain does not exist (NXDOMAIN)"),
                      ("erin@void.test", 0, "void.test: the domain accepts no mail (null MX)")]
    mail_office.stop()

    reports = reports_over_pop3(mail_office.install, "ann@office.example", "ann-pw")
    assert len(reports) == 2
    for report in reports:
        assert b"\r\n    This mail won't be sent in the future.\r\n" in report
