"""orvex-smtpd with real mail clients over loopback: Python's smtplib, swaks and curl."""
import smtplib
import subprocess

import pytest

from conftest import swaks_send

STAMP = b"Received: from 127.0.0.1 by Orvex4604; "

MESSAGE = (b"From: Ann <ann@office.example>\r\nTo: Bob <bob@office.example>\r\nSubject: Quarterly figures\r\n\r\n"
           b"Hello Bob,\r\n.a line that begins with a period\r\n..and one with two\r\n.\r\nthe figures follow.\r\n")


def body_after_stamp(text: bytes) -> bytes:
    stamp, _, rest = text.partition(b"\r\n")
    assert stamp.startswith(STAMP), stamp
    return rest


def test_smtplib_authenticated_mail_to_mailbox_group_and_outside(mail_office):
    mail_office.start(Auth="Y", SenderFiltered="Y")
    with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=10) as client:
        assert client.ehlo("client.example")[0] == 250
        assert client.has_extn("auth") and "LOGIN" in client.esmtp_features["auth"]
        assert client.login("ann@office.example", "ann-pw") == (235, b"welcome ann@office.example")
        refused = client.sendmail("ann@office.example",
                                  ["bob@office.example", "team@office.example", "far@elsewhere.example"], MESSAGE)
        assert refused == {}
    local = mail_office.stored()
    assert [rcpt for rcpt, _ in local] == ["bob@office.example", "ann@office.example", "bob@office.example"]
    [(outside, queued)] = mail_office.stored("aOutMsg")
    assert outside == "far@elsewhere.example"
    for _, text in local + [(outside, queued)]:
        assert body_after_stamp(text) == MESSAGE
    assert mail_office.rows("SELECT DISTINCT tSubject, tSender, tSize FROM aLocalMsg") == [
        ("Quarterly figures", "ann@office.example", len(MESSAGE))]


def test_smtplib_refusals(mail_office):
    mail_office.start(Auth="Y")
    with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=10) as client:
        client.ehlo("client.example")
        with pytest.raises(smtplib.SMTPAuthenticationError) as failed:
            client.login("ann@office.example", "wrong")
        assert (failed.value.smtp_code, failed.value.smtp_error) == (535, b"Authentication Failed")
        with pytest.raises(smtplib.SMTPRecipientsRefused) as refused:
            client.sendmail("someone@far.example", ["far@elsewhere.example"], MESSAGE)
        assert refused.value.recipients["far@elsewhere.example"] == (
            553, b"You are not authorized to send mail as <mail from:<someone@far.example>>, authentication is "
                 b"required. Or Recipient Address doesn't exists.")
        # A local mailbox takes mail without a login while the incoming filter is off.
        assert client.sendmail("someone@far.example", ["ann@office.example"], MESSAGE) == {}
    assert [rcpt for rcpt, _ in mail_office.stored()] == ["ann@office.example"]


def test_swaks_auth_login_and_data(mail_office, tmp_path):
    mail_office.start(Auth="Y")
    data = tmp_path / "message.eml"
    data.write_bytes(MESSAGE)
    proc = swaks_send(mail_office.port, "ann@office.example", "far@elsewhere.example", "ann@office.example",
                      "ann-pw", data)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "<-  235 welcome ann@office.example" in proc.stdout
    assert "<-  250 Ok" in proc.stdout
    assert "<-  221 Signing Off" in proc.stdout
    # swaks puts a line end of its own before the final period: an empty last line.
    assert " -> the figures follow.\n -> \n -> .\n" in proc.stdout
    [(rcpt, text)] = mail_office.stored("aOutMsg")
    assert rcpt == "far@elsewhere.example"
    assert body_after_stamp(text) == MESSAGE + b"\r\n"


def test_curl_smtp_upload(mail_office, tmp_path):
    mail_office.start(Auth="Y", InFilter="Y")
    data = tmp_path / "message.eml"
    data.write_bytes(MESSAGE)
    common = ["curl", "--silent", "--show-error", f"smtp://127.0.0.1:{mail_office.port}/curl.example",
              "--mail-from", "bob@office.example", "--mail-rcpt", "ann@office.example", "--upload-file", str(data)]
    # The incoming filter wants a login even for a local mailbox.
    refused = subprocess.run(common, capture_output=True, text=True, timeout=60)
    assert refused.returncode != 0
    assert mail_office.stored() == []
    sent = subprocess.run(common + ["--user", "bob@office.example:bob-pw", "--login-options", "AUTH=LOGIN"],
                          capture_output=True, text=True, timeout=60)
    assert sent.returncode == 0, sent.stderr
    [(rcpt, text)] = mail_office.stored()
    assert rcpt == "ann@office.example"
    assert body_after_stamp(text) == MESSAGE
