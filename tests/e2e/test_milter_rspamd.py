"""Real rspamd (Debian's package) as orvex-smtpd's mail filter: rspamd runs in milter
mode on a loopback port with a private configuration and no redis, started here.
GTUBE is rejected with rspamd's reply and never stored, a clean message is stored with
rspamd's Authentication-Results header, and rspamd down gives the configured action."""
import smtplib

import pytest

from conftest import free_port
from rspamd_milter import RspamdMilter

GTUBE = "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X"

def message(body):
    return (f"From: someone@outside.example\r\nTo: bob@office.example\r\nSubject: rspamd\r\n"
            f"Message-ID: <1@outside.example>\r\nDate: Sun, 13 Dec 2026 16:00:00 +0000\r\n\r\n{body}\r\n")


@pytest.fixture(scope="module")
def rspamd(tmp_path_factory):
    milter = RspamdMilter(tmp_path_factory.mktemp("rspamd"), free_port())
    try:
        milter.wait_ready()
        yield milter
    finally:
        milter.stop()


def start_office(mail_office, port, down):
    with open(mail_office.install.root / "System.snm", "a") as f:
        f.write(f"[Milter]\nrspamd=inet:127.0.0.1:{port} connect=5 command=60 body=120 down={down}\n")
    mail_office.start()


def send(office, body):
    with smtplib.SMTP("127.0.0.1", office.port, timeout=180) as client:
        client.ehlo("client.example")
        client.sendmail("someone@outside.example", ["bob@office.example"], message(body))


def test_gtube_rejected_and_a_clean_message_gets_authentication_results(mail_office, rspamd):
    start_office(mail_office, rspamd.port, "tempfail")
    with pytest.raises(smtplib.SMTPDataError) as error:
        send(mail_office, GTUBE)
    assert (error.value.smtp_code, error.value.smtp_error) == (554, b"5.7.1 Gtube pattern")
    assert mail_office.rows("SELECT COUNT(*) FROM aLocalMsg")[0][0] == 0
    assert list(mail_office.install.data.glob("*")) == []

    send(mail_office, "Hello, a clean message about the meeting on Monday.")
    [(rcpt, stored)] = mail_office.stored()
    assert rcpt == "bob@office.example"
    assert b"\r\nAuthentication-Results: " in stored
    assert stored.endswith(b"\r\n\r\nHello, a clean message about the meeting on Monday.\r\n")


@pytest.mark.parametrize("down,accepted", [("tempfail", False), ("accept", True)])
def test_rspamd_down_gives_the_configured_action(mail_office, rspamd, down, accepted):
    rspamd.stop()  # the last tests of the module: rspamd stays down
    start_office(mail_office, rspamd.port, down)
    if accepted:
        send(mail_office, "Hello while the filter is down.")
        assert len(mail_office.stored()) == 1
    else:
        with pytest.raises(smtplib.SMTPDataError) as error:
            send(mail_office, "Hello while the filter is down.")
        assert (error.value.smtp_code, error.value.smtp_error) == (
            451, b"4.7.1 Service unavailable - try again later")
        assert mail_office.stored() == []
