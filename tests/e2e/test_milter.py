"""Mail filters over the milter protocol: a raw-socket stub for each action and for a
filter that hangs or closes, on port 25 and on the submission port (told apart by the
macros), and what the queue shows of a quarantined message."""
import json
import smtplib

import pytest

from conftest import free_port, wait_until
from stub_milter import StubMilter
from tls_office import verifying_context, write_tls_settings

MESSAGE = (b"From: someone@outside.example\r\nTo: bob@office.example\r\nSubject: filtered\r\n\r\n"
           b"The body of the message.\r\n")


def add_milter(install, line):
    with open(install.root / "System.snm", "a") as f:
        f.write("[Milter]\n" + line + "\n")


@pytest.fixture
def stub():
    milter = StubMilter()
    yield milter
    milter.close()


@pytest.fixture
def filtered_office(mail_office, stub):
    """orvex-smtpd with the stub as its one filter (answers within 2 s, else 451), and
    a submission port with TLS."""
    mail_office.cert, _, _ = write_tls_settings(mail_office.install)
    add_milter(mail_office.install, f"stub={stub.address} connect=2 command=2 body=2 down=tempfail")
    mail_office.submission = free_port()
    mail_office.start(SubmissionPort=str(mail_office.submission))
    return mail_office


def send_to_bob(office):
    with smtplib.SMTP("127.0.0.1", office.port, timeout=30) as client:
        client.ehlo("client.example")
        client.sendmail("someone@outside.example", ["bob@office.example"], MESSAGE)


def refused(office):
    with pytest.raises(smtplib.SMTPDataError) as error:
        send_to_bob(office)
    return error.value.smtp_code, error.value.smtp_error.decode()


def bob_copies(office):
    return [body for rcpt, body in office.stored() if rcpt == "bob@office.example"]


REFUSALS = [
    ("reject", 550, "5.7.1 Command rejected"),
    ("replycode", 554, "5.7.1 Stub says no"),
    ("tempfail", 451, "4.7.1 Service unavailable - try again later"),
    ("hang", 451, "4.7.1 Service unavailable - try again later"),
    ("close", 451, "4.7.1 Service unavailable - try again later"),
]


@pytest.mark.parametrize("action,code,text", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_message_gets_the_reply_and_is_never_stored(filtered_office, stub, action, code, text):
    stub.action = action
    assert refused(filtered_office) == (code, text)
    assert filtered_office.rows("SELECT COUNT(*) FROM aLocalMsg")[0][0] == 0
    assert filtered_office.rows("SELECT COUNT(*) FROM aOutMsg")[0][0] == 0
    assert list(filtered_office.install.data.glob("*")) == []


CHANGES = [
    ("accept", lambda m: m.endswith(MESSAGE)),
    ("addheader", lambda m: b"Subject: filtered\r\nX-Stub: added\r\n\r\nThe body" in m),
    ("insheader", lambda m: m.split(b"\r\n")[1] == b"X-Stub-First: inserted"),
    ("chgheader", lambda m: b"\r\nSubject: changed by stub\r\n" in m and b"filtered" not in m),
    ("delheader", lambda m: b"Subject:" not in m),
    ("replbody", lambda m: m.endswith(b"\r\n\r\nReplaced body.\r\n") and b"The body" not in m),
]


@pytest.mark.parametrize("action,holds", CHANGES, ids=[c[0] for c in CHANGES])
def test_changes_reach_the_stored_message(filtered_office, stub, action, holds):
    stub.action = action
    send_to_bob(filtered_office)
    copies = bob_copies(filtered_office)
    assert len(copies) == 1
    assert copies[0].startswith(b"Received: from 127.0.0.1 by Orvex4604; ")
    assert holds(copies[0]), copies[0]


def test_the_filter_is_told_the_whole_message(filtered_office, stub):
    send_to_bob(filtered_office)
    seen = stub.connections[-1]
    assert seen["steps"] == "ODCDHDMDRTLLLNBDEQ"
    assert seen["headers"] == [("From", "someone@outside.example"), ("To", "bob@office.example"),
                               ("Subject", "filtered")]
    assert seen["body"] == b"The body of the message.\r\n"
    macros = seen["macros"]
    assert macros["{daemon_name}"] == "smtp" and macros["{client_addr}"] == "127.0.0.1"
    assert macros["{mail_addr}"] == "someone@outside.example" and macros["{rcpt_addr}"] == "bob@office.example"
    assert "{auth_authen}" not in macros


def test_discarded_message_is_acknowledged_and_kept_nowhere(filtered_office, stub):
    stub.action = "discard"
    send_to_bob(filtered_office)
    assert filtered_office.rows("SELECT COUNT(*) FROM aLocalMsg")[0][0] == 0
    assert filtered_office.rows("SELECT COUNT(*) FROM aOutMsg")[0][0] == 0


def test_quarantined_message_is_held_in_the_queue_for_every_recipient(filtered_office, stub):
    stub.action = "quarantine"
    with smtplib.SMTP("127.0.0.1", filtered_office.port, timeout=30) as client:
        client.ehlo("client.example")
        client.sendmail("someone@outside.example", ["bob@office.example", "ann@office.example"], MESSAGE)
    # No mailbox gets it; one held row per recipient, local ones too.
    assert filtered_office.rows("SELECT COUNT(*) FROM aLocalMsg")[0][0] == 0
    assert sorted(filtered_office.rows("SELECT tRcpt, tSending FROM aOutMsg")) == [
        ("ann@office.example", 2), ("bob@office.example", 2)]
    listing = filtered_office.install.ctl("queue", "list").stdout
    assert listing.count("held (quarantined)") == 2, listing
    rows = json.loads(filtered_office.install.ctl("queue", "list", "--json").stdout)
    assert all(r["held"] and r["quarantined"] for r in rows)
    # A restart releases what workers held, never a quarantined row; the administrator deletes it.
    filtered_office.start(SubmissionPort=str(filtered_office.submission))
    assert [r[0] for r in filtered_office.rows("SELECT tSending FROM aOutMsg")] == [2, 2]
    retry = filtered_office.install.ctl("queue", "retry", rows[0]["id"], check=False)
    assert retry.returncode != 0 and "quarantined" in retry.stderr
    filtered_office.install.ctl("queue", "del", rows[0]["id"])
    assert filtered_office.rows("SELECT COUNT(*) FROM aOutMsg")[0][0] == 1


def test_down_filter_with_accept_lets_mail_through(mail_office):
    add_milter(mail_office.install, f"gone=inet:127.0.0.1:{free_port()} connect=2 down=accept")
    mail_office.start()
    send_to_bob(mail_office)
    assert len(bob_copies(mail_office)) == 1
    assert wait_until(lambda: "milter gone not asked" in mail_office.smtpd.log())


def test_submission_is_filtered_too_and_told_the_login(filtered_office, stub):
    stub.action = "addheader"
    with smtplib.SMTP("localhost", filtered_office.submission, timeout=30) as client:
        client.starttls(context=verifying_context(filtered_office.cert))
        client.login("ann@office.example", "ann-pw")
        client.sendmail("ann@office.example", ["bob@office.example"], MESSAGE)
    macros = stub.connections[-1]["macros"]
    assert macros["{daemon_name}"] == "submission"
    assert macros["{auth_authen}"] == "ann@office.example"
    assert b"X-Stub: added" in bob_copies(filtered_office)[0]
    stub.action = "reject"
    with smtplib.SMTP("localhost", filtered_office.submission, timeout=30) as client:
        client.starttls(context=verifying_context(filtered_office.cert))
        client.login("ann@office.example", "ann-pw")
        with pytest.raises(smtplib.SMTPDataError) as error:
            client.sendmail("ann@office.example", ["bob@office.example"], MESSAGE)
    assert error.value.smtp_code == 550
    assert len(bob_copies(filtered_office)) == 1


def test_unreadable_milter_line_is_reported(mail_office):
    add_milter(mail_office.install, "bad=tcp:somewhere")
    mail_office.start()
    assert wait_until(lambda: "milter bad: the address is inet:HOST:PORT or unix:PATH" in mail_office.smtpd.log())


def test_filter_on_a_local_socket(mail_office, tmp_path):
    milter = StubMilter(tmp_path / "milter.sock")
    try:
        milter.action = "addheader"
        add_milter(mail_office.install, f"local={milter.address}")
        mail_office.start()
        send_to_bob(mail_office)
        assert b"X-Stub: added" in bob_copies(mail_office)[0]
    finally:
        milter.close()
