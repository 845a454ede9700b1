"""QRESYNC against the running orvex-imapd: one session with QRESYNC enabled idles while
another IMAP session expunges and orvex-pop3d deletes (POP3 DELE) on the same INBOX. The
idling session hears each removal as VANISHED (never EXPUNGE), and a client that comes
back later with the old HIGHESTMODSEQ learns exactly those UIDs as VANISHED (EARLIER)."""
import imaplib
import poplib
import re

from conftest import start_on_own_port
from test_imap_clients import Line, deliver, message, need


def uid_of(client, subject):
    status, data = client.uid("SEARCH", "SUBJECT", subject)
    assert status == "OK", data
    uids = data[0].split()
    assert len(uids) == 1, (subject, data)
    return int(uids[0])


def pop3_delete(port, subject):
    """Deletes the one message of that subject over POP3 (the deletion happens at QUIT)."""
    pop = poplib.POP3("127.0.0.1", port, timeout=10)
    pop.user("bob@office.example")
    pop.pass_("bob-pw")
    count = pop.stat()[0]
    found = [n for n in range(1, count + 1)
             if f"Subject: {subject}".encode() in pop.top(n, 0)[1]]
    assert len(found) == 1, found
    pop.dele(found[0])
    pop.quit()


def test_qresync_session_hears_vanished_uids_and_a_later_select_learns_them(mail_office, install):
    need("orvex-smtpd", "orvex-pop3d", "orvex-imapd")
    mail_office.start()
    pop3d = start_on_own_port("orvex-pop3d", install)
    imapd = start_on_own_port("orvex-imapd", install)
    try:
        deliver(mail_office, *(message(f"Q{n}", f"message {n}") for n in range(1, 5)))
        watcher = Line(imapd.port)
        watcher.expect(rb"^\* OK \[CAPABILITY [^]]*QRESYNC")
        watcher.send(b"a LOGIN bob@office.example bob-pw")
        watcher.expect(rb"^a OK")
        watcher.send(b"b ENABLE QRESYNC")
        watcher.expect(rb"^\* ENABLED QRESYNC$")
        watcher.expect(rb"^b OK")
        watcher.send(b"c SELECT INBOX")
        watcher.expect(rb"^\* 4 EXISTS$")
        validity = int(re.search(rb"UIDVALIDITY (\d+)", watcher.expect(rb"^\* OK \[UIDVALIDITY ")).group(1))
        modseq = int(re.search(rb"HIGHESTMODSEQ (\d+)", watcher.expect(rb"^\* OK \[HIGHESTMODSEQ ")).group(1))
        watcher.expect(rb"^c OK")
        watcher.send(b"d IDLE")
        watcher.expect(rb"^\+ ")

        # Another IMAP session expunges Q1.
        other = imaplib.IMAP4("127.0.0.1", imapd.port, timeout=20)
        assert other.login("bob@office.example", "bob-pw")[0] == "OK"
        assert other.select("INBOX") == ("OK", [b"4"])
        first, third = uid_of(other, "Q1"), uid_of(other, "Q3")
        assert other.uid("STORE", str(first), "+FLAGS.SILENT", "(\\Deleted)")[0] == "OK"
        assert other.expunge()[0] == "OK"
        watcher.expect(rb"^\* VANISHED %d$" % first)
        # POP3 deletes Q3.
        pop3_delete(pop3d.port, "Q3")
        watcher.expect(rb"^\* VANISHED %d$" % third)
        watcher.send(b"DONE")
        watcher.expect(rb"^d OK")
        assert not [line for line in watcher.heard if line.endswith(b" EXPUNGE")], watcher.heard

        # The session asks what vanished since the mod-sequence it started from.
        watcher.send(b"e UID FETCH 1:* (FLAGS) (CHANGEDSINCE %d VANISHED)" % modseq)
        watcher.expect(rb"^\* VANISHED \(EARLIER\) %d,%d$" % (first, third))
        watcher.expect(rb"^e OK")
        watcher.send(b"f LOGOUT")
        watcher.expect(rb"^f OK")
        watcher.close()
        other.logout()

        # A client back later with the UIDVALIDITY and HIGHESTMODSEQ it knew.
        later = imaplib.IMAP4("127.0.0.1", imapd.port, timeout=20)
        assert later.login("bob@office.example", "bob-pw")[0] == "OK"
        assert later.enable("QRESYNC")[0] == "OK"
        status, data = later.xatom("SELECT", "INBOX", f"(QRESYNC ({validity} {modseq}))")
        assert status == "OK", data
        vanished = later.untagged_responses.pop("VANISHED")
        assert vanished == [b"(EARLIER) %d,%d" % (first, third)], vanished
        assert later.untagged_responses.pop("EXISTS") == [b"2"]
        later.logout()
    finally:
        assert imapd.stop() == 0
        assert pop3d.stop() == 0
