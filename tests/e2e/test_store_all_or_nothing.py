"""A message for several recipients is stored for all of them or for none: when storing
fails part way the client gets its 451 and sends again, and nobody gets the mail twice."""
import smtplib
import sqlite3

import pytest

from conftest import BIN


def test_failure_part_way_stores_nothing_and_the_retry_stores_each_copy_once(mail_office, install):
    if not (BIN / "orvex-smtpd").exists():
        pytest.skip("orvex-smtpd is not built")
    mail_office.start()
    # bob's copy cannot be stored (as a full disk would refuse it), after ann's was.
    with sqlite3.connect(install.db) as db:
        db.execute("CREATE TRIGGER refuse_bob BEFORE INSERT ON aLocalMsg WHEN NEW.tRcpt = 'bob@office.example'"
                   " BEGIN SELECT RAISE(ABORT, 'disk full'); END")
    message = b"Subject: twice?\r\n\r\nonce each\r\n"
    recipients = ["ann@office.example", "bob@office.example"]
    with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=30) as client:
        with pytest.raises(smtplib.SMTPDataError) as refused:
            client.sendmail("x@far.example", recipients, message)
        assert refused.value.smtp_code == 451
    assert mail_office.rows("SELECT tRcpt FROM aLocalMsg") == []
    assert [p for p in install.data.iterdir() if not p.name.startswith(".")] == []

    with sqlite3.connect(install.db) as db:
        db.execute("DROP TRIGGER refuse_bob")
    with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=30) as client:
        client.sendmail("x@far.example", recipients, message)
    assert sorted(rcpt for rcpt, _ in mail_office.stored()) == recipients
