"""Three protocols on one mailbox at once: SMTP delivering, POP3 deleting, and two IMAP
sessions flagging, moving and expunging. Every message ends where the last command put
it or is deliberately deleted: nothing vanishes, nothing comes back."""
import imaplib
import poplib
import smtplib
import threading

import pytest

from conftest import BIN, start_on_own_port

KINDS = ("keep", "pop", "move", "del")
PER_KIND = 10


def imap_subjects(client, folder):
    status, data = client.select(folder)
    assert status == "OK"
    if data == [b"0"]:
        return []
    _, data = client.fetch("1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    return [(part[1].decode().split(":", 1)[1].strip(), b"\\Flagged" in part[0])
            for part in data if isinstance(part, tuple)]


def imap_worker(port, kind, done, errors):
    """Moves the "move" messages to Trash (and flags "keep"), or expunges the "del" ones,
    until the sender is done, then once more."""
    try:
        client = imaplib.IMAP4("127.0.0.1", port, timeout=20)
        client.login("bob@office.example", "bob-pw")
        while True:
            last = done.is_set()
            client.select("INBOX")
            if kind == "move":
                uids = client.uid("SEARCH", "SUBJECT", "move-")[1][0].split()
                if uids:
                    client.uid("MOVE", b",".join(uids), "Trash")
                keep = client.uid("SEARCH", "SUBJECT", "keep-")[1][0].split()
                if keep:
                    client.uid("STORE", b",".join(keep), "+FLAGS", "(\\Flagged)")
            else:
                uids = client.uid("SEARCH", "SUBJECT", "del-")[1][0].split()
                if uids:
                    client.uid("STORE", b",".join(uids), "+FLAGS", "(\\Deleted)")
                    client.expunge()
            if last:
                break
            done.wait(0.1)
        client.logout()
    except Exception as e:  # reported by the test
        errors.append(f"imap {kind}: {e!r}")


def pop3_worker(port, done, errors):
    """Deletes the "pop" messages over POP3 until the sender is done, then once more."""
    try:
        while True:
            last = done.is_set()
            client = poplib.POP3("127.0.0.1", port, timeout=20)
            client.user("bob@office.example")
            client.pass_("bob-pw")
            for line in client.list()[1]:
                n = int(line.split()[0])
                try:
                    head = client.top(n, 0)[1]
                except poplib.error_proto:
                    continue  # expunged over IMAP meanwhile
                if any(h.startswith(b"Subject: pop-") for h in head):
                    try:
                        client.dele(n)
                    except poplib.error_proto:
                        pass
            client.quit()
            if last:
                break
            done.wait(0.1)
    except Exception as e:
        errors.append(f"pop3: {e!r}")


def test_smtp_pop3_and_two_imap_sessions_on_one_mailbox(mail_office, install):
    if not (BIN / "orvex-imapd").exists() or not (BIN / "orvex-pop3d").exists():
        pytest.skip("orvex-imapd or orvex-pop3d is not built")
    install.ctl("mailbox", "set", "bob@office.example", "--size", "50")
    mail_office.start()
    pop3d = start_on_own_port("orvex-pop3d", install)
    imapd = start_on_own_port("orvex-imapd", install)
    pop3_port, imap_port = pop3d.port, imapd.port
    done = threading.Event()
    errors = []
    workers = [threading.Thread(target=imap_worker, args=(imap_port, "move", done, errors)),
               threading.Thread(target=imap_worker, args=(imap_port, "del", done, errors)),
               threading.Thread(target=pop3_worker, args=(pop3_port, done, errors))]
    try:
        for w in workers:
            w.start()
        with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=30) as smtp:
            smtp.login("ann@office.example", "ann-pw")
            for i in range(PER_KIND):
                for kind in KINDS:
                    smtp.sendmail("ann@office.example", ["bob@office.example"],
                                  f"Subject: {kind}-{i}\r\n\r\n{kind} {i}\r\n".encode())
        done.set()
        for w in workers:
            w.join(120)
            assert not w.is_alive()
        assert not errors, errors

        client = imaplib.IMAP4("127.0.0.1", imap_port, timeout=20)
        client.login("bob@office.example", "bob-pw")
        inbox = imap_subjects(client, "INBOX")
        trash = imap_subjects(client, "Trash")
        client.logout()
    finally:
        done.set()
        assert imapd.stop() == 0
        assert pop3d.stop() == 0
    assert sorted(s for s, _ in inbox) == sorted(f"keep-{i}" for i in range(PER_KIND)), inbox
    assert all(flagged for _, flagged in inbox), inbox
    assert sorted(s for s, _ in trash) == sorted(f"move-{i}" for i in range(PER_KIND)), trash
    rows = mail_office.rows("SELECT tMsgID FROM aLocalMsg WHERE tRcpt = 'bob@office.example'")
    assert len(rows) == 2 * PER_KIND
    for (msg_id,) in rows:
        assert (install.data / msg_id).is_file()
