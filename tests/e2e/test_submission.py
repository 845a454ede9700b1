"""The submission port with real clients: swaks and smtplib over STARTTLS with AUTH
PLAIN and pipelining; AUTH before TLS and MAIL before AUTH refused with the RFCs'
replies; port 25's dialogue unchanged beside it; `orvexctl check` knows the port."""
import smtplib
import socket
import ssl
import subprocess

import pytest

from conftest import free_port
from tls_office import hostname, raw_reply, verifying_context, write_tls_settings

MESSAGE = b"Subject: submitted\r\nFrom: ann@office.example\r\n\r\nSent through the submission port.\r\n"


@pytest.fixture
def office(mail_office):
    mail_office.cert, _, _ = write_tls_settings(mail_office.install)
    mail_office.submission = free_port()
    mail_office.start(SubmissionPort=str(mail_office.submission))
    return mail_office


def bob_copies(office):
    return [body for rcpt, body in office.stored() if rcpt == "bob@office.example"]


def test_swaks_with_starttls_auth_plain_and_pipelining(office, tmp_path):
    data = tmp_path / "message.eml"
    data.write_bytes(MESSAGE)
    proc = subprocess.run(["swaks", "--server", f"127.0.0.1:{office.submission}", "--tls", "--pipeline",
                           "--ehlo", "swaks.example", "--from", "ann@office.example",
                           "--to", "bob@office.example,ann@office.example",
                           "--auth", "PLAIN", "--auth-user", "ann@office.example", "--auth-password", "ann-pw",
                           "--data", str(data)], capture_output=True, text=True, timeout=60)
    out = proc.stdout + proc.stderr
    assert proc.returncode == 0, out
    assert "235 2.7.0 Authentication successful" in out
    assert "250 2.0.0 Message accepted for delivery" in out
    assert len(bob_copies(office)) == 1


def test_smtplib_starttls_then_auth_plain(office):
    with smtplib.SMTP("localhost", office.submission, timeout=30) as client:
        code, text = client.ehlo("client.example")
        assert text.split(b"\n") == [hostname().encode(), b"PIPELINING", b"SIZE 10000000", b"8BITMIME",
                                     b"ENHANCEDSTATUSCODES", b"STARTTLS"]
        client.starttls(context=verifying_context(office.cert))
        code, text = client.ehlo("client.example")
        assert text.split(b"\n")[-1] == b"AUTH PLAIN LOGIN"
        client.login("ann@office.example", "ann-pw")  # smtplib prefers PLAIN here
        refused = client.sendmail("ann@office.example", ["bob@office.example"], MESSAGE)
        assert refused == {}
    assert len(bob_copies(office)) == 1


def test_a_login_cannot_send_as_another_mailbox_of_the_office(office):
    with smtplib.SMTP("localhost", office.submission, timeout=30) as client:
        client.starttls(context=verifying_context(office.cert))
        client.login("ann@office.example", "ann-pw")
        with pytest.raises(smtplib.SMTPSenderRefused) as refused:
            client.sendmail("bob@office.example", ["bob@office.example"], MESSAGE)
        assert refused.value.smtp_code == 553
        assert refused.value.smtp_error == b"5.7.1 Sender address <bob@office.example> not owned by the logged-in user"
    assert bob_copies(office) == []


def test_refusals_before_tls_and_before_login(office):
    with socket.create_connection(("127.0.0.1", office.submission), timeout=30) as s:
        assert raw_reply(s) == f"220 {hostname()} ESMTP Orvex4604 Service ready\r\n".encode()
        s.sendall(b"EHLO client.example\r\n")
        raw_reply(s)
        s.sendall(b"AUTH PLAIN AGFubkBvZmZpY2UuZXhhbXBsZQBhbm4tcHc=\r\n")
        assert raw_reply(s) == b"530 5.7.0 Must issue a STARTTLS command first\r\n"
        s.sendall(b"MAIL FROM:<ann@office.example>\r\n")
        assert raw_reply(s) == b"530 5.7.0 Authentication required\r\n"
        s.sendall(b"STARTTLS\r\n")
        assert raw_reply(s) == b"220 2.0.0 Ready to start TLS\r\n"
        context = ssl.create_default_context(cafile=str(office.cert))
        with context.wrap_socket(s, server_hostname="localhost") as t:
            t.sendall(b"EHLO client.example\r\n")
            raw_reply(t)
            t.sendall(b"MAIL FROM:<ann@office.example>\r\n")
            assert raw_reply(t) == b"530 5.7.0 Authentication required\r\n"
            t.sendall(b"AUTH PLAIN AGFubkBvZmZpY2UuZXhhbXBsZQB3cm9uZw==\r\n")
            assert raw_reply(t) == b"535 5.7.8 Authentication credentials invalid\r\n"


def test_pipelined_commands_are_answered_in_order(office):
    with socket.create_connection(("127.0.0.1", office.submission), timeout=30) as s:
        raw_reply(s)
        s.sendall(b"EHLO client.example\r\nSTARTTLS\r\n")
        raw_reply(s)
        assert raw_reply(s) == b"220 2.0.0 Ready to start TLS\r\n"
        context = ssl.create_default_context(cafile=str(office.cert))
        with context.wrap_socket(s, server_hostname="localhost") as t:
            t.sendall(b"EHLO client.example\r\n")
            raw_reply(t)
            # One write: login, envelope with a refused recipient in the middle, data, quit.
            t.sendall(b"AUTH PLAIN AGFubkBvZmZpY2UuZXhhbXBsZQBhbm4tcHc=\r\n"
                      b"MAIL FROM:<ann@office.example>\r\nRCPT TO:<bob@office.example>\r\n"
                      b"RCPT TO:<>\r\nRCPT TO:<ann@office.example>\r\nDATA\r\n")
            replies = b""
            while replies.count(b"\r\n") < 6:
                replies += t.recv(4096)
            assert replies.split(b"\r\n")[:6] == [
                b"235 2.7.0 Authentication successful", b"250 2.1.0 Sender <ann@office.example> OK",
                b"250 2.1.5 Recipient <bob@office.example> OK", b"501 5.1.3 Bad recipient address syntax",
                b"250 2.1.5 Recipient <ann@office.example> OK", b"354 Start mail input; end with <CRLF>.<CRLF>"]
            t.sendall(MESSAGE + b".\r\nQUIT\r\n")
            assert raw_reply(t) == b"250 2.0.0 Message accepted for delivery\r\n"
            assert raw_reply(t) == b"221 2.0.0 Bye\r\n"
    assert len(bob_copies(office)) == 1


def test_port_25_keeps_its_dialogue_beside_it(office):
    with socket.create_connection(("127.0.0.1", office.port), timeout=30) as s:
        assert raw_reply(s) == b"220 +OK Welcome to Orvex4604 ESMTP Server\r\n"
        s.sendall(b"EHLO client.example\r\n")
        assert raw_reply(s) == f"250-{hostname()}\r\n250-STARTTLS\r\n250-AUTH LOGIN\r\n250 HELP\r\n".encode()


def test_check_knows_the_submission_port(office):
    proc = office.install.ctl("check", check=False)
    assert f"ok      SubmissionPort {office.submission} is served by Orvex" in proc.stdout
    office.stop()
    # A port this test holds itself (the service's old one may be taken by anyone once freed).
    held = socket.socket()
    held.bind(("127.0.0.1", 0))
    held.listen(1)
    port = held.getsockname()[1]
    office.install.para("SubmissionPort", str(port))
    try:
        proc = office.install.ctl("check", check=False)
        assert f"PROBLEM SubmissionPort {port} is held by another program" in proc.stdout
    finally:
        held.close()
    office.install.para("SubmissionPort", "0")
    assert "ok      SubmissionPort is off" in office.install.ctl("check", check=False).stdout
